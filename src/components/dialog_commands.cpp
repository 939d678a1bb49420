// "plugin:dialog|open": the file chooser, modal to the calling window. The call is
// answered when the user has chosen, however long that takes: null when cancelled,
// the path, or the list of paths when several may be chosen.
#include "components/components.hpp"

#include "ostrel/host/bridge.hpp"
#include "ostrel/host/file_dialog.hpp"

namespace ostrel::app::components {
namespace {

// Stops at the first filter that does not decode, so the caller gets either the full list or one
// error. A missing name or extension list is not an error; it becomes empty.
std::expected<std::vector<host::FileFilter>, std::string> read_filters(const json::Value& options) {
  auto list = field<std::vector<json::Value>>(options, "filters", {});
  if (!list) return std::unexpected(list.error());
  std::vector<host::FileFilter> filters;
  for (const auto& item : *list) {
    if (!item.is_object()) return std::unexpected(std::string("filters: each filter is {name, extensions}"));
    auto name = field<std::string>(item, "name", "");
    auto extensions = field<std::vector<std::string>>(item, "extensions", {});
    // The inner error already starts with the member's name, so a bad extension list reads
    // "filters.extensions: " and then the reason.
    if (!name) return std::unexpected("filters." + name.error());
    if (!extensions) return std::unexpected("filters." + extensions.error());
    filters.push_back({std::move(*name), std::move(*extensions)});
  }
  return filters;
}

// {title?, multiple?, directory?, defaultPath?, filters?: [{name, extensions}]}
std::expected<host::OpenDialog, std::string> read_options(const json::Value& options) {
  // Checked before any member is looked up, so a string or a list is refused instead of passing as
  // an object with nothing set.
  if (!options.is_object()) return std::unexpected(std::string("expected an object"));
  auto title = field<std::string>(options, "title", "");
  auto multiple = field<bool>(options, "multiple", false);
  auto directory = field<bool>(options, "directory", false);
  auto start = field<std::optional<std::string>>(options, "defaultPath", std::nullopt);
  auto filters = read_filters(options);
  // Every member has been decoded by now; this order decides which error is reported when several
  // are wrong, the title's first.
  if (!title) return std::unexpected(title.error());
  if (!multiple) return std::unexpected(multiple.error());
  if (!directory) return std::unexpected(directory.error());
  if (!start) return std::unexpected(start.error());
  if (!filters) return std::unexpected(filters.error());
  return host::OpenDialog{std::move(*title), *multiple, *directory, std::move(*start), std::move(*filters)};
}

const auto dialog_options =
    reader([](const Args& args, const CommandContext& call) -> std::expected<host::OpenDialog, ArgError> {
      auto value = args.opt<json::Value>("options");
      if (!value) return std::unexpected(value.error());
      // A call without options is read as an empty object, which gives a plain chooser: one file,
      // no title, no start path, no filters.
      auto options = read_options(value->value_or(json::Value::object()));
      if (!options) return std::unexpected(ArgError{host::invalid_args_text(call.command, "options", options.error())});
      return std::move(*options);
    });

// The shape follows what was asked, not how many were chosen. With "/a" chosen, a single choice
// answers "/a" and a multiple one answers ["/a"]; an empty choice is null in both.
json::Value answer_of(const std::vector<std::string>& chosen, bool multiple) {
  if (chosen.empty()) return nullptr;
  if (!multiple) return chosen.front();
  json::Value paths = json::Value::array();
  for (const auto& path : chosen) paths.push_back(path);
  return paths;
}

// An error returned from here means the chooser was never posted. Success only means the work was
// handed to the UI loop; the real answer goes through `respond`, which is copied into the posted
// work and again into the chooser's callback.
std::expected<void, std::string> open(host::App& app, const std::string& caller, host::OpenDialog options,
                                      const Respond& respond) {
  const bool posted = host::App::on_ui([&app, caller, options = std::move(options), respond]() mutable {
    // Looked up inside the posted work because the window may close between the call and this
    // moment.
    host::Window* window = app.window(caller);
    if (!window)
      return respond(
          std::expected<void, CommandError>(std::unexpect, "window_label", host::App::no_window_text(caller)));
    // Read before `options` is moved into the chooser; the callback needs it later to shape the
    // answer.
    const bool multiple = options.multiple;
    auto shown =
        host::open_file_dialog(*window, std::move(options), [respond, multiple](std::vector<std::string> chosen) {
          respond(std::expected<json::Value, std::string>(answer_of(chosen, multiple)));
        });
    if (!shown) respond(std::expected<void, std::string>(std::unexpect, shown.error()));
  });
  if (!posted) return std::unexpected(std::string("the event loop is not running"));
  return {};
}

}  // namespace

void register_dialog(CommandTable& table) {
  table.deferred("plugin:dialog|open", bind(open, app_handle, window_label, dialog_options, responder));
}

}  // namespace ostrel::app::components
