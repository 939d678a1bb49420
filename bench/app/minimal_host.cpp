// The smallest WebKitGTK host that does what the client's start and bridge do: one window,
// one web view, a page from a custom scheme and one script-message handler with reply.
// "sync" calls are answered in the handler, "pool" calls by a worker thread that hands
// the answer back to the UI thread. The reference of the whole-program benchmarks.
//
//   minimal_host idle         reports "ready" once the page has loaded and made one call,
//                             then "painted" with the wall-clock time (Unix ms) of its
//                             first frame, as the web application logs its own
//   minimal_host bench COUNT  then times COUNT calls of each kind as the test page does,
//                             and reports "per_call": the time between consecutive
//                             arrivals of one kind, each a whole round trip
//   minimal_host answer COUNT FILE [WAY]
//                             then, two seconds on (the idle page, for a memory probe),
//                             asks COUNT times for an answer whose envelope is the file's
//                             text, handed over in one of the ways below and read into
//                             the envelope's value in the page, and reports "answer" with
//                             the median ms per call and the length of the value, after
//                             "answer_ui", the median ms the UI thread spent replying
//   minimal_host play 0 URL   a plain button that, pressed, plays URL (a file: URL or a
//                             loopback HTTP one) in a bare audio element made at load:
//                             reports "play-rect", the button's rectangle for the press,
//                             then "played" with the ms from the press to one second
//                             played, as the client's test driver reports its players
//
// The ways (WAY, "string" when absent) of handing the envelope to the page:
//   string   a string from the NUL-terminated text (jsc_value_new_string), JSON.parse
//   bytes    a string from the text's bytes (jsc_value_new_string_from_bytes), JSON.parse
//   json     the value parsed in the UI process (jsc_value_new_from_json), used as it is
// Bytes do not cross as bytes: the reply is rebuilt in the page member by member, so a
// Uint8Array arrives as an object with one member per byte (a 6.6 MB one takes minutes),
// an ArrayBuffer as an empty object.
//
// Reports are lines "E2E <name> <json>" on standard output.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Minimal</title></head>
<body><p>minimal host</p><script>
const invoke = (cmd) => window.webkit.messageHandlers.host.postMessage(JSON.stringify({ cmd })).then(JSON.parse);
const report = (name, value) => invoke('report:' + name + ' ' + JSON.stringify(value));
(async () => {
  const mode = new URLSearchParams(location.search).get('mode');
  await invoke('sync');
  await report('ready', null);
  requestAnimationFrame(() => setTimeout(() => report('painted', Math.round(performance.timeOrigin + performance.now())), 0));
  if (mode === 'play') {
    const audio = new Audio();
    const button = document.createElement('button');
    button.textContent = 'Play';
    button.style.cssText = 'position:fixed;left:0;top:0;width:160px;height:60px';
    let pressedAt = null;
    button.addEventListener('click', () => {
      pressedAt = performance.now();
      audio.src = new URLSearchParams(location.search).get('src');
      void audio.play().catch(() => {});
    });
    document.body.append(button);
    const r = button.getBoundingClientRect();
    await report('play-rect', { x: r.x, y: r.y, width: r.width, height: r.height, devicePixelRatio: devicePixelRatio });
    const until = performance.now() + 60000;
    while ((pressedAt === null || audio.currentTime < 1) && !audio.error && performance.now() < until)
      await new Promise((resolve) => setTimeout(resolve, 20));
    await report('played', {
      currentTime: audio.currentTime,
      error: audio.error ? audio.error.code : null,
      toPlayedMs: pressedAt === null ? null : performance.now() - pressedAt,
    });
    return;
  }
  if (mode === 'answer') {
    const way = new URLSearchParams(location.search).get('way');
    const read = {
      string: JSON.parse,
      bytes: JSON.parse,
      json: (value) => value,
    }[way];
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const times = [];
    let length = -1;
    try {
      for (let i = 0; i < Number(new URLSearchParams(location.search).get('count')); i++) {
        const start = performance.now();
        const envelope = read(await window.webkit.messageHandlers.host.postMessage(JSON.stringify({ cmd: 'answer' })));
        times.push(performance.now() - start);
        length = envelope.ok && Array.isArray(envelope.value) ? envelope.value.length : -1;
      }
    } catch (error) {
      // A way the page cannot read ends the run with its error, not with silence.
      await report('answer', { error: String(error) });
      return;
    }
    times.sort((a, b) => a - b);
    await report('answer', { p50_ms: times[Math.floor(times.length / 2)], length });
    return;
  }
  if (mode !== 'bench') return;
  const batch = 100, count = Number(new URLSearchParams(location.search).get('count'));
  const commands = ['sync', 'pool'];
  const samples = { sync: [], pool: [] }, total = { sync: 0, pool: 0 };
  for (let i = 0; i < count / batch; i++) {
    for (const name of commands) {
      const start = performance.now();
      for (let j = 0; j < batch; j++) await invoke(name);
      const elapsed = performance.now() - start;
      total[name] += elapsed;
      samples[name].push((elapsed * 1000) / batch);
    }
  }
  const summary = (name) => {
    const sorted = samples[name].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { p50_us: at(0.5), p99_us: at(0.99), mean_us: (total[name] * 1000) / count };
  };
  await report('bench', { sync: summary('sync'), pool: summary('pool') });
})();
</script></body></html>)";

