// The task run-time: a pool of async workers for commands and long-lived loops, and an
// elastic blocking pool for work that waits on disks, devices and processes. Both grow
// on demand and let idle threads exit. A task that throws is a failed task: its future
// carries a TaskFailure, which the command boundary turns into a "join" code.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace ostrel::runtime {

// A task ended without a result: an exception escaped it.
struct TaskFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Pool {
 public:
  Pool(std::string thread_name, std::size_t max_threads, std::chrono::milliseconds idle_exit);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void post(std::function<void()> job);
  std::size_t thread_count() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The process-wide pools; never destroyed, so a task still running at exit is safe.
Pool& async_pool();
Pool& blocking_pool();

namespace detail {
template <class F>
auto package(F&& f, std::string task) {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto job = [promise, f = std::forward<F>(f), task = std::move(task)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    } catch (const std::exception& e) {
      promise->set_exception(std::make_exception_ptr(TaskFailure("task " + task + " panicked: " + e.what())));
    } catch (...) {
      promise->set_exception(std::make_exception_ptr(TaskFailure("task " + task + " panicked")));
    }
  };
  return std::pair{std::move(job), std::move(future)};
}
}  // namespace detail

// Runs f on the blocking pool; the future holds its result or a TaskFailure.
template <class F>
auto spawn_blocking(F&& f, std::string task = "blocking") {
  auto [job, future] = detail::package(std::forward<F>(f), std::move(task));
  blocking_pool().post(std::move(job));
  return std::move(future);
}

// Runs f on the async workers.
template <class F>
auto spawn(F&& f, std::string task = "async") {
  auto [job, future] = detail::package(std::forward<F>(f), std::move(task));
  async_pool().post(std::move(job));
  return std::move(future);
}

}  // namespace ostrel::runtime
