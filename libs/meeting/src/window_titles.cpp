/*
 * Finds the titles of the X11 windows that belong to given pids, within a time limit. titles()
 * starts a thread that runs read_titles() and waits for it on a state both own together.
 * read_titles() connects, interns the property names, reads the window list from the root window
 * and asks the listed windows for their pid and, on a match, their name. Failures of any of these
 * steps show up as missing titles, not as errors.
 */
#include "ostrel/meeting/window_titles.hpp"

#include "ostrel/base/thread.hpp"
#include "ostrel/base/unicode.hpp"

#include <xcb/xcb.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace ostrel::meeting {
namespace {

// A window id takes one unit, so this admits up to 4096 windows.
constexpr std::uint32_t kClientListLength = 4096;  // 32-bit units
constexpr std::uint32_t kNameLength = 256;         // 32-bit units: at most 1024 bytes of title

// XCB allocates replies with malloc and leaves them to the caller, so they need free and not
// delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeReply>;

class Connection {
 public:
  Connection() : conn_(xcb_connect(nullptr, &screen_)) {}
  // A failed xcb_connect also returns an object that has to be disconnected, so this runs whether
  // or not ok() holds.
  ~Connection() { xcb_disconnect(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return conn_ && xcb_connection_has_error(conn_) == 0; }
  xcb_connection_t* get() const { return conn_; }
  int screen() const { return screen_; }

 private:
  // Must stay before conn_: members are initialised in this order, and xcb_connect writes the
  // screen number here, which a later initialiser would set back to 0.
  int screen_ = 0;
  xcb_connection_t* conn_;
};

std::optional<xcb_atom_t> intern(xcb_connection_t* conn, std::string_view name) {
  // The 0 asks the server to create the atom if it does not exist yet, so an unused name still
  // gets a valid atom.
  auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data());
  auto* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
  if (!reply) return std::nullopt;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The default screen's root; none when the display names a screen the server lacks.
std::optional<xcb_window_t> root_window(const Connection& conn) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
    if (i == conn.screen()) return it.data->root;
  return std::nullopt;
}

// Blocks until the server answers. The result is null on an error, for example when the window was
// closed in the meantime.
PropertyReply get_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                           std::uint32_t length) {
  auto cookie = xcb_get_property(conn, 0, window, property, type, 0, length);
  return PropertyReply(xcb_get_property_reply(conn, cookie, nullptr));
}

std::vector<std::string> read_titles(const std::vector<std::uint32_t>& pids) {
  Connection conn;
  if (!conn.ok()) return {};
  std::array<xcb_atom_t, 3> atoms{};
  constexpr std::array<std::string_view, 3> names{"_NET_CLIENT_LIST", "_NET_WM_PID", "_NET_WM_NAME"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto atom = intern(conn.get(), names[i]);
    if (!atom) return {};
    atoms[i] = *atom;
  }
  auto root = root_window(conn);
  if (!root) return {};
  auto list = get_property(conn.get(), *root, atoms[0], XCB_ATOM_WINDOW, kClientListLength);
  // A property that does not exist comes back as a reply with format 0, so this covers a root
  // window without a client list.
  if (!list || list.get()->format != 32) return {};
  // Points into the reply, so list has to outlive the loop below.
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  // The length is in bytes and an id has 4 of them: 12 bytes are 3 windows.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(list.get())) / 4;

  std::unordered_set<std::uint32_t> wanted(pids.begin(), pids.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    auto pid = get_property(conn.get(), windows[i], atoms[1], XCB_ATOM_CARDINAL, 1);
    // Windows need not state a pid. The length check ensures that the 4 bytes copied below exist.
    if (!pid || pid.get()->format != 32 || xcb_get_property_value_length(pid.get()) < 4) continue;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(pid.get()), sizeof value);
    if (!wanted.contains(value)) continue;
    // Any property type is accepted here, and the bytes themselves are checked for UTF-8 below.
    auto name = get_property(conn.get(), windows[i], atoms[2], XCB_GET_PROPERTY_TYPE_ANY, kNameLength);
    if (!name) continue;
    // The value has no terminating zero, so the length must be passed along.
    std::string title(static_cast<const char*>(xcb_get_property_value(name.get())),
                      static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    if (unicode::is_valid_utf8(title)) out.push_back(std::move(title));
  }
  return out;
}

}  // namespace

std::vector<std::string> titles(const std::vector<std::uint32_t>& pids, std::chrono::milliseconds deadline) {
  // Being set is enough, whatever the value: in a Wayland session no titles are read.
  if (std::getenv("WAYLAND_DISPLAY")) return {};
  // The X protocol library waits for the server without a limit, the connection's setup
  // included; the reading runs on a thread of its own that is left behind when the
  // server does not answer in time.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<std::string> titles;
  };
  // Shared ownership keeps the state alive for a thread that finishes after this function has
  // returned; pids is copied into the thread for the same reason.
  auto shared = std::make_shared<Shared>();
  try {
    thread::spawn("meeting-titles", [shared, pids](std::stop_token) {
      // Read before taking the lock. wait_for needs the mutex back to return, so holding it here
      // would stretch the deadline to the length of the read.
      auto found = read_titles(pids);
      std::lock_guard lock(shared->mutex);
      shared->titles = std::move(found);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  std::unique_lock lock(shared->mutex);
  // The predicate covers a thread that was done before the wait began, as well as wakeups without
  // a cause.
  if (!shared->done_cv.wait_for(lock, deadline, [&] { return shared->done; })) return {};
  return std::move(shared->titles);
}

}  // namespace ostrel::meeting
