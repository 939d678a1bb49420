// Many HTTP transfers at once on one thread of their own: a transfer that waits on a
// slow or silent server holds no thread, so nothing else waits behind it.
//
// At most `per_host` transfers run to one host (scheme, host and port) at a time, as a
// browser limits its connections; later ones to that host wait in arrival order, and
// those to other hosts start at once. What the user waits for (`Priority::Waited`)
// starts at once whatever waits on its host. A running transfer that has moved no
// byte for `yield_after` while others wait on its host gives its place up and waits
// again at the end of the line, as a queued one: a download then goes on from the bytes it had (asked
// for by range, or the ones it had skipped when the host sends all again), anything
// else starts over. A transfer's time-outs count from its own (latest) start, never
// from the wait for its host. A stop token ends a transfer at once, also while it
// waits. Each transfer is what `Client::fetch` or `Client::stream` would do with the
// same client, request and control; its sink and progress callbacks, and its `done`,
// run on the loop's thread and must not block. Only a URL that does not parse is
// answered on the caller's thread, before anything is queued.
#pragma once

#include "ostrel/base/http.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::http {

inline constexpr std::size_t kConnectionsPerHost = 6;
// Far below the minute a stalled server can hold a place by the idle bound alone.
inline constexpr std::chrono::milliseconds kYieldAfter{10'000};

enum class Priority {
  Queued,  // waits for a place of its host
  Waited,  // what the user waits for: starts at once
};

class TransferLoop {
 public:
  using Done = std::function<void(Result<Response>)>;

  // The thread, and with it the HTTP module, starts with the first transfer.
  explicit TransferLoop(std::string thread_name, std::size_t per_host = kConnectionsPerHost,
                        std::chrono::milliseconds yield_after = kYieldAfter);
  // Every transfer still waiting or running is answered as cancelled first.
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // `done` gets the outcome once.
  void fetch(const Client& client, Request request, Control control, Done done, std::size_t max_body = 16u << 20,
             Priority priority = Priority::Queued);
  void stream(const Client& client, Request request, BodySink sink, Control control, Done done,
              std::size_t max_error_body = 64u << 10, Priority priority = Priority::Queued);

  struct State;

 private:
  void stream_or_fetch(const Client& client, Request request, BodySink sink, Control control, Done done,
                       std::size_t cap, Priority priority);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::http
