// The task run-time: a pool of async workers for commands and long-lived loops, and an
// elastic blocking pool for work that waits on disks, devices and processes. Both grow
// on demand and let idle threads exit. A task that throws is a failed task: its future
// carries a TaskFailure, which the command boundary turns into a "join" code.
#pragma once

#include <chrono>
#include <expected>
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
// f's result, or the failure of a task that an exception escaped.
template <class F>
auto run_caught(F& f, const std::string& task) -> std::expected<std::invoke_result_t<F&>, TaskFailure> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return std::unexpected(TaskFailure("task " + task + " panicked: " + e.what()));
  } catch (...) {
    return std::unexpected(TaskFailure("task " + task + " panicked"));
  }
}

template <class F>
auto package(F&& f, std::string task) {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto job = [promise, f = std::forward<F>(f), task = std::move(task)]() mutable {
    auto result = run_caught(f, task);
    if (!result) {
      promise->set_exception(std::make_exception_ptr(result.error()));
    } else if constexpr (std::is_void_v<R>) {
      promise->set_value();
    } else {
      promise->set_value(std::move(*result));
    }
  };
  return std::pair{std::move(job), std::move(future)};
}

template <class F, class Then>
auto continued(F&& f, Then&& then, std::string task) {
  return [f = std::forward<F>(f), then = std::forward<Then>(then), task = std::move(task)]() mutable {
    then(run_caught(f, task));
  };
}
}  // namespace detail

// Runs f on the blocking pool; the future holds its result or a TaskFailure.
template <class F>
auto spawn_blocking(F&& f, std::string task = "blocking") {
  auto [job, future] = detail::package(std::forward<F>(f), std::move(task));
  blocking_pool().post(std::move(job));
  return std::move(future);
}

// Runs f on the blocking pool and hands its result, or the TaskFailure it ended with,
// to `then` on the same thread: nothing waits for the task.
template <class F, class Then>
void spawn_blocking_then(F&& f, Then&& then, std::string task = "blocking") {
  blocking_pool().post(detail::continued(std::forward<F>(f), std::forward<Then>(then), std::move(task)));
}

// Runs f on the async workers.
template <class F>
auto spawn(F&& f, std::string task = "async") {
  auto [job, future] = detail::package(std::forward<F>(f), std::move(task));
  async_pool().post(std::move(job));
  return std::move(future);
}

// As spawn_blocking_then, on the async workers.
template <class F, class Then>
void spawn_then(F&& f, Then&& then, std::string task = "async") {
  async_pool().post(detail::continued(std::forward<F>(f), std::forward<Then>(then), std::move(task)));
}

}  // namespace ostrel::runtime
