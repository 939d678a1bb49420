// "plugin:notification|...": desktop notifications through the session bus's
// notification service. Permission is the desktop's to give, and it never asks, so
// the permission queries answer granted. What the service cannot do for us (scheduled
// notifications, actions, channels, the list of those shown) is refused by name.
#include "components/components.hpp"

#include "ostrel/host/bridge.hpp"
#include "ostrel/host/notify.hpp"

namespace ostrel::app::components {
namespace {

struct Notice {
  std::string title;
  std::string body;
};

CommandError unsupported(std::string_view what) {
  return {"unsupported", std::string(what) + " is unsupported on this desktop"};
}

// {title, body?}; a "schedule" is refused rather than shown at once.
std::expected<Notice, std::string> read_notice(const json::Value& options) {
  if (!options.is_object()) return std::unexpected(std::string("expected an object"));
  auto title = field<std::string>(options, "title", "");
  auto body = field<std::string>(options, "body", "");
  if (!title) return std::unexpected(title.error());
  if (!body) return std::unexpected(body.error());
  if (title->empty()) return std::unexpected(std::string("title: missing"));
  if (auto schedule = options.find("schedule"); schedule != options.end() && !schedule->is_null())
    return std::unexpected(std::string("schedule: scheduled notifications are unsupported on this desktop"));
  return Notice{std::move(*title), std::move(*body)};
}

template <class T>
auto options_reader(std::string_view key, std::expected<T, std::string> (*read)(const json::Value&)) {
  return reader([key, read](const Args& args, const CommandContext& call) -> std::expected<T, ArgError> {
    auto value = args.req<json::Value>(key);
    if (!value) return std::unexpected(value.error());
    auto read_value = read(*value);
    if (!read_value) return std::unexpected(ArgError{host::invalid_args_text(call.command, key, read_value.error())});
    return std::move(*read_value);
  });
}

std::expected<std::vector<Notice>, std::string> read_batch(const json::Value& list) {
  if (!list.is_array()) return std::unexpected(std::string("expected a sequence"));
  std::vector<Notice> notices;
  for (const auto& item : list) {
    auto notice = read_notice(item);
    if (!notice) return std::unexpected(notice.error());
    notices.push_back(std::move(*notice));
  }
  return notices;
}

void send(const Notice& notice) { host::notify(notice.title, notice.body); }

void send_all(const std::vector<Notice>& notices) {
  for (const auto& notice : notices) send(notice);
}

}  // namespace

void register_notification(CommandTable& table) {
  const std::string prefix = "plugin:notification|";
  table.sync(prefix + "notify", bind(send, options_reader<Notice>("options", read_notice)));
  table.sync(prefix + "show", bind(send, options_reader<Notice>("options", read_notice)));
  table.sync(prefix + "batch", bind(send_all, options_reader<std::vector<Notice>>("notifications", read_batch)));
  table.sync(prefix + "is_permission_granted", bind([] { return true; }));
  for (auto command : {"request_permission", "permission_state"})
    table.sync(prefix + command, bind([] { return std::string("granted"); }));
  table.sync(prefix + "check_permissions", bind([] { return json::Value{{"display", "granted"}}; }));
  // Nothing is ever scheduled, so nothing is pending.
  table.sync(prefix + "get_pending", bind([] { return json::Value::array(); }));
  // Nothing is sent with actions, so a listener hears nothing; it is kept like the
  // application's listeners.
  for (auto command : {"register_listener", "remove_listener"}) table.sync(prefix + command, bind([] {}));
  const std::pair<const char*, const char*> kUnsupported[] = {
      {"cancel", "cancelling a notification"},
      {"get_active", "listing the notifications shown"},
      {"remove_active", "removing a notification shown"},
      {"register_action_types", "notification actions"},
      {"create_channel", "notification channels"},
      {"delete_channel", "notification channels"},
      {"list_channels", "notification channels"},
  };
  for (const auto& [command, what] : kUnsupported) register_refused(table, prefix + command, unsupported(what));
}

}  // namespace ostrel::app::components
