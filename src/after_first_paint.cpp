/*
 * Holds functions back until a one-way flag is set, then runs them in the order they came. `arm`
 * puts the shared `Wait` into the application's states; `run` queues into it, and the page's
 * report, a hidden start or the timer ends it.
 */
#include "after_first_paint.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/shell/main_window.hpp"

#include <glib.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::app::after_first_paint {
namespace {

constexpr std::string_view kLog = "ostrel_client_lib::setup";

struct Wait {
  std::mutex mutex;
  bool over = false;
  std::vector<std::function<void()>> held;
};

void end(Wait& wait) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(wait.mutex);
    // Whichever end comes first takes the queue; later ones find nothing to do.
    if (wait.over) return;
    wait.over = true;
    due.swap(wait.held);
  }
  // Runs without the lock, since a function that calls `run` again would otherwise deadlock on it.
  for (auto& work : due) work();
}

}  // namespace

void arm(host::App& app) {
  auto wait = std::make_shared<Wait>();
  if (!app.states().manage(wait)) return;
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kBound.count()),
      [](gpointer data) -> gboolean {
        auto& wait = **static_cast<std::shared_ptr<Wait>*>(data);
        bool over;
        {
          std::lock_guard lock(wait.mutex);
          over = wait.over;
        }
        if (!over) log::info(kLog, "主窗口 {} 秒内未报告首次绘制,开始后台任务", kBound.count());
        end(wait);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Wait>(wait), [](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
}

void run(host::App& app, std::function<void()> work) {
  if (auto wait = app.states().get<Wait>()) {
    std::lock_guard lock(wait->mutex);
    // Checked under the lock, so work is either queued before `end` takes the queue or runs
    // directly, and is not lost between.
    if (!wait->over) {
      wait->held.push_back(std::move(work));
      return;
    }
  }
  work();
}

void no_paint_coming(host::App& app) {
  if (auto wait = app.states().get<Wait>()) end(*wait);
}

void note_page_log(host::App& app, std::string_view window, std::string_view message) {
  if (window != shell::kMainWindow || !message.starts_with(kReport)) return;
  if (auto wait = app.states().get<Wait>()) end(*wait);
}

}  // namespace ostrel::app::after_first_paint
