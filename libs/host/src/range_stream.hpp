// A stream over one byte range of a file: at most `length` bytes of `base` from its
// current position. GIO reads it on its worker threads, like the file stream itself,
// so a long range never holds the UI thread, and no more than a read buffer is in
// memory at a time, whatever the length.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace ostrel::host {

// Takes a reference of its own on `base`.
GInputStream* range_stream_new(GInputStream* base, std::uint64_t length);

}  // namespace ostrel::host
