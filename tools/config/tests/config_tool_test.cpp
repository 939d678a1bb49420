// The configuration tool against the real config/ folder: the resolved data as a
// reviewed golden file, the counts and order traps, and one broken copy of the data
// per rejection, each failing with the file and the item.
#include "ostrel/base/fs.hpp"
#include "ostrel/config/load.hpp"
#include "ostrel/config/output.hpp"
#include "ostrel/config/rules.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace ostrel::config {
namespace {

namespace stdfs = std::filesystem;

// Has the exact path endpoint_problem asks for, and the reserved .invalid domain never resolves to
// a real host.
constexpr const char* kEndpoint = "https://updates.ostrel.invalid/client/release/latest.json";
// A made-up key in the form of a minisign public-key file; no private key exists.
constexpr const char* kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDgwNzA2MDUwNDAzMDIwMQpSV1FCQWdNRUJRWUhDR1JsWm1kb2FXcHJiRzF1"
    "YjNCeGNuTjBkWFozZUhsNmUzeDlmbitBZ1lLRAo=";

Inputs inputs_for(const stdfs::path& config, const stdfs::path& logto) {
  // Main's grants are listed before the widget's, the order in which OrderTraps expects their
  // entries for start_dragging.
  return {
      config, {{"logto", logto}}, {config / "grants/main.json", config / "grants/widget.json"}, {kEndpoint, kPubkey}};
}

// Loads the real configuration once per process and hands the tests one const object, so none can
// change it for the next. A load error throws with its text; the static then stays uninitialised
// and the next caller tries again.
const Everything& real() {
  static const Everything all = [] {
    auto loaded = load_everything(inputs_for(OSTREL_CONFIG_DIR, OSTREL_LOGTO_PERMISSIONS));
    if (!loaded) throw std::runtime_error(loaded.error().text());
    return std::move(*loaded);
  }();
  return all;
}

TEST(ResolvedData, MatchesTheReviewedGoldenFile) {
  const auto text = golden_text(real());
  // The variable counts as set whatever its value, even 0. The new file is read back and compared
  // below, so an updating run also tests the write.
  if (std::getenv("OSTREL_UPDATE_GOLDEN")) {
    ASSERT_TRUE(fs::write_atomic(OSTREL_CONFIG_GOLDEN, text));
  }
  auto golden = fs::read_file(OSTREL_CONFIG_GOLDEN);
  ASSERT_TRUE(golden) << "no golden file; run once with OSTREL_UPDATE_GOLDEN=1 and review it";
  EXPECT_EQ(text, *golden) << "the resolved data changed; review the difference, then OSTREL_UPDATE_GOLDEN=1";
}

TEST(ResolvedData, Counts) {
  const std::map<std::string, std::size_t> expected{
      {"windows", 1},         {"directives", 7},     {"asset patterns", 2},        {"icons", 5},
      {"plugin settings", 2}, {"manifests", 22},     {"permissions", 449},         {"allow-list keys", 135},
      {"grants", 140},        {"request scopes", 6}, {"default icon bytes", 4096},
  };
  // Compares whole maps, so a count that is added, dropped or renamed in counts() fails here as
  // well as a changed number.
  EXPECT_EQ(counts(real()), expected);
}

// Pins the iteration order of the resolved maps at their ends and where names nearly collide, such
// as when one is a prefix of the other.
TEST(ResolvedData, OrderTraps) {
  const auto& all = real();
  std::vector<std::string> components;
  for (const auto& [id, m] : all.manifests) components.push_back(id);
  // False when either name is missing, so a renamed item fails the test too.
  auto before = [](const std::vector<std::string>& list, std::string_view a, std::string_view b) {
    auto ia = std::find(list.begin(), list.end(), a), ib = std::find(list.begin(), list.end(), b);
    return ia != list.end() && ib != list.end() && ia < ib;
  };
  EXPECT_EQ(components.front(), "autostart");
  EXPECT_EQ(components.back(), "window-state");
  EXPECT_TRUE(before(components, "core", "core:app"));
  EXPECT_TRUE(before(components, "log", "logto"));

  std::vector<std::string> menu;
  for (const auto& [id, p] : all.manifests.at("core:menu").permissions) menu.push_back(id);
  EXPECT_TRUE(before(menu, "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"));
  EXPECT_TRUE(before(menu, "allow-text", "deny-append")) << "every allow- before every deny-";
  EXPECT_EQ(all.manifests.at("core:event").default_group->members.front(), "allow-listen");
  EXPECT_EQ(all.manifests.at("opener").permissions.begin()->first, "allow-default-urls");

  // allow_key drops the core: prefix, so these keys sort differently from the components:
  // core:menu comes before logto as a component, but plugin:menu comes after plugin:logto here.
  std::vector<std::string> keys;
  for (const auto& [key, g] : all.resolved.allow) keys.push_back(key);
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|unminimize");
  EXPECT_TRUE(before(keys, "plugin:deep-link|get_current", "plugin:dialog|open"));
  EXPECT_TRUE(before(keys, "plugin:logto|sign_out", "plugin:menu|append"));
  EXPECT_TRUE(before(keys, "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp"));

  // Reads the scope of the first entry under a key. The ids below don't follow key order:
  // fetch_cancel_body sorts before fetch_send, yet it has 6 against 4. The six ids match the six
  // request scopes in Counts.
  auto scope_of = [&](const std::string& key) { return all.resolved.allow.at(key).at(0).scope; };
  EXPECT_EQ(scope_of("plugin:opener|open_url"), 1u);
  EXPECT_EQ(scope_of("plugin:http|fetch"), 2u);
  EXPECT_EQ(scope_of("plugin:http|fetch_cancel"), 3u);
  EXPECT_EQ(scope_of("plugin:http|fetch_send"), 4u);
  EXPECT_EQ(scope_of("plugin:http|fetch_read_body"), 5u);
  EXPECT_EQ(scope_of("plugin:http|fetch_cancel_body"), 6u);
  const auto& start = all.resolved.allow.at("plugin:window|start_dragging");
  // Both windows grant this command, and their entries must stay apart instead of being merged
  // into one with two windows. ASSERT guards the two index reads below.
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0].windows, std::vector<std::string>{"main"});
  EXPECT_EQ(start[1].windows, std::vector<std::string>{"widget"});
}

