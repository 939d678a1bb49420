// config/shell.json: identity, windows, security, build, packaging, plugins.
#include "fields.hpp"
#include "ostrel/config/load.hpp"
#include "ostrel/config/rules.hpp"

#include <array>
#include <cmath>

namespace ostrel::config {
namespace {

namespace stdfs = std::filesystem;

// How type_problem judges a window value. Kinds starting with Opt accept null, which is also their
// default in the table below; the others refuse it. A new kind needs a case in type_problem, since
// a value without one would reach the last line there and count as valid.
enum class Type {
  Text,
  Flag,
  Float,
  OptFloat,
  OptText,
  Page,
  OptFlagOrMargin,
  OptTheme,
  TitleBarStyle,
  OptPosition,
  OptEffects,
  OptLabel,
  OptUrl,
  OptFlag,
  OptColour,
  OptThrottling,
  OptPath,
  OptDataStoreId,
  ScrollBarStyle,
};

// One row of the key table. read_window parses the fallback, so a text default carries its own
// quotes inside the raw string. It goes through the same type check as a stated value: a default
// of the wrong type would fail the load of a window that omits the key.
struct WindowKey {
  std::string_view key;
  Type type;
  const char* fallback;  // the default as JSON text
};

// Every key a window definition may state, in the host's declared order.
constexpr std::array<WindowKey, 63> kWindowKeys{{
    {"label", Type::Text, R"("main")"},
    {"create", Type::Flag, "true"},
    {"url", Type::Page, R"("index.html")"},
    {"userAgent", Type::OptText, "null"},
    {"dragDropEnabled", Type::Flag, "true"},
    {"center", Type::Flag, "false"},
    {"x", Type::OptFloat, "null"},
    {"y", Type::OptFloat, "null"},
    {"width", Type::Float, "800.0"},
    {"height", Type::Float, "600.0"},
    {"minWidth", Type::OptFloat, "null"},
    {"minHeight", Type::OptFloat, "null"},
    {"maxWidth", Type::OptFloat, "null"},
    {"maxHeight", Type::OptFloat, "null"},
    {"preventOverflow", Type::OptFlagOrMargin, "null"},
    {"resizable", Type::Flag, "true"},
    {"maximizable", Type::Flag, "true"},
    {"minimizable", Type::Flag, "true"},
    {"closable", Type::Flag, "true"},
    {"title", Type::Text, R"("Ostrel")"},
    {"fullscreen", Type::Flag, "false"},
    {"focus", Type::Flag, "true"},
    {"focusable", Type::Flag, "true"},
    {"transparent", Type::Flag, "false"},
    {"maximized", Type::Flag, "false"},
    {"visible", Type::Flag, "true"},
    {"decorations", Type::Flag, "true"},
    {"alwaysOnBottom", Type::Flag, "false"},
    {"alwaysOnTop", Type::Flag, "false"},
    {"visibleOnAllWorkspaces", Type::Flag, "false"},
    {"contentProtected", Type::Flag, "false"},
    {"skipTaskbar", Type::Flag, "false"},
    {"windowClassname", Type::OptText, "null"},
    {"noRedirectionBitmap", Type::Flag, "false"},
    {"theme", Type::OptTheme, "null"},
    {"titleBarStyle", Type::TitleBarStyle, R"("visible")"},
    {"trafficLightPosition", Type::OptPosition, "null"},
    {"hiddenTitle", Type::Flag, "false"},
    {"acceptFirstMouse", Type::Flag, "false"},
    {"tabbingIdentifier", Type::OptText, "null"},
    {"additionalBrowserArgs", Type::OptText, "null"},
    {"shadow", Type::Flag, "true"},
    {"windowEffects", Type::OptEffects, "null"},
    {"incognito", Type::Flag, "false"},
    {"parent", Type::OptLabel, "null"},
    {"proxyUrl", Type::OptUrl, "null"},
    {"zoomHotkeysEnabled", Type::Flag, "false"},
    {"browserExtensionsEnabled", Type::Flag, "false"},
    {"useHttpsScheme", Type::Flag, "false"},
    {"devtools", Type::OptFlag, "null"},
    {"backgroundColor", Type::OptColour, "null"},
    {"backgroundThrottling", Type::OptThrottling, "null"},
    {"javascriptDisabled", Type::Flag, "false"},
    {"allowLinkPreview", Type::Flag, "true"},
    {"disableInputAccessoryView", Type::Flag, "false"},
    {"dataDirectory", Type::OptPath, "null"},
    {"dataStoreIdentifier", Type::OptDataStoreId, "null"},
    {"scrollBarStyle", Type::ScrollBarStyle, R"("default")"},
    {"limitNavigationsToAppBoundDomains", Type::Flag, "false"},
    {"activityName", Type::OptText, "null"},
    {"createdByActivityName", Type::OptText, "null"},
    {"requestedBySceneIdentifier", Type::OptText, "null"},
    {"generalAutofillEnabled", Type::Flag, "true"},
}};

// "minWidth" -> "min-width"; keys without capitals have no alias.
std::string kebab(std::string_view key) {
  std::string out;
  for (char c : key) {
    // Compares with ASCII ranges, so the result does not depend on the locale:
    // "trafficLightPosition" gives "traffic-light-position".
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

bool one_of(const json::Value& v, std::initializer_list<std::string_view> words) {
  // The type test must come first, as the value is read as a string right after it. The comparison
  // is exact, so "Dark" does not match "dark".
  if (!v.is_string()) return false;
  const auto s = v.get<std::string>();
  for (auto w : words)
    if (s == w) return true;
  return false;
}

// Accepts exactly size whole numbers from 0 to 255. For size 4, [0, 0, 0, 256] fails on the range,
// [0, 0, 0, -1] and [0, 0, 0, 0.5] on the unsigned test, and [0, 0, 0] on the length.
bool is_byte_list(const json::Value& v, std::size_t size) {
  if (!v.is_array() || v.size() != size) return false;
  for (const auto& b : v)
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return false;
  return true;
}

bool is_position(const json::Value& v) {
  // The size test of 2 refuses extra keys, and the contains tests guard the indexing that follows
  // them.
  return v.is_object() && v.size() == 2 && v.contains("x") && v.contains("y") && v["x"].is_number() &&
         v["y"].is_number();
}

// Why a value does not fit the key's type; empty when it does.
std::string type_problem(Type type, const json::Value& v) {
  // In the returns below the whole || expression is the condition of ?:, so null alone is enough
  // to select the empty text. The type tests stand before get, which needs a value of the matching
  // type.
  const bool null = v.is_null();
  switch (type) {
    case Type::Text: return v.is_string() ? "" : "must be a text";
    case Type::Flag: return v.is_boolean() ? "" : "must be true or false";
    case Type::Float: return v.is_number() && std::isfinite(v.get<double>()) ? "" : "must be a number";
    case Type::OptFloat:
      return null || (v.is_number() && std::isfinite(v.get<double>())) ? "" : "must be a number or null";
    case Type::OptText:
    case Type::OptLabel:
    case Type::OptPath: return null || v.is_string() ? "" : "must be a text or null";
    case Type::OptUrl:
      // Looks just for "://" somewhere in the text; scheme and host are not examined.
      return null || (v.is_string() && v.get<std::string>().find("://") != std::string::npos) ? ""
                                                                                              : "must be a URL or null";
    case Type::Page: return v.is_string() && !v.get<std::string>().empty() ? "" : "must be a page path or URL";
    case Type::OptFlagOrMargin:
      // The margin has to name width and height, but their values are stored without a check.
      return null || v.is_boolean() || (v.is_object() && v.contains("width") && v.contains("height"))
                 ? ""
                 : "must be a flag, a margin {width, height} or null";
    case Type::OptTheme: return null || one_of(v, {"light", "dark"}) ? "" : "must be \"light\", \"dark\" or null";
    case Type::TitleBarStyle:
      return one_of(v, {"visible", "transparent", "overlay"}) ? ""
                                                              : "must be \"visible\", \"transparent\" or \"overlay\"";
    case Type::OptPosition: return null || is_position(v) ? "" : "must be {x, y} or null";
    case Type::OptEffects: return null || v.is_object() ? "" : "must be an effects record or null";
    case Type::OptFlag: return null || v.is_boolean() ? "" : "must be true, false or null";
    case Type::OptColour: return null || is_byte_list(v, 4) ? "" : "must be four bytes [r, g, b, a] or null";
    case Type::OptThrottling:
      return null || one_of(v, {"disabled", "suspend", "throttle"})
                 ? ""
                 : "must be \"disabled\", \"suspend\", \"throttle\" or null";
    case Type::OptDataStoreId: return null || is_byte_list(v, 16) ? "" : "must be 16 bytes or null";
    case Type::ScrollBarStyle:
      return one_of(v, {"default", "fluentOverlay"}) ? "" : "must be \"default\" or \"fluentOverlay\"";
  }
  return "";
}

// Produces a record that holds each key of the table under its camelCase name, whichever spelling
// the file used and whether or not it stated the key. Driving the loop from the table fills in the
// defaults and collects the accepted spellings in known, which the second loop needs to find
// foreign keys. Later code can index the record without testing for presence.
Result<json::Value> read_window(const json::Value& value, const std::string& file, const std::string& item) {
  if (!value.is_object()) return std::unexpected(Error{file, item, "must be an object"});
  json::Value out = json::Value::object();
  std::set<std::string> known;
  for (const auto& key : kWindowKeys) {
    const std::string name(key.key), alias = kebab(key.key);
    known.insert(name);
    known.insert(alias);
    // For a key such as "x" the alias equals the name. Without the alias != name test, stating "x"
    // once would look like stating it twice and fail.
    const bool has_name = value.contains(name), has_alias = alias != name && value.contains(alias);
    if (has_name && has_alias)
      return std::unexpected(Error{file, item + "." + alias, "states " + name + " a second time"});
    // The parse branch yields a temporary, which makes the whole conditional one: a stated value
    // is copied, and the const reference keeps the copy alive to the end of this pass.
    const json::Value& v = has_name ? value[name] : has_alias ? value[alias] : json::Value::parse(key.fallback);
    if (auto problem = type_problem(key.type, v); !problem.empty())
      return std::unexpected(Error{file, item + "." + (has_alias ? alias : name), problem});
    // Numbers become doubles, so 800 and 800.0 in the file give the same record. Numbers inside
    // arrays and objects keep their form, since is_number is false for the container.
    out[name] = v.is_number() && key.type != Type::OptColour ? json::Value(v.get<double>()) : v;
  }
  for (auto it = value.begin(); it != value.end(); ++it)
    if (!known.count(it.key())) return std::unexpected(Error{file, item + "." + it.key(), "is not a window key"});
  // Runs once the record is complete, so the comparison also covers defaults: minWidth 900 without
  // a width is compared with 800.0 and fails, while 800 passes. A null minimum sets no bound.
  auto check_pair = [&](const char* min, const char* size) -> Result<void> {
    if (!out[min].is_null() && out[min].get<double>() > out[size].get<double>())
      return std::unexpected(Error{file, item + "." + min, std::string("is larger than ") + size});
    return {};
  };
  if (auto ok = check_pair("minWidth", "width"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_pair("minHeight", "height"); !ok) return std::unexpected(ok.error());
  return out;
}

// Brings the policy to one form, a single string for each directive, which golden_text relies on.
// A missing csp fails, an empty map is accepted.
Result<json::Value> read_policy(Fields& security) {
  const json::Value* csp = security.take("csp");
  if (!csp || !csp->is_object()) return security.fail("csp", "must be a map of directives");
  json::Value out = json::Value::object();
  for (auto it = csp->begin(); it != csp->end(); ++it) {
    std::string sources;
    if (it->is_string()) {
      sources = it->get<std::string>();
    } else if (it->is_array()) {
      for (std::size_t i = 0; i < it->size(); ++i) {
        if (!(*it)[i].is_string())
          return security.fail("csp." + it.key() + "[" + std::to_string(i) + "]", "must be a text");
        // The separator is added once something has been collected: ["'self'", "data:"] becomes
        // "'self' data:", with no space in front.
        if (!sources.empty()) sources += ' ';
        sources += (*it)[i].get<std::string>();
      }
    } else {
      return security.fail("csp." + it.key(), "must be a text or a list of sources");
    }
    // In a Content-Security-Policy ";" ends a directive and "," separates policies in a header, so
    // a source holding either would change the policy's structure. The test runs on the joined
    // text and so covers both input forms.
    if (sources.find(';') != std::string::npos || sources.find(',') != std::string::npos)
      return security.fail("csp." + it.key(), "a source must not hold \";\" or \",\"");
    out[it.key()] = sources;
  }
  return out;
}

Result<json::Value> pass_through(Fields& fields, std::string_view key, const json::Value& fallback) {
  const json::Value* v = fields.take(key);
  // A stated null is passed on as null; the fallback stands in for an absent key alone. The value
  // itself is not checked, so a caller with demands on it must test it afterwards.
  return v ? *v : fallback;
}

// Copies the listed keys, with fallbacks for absent ones, and then closes the reader. Because
// finish() runs here, the caller must take the keys it treats separately before the call, such as
// "windows" of app or "icons" of packaging; otherwise they would be refused as unknown.
Result<json::Value> read_section(Fields& fields, std::initializer_list<std::pair<std::string_view, json::Value>> keys) {
  json::Value out = json::Value::object();
  for (const auto& [key, fallback] : keys) {
    auto v = pass_through(fields, key, fallback);
    if (!v) return std::unexpected(v.error());
    out[std::string(key)] = *v;
  }
  if (auto done = fields.finish(); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace

// Checks the file section by section and builds the shell record. The app, security and packaging
// sections follow one pattern: open a reader on the section, handle its special keys, let
// read_section deal with the remainder, then put both parts into shell. The first problem ends the
// load, so of two errors the one met first in this order is reported. The updater settings come
// from update, not from the file.
Result<ShellData> load_shell(const stdfs::path& file, const UpdateSettings& update) {
  auto value = read_json(file);
  if (!value) return std::unexpected(value.error());
  const std::string name = file.string();
  Fields top(*value, name, "");
  if (!top.ok()) return std::unexpected(top.error());
  ShellData data;
  json::Value& shell = data.shell = json::Value::object();

  auto identifier = top.text("identifier");
  if (!identifier) return std::unexpected(identifier.error());
  if (!is_app_identifier(*identifier))
    return top.fail("identifier", "\"" + *identifier + "\" is not a reverse-domain identifier ending in \"client\"");
  shell["identifier"] = *identifier;
  for (auto key : {"productName", "mainBinaryName"}) {
    auto text = top.text(key);
    if (!text) return std::unexpected(text.error());
    shell[key] = *text;
  }
  auto version = top.text("version");
  if (!version) return std::unexpected(version.error());
  if (!is_semver(*version)) return top.fail("version", "\"" + *version + "\" is not a semantic version");
  shell["version"] = *version;

  // Windows and the application settings.
  const json::Value* app_value = top.take("app");
  if (!app_value) return top.fail("app", "is missing");
  Fields app(*app_value, name, "app");
  if (!app.ok()) return std::unexpected(app.error());
  const json::Value* windows = app.take("windows");
  if (!windows || !windows->is_array() || windows->empty()) return app.fail("windows", "must list the windows");
  json::Value window_list = json::Value::array();
  for (std::size_t i = 0; i < windows->size(); ++i) {
    auto w = read_window((*windows)[i], name, "app.windows[" + std::to_string(i) + "]");
    if (!w) return std::unexpected(w.error());
    // read_window has already filled in defaults, so two windows that both omit the label collide
    // on "main".
    for (const auto& earlier : window_list)
      if (earlier["label"] == (*w)["label"])
        return app.fail("windows[" + std::to_string(i) + "].label", "duplicate window label " + (*w)["label"].dump());
    window_list.push_back(std::move(*w));
  }
  auto app_rest = read_section(app, {{"trayIcon", nullptr},
                                     {"macosPrivateApi", false},
                                     {"globalApiInjection", false},
                                     {"gtkAppIdFromIdentifier", false},
                                     {"directoryOverride", nullptr}});
  if (!app_rest) return std::unexpected(app_rest.error());
  shell["app"] = json::Value::object();
  shell["app"]["windows"] = std::move(window_list);
  // The remainder holds just the keys listed above, so it cannot overwrite the window list.
  for (auto it = app_rest->begin(); it != app_rest->end(); ++it) shell["app"][it.key()] = *it;

  // Security.
  const json::Value* security_value = top.take("security");
  if (!security_value) return top.fail("security", "is missing");
  Fields security(*security_value, name, "security");
  if (!security.ok()) return std::unexpected(security.error());
  auto policy = read_policy(security);
  if (!policy) return std::unexpected(policy.error());
  const json::Value* scope = security.take("assetScope");
  if (!scope) return security.fail("assetScope", "is missing");
  // strings() does not mark the key as known, which is why take() comes first; without it
  // read_section would refuse assetScope.
  auto patterns = security.strings(*scope, "assetScope");
  if (!patterns) return std::unexpected(patterns.error());
  for (std::size_t i = 0; i < patterns->size(); ++i) {
    const auto& p = (*patterns)[i];
    if (!p.starts_with("$APPDATA/") || p.find("..") != std::string::npos || p.find("//") != std::string::npos)
      return security.fail("assetScope[" + std::to_string(i) + "]",
                           "\"" + p + "\" must lie under $APPDATA and hold no \"..\" or empty component");
  }
  auto security_rest = read_section(security, {{"devCsp", nullptr},
                                               {"freezePrototype", false},
                                               {"keepPolicyUnmodified", false},
                                               {"pattern", "plain"},
                                               {"capabilities", json::Value::array()},
                                               {"headers", nullptr}});
  if (!security_rest) return std::unexpected(security_rest.error());
  shell["security"] = json::Value::object();
  shell["security"]["csp"] = std::move(*policy);
  shell["security"]["assetScope"] = *patterns;
  for (auto it = security_rest->begin(); it != security_rest->end(); ++it) shell["security"][it.key()] = *it;
  // Tested after the defaults are merged, so an absent pattern counts as "plain" and an absent
  // keepPolicyUnmodified as false.
  if (shell["security"]["pattern"] != "plain") return security.fail("pattern", "only the plain pattern is supported");
  if (shell["security"]["keepPolicyUnmodified"] != false)
    return security.fail("keepPolicyUnmodified", "the served policy must carry the pages' hashes and nonces");

  // Build settings.
  const json::Value* build_value = top.take("build");
  if (!build_value) return top.fail("build", "is missing");
  Fields build(*build_value, name, "build");
  if (!build.ok()) return std::unexpected(build.error());
  auto build_section = read_section(build, {{"runner", nullptr},
                                            {"devUrl", nullptr},
                                            {"frontendDist", nullptr},
                                            {"beforeDev", nullptr},
                                            {"beforeBuild", nullptr},
                                            {"beforePackage", nullptr},
                                            {"features", nullptr},
                                            {"watch", json::Value::array()}});
  if (!build_section) return std::unexpected(build_section.error());
  // Refers into build_section, so the test has to be done before the section is moved into shell.
  // Null, stated or by default, is accepted.
  const auto& dev_url = (*build_section)["devUrl"];
  if (!dev_url.is_null() && (!dev_url.is_string() || !(dev_url.get<std::string>().starts_with("http://") ||
                                                       dev_url.get<std::string>().starts_with("https://"))))
    return build.fail("devUrl", "must be an http or https URL");
  shell["build"] = std::move(*build_section);

  // Packaging: the icons must exist, the first decodes to the default window icon.
  const json::Value* packaging_value = top.take("packaging");
  if (!packaging_value) return top.fail("packaging", "is missing");
  Fields packaging(*packaging_value, name, "packaging");
  if (!packaging.ok()) return std::unexpected(packaging.error());
  const json::Value* icons = packaging.take("icons");
  if (!icons) return packaging.fail("icons", "is missing");
  auto icon_paths = packaging.strings(*icons, "icons");
  if (!icon_paths) return std::unexpected(icon_paths.error());
  if (icon_paths->empty()) return packaging.fail("icons", "lists no icon");
  for (std::size_t i = 0; i < icon_paths->size(); ++i) {
    // Relative icon paths start from the folder of shell.json, not from the working directory. The
    // overload with an error code returns false for a missing file instead of throwing; a
    // directory is refused as well.
    std::error_code ec;
    if (!stdfs::is_regular_file(file.parent_path() / (*icon_paths)[i], ec))
      return packaging.fail("icons[" + std::to_string(i) + "]", "\"" + (*icon_paths)[i] + "\" does not exist");
  }
  // Index 0 exists because an empty list was refused above. The other icons are checked for
  // presence alone and are not decoded.
  auto icon = decode_png(file.parent_path() / (*icon_paths)[0]);
  if (!icon) return packaging.fail("icons[0]", icon.error());
  if (icon->width != 32 || icon->height != 32)
    return packaging.fail("icons[0]", "the default window icon must be 32 x 32, not " + std::to_string(icon->width) +
                                          " x " + std::to_string(icon->height));
  data.icon_rgba = std::move(icon->pixels);
  data.icon_width = icon->width;
  data.icon_height = icon->height;
  auto packaging_rest = read_section(packaging, {{"targets", "all"},
                                                 {"linux", json::Value::object()},
                                                 {"macos", json::Value::object()},
                                                 {"ios", json::Value::object()},
                                                 {"android", json::Value::object()},
                                                 {"windows", json::Value::object()}});
  if (!packaging_rest) return std::unexpected(packaging_rest.error());
  shell["packaging"] = json::Value::object();
  shell["packaging"]["icons"] = *icon_paths;
  for (auto it = packaging_rest->begin(); it != packaging_rest->end(); ++it) shell["packaging"][it.key()] = *it;

  // Plugin settings: what the file states, and the updater from the build settings.
  const json::Value* plugins = top.take("plugins");
  if (!plugins || !plugins->is_object()) return top.fail("plugins", "must be a map of plugin settings");
  // A stated updater would be overwritten below when the build settings give one and kept when
  // they do not, so it is refused in both cases.
  if (plugins->contains("updater"))
    return top.fail("plugins.updater", "comes from the build settings OSTREL_UPDATE_ENDPOINT and OSTREL_UPDATE_PUBKEY");
  // Writing the settings with sorted keys and parsing them again gives a copy whose key order does
  // not depend on the file. value() is called without a test because the text was just produced
  // from a parsed value. The settings of a plugin are not checked for known keys.
  json::Value plugin_settings = json::parse_strict(json::dump_sorted(*plugins)).value();
  // True when exactly one of the two is empty. With an endpoint and no key it compares false with
  // true, and the error names OSTREL_UPDATE_PUBKEY. When both are empty, no updater entry is
  // written.
  if (update.endpoint.empty() != update.pubkey.empty())
    return std::unexpected(Error{"build settings",
                                 update.endpoint.empty() ? "OSTREL_UPDATE_ENDPOINT" : "OSTREL_UPDATE_PUBKEY",
                                 "is missing: the updater needs both the endpoint and the key"});
  if (!update.endpoint.empty()) {
    if (auto problem = endpoint_problem(update.endpoint))
      return std::unexpected(Error{"build settings", "OSTREL_UPDATE_ENDPOINT", *problem});
    if (auto problem = pubkey_problem(update.pubkey))
      return std::unexpected(Error{"build settings", "OSTREL_UPDATE_PUBKEY", *problem});
    json::Value updater = json::Value::object();
    updater["endpoints"] = json::Value::array({update.endpoint});
    updater["pubkey"] = update.pubkey;
    plugin_settings["updater"] = std::move(updater);
  }
  shell["plugins"] = std::move(plugin_settings);

  const json::Value* package = top.take("package");
  if (!package) return top.fail("package", "is missing");
  Fields package_fields(*package, name, "package");
  if (!package_fields.ok()) return std::unexpected(package_fields.error());
  data.package = json::Value::object();
  // The three are required, and authors is one text, not a list.
  for (auto key : {"name", "description", "authors"}) {
    auto text = package_fields.text(key);
    if (!text) return std::unexpected(text.error());
    data.package[key] = *text;
  }
  if (auto done = package_fields.finish(); !done) return std::unexpected(done.error());
  // Has to stay last: it refuses a top-level key that no step above has taken, so a new section
  // must be read before this line.
  if (auto done = top.finish(); !done) return std::unexpected(done.error());
  return data;
}

}  // namespace ostrel::config
