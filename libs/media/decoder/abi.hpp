// The boundary between the client and the decoder module: plain C types and
// callbacks only, so that the module keeps its own copies of everything else (the
// libav* chain, the resampler, the WAV writer) and the client links none of them.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// How a decode ended when it did not succeed.
enum OstrelDecodeFailure : int {
  kOstrelDecodeFailed = 0,  // the file cannot be decoded: text says why
  kOstrelDecodeIo = 1,      // a file could not be opened, written or moved: text is the system's
  kOstrelDecodeCancelled = 2,
};

struct OstrelDecodeCall {
  const char* source;  // paths as the file system's bytes
  const char* destination;
  const std::atomic<bool>* cancel;
  void* context;                                 // handed back to every callback
  void (*progress)(void* context, float ratio);  // null: no progress wanted
  void (*warn)(void* context, const char* message);
  // Exactly one of these two is called before the entry point returns.
  void (*done)(void* context, std::uint64_t duration_ms);
  void (*failed)(void* context, int failure, const char* text);
};

using OstrelDecodeEntry = void (*)(const OstrelDecodeCall* call);

// The length of a media file's first audio track, without decoding it.
struct OstrelProbeCall {
  const char* source;
  void* context;
  // Exactly one of these two is called before the entry point returns.
  void (*done)(void* context, std::uint64_t duration_ms);
  void (*failed)(void* context, int failure, const char* text);
};

using OstrelProbeEntry = void (*)(const OstrelProbeCall* call);
}

namespace ostrel::media {
// The entry points' names; a number changes whenever its call above does.
inline constexpr const char* kDecodeEntryName = "ostrel_decode_to_wav_v1";
inline constexpr const char* kProbeEntryName = "ostrel_probe_duration_v1";
}  // namespace ostrel::media
