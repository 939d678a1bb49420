#include "peak_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ostrel::audio {

PeakLimiter::PeakLimiter(float ceiling, float release_samples)
    : ceiling_(ceiling), release_(1.0f - std::exp(-1.0f / release_samples)) {
  required_.fill(1.0f);
  lowest_.fill(1.0f);
}

// The sample leaving now entered kLookahead steps ago. Each of the last kWindow
// minima covers it, so their mean is at most the gain it needs: the output never
// passes the ceiling, while the mean lowers the gain over kWindow samples instead of
// at once.
void PeakLimiter::apply(std::span<float> samples) {
  for (float& sample : samples) {
    const float level = std::fabs(sample);
    required_[at_] = level > ceiling_ ? ceiling_ / level : 1.0f;
    lowest_[at_] = *std::min_element(required_.begin(), required_.end());
    const float smoothed = std::accumulate(lowest_.begin(), lowest_.end(), 0.0f) / static_cast<float>(kWindow);
    gain_ = std::min(smoothed, gain_ + (1.0f - gain_) * release_);
    delayed_[at_] = sample;
    at_ = (at_ + 1) % kWindow;
    sample = delayed_[at_] * gain_;
  }
}

}  // namespace ostrel::audio
