// The microphone's adaptive gain: the library's adaptive digital gain controller,
// followed by our look-ahead limiter in place of the controller's own. That one follows
// a frame's peaks with no look beyond the frame and clamps what its gain let through at
// full scale, which leaves flat tops where a loud syllable begins at a frame's start;
// ours lowers the gain before such a peak, to half a decibel below full scale.
//
// The library offers its gain only whole, limiter included, through its public
// `AudioProcessing`; taking the gain without the limiter means building on its internal
// agc2 classes, which have no stable interface. Those stay inside gain_stage.cpp.
// Written against libtgowt-dev 0~git20230105.5098730+dfsg-2; a library whose internals
// changed fails the build there, or `FrameProcessor.DefaultProcessingLiftsAQuietVoice`
// and `FrameProcessor.DefaultProcessingNeverClipsSpeechPeakingAtMinus1Dbfs`. Remove it
// once the library's own gain no longer cuts flat tops into loud speech:
// `GainStage.TheLibrarysOwnGainStillCutsFlatTops` then fails, and the public
// `gain_controller2` with these settings takes its place.
#pragma once

#include "ostrel/audio/types.hpp"

#include <modules/audio_processing/include/audio_processing.h>

#include <memory>

namespace ostrel::audio {

using AdaptiveGainSettings = webrtc::AudioProcessing::Config::GainController2::AdaptiveDigital;

class GainStage {
 public:
  // How the gain moves: up to 50 dB, starting at 15, at most 6 dB a second, keeping 5 dB
  // of headroom and the noise below -50 dBFS.
  static AdaptiveGainSettings settings();

  GainStage();
  GainStage(GainStage&&) noexcept;
  GainStage& operator=(GainStage&&) noexcept;
  ~GainStage();

  // One frame of kFrameSamples samples, in place.
  void apply(float* samples);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::audio
