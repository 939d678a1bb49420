/*
 * Runs posted jobs on detached threads that start on demand and leave after an idle period. Each
 * worker co-owns the shared state, and one mutex and one condition variable serve workers, posters
 * and the destructor. The destructor returns only once the last worker has left, by which time the
 * queue is drained.
 */
#include "ostrel/base/runtime.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace ostrel::runtime {

struct Pool::Shared {
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds idle_exit;
  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void worker(std::shared_ptr<Pool::Shared> s) {
  thread::set_current_name(s->name);
  std::unique_lock guard(s->lock);
  for (;;) {
    if (s->jobs.empty()) {
      ++s->idle;
      bool woke = s->wake.wait_for(guard, s->idle_exit, [&] { return !s->jobs.empty() || s->stopping; });
      --s->idle;
      // A stop ends the worker only when the queue is empty, so jobs already posted still run.
      if (!woke || s->jobs.empty()) break;
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    guard.unlock();
    job();
    // Destroys what the job captured before the lock is taken again: a captured object's
    // destructor may call post, which would deadlock here.
    job = nullptr;
    guard.lock();
  }
  --s->threads;
  s->wake.notify_all();
}

}  // namespace

Pool::Pool(std::string thread_name, std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(thread_name);
  shared_->max_threads = max_threads;
  shared_->idle_exit = idle_exit;
}

Pool::~Pool() {
  std::unique_lock guard(shared_->lock);
  shared_->stopping = true;
  shared_->wake.notify_all();
  shared_->wake.wait(guard, [&] { return shared_->threads == 0; });
}

void Pool::post(std::function<void()> job) {
  std::unique_lock guard(shared_->lock);
  shared_->jobs.push_back(std::move(job));
  // A notified worker counts as idle until it has the lock, so idle is weighed against all queued
  // jobs: one idle worker and two jobs call for another thread.
  if (shared_->idle >= shared_->jobs.size() || shared_->threads >= shared_->max_threads) {
    // Woken after the unlock: a worker woken under the lock would only block on it
    // again, one more wake-up on every call's way to its task.
    guard.unlock();
    shared_->wake.notify_one();
    return;
  }
  ++shared_->threads;
  guard.unlock();
  std::thread(worker, shared_).detach();
}

std::size_t Pool::thread_count() const {
  std::lock_guard guard(shared_->lock);
  return shared_->threads;
}

Pool& async_pool() {
  // Never deleted, so process exit does not wait for running jobs.
  static Pool* pool = new Pool("runtime-worker", 64, std::chrono::seconds(10));
  return *pool;
}

Pool& blocking_pool() {
  static Pool* pool = new Pool("runtime-blocking", 512, std::chrono::seconds(10));
  return *pool;
}

}  // namespace ostrel::runtime
