// The asset scheme's range stream over real files, read the way WebKit reads a scheme's
// body: asynchronously, 8 KiB at a time, on a main context of the reading thread.
#include "range_stream.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace ostrel::host {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::string bytes;
  std::string error;  // empty when the stream reached its end
  GQuark domain = 0;
  int code = 0;
  bool finished = false;
};

// Reads `stream` to its end or first failure on the calling thread's default context,
// iterating it for at most `bound`.
class Consumer {
 public:
  explicit Consumer(GInputStream* stream, int priority = G_PRIORITY_DEFAULT, GCancellable* cancellable = nullptr)
      : stream_(stream), priority_(priority), cancellable_(cancellable) {}

  Outcome run(std::chrono::milliseconds bound = 20s) {
    bool over = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(bound.count()),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &over);
    next();
    while (!outcome_.finished && !over) g_main_context_iteration(nullptr, TRUE);
    if (!over) g_source_remove(timer);
    return outcome_;
  }

 private:
  void next() {
    g_input_stream_read_async(
        stream_, buffer_, sizeof buffer_, priority_, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Consumer*>(data);
          GError* error = nullptr;
          const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
          if (n > 0) {
            self->outcome_.bytes.append(self->buffer_, static_cast<std::size_t>(n));
            return self->next();
          }
          if (error) {
            self->outcome_.error = error->message;
            self->outcome_.domain = error->domain;
            self->outcome_.code = error->code;
            g_error_free(error);
          }
          self->outcome_.finished = true;
        },
        this);
  }

  GInputStream* stream_;
  int priority_;
  GCancellable* cancellable_;
  char buffer_[8192];
  Outcome outcome_;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

class RangeStream : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& content) {
    auto file = dir_.path / ("f" + std::to_string(files_++));
    EXPECT_TRUE(fs::write_atomic(file, content));
    return file;
  }
  static int open_read_only(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    return fd;
  }
  int open_file(const std::string& content) { return open_read_only(write(content)); }
  testing::TempDir dir_;
  int files_ = 0;
};

// WebKit drops a finished body's stream in the read's callback. The stream then goes
// on the consumer's thread, whichever thread found the bytes, and nothing else waits.
TEST_F(RangeStream, ShortBodiesReadToTheEndGoOnTheConsumersThread) {
  const std::string content = pattern(70);
  const auto file = write(content);
  const auto consumer = std::this_thread::get_id();
  for (int i = 0; i < 1000; ++i) {
    GInputStream* stream = range_stream_new(open_read_only(file), 1, 3);
    std::thread::id finalized_on;
    g_object_weak_ref(
        G_OBJECT(stream),
        [](gpointer data, GObject*) { *static_cast<std::thread::id*>(data) = std::this_thread::get_id(); },
        &finalized_on);
    Outcome outcome = Consumer(stream).run();
    g_object_unref(stream);
    // Whatever of the read still runs elsewhere lets go of the stream soon after.
    for (int spin = 0; spin < 2000 && finalized_on == std::thread::id(); ++spin) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(outcome.finished) << i;
    ASSERT_EQ(outcome.error, "") << i;
    ASSERT_EQ(outcome.bytes, content.substr(1, 3)) << i;
    ASSERT_EQ(finalized_on, consumer) << "the stream went on another thread, read " << i;
  }
}

// How the page confirms what it has taken.
enum class Page { None, AtOnce, Later, Never };

Acknowledge acknowledge_as(Page page) {
  switch (page) {
    case Page::None: return {};
    case Page::AtOnce: return [](std::function<void()> caught_up) { caught_up(); };
    case Page::Later:
      return [](std::function<void()> caught_up) {
        std::thread([caught_up = std::move(caught_up)] {
          std::this_thread::sleep_for(2ms);
          caught_up();
        }).detach();
      };
    case Page::Never: return [](std::function<void()>) {};
  }
  return {};
}

TEST_F(RangeStream, ReadsExactlyTheRangeThenTheEnd) {
  const std::string content = pattern(3 * kReadBlock + 1000);
  struct Case {
    const char* name;
    std::uint64_t offset, length;
    Page page;
  } cases[] = {
      {"whole file", 0, content.size(), Page::None},
      {"three bytes", 1, 3, Page::None},
      {"empty range", 100, 0, Page::None},
      {"last byte", content.size() - 1, 1, Page::None},
      {"blocks and more, confirmed at once", 77, content.size() - 77, Page::AtOnce},
      {"blocks and more, confirmed later", 5, content.size() - 5, Page::Later},
      {"within the window, never confirmed", 0, kAckWindow, Page::Never},
  };
  for (const auto& c : cases) {
    GInputStream* stream = range_stream_new(open_file(content), c.offset, c.length, acknowledge_as(c.page));
    Outcome outcome = Consumer(stream).run();
    g_object_unref(stream);
    EXPECT_TRUE(outcome.finished) << c.name;
    EXPECT_EQ(outcome.error, "") << c.name;
    EXPECT_TRUE(outcome.bytes == content.substr(c.offset, c.length))
        << c.name << ": " << outcome.bytes.size() << " bytes of " << c.length;
  }
}

