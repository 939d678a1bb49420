/*
 * Reads the application catalog and the user's overrides from JSON and answers which entry a
 * program name belongs to. from_json and with_overrides both end in the Catalog constructor, which
 * sorts the entries and prepares their lower-cased Linux names, so match_name only compares
 * finished strings. Reading errors are handed up as values, each level putting its field name in
 * front; only the bundled text throws when it cannot be read.
 */
#include "ostrel/meeting/catalog.hpp"

#include "bundled_catalog.hpp"
#include "ostrel/base/json_enum.hpp"
#include "ostrel/base/unicode.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace ostrel::meeting {
namespace {

// These words must stay the same as those to_text gives, or a kind written out could not be read
// back.
constexpr json::WordTable<AppKind, 2> kKinds{{{"meeting", AppKind::Meeting}, {"browser", AppKind::Browser}}};
// Shared by all custom applications: they rank after an entry of priority 40 and before one of 60.
constexpr std::uint32_t kCustomPriority = 50;

// A platform without a key gets an empty list; a list that cannot be read fails the whole entry.
std::expected<ProcessNames, json::Error> read_process_names(const json::Value& v) {
  auto f = json::Fields::of(v, "ProcessNames");
  if (!f) return std::unexpected(f.error());
  ProcessNames out;
  for (auto [key, list] : {std::pair{"windows", &out.windows}, {"macos", &out.macos}, {"linux", &out.linux}}) {
    auto names = f->get_or<std::vector<std::string>>(key, {});
    if (!names) return std::unexpected(names.error());
    *list = std::move(*names);
  }
  return out;
}

// Stops at the first field that fails, so an error tells of one problem even when several fields
// are wrong.
std::expected<Entry, json::Error> read_entry(const json::Value& v) {
  auto f = json::Fields::of(v, "AppEntry");
  if (!f) return std::unexpected(f.error());
  auto id = f->req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto name = f->req<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto kind = f->req<AppKind>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto priority = f->req<std::uint32_t>("priority");
  if (!priority) return std::unexpected(priority.error());
  auto processes = f->req<json::Value>("processes");
  if (!processes) return std::unexpected(processes.error());
  auto names = read_process_names(*processes);
  // The nested reader does not know which field it was called for, so the name is added here. With
  // the prefix from from_json a message begins "field `apps`: field `processes`: ".
  if (!names) return std::unexpected(json::Error{"field `processes`: " + names.error().message});
  return Entry{std::move(*id), std::move(*name), *kind, *priority, std::move(*names)};
}

// Stable, so entries of equal priority keep their given order. That order decides in match_name
// when two of them list the same process name.
void sort_by_priority(std::vector<Entry>& apps) {
  std::stable_sort(apps.begin(), apps.end(), [](const Entry& a, const Entry& b) { return a.priority < b.priority; });
}

}  // namespace

std::string_view to_text(AppKind kind) { return kind == AppKind::Browser ? "browser" : "meeting"; }

json::Value to_json(AppKind kind) { return json::Value(to_text(kind)); }

json::Value CustomApp::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["name"] = name;
  out["process"] = process;
  return out;
}

std::string CustomApp::to_json_text() const { return to_json().dump(); }

// Both keys are written even when their lists are empty, though reading accepts either one
// missing.
json::Value Overrides::to_json() const {
  json::Value out = json::Value::object();
  out["disabled"] = json::Value::array();
  for (const auto& id : disabled) out["disabled"].push_back(id);
  out["custom"] = json::Value::array();
  for (const auto& app : custom) out["custom"].push_back(app.to_json());
  return out;
}

std::string Overrides::to_json_text() const { return to_json().dump(); }

std::expected<Overrides, json::Error> Overrides::from_json_text(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  return json::read<Overrides>(*v);
}

// lowered_[i] holds the names of apps_[i], so the sort has to come before the names are collected.
// The names are lower-cased but not trimmed or cut, while match_name looks for a normalized name:
// a listed name with a slash or outer spaces never matches.
Catalog::Catalog(std::vector<Entry> apps) : apps_(std::move(apps)) {
  sort_by_priority(apps_);
  lowered_.reserve(apps_.size());
  for (const auto& entry : apps_) {
    auto& names = lowered_.emplace_back();
    for (const auto& name : entry.processes.linux) names.push_back(unicode::to_lower(name));
  }
}