// One worker thread fed through a condition variable.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) { thread_.detach(); }
  void post(std::function<void()> job) {
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
};

Worker& worker() {
  static Worker* w = new Worker;
  return *w;
}

// Arrivals on the UI thread, as the client's test build counts them.
struct RoundTrips {
  std::string last;
  std::chrono::steady_clock::time_point last_at;
  std::map<std::string, std::vector<double>> intervals_us;

  void arrived(const std::string& kind) {
    const auto now = std::chrono::steady_clock::now();
    if (kind == last) intervals_us[kind].push_back(std::chrono::duration<double, std::micro>(now - last_at).count());
    last = kind;
    last_at = now;
  }
  void print() {
    std::string out = "{";
    for (auto& [kind, samples] : intervals_us) {
      std::sort(samples.begin(), samples.end());
      auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
      };
      double total = 0;
      for (double s : samples) total += s;
      if (out.size() > 1) out += ",";
      out += "\"" + kind + "\":{\"p50_us\":" + std::to_string(at(0.5)) + ",\"p99_us\":" + std::to_string(at(0.99)) +
             ",\"mean_us\":" + std::to_string(total / samples.size()) + ",\"calls\":" + std::to_string(samples.size()) +
             "}";
    }
    std::printf("E2E per_call %s}\n", out.c_str());
    std::fflush(stdout);
  }
};

RoundTrips& round_trips() {
  static RoundTrips trips;
  return trips;
}

// The envelope of the "answer" mode, the way it is handed over, and the UI thread's time
// per reply.
struct BigAnswer {
  std::string text;
  std::string way = "string";
  std::vector<double> reply_ms;
};

BigAnswer& big_answer() {
  static BigAnswer answer;
  return answer;
}

// The envelope as a value of `context` in the chosen way.
JSCValue* answer_value(JSCContext* context) {
  const BigAnswer& answer = big_answer();
  const std::string& way = answer.way;
  if (way == "bytes") {
    GBytes* bytes = g_bytes_new_static(answer.text.data(), answer.text.size());
    JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return text;
  }
  if (way == "json") return jsc_value_new_from_json(context, answer.text.c_str());
  return jsc_value_new_string(context, answer.text.c_str());
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context) {
  JSCValue* text = jsc_value_new_string(context, R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  gchar* raw = jsc_value_to_string(value);
  const std::string text = raw ? raw : "";
  g_free(raw);
  const auto at = text.find("\"report:");
  if (at != std::string::npos) {
    // {"cmd":"report:<name> <json>"}: the JSON arrives escaped once more inside the text.
    JSCValue* parsed = jsc_value_new_from_json(context, text.c_str());
    JSCValue* cmd = jsc_value_object_get_property(parsed, "cmd");
    gchar* line = jsc_value_to_string(cmd);
    if (std::string(line + 7).starts_with("bench ")) round_trips().print();
    if (std::string(line + 7).starts_with("answer ")) {
      auto& samples = big_answer().reply_ms;
      std::sort(samples.begin(), samples.end());
      std::printf("E2E answer_ui {\"p50_ms\":%f}\n", samples.empty() ? 0.0 : samples[samples.size() / 2]);
    }
    std::printf("E2E %s\n", line + 7);
    std::fflush(stdout);
    g_free(line);
    g_object_unref(cmd);
    g_object_unref(parsed);
    answer(reply, context);
  } else if (text.find("\"answer\"") != std::string::npos) {
    const auto start = std::chrono::steady_clock::now();
    JSCValue* big = answer_value(context);
    webkit_script_message_reply_return_value(reply, big);
    g_object_unref(big);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    big_answer().reply_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  } else if (text.find("\"pool\"") != std::string::npos) {
    round_trips().arrived("pool");
    worker().post([reply, context] {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) {
            auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
            answer(pair->first, pair->second);
            delete pair;
            return G_SOURCE_REMOVE;
          },
          new std::pair(reply, context), nullptr);
    });
  } else {
    round_trips().arrived("sync");
    answer(reply, context);
  }
  return TRUE;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, body, -1, "text/html");
  g_object_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "idle";
  const std::string count = argc > 2 ? argv[2] : "1000";
  const std::string media = mode == "play" && argc > 3 ? argv[3] : "";
  if (argc > 3 && media.empty()) {
    if (FILE* file = std::fopen(argv[3], "rb")) {
      char block[1 << 16];
      for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) big_answer().text.append(block, n);
      std::fclose(file);
    }
  }
  if (argc > 4) big_answer().way = argv[4];
  gtk_init(&argc, &argv);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "app", serve_page, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(webkit_web_context_get_default()), "app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The size of the client's main window (config/shell.json): its backing store, the X
  // server's shared copy and the web process's tiles grow with it.
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::host", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "host", nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (media.empty()) {
    webkit_web_view_load_uri(
        view, ("app://localhost/index.html?mode=" + mode + "&count=" + count + "&way=" + big_answer().way).c_str());
  } else {
    // The page in the media's own origin, as a page of that site or folder would be.
    g_autofree gchar* src = g_uri_escape_string(media.c_str(), nullptr, FALSE);
    const std::string origin = media.substr(0, media.find('/', media.find("//") + 2));
    webkit_web_view_load_html(view, kPage, (origin + "/index.html?mode=play&src=" + src).c_str());
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