TEST(ResolvedData, WithoutUpdateSettingsTheUpdaterIsNotConfigured) {
  auto in = inputs_for(OSTREL_CONFIG_DIR, OSTREL_LOGTO_PERMISSIONS);
  // Both settings empty is a valid state that leaves out the updater's section; with just one of
  // them set the load fails, as UpdateSettingsAreChecked shows.
  in.update = {};
  auto all = load_everything(in);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_FALSE(all->shell.shell["plugins"].contains("updater"));
  EXPECT_EQ(all->shell.shell["plugins"]["deep-link"].dump(), R"({"desktop":{"schemes":["ostrel"]}})");
}

// A writable copy of config/ and the sign-in plugin's permissions, changed by one edit.
class BrokenCopy : public ::testing::Test {
 public:
  // The process id keeps test processes that run at the same time apart. remove_all first clears
  // what a killed run with the same id may have left, as the recursive copy reports an error for a
  // file that already exists.
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("ostrel-config-test-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
    stdfs::copy(OSTREL_CONFIG_DIR, root_ / "config", stdfs::copy_options::recursive);
    stdfs::copy(OSTREL_LOGTO_PERMISSIONS, root_ / "logto", stdfs::copy_options::recursive);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Replaces the first `from` in a file of the copy.
  void edit(const std::string& file, const std::string& from, const std::string& to) {
    // value() throws if the file can't be read. The ASSERTs leave only edit(), so the calling test
    // goes on with the unedited copy; the message about the missing snippet tells this apart from
    // a fault the loader accepted.
    auto text = fs::read_file(root_ / file).value();
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << file;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(fs::write_atomic(root_ / file, text));
  }
  Result<Everything> load(UpdateSettings update = {kEndpoint, kPubkey}) {
    auto in = inputs_for(root_ / "config", root_ / "logto");
    in.update = std::move(update);
    return load_everything(in);
  }
  // Public because the edits in the case table reach it through a BrokenCopy&, which protected
  // access would not allow from a test's derived class.
  stdfs::path root_;
};

// A new row needs a snippet whose first occurrence in the file is the one to change. The item must
// match exactly, the message only in part.
TEST_F(BrokenCopy, EachFaultFailsNamingFileAndItem) {
  struct Case {
    const char* what;
    std::function<void(BrokenCopy&)> change;
    const char* file;  // the end of the file name in the error
    const char* item;
    const char* message;
  } cases[] = {
      {"duplicate permission",
       [](BrokenCopy& t) {
         // The edited entry is the first in the list, so it can't clash with an earlier one there:
         // allow-open is also the name permission_pair makes for a command called open.
         t.edit("config/manifests/dialog.json", R"({"identifier": "allow-ask")", R"({"identifier": "allow-open")");
       },
       "dialog.json", "permissions[0]", "duplicate permission \"allow-open\""},
      {"duplicate command",
       [](BrokenCopy& t) { t.edit("config/manifests/log.json", R"(["log"])", R"(["log", "log"])"); }, "log.json",
       "commands[1]", "duplicate command"},
      {"duplicate component",
       [](BrokenCopy& t) {
         // log.json sorts before log2.json, since the dot has a lower code than 2, and the error
         // must fall on the later file.
         stdfs::copy(t.root_ / "config/manifests/log.json", t.root_ / "config/manifests/log2.json");
       },
       "log2.json", "component", "duplicate component \"log\""},
      {"duplicate JSON member",
       [](BrokenCopy& t) {
         t.edit("config/manifests/log.json", R"("default": ["allow-log"])", R"("default": [], "default": [])");
       },
       "log.json", "", "duplicate"},
      {"group cycle",
       [](BrokenCopy& t) {
         // The default group of core now lists itself, the shortest possible cycle.
         t.edit("config/manifests/core.json", R"("core:tray:default")", R"("core:tray:default", "core:default")");
       },
       "core.json", "default[9]", "cycle"},
      {"dangling member",
       [](BrokenCopy& t) {
         t.edit("config/manifests/process.json", R"("allow-exit", "allow-restart")", R"("allow-exit", "allow-reboot")");
       },
       "process.json", "default[1]", "names no permission or group of process"},
      {"dangling grant",
       [](BrokenCopy& t) { t.edit("config/grants/main.json", "core:window:allow-close", "core:window:allow-fly"); },
       "main.json", "permissions[1]", "names no permission or group of core:window"},
      {"unknown component",
       [](BrokenCopy& t) { t.edit("config/grants/widget.json", "core:event:default", "core:events:default"); },
       "widget.json", "permissions[0]", "has no manifest"},
      {"irregular permission naming a foreign command",
       [](BrokenCopy& t) {
         // save_all has the form of a command name, so is_command_name alone would let it pass.
         // The item gives the permission's id here, not its index.
         t.edit("config/manifests/dialog.json", R"("allow": ["message"]})", R"("allow": ["save_all"]})");
       },
       "dialog.json", "permission \"allow-ask\"", "names the command \"save_all\""},
      {"wildcard label", [](BrokenCopy& t) { t.edit("config/grants/widget.json", R"(["widget"])", R"(["wid*"])"); },
       "widget.json", "windows[0]", "not a plain label"},
      {"remote context",
       [](BrokenCopy& t) { t.edit("config/grants/main.json", R"("context": "local")", R"("context": "remote")"); },
       "main.json", "context", "remote execution context is not allowed"},
      {"missing default group",
       [](BrokenCopy& t) { t.edit("config/manifests/updater.json", R"("default")", R"("defualt")"); }, "updater.json",
       "default", "the default group is missing"},
      {"misspelt key beside the right one",
       [](BrokenCopy& t) { t.edit("config/manifests/updater.json", R"("commands")", R"("scope": {}, "commands")"); },
       "updater.json", "scope", "is not a known key"},
      {"bad version",
       [](BrokenCopy& t) { t.edit("config/shell.json", R"("version": "1.0.0")", R"("version": "1.0")"); }, "shell.json",
       "version", "not a semantic version"},
      {"window key stated twice",
       [](BrokenCopy& t) {
         // The two keys differ as JSON strings, so a check for repeated member names can't catch
         // this; it takes one that knows both spellings mean the same setting.
         t.edit("config/shell.json", R"("minWidth": 960,)", R"("minWidth": 960, "min-width": 900,)");
       },
       "shell.json", "app.windows[0].min-width", "states minWidth a second time"},
      {"minimum above the size",
       [](BrokenCopy& t) { t.edit("config/shell.json", R"("minWidth": 960,)", R"("minWidth": 1960,)"); }, "shell.json",
       "app.windows[0].minWidth", "larger than width"},
      {"unknown window key",
       [](BrokenCopy& t) { t.edit("config/shell.json", R"("shadow": true)", R"("shadow": true, "glow": true)"); },
       "shell.json", "app.windows[0].glow", "not a window key"},
      {"icon of the wrong size",
       [](BrokenCopy& t) {
         // The copied icon is a PNG of another size, so the fault lies in its dimensions and not
         // in its format. copy_file needs overwrite_existing because the target is already there.
         stdfs::copy_file(t.root_ / "config/icons/128x128.png", t.root_ / "config/icons/32x32.png",
                          stdfs::copy_options::overwrite_existing);
       },
       "shell.json", "packaging.icons[0]", "must be 32 x 32"},
      {"missing sign-in default group", [](BrokenCopy& t) { stdfs::remove(t.root_ / "logto/default.json"); }, "logto",
       "default.json", "the default group is missing"},
      {"sign-in command declared twice",
       [](BrokenCopy& t) { t.edit("logto/sign_out.json", R"(["sign_out"])", R"(["sign_in"])"); }, "sign_out.json",
       "commands[0]", "duplicate command \"sign_in\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest has run SetUp once already and will run TearDown after the body; this pair in between
    // gives each case an unedited copy, so faults don't add up.
    TearDown();
    SetUp();
    c.change(*this);
    auto all = load();
    // ASSERT stops the whole test here, as error() below may be read only when the load failed;
    // later cases then don't run.
    ASSERT_FALSE(all) << "accepted";
    EXPECT_TRUE(all.error().file.ends_with(c.file)) << all.error().text();
    EXPECT_EQ(all.error().item, c.item) << all.error().text();
    EXPECT_NE(all.error().message.find(c.message), std::string::npos) << all.error().text();
  }
}

// Each row has one fault. 152 times A has the right length and is valid base64, so it gets as far
// as the missing comment line. With one setting empty, the item names the empty one.
TEST_F(BrokenCopy, UpdateSettingsAreChecked) {
  const std::string key = kPubkey;
  struct Case {
    UpdateSettings update;
    const char* item;
    const char* message;
  } cases[] = {
      {{"http://updates.ostrel.invalid/client/release/latest.json", key}, "OSTREL_UPDATE_ENDPOINT", "https"},
      {{"https://updates.ostrel.invalid/client/release/latest.json?v=1", key}, "OSTREL_UPDATE_ENDPOINT", "no query"},
      {{"https://updates.ostrel.invalid/latest.json", key}, "OSTREL_UPDATE_ENDPOINT", "/client/release/latest.json"},
      {{"https://u:p@updates.ostrel.invalid/client/release/latest.json", key}, "OSTREL_UPDATE_ENDPOINT", "user info"},
      {{kEndpoint, key.substr(0, 151)}, "OSTREL_UPDATE_PUBKEY", "152 characters, not 151"},
      {{kEndpoint, std::string(152, 'A')}, "OSTREL_UPDATE_PUBKEY", "minisign"},
      {{kEndpoint, ""}, "OSTREL_UPDATE_PUBKEY", "needs both"},
      {{"", key}, "OSTREL_UPDATE_ENDPOINT", "needs both"},
  };
  for (const auto& c : cases) {
    auto all = load(c.update);
    ASSERT_FALSE(all) << c.update.endpoint << " / " << c.update.pubkey;
    EXPECT_EQ(all.error().file, "build settings");
    EXPECT_EQ(all.error().item, c.item) << all.error().text();
    EXPECT_NE(all.error().message.find(c.message), std::string::npos) << all.error().text();
  }
}

TEST(Rules, IdentifiersAndReferences) {
  EXPECT_EQ(permission_pair("remove_at"),
            std::make_pair(std::string("allow-remove-at"), std::string("deny-remove-at")));
  EXPECT_EQ(allow_key("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(allow_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  auto ref = split_reference("core:resources:default");
  EXPECT_EQ(ref.component, "core:resources");
  EXPECT_EQ(ref.identifier, "default");
  EXPECT_EQ(split_reference("allow-enable").component, "");
  for (auto id : {"core", "core:app", "deep-link", "window-state", "logto"}) EXPECT_TRUE(is_component_id(id)) << id;
  // These fail on an empty text, capitals, an empty rest after core:, the wrong joint, and empty
  // words at the start or in the middle.
  for (auto id : {"", "Core", "core:", "deep_link", "-x", "a--b", "core:App"}) EXPECT_FALSE(is_component_id(id)) << id;
  for (auto n : {"is_enabled", "set_as_window_menu", "log"}) EXPECT_TRUE(is_command_name(n)) << n;
  for (auto n : {"", "isEnabled", "set-title", "_x", "x_"}) EXPECT_FALSE(is_command_name(n)) << n;
}

TEST(Rules, Versions) {
  for (auto v : {"1.0.0", "0.0.1", "10.20.30", "1.0.0-rc.1", "1.0.0+build.5", "1.0.0-alpha+001"})
    EXPECT_TRUE(is_semver(v)) << v;
  for (auto v : {"1.0", "1", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0", "1.0.0.0", ""})
    EXPECT_FALSE(is_semver(v)) << v;
}

}  // namespace
}  // namespace ostrel::config