// One unreadable entry rejects the whole catalog; there is no partial result. An empty `apps`
// array is valid and gives a catalog that matches nothing.
std::expected<Catalog, json::Error> Catalog::from_json(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  auto f = json::Fields::of(*v, "Catalog");
  if (!f) return std::unexpected(f.error());
  auto list = f->req<json::Value>("apps");
  if (!list) return std::unexpected(list.error());
  if (!list->is_array())
    return std::unexpected(json::Error{"field `apps`: " + json::detail::type_error(*list, "a sequence").message});
  std::vector<Entry> apps;
  for (const auto& item : *list) {
    auto entry = read_entry(item);
    if (!entry) return std::unexpected(json::Error{"field `apps`: " + entry.error().message});
    apps.push_back(std::move(*entry));
  }
  return Catalog(std::move(apps));
}

// The text is part of the program, so a failure here is a programming mistake and not bad input,
// hence an exception instead of an error value.
Catalog Catalog::bundled() {
  auto catalog = from_json(kBundledCatalog);
  if (!catalog) throw std::logic_error("内置的 meeting-apps.json 必须是合法 JSON: " + catalog.error().message);
  return std::move(*catalog);
}

// Cuts at the last slash of either kind, then trims, then lower-cases: "/opt/App/Client " becomes
// "client". A file extension stays, and a name ending in a slash becomes empty.
std::string normalize_name(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return unicode::to_lower(unicode::trim_white_space(name));
}

// The first hit in priority order wins. The pointer leads into apps_ and must not outlive the
// catalog. An empty name is refused first, so it cannot match an empty listed name.
const Entry* Catalog::match_name(std::string_view name) const {
  auto wanted = normalize_name(name);
  if (wanted.empty()) return nullptr;
  for (std::size_t i = 0; i < apps_.size(); ++i)
    for (const auto& listed : lowered_[i])
      if (listed == wanted) return &apps_[i];
  return nullptr;
}

// Callable only on an expiring catalog because the kept entries are moved out of it.
Catalog Catalog::with_overrides(const Overrides& overrides) && {
  std::unordered_set<std::string> disabled(overrides.disabled.begin(), overrides.disabled.end());
  std::vector<Entry> apps;
  for (auto& entry : apps_)
    if (!disabled.contains(entry.id)) apps.push_back(std::move(entry));
  // Holds the ids of kept entries only, so a custom application may take over the id of a disabled
  // one. The disabled list itself is not applied to custom applications.
  std::unordered_set<std::string> taken;
  for (const auto& entry : apps) taken.insert(entry.id);
  for (const auto& custom : overrides.custom) {
    std::string process(unicode::trim_white_space(custom.process));
    // A blank process is skipped before its id is taken, so a later custom application with the
    // same id still gets in. Among usable ones with equal ids the first wins.
    if (process.empty() || taken.contains(custom.id)) continue;
    taken.insert(custom.id);
    apps.push_back(Entry{custom.id, custom.name, AppKind::Meeting, kCustomPriority,
                         ProcessNames{{process}, {process}, {process}}});
  }
  return Catalog(std::move(apps));
}

}  // namespace ostrel::meeting

namespace ostrel::json {

// kKinds has internal linkage, so this reader has to stay in the same source file as the table.
std::expected<meeting::AppKind, Error> Decode<meeting::AppKind>::read(const Value& v) {
  return read_word(v, meeting::kKinds);
}

std::expected<meeting::CustomApp, Error> Decode<meeting::CustomApp>::read(const Value& v) {
  auto f = Fields::of(v, "CustomApp");
  if (!f) return std::unexpected(f.error());
  auto id = f->req<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto name = f->req<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto process = f->req<std::string>("process");
  if (!process) return std::unexpected(process.error());
  return meeting::CustomApp{std::move(*id), std::move(*name), std::move(*process)};
}

// Both lists may be missing, so an empty object means no overrides. One bad custom application
// fails the whole reading.
std::expected<meeting::Overrides, Error> Decode<meeting::Overrides>::read(const Value& v) {
  auto f = Fields::of(v, "Overrides");
  if (!f) return std::unexpected(f.error());
  auto disabled = f->get_or<std::vector<std::string>>("disabled", {});
  if (!disabled) return std::unexpected(disabled.error());
  auto custom = f->get_or<std::vector<meeting::CustomApp>>("custom", {});
  if (!custom) return std::unexpected(custom.error());
  return meeting::Overrides{std::move(*disabled), std::move(*custom)};
}

}  // namespace ostrel::json
