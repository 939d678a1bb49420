// A stream over one byte range of a file, for the asset scheme. A reader thread of its
// own reads ahead of the consumer into a small bounded buffer, and each read of the
// consumer is answered from that buffer, so a long range never holds the UI thread and
// no more than the buffer is in memory at a time, whatever the length.
//
// WebKit pulls a scheme's body as fast as the stream gives it and queues what the page
// has not taken yet, in memory and ahead of every other message to the page. With an
// acknowledgement, the reader stays within a window of what the page has confirmed:
// every kAckEvery bytes a confirmation is asked for without waiting for it, and the
// reader waits only when the page is a whole window behind.
//
// An asynchronous read that finds nothing buffered is answered on the main context it
// was started from, at the priority it asked for, once the reader has something, its
// cancellable fires or it has had nothing for `stalled_after`: a stalled file or a page
// that confirms nothing fails the read with an error instead of holding it for ever.
// The reader thread never holds the stream, so the stream always goes where its
// consumer lets go of it, and nobody waits for the thread to end.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace ostrel::host {

inline constexpr std::size_t kReadBlock = 256u << 10;
inline constexpr std::size_t kReadAhead = 512u << 10;
inline constexpr std::uint64_t kAckEvery = 64u << 10;
inline constexpr std::uint64_t kAckWindow = 512u << 10;
inline constexpr std::chrono::milliseconds kStalledAfter = std::chrono::seconds(30);

// Called on any thread; calls `caught_up` (on any thread) once the consumer has handled
// everything handed to it before the call.
using Acknowledge = std::function<void(std::function<void()> caught_up)>;

// Takes ownership of `fd`: `length` bytes from `offset`. A file that ends early fails
// the read that finds out. Without `acknowledge`, the reader never waits for the page.
GInputStream* range_stream_new(int fd, std::uint64_t offset, std::uint64_t length, Acknowledge acknowledge = {},
                               std::chrono::milliseconds stalled_after = kStalledAfter);

}  // namespace ostrel::host
