/*
 * Hands work from other threads to the UI thread through GLib's default main context. App::on_ui
 * queues jobs until stop_accepting_ui_jobs is called.
 */
#include "ui_thread.hpp"

#include "ostrel/host/app.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace ostrel::host {
namespace {

std::atomic<bool> loop_accepting{true};
// Not atomic: mark_ui_thread must have run before another thread can read it.
std::thread::id ui_thread;

}  // namespace

namespace detail {
std::string ui_wait_error(std::future_status, std::chrono::milliseconds bound) {
  return "the UI thread did not answer within " + std::to_string(bound.count()) + " ms";
}
}  // namespace detail

void mark_ui_thread() { ui_thread = std::this_thread::get_id(); }
void stop_accepting_ui_jobs() { loop_accepting = false; }

bool App::on_ui_thread() { return std::this_thread::get_id() == ui_thread; }

bool App::on_ui(std::function<void()> job) {
  if (!loop_accepting) return false;
  auto* heap = new std::function<void()>(std::move(job));
  // The job runs at most once, and the destroy notify deletes it even if the source is removed
  // before running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

}  // namespace ostrel::host
