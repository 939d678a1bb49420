#include "range_stream.hpp"

#include "ostrel/base/io.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/thread.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";

// A source that does nothing but call its callback once its ready time has come; the
// reader thread brings that time forward when it has something for a parked read.
GSourceFuncs wake_funcs = {
    nullptr, nullptr, [](GSource*, GSourceFunc callback, gpointer data) { return callback(data); },
    nullptr, nullptr, nullptr,
};

gboolean answer_parked(gpointer task);

// The file's side: the reader thread fills `blocks`, the consumer empties them. The
// thread owns the reader as long as it runs; closing ends it.
class Reader : public std::enable_shared_from_this<Reader> {
 public:
  Reader(int fd, std::uint64_t offset, std::uint64_t length, Acknowledge acknowledge,
         std::chrono::milliseconds stalled_after)
      : fd_(fd),
        offset_(offset),
        unread_(length),
        acknowledge_(std::move(acknowledge)),
        stalled_after_(stalled_after) {}
  ~Reader() { ::close(fd_); }

  // Detached: whoever lets go of the reader last, even this thread itself, never waits
  // for a read of the file.
  void start() {
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // What a read takes now: bytes, the end (0), or the failure; none while the reader
  // has nothing yet. A read that finds nothing is parked, and answered by
  // answer_parked on the task's context.
  std::optional<gssize> take_or_park(void* buffer, gsize count, GTask* task, GError** error) {
    std::unique_lock lock(mutex_);
    if (auto now = take_locked(buffer, count, error)) {
      ask_if_due(lock);
      return now;
    }
    // Attached under the lock, so that the reader never wakes a source half attached.
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(stalled_after_).count();
    GSource* wake = g_source_new(&wake_funcs, sizeof(GSource));
    g_source_set_ready_time(wake, deadline);
    if (GCancellable* cancellable = g_task_get_cancellable(task)) {
      g_autoptr(GSource) cancelled = g_cancellable_source_new(cancellable);
      g_source_set_dummy_callback(cancelled);
      g_source_add_child_source(wake, cancelled);
    }
    g_task_attach_source(task, wake, answer_parked);  // at the task's priority
    parked_ = {task, buffer, count, wake, deadline};
    return std::nullopt;
  }

  // Runs on the parked task's context: the reader has something for it, it was
  // cancelled, or it waited for too long. False while it still waits.
  bool answer(GTask* task) {
    std::unique_lock lock(mutex_);
    if (parked_.task != task) return true;
    const bool cancelled = g_cancellable_is_cancelled(g_task_get_cancellable(task));
    GError* error = nullptr;
    std::optional<gssize> now;
    if (!cancelled) now = take_locked(parked_.buffer, parked_.count, &error);
    std::string stall;
    if (!cancelled && !now) {
      if (g_get_monotonic_time() < parked_.deadline) {  // woken by a cancellable since reset
        g_source_set_ready_time(parked_.wake, parked_.deadline);
        return false;
      }
      stall = stalled_locked();
    }
    Parked parked = std::exchange(parked_, {});
    g_source_unref(parked.wake);
    if (now) ask_if_due(lock);
    lock.unlock();
    g_autoptr(GTask) owned = parked.task;
    if (g_task_return_error_if_cancelled(owned)) {
      g_clear_error(&error);
    } else if (!now) {
      log::warn(kTarget, "an asset read failed: {}", stall);
      g_task_return_new_error(owned, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "%s", stall.c_str());
    } else if (*now < 0) {
      g_task_return_error(owned, error);
    } else {
      g_task_return_int(owned, *now);
    }
    return true;
  }

  // Blocks until there is something to take, the read is cancelled, or nothing came
  // for `stalled_after`.
  gssize take_blocking(void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    const gulong woken = cancellable ? g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer self) {
                                                               static_cast<Reader*>(self)->wake();
                                                             }),
                                                             this, nullptr)
                                     : 0;
    gssize result = -1;
    {
      std::unique_lock lock(mutex_);
      const auto deadline = std::chrono::steady_clock::now() + stalled_after_;
      for (;;) {
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) break;
        if (auto now = take_locked(buffer, count, error)) {
          ask_if_due(lock);
          result = *now;
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          const std::string stall = stalled_locked();
          log::warn(kTarget, "an asset read failed: {}", stall);
          g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, stall.c_str());
          break;
        }
        changed_.wait_until(lock, deadline);
      }
    }
    g_cancellable_disconnect(cancellable, woken);
    return result;
  }

 private:
  struct Parked {
    GTask* task = nullptr;
    void* buffer = nullptr;
    gsize count = 0;
    GSource* wake = nullptr;
    gint64 deadline = 0;  // monotonic, in microseconds
  };

  void wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  std::optional<gssize> take_locked(void* buffer, gsize count, GError** error) {
    if (!blocks_.empty()) {
      auto& front = blocks_.front();
      const gsize n = std::min<gsize>(count, front.size() - front_used_);
      std::memcpy(buffer, front.data() + front_used_, n);
      front_used_ += n;
      delivered_ += n;
      const bool was_full = buffered_ >= kReadAhead;
      buffered_ -= n;
      if (front_used_ == front.size()) {
        blocks_.pop_front();
        front_used_ = 0;
      }
      if (was_full && buffered_ < kReadAhead) changed_.notify_all();  // room for the reader
      return static_cast<gssize>(n);
    }
    if (failure_) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, failure_->c_str());
      return -1;
    }
    if (unread_ == 0) return 0;
    return std::nullopt;
  }

  // Why a read had nothing for `stalled_after`.
  std::string stalled_locked() const {
    const double seconds = std::chrono::duration<double>(stalled_after_).count();
    if (!within_window())
      return fmt::format("the page confirmed nothing of the last {} KiB of the range for {:g} s", kAckWindow >> 10,
                         seconds);
    return fmt::format("the file gave nothing at byte {} for {:g} s", offset_, seconds);
  }

  // Asks for a confirmation of what has been handed over, once another kAckEvery bytes
  // went since the last question; the answer comes later, without anyone waiting here.
  void ask_if_due(std::unique_lock<std::mutex>& lock) {
    if (!acknowledge_ || delivered_ < asked_ + kAckEvery) return;
    asked_ = delivered_;
    const std::uint64_t position = delivered_;
    lock.unlock();
    acknowledge_([weak = weak_from_this(), position] {
      if (auto self = weak.lock()) self->confirmed(position);
    });
    lock.lock();
  }

  void confirmed(std::uint64_t position) {
    {
      std::lock_guard lock(mutex_);
      confirmed_ = std::max(confirmed_, position);
    }
    changed_.notify_all();
  }

  bool within_window() const { return !acknowledge_ || read_ < confirmed_ + kAckWindow; }

  void run() {
    thread::set_current_name("asset-read");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock,
                    [&] { return closed_ || (unread_ > 0 && !failure_ && buffered_ < kReadAhead && within_window()); });
      if (closed_) return;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, unread_));
      const std::uint64_t at = offset_;
      lock.unlock();
      std::string block(want, '\0');
      std::size_t got = 0;
      std::optional<std::string> failed;
      while (got < want) {
        ssize_t n = ::pread(fd_, block.data() + got, want - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = IoError::from_errno(errno).message;
        if (n == 0) failed = "the file ended before the range did";
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      block.resize(got);
      lock.lock();
      offset_ += got;
      read_ += got;
      unread_ -= got;
      buffered_ += got;
      if (got > 0) blocks_.push_back(std::move(block));
      if (failed) failure_ = std::move(failed);
      changed_.notify_all();                                       // for a blocking read
      if (parked_.wake) g_source_set_ready_time(parked_.wake, 0);  // for a parked one
    }
  }

  int fd_;
  std::uint64_t offset_;
  std::uint64_t unread_;
  Acknowledge acknowledge_;
  std::chrono::milliseconds stalled_after_;
  std::uint64_t read_ = 0;       // from the file
  std::uint64_t delivered_ = 0;  // to the consumer
  std::uint64_t asked_ = 0;      // the last position a confirmation was asked for
  std::uint64_t confirmed_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> blocks_;
  std::size_t front_used_ = 0;
  std::size_t buffered_ = 0;
  std::optional<std::string> failure_;
  Parked parked_;
  bool closed_ = false;
};

