// A stream over one byte range of a file: at most `length` bytes of `base` from its
// current position. GIO reads it on its worker threads, like the file stream itself,
// so a long range never holds the UI thread, and no more than a read buffer is in
// memory at a time, whatever the length.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace ostrel::host {

// Called on the reading thread after every block of kDrainEvery bytes: returns once
// the consumer has taken what was sent so far, or at the bound.
using Drain = std::function<void(std::chrono::milliseconds bound)>;
inline constexpr std::uint64_t kDrainEvery = 256 * 1024;

// Takes a reference of its own on `base`.
GInputStream* range_stream_new(GInputStream* base, std::uint64_t length, Drain drain = nullptr);

}  // namespace ostrel::host
