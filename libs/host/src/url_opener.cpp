/*
 * Opens a URL in the desktop's default handler within a time limit. open_url_async starts GIO's
 * launch next to a timer, and launched() stops the timer and reports through Launch::finish.
 * open_url is the blocking form for other threads: it posts the asynchronous one to the UI thread
 * and waits on a future, so it needs a running event loop.
 */
#include "ostrel/host/url_opener.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/host/glib_ptr.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <future>
#include <memory>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";
// What the waiter allows beyond the launch's own bound for the outcome to reach it.
constexpr auto kAnswerSlack = std::chrono::seconds(1);

// The state of one launch. A heap-allocated shared_ptr to it travels through GIO as user data and
// keeps it alive until launched() runs.
struct Launch {
  Launch(std::string url, std::chrono::milliseconds bound, std::function<void(OpenOutcome)> done)
      : url(std::move(url)), bound(bound), done(std::move(done)) {}

  const std::string url;
  const std::chrono::milliseconds bound;
  const std::function<void(OpenOutcome)> done;
  const GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint timer = 0;
  bool timed_out = false;

  void finish(OpenOutcome outcome) {
    if (!outcome) log::warn(kTarget, "cannot open {} in the default handler: {}", url::redacted(url), outcome.error());
    if (done) done(std::move(outcome));
  }
};

std::string timed_out_text(std::chrono::milliseconds bound) {
  return fmt::format("no program took the URL within {} ms", bound.count());
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back the holder made in open_url_async, so the launch is freed on every return from
  // here.
  std::unique_ptr<std::shared_ptr<Launch>> holder(static_cast<std::shared_ptr<Launch>*>(data));
  auto& launch = **holder;
  // Zero means the timer has fired and removed itself; GLib complains about removing a source that
  // is gone.
  if (launch.timer) g_source_remove(launch.timer);
  launch.timer = 0;
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return launch.finish({});
  // After a timeout GIO reports a mere cancellation, so the flag selects a text that names the
  // bound.
  std::string text = launch.timed_out ? timed_out_text(launch.bound) : error ? error->message : "unknown error";
  // GIO's message may quote the URL, so it goes through redact_in before the log and the caller
  // get it.
  launch.finish(std::unexpected(url::redact_in(std::move(text), launch.url)));
}

}  // namespace

void open_url_async(const std::string& url, std::function<void(OpenOutcome)> done, std::chrono::milliseconds bound) {
  auto launch = std::make_shared<Launch>(url, bound, std::move(done));
  // The timer holds a plain pointer: the launch lives until its callback, which removes
  // the timer first.
  launch->timer = g_timeout_add(
      static_cast<guint>(bound.count()),
      +[](gpointer data) -> gboolean {
        auto* l = static_cast<Launch*>(data);
        l->timer = 0;
        // Set before the cancel, so that launched() can tell a timeout from another failure.
        l->timed_out = true;
        g_cancellable_cancel(l->cancellable.get());
        return G_SOURCE_REMOVE;
      },
      launch.get());
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, launch->cancellable.get(), launched,
                                          new std::shared_ptr<Launch>(launch));
}

OpenOutcome open_url(const std::string& url, std::chrono::milliseconds bound) {
  if (App::on_ui_thread()) return std::unexpected(std::string("open_url would wait for the UI thread on itself"));
  // Shared with the posted job, because an answer may still arrive after this function has given
  // up and returned.
  auto answer = std::make_shared<std::promise<OpenOutcome>>();
  auto outcome = answer->get_future();
  const bool posted = App::on_ui([url, bound, answer] {
    open_url_async(
        url, [answer](OpenOutcome result) { answer->set_value(std::move(result)); }, bound);
  });
  if (!posted) return std::unexpected(std::string("the event loop is not running"));
  // With a bound of 5000 ms this waits up to 6000 ms, which leaves the launch time to report its
  // own timeout first.
  if (outcome.wait_for(bound + kAnswerSlack) != std::future_status::ready) {
    log::warn(kTarget, "cannot open {} in the default handler: {}", url::redacted(url), timed_out_text(bound));
    return std::unexpected(timed_out_text(bound));
  }
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the launch was dropped before it answered"));
  }
}

}  // namespace ostrel::host