TEST_F(RangeStream, AFileThatEndsBeforeTheRangeFailsTheReadThatFindsOut) {
  const std::string content = pattern(1000);
  GInputStream* stream = range_stream_new(open_file(content), 10, 4000);
  Outcome outcome = Consumer(stream).run();
  g_object_unref(stream);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.bytes, content.substr(10));
  EXPECT_EQ(outcome.error, "the file ended before the range did");
}

// The page is a whole window behind and confirms nothing more: the read does not wait
// for ever, and the reader did not run ahead of the window meanwhile.
TEST_F(RangeStream, APageThatConfirmsNothingFailsTheReadAfterTheBound) {
  const std::string content = pattern(4 * kAckWindow);
  GInputStream* stream = range_stream_new(open_file(content), 0, content.size(), acknowledge_as(Page::Never), 300ms);
  Outcome outcome = Consumer(stream).run();
  g_object_unref(stream);
  ASSERT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.bytes == content.substr(0, kAckWindow)) << outcome.bytes.size();
  EXPECT_EQ(outcome.domain, G_IO_ERROR);
  EXPECT_EQ(outcome.code, G_IO_ERROR_TIMED_OUT);
  EXPECT_EQ(outcome.error, "the page confirmed nothing of the last 512 KiB of the range for 0.3 s");
}

TEST_F(RangeStream, ACancelledReadThatWaitsIsAnsweredAtOnce) {
  const std::string content = pattern(2 * kAckWindow);
  GInputStream* stream = range_stream_new(open_file(content), 0, content.size(), acknowledge_as(Page::Never));
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  // Cancelled from another thread, as WebKit's network side may, once the read waits.
  std::thread cancel([&] {
    std::this_thread::sleep_for(200ms);
    g_cancellable_cancel(cancellable);
  });
  // Well within the stall bound: only the cancellation can end the read in time.
  Outcome outcome = Consumer(stream, G_PRIORITY_DEFAULT, cancellable).run(10s);
  cancel.join();
  g_object_unref(stream);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.bytes.size(), kAckWindow);
  EXPECT_EQ(outcome.domain, G_IO_ERROR);
  EXPECT_EQ(outcome.code, G_IO_ERROR_CANCELLED) << outcome.error;
}

// The UI thread kept busy below the readers' priority (a page animating, a stream of
// calls): the reads still complete, at the priority they asked for.
TEST_F(RangeStream, ReadsCompleteWhileTheLoopIsBusyBelowTheirPriority) {
  const std::string content = pattern(3 * kReadBlock);
  GSource* busy = g_idle_source_new();
  g_source_set_priority(busy, G_PRIORITY_HIGH_IDLE);
  g_source_set_callback(
      busy, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(busy, nullptr);
  GInputStream* stream = range_stream_new(open_file(content), 0, content.size(), acknowledge_as(Page::Later));
  Outcome outcome = Consumer(stream, G_PRIORITY_DEFAULT).run();
  g_object_unref(stream);
  g_source_destroy(busy);
  g_source_unref(busy);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.bytes == content) << outcome.bytes.size();
}

TEST_F(RangeStream, BlockingReadsGiveTheRangeAndFailWhenNothingComes) {
  const std::string content = pattern(2 * kAckWindow);
  struct Case {
    const char* name;
    Page page;
    std::size_t expected;
    const char* error;
  } cases[] = {
      {"confirmed", Page::Later, content.size(), ""},
      {"never confirmed", Page::Never, kAckWindow,
       "the page confirmed nothing of the last 512 KiB of the range for 0.3 s"},
  };
  for (const auto& c : cases) {
    GInputStream* stream = range_stream_new(open_file(content), 0, content.size(), acknowledge_as(c.page), 300ms);
    std::string bytes(content.size(), '\0');
    gsize got = 0;
    GError* error = nullptr;
    g_input_stream_read_all(stream, bytes.data(), bytes.size(), &got, nullptr, &error);
    g_object_unref(stream);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_TRUE(bytes.substr(0, got) == content.substr(0, got)) << c.name;
    EXPECT_EQ(error ? std::string(error->message) : "", c.error) << c.name;
    g_clear_error(&error);
  }
}

// A page that leaves in the middle of a long range: the reader stops and lets go of
// the file, though nobody waits for it.
TEST_F(RangeStream, AStreamDroppedMidRangeClosesItsFile) {
  const std::string content = pattern(8 * kReadBlock);
  const int fd = open_file(content);
  GInputStream* stream = range_stream_new(fd, 0, content.size(), acknowledge_as(Page::Never));
  char buffer[8192];
  ASSERT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr), static_cast<gssize>(sizeof buffer));
  g_object_unref(stream);
  bool closed = false;
  for (int spin = 0; spin < 5000 && !closed; ++spin) {
    closed = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace ostrel::host
