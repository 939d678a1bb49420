// The mixdown of a recording's tracks into one 16 kHz mono 16-bit file, in one-second
// blocks so memory does not grow with the length of the recording.
#pragma once

#include "ostrel/audio/error.hpp"
#include "ostrel/audio/wav.hpp"

#include <filesystem>
#include <vector>

namespace ostrel::audio::mix {

// A reader on a track, or Device "无法读取 <path>:<reason>".
AudioResult<WavReader> open(const std::filesystem::path& path);

// Sums the tracks sample by sample, through a limiter that keeps the sum half a
// decibel below full scale without cutting it flat, into `output`, which is written
// under a temporary name and moved into place; returns its sample count. Every path
// must lie inside `recordings_root` and must not be a symbolic link.
AudioResult<std::uint64_t> mixdown(const std::vector<std::filesystem::path>& tracks,
                                   const std::filesystem::path& output, const std::filesystem::path& recordings_root);

}  // namespace ostrel::audio::mix