struct RangeStream {
  GInputStream parent;
  std::shared_ptr<Reader>* reader;  // a confirmation may come after the stream has gone
};

struct RangeStreamClass {
  GInputStreamClass parent_class;
};

GType range_stream_get_type();

#define OSTREL_RANGE_STREAM(o) (G_TYPE_CHECK_INSTANCE_CAST((o), range_stream_get_type(), RangeStream))

G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

Reader& reader_of(gpointer stream) { return **OSTREL_RANGE_STREAM(stream)->reader; }

// A parked read holds its stream, so the stream is open while the source runs.
gboolean answer_parked(gpointer task) {
  return reader_of(g_task_get_source_object(G_TASK(task))).answer(G_TASK(task)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void release_reader(RangeStream* self) {
  if (auto* reader = std::exchange(self->reader, nullptr)) {
    (*reader)->close();
    delete reader;
  }
}

gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  return reader_of(stream).take_blocking(buffer, count, cancellable, error);
}

void range_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer data) {
  g_autoptr(GTask) task = g_task_new(stream, cancellable, callback, data);
  // At the priority the caller asked for, never lower: a read that only runs when the UI
  // thread is idle would wait for as long as a page animates or calls in a loop.
  g_task_set_priority(task, priority);
  GError* error = nullptr;
  auto now = reader_of(stream).take_or_park(buffer, count, task, &error);
  if (!now) {
    g_steal_pointer(&task);  // parked: answer_parked returns it, and lets it go
    return;
  }
  if (*now < 0) g_task_return_error(task, error);
  else g_task_return_int(task, *now);
}

gssize range_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean range_stream_close(GInputStream* stream, GCancellable*, GError**) {
  release_reader(OSTREL_RANGE_STREAM(stream));
  return TRUE;
}

void range_stream_finalize(GObject* object) {
  release_reader(OSTREL_RANGE_STREAM(object));
  G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

void range_stream_class_init(RangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->read_async = range_stream_read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = range_stream_read_finish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

void range_stream_init(RangeStream* self) { self->reader = nullptr; }

}  // namespace

GInputStream* range_stream_new(int fd, std::uint64_t offset, std::uint64_t length, Acknowledge acknowledge,
                               std::chrono::milliseconds stalled_after) {
  auto* self = OSTREL_RANGE_STREAM(g_object_new(range_stream_get_type(), nullptr));
  self->reader =
      new std::shared_ptr<Reader>(std::make_shared<Reader>(fd, offset, length, std::move(acknowledge), stalled_after));
  (*self->reader)->start();
  return G_INPUT_STREAM(self);
}

}  // namespace ostrel::host
