/*
 * Pins down how shortcut texts become key combinations, how a stored pair of them is read and
 * validated, and what is reported about them afterwards. A text goes through parse_accelerator to
 * a set of modifiers and a keysym, and that result is then compared or written as a portal
 * trigger. The configuration tests start from JSON, read a ShortcutConfig and follow it through
 * validation, bindings and grants back to JSON. Messages and JSON are compared as exact strings,
 * so a reworded message or a reordered key fails here.
 */
#include "ostrel/base/ascii.hpp"
#include "ostrel/shell/accelerator.hpp"
#include "ostrel/shell/shortcuts.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <vector>

namespace ostrel::shell {
namespace {

// Unwraps the result without a check, so the texts in the tables must be valid JSON; the refused
// ones are wrong in shape, not in syntax.
json::Value parse(std::string_view text) { return json::parse_strict(text).value(); }

Modifiers mods(std::initializer_list<Modifier> list) {
  Modifiers m;
  for (auto x : list) m.add(x);
  return m;
}

// Case, blanks around a part (U+00A0 and U+3000 included) and repeated modifiers make no
// difference. `CmdOrCtrl` and its relatives mean Control, while `Cmd` and `Command` alone mean
// Super, so `Control+CommandOrCtrl+CmdOrCtrl+CmdOrControl+X` is just Control with x.
TEST(Accelerator, ParsesModifierWordsAndKeys) {
  using enum Modifier;
  // Letters give the lower-case keysym even with Shift: `CommandOrControl+Shift+R` is r, 0x72. A
  // key with no modifier parses too; asking for one is left to validate_shortcuts.
  const struct {
    std::string_view text;
    Modifiers modifiers;
    std::string_view keysym_name;
    std::uint32_t keysym;
  } cases[] = {
      {"CommandOrControl+Shift+R", mods({Control, Shift}), "r", 0x72},
      {"commandorcontrol+shift+r", mods({Control, Shift}), "r", 0x72},
      {" Ctrl + Alt + P ", mods({Control, Alt}), "p", 0x70},
      {"Ctrl\u00a0+\u3000R", mods({Control}), "r", 0x72},
      {"Control+CommandOrCtrl+CmdOrCtrl+CmdOrControl+X", mods({Control}), "x", 0x78},
      {"Option+Enter", mods({Alt}), "Return", 0xff0d},
      {"Cmd+Space", mods({Super}), "space", 0x20},
      {"Command+Super+Tab", mods({Super}), "Tab", 0xff09},
      {"CmdOrCtrl+F5", mods({Control}), "F5", 0xffc2},
      {"Alt+f24", mods({Alt}), "F24", 0xffd5},
      {"Alt+KeyA", mods({Alt}), "a", 0x61},
      {"Ctrl+Digit7", mods({Control}), "7", 0x37},
      {"Ctrl+7", mods({Control}), "7", 0x37},
      {"Ctrl+Numpad5", mods({Control}), "KP_5", 0xffb5},
      {"Ctrl+num0", mods({Control}), "KP_0", 0xffb0},
      {"Ctrl+NumAdd", mods({Control}), "KP_Add", 0xffab},
      {"Super+ArrowUp", mods({Super}), "Up", 0xff52},
      {"Ctrl+-", mods({Control}), "minus", 0x2d},
      {"Ctrl+Shift+Ctrl+M", mods({Control, Shift}), "m", 0x6d},
      {"Escape", mods({}), "Escape", 0xff1b},
      {"a", mods({}), "a", 0x61},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.text);
    // A refused text has no value to read, so the test must stop here before the result is
    // dereferenced.
    ASSERT_TRUE(acc) << c.text << ": " << acc.error();
    EXPECT_EQ(acc->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(acc->key.keysym_name, c.keysym_name) << c.text;
    EXPECT_EQ(acc->key.keysym, c.keysym) << c.text;
  }
}

// The last part has to be a key and the parts before it modifiers, so `R+Ctrl` fails on `R` and
// `Ctrl+Shift` has no key. A blank text is an empty accelerator, while a gap between or beside
// plus signs is an empty part. Numbered names are exact: F1 to F24 without a leading zero, one
// letter after `Key`, one digit after `Digit` or `Num`.
TEST(Accelerator, RefusesWithAClearReason) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", "empty accelerator"},
      {"  ", "empty accelerator"},
      {"Ctrl++R", "empty part in accelerator `Ctrl++R`"},
      {"Ctrl+Shift+", "empty part in accelerator `Ctrl+Shift+`"},
      {"+R", "empty part in accelerator `+R`"},
      {"Hyper+R", "unknown modifier `Hyper` in `Hyper+R`"},
      {"Meta+R", "unknown modifier `Meta` in `Meta+R`"},
      {"R+Ctrl", "unknown modifier `R` in `R+Ctrl`"},
      {"Ctrl+Shift", "`Ctrl+Shift` has no key: `Shift` is a modifier"},
      {"Ctrl+Foo", "unknown key `Foo` in `Ctrl+Foo`"},
      {"Ctrl+F25", "unknown key `F25` in `Ctrl+F25`"},
      {"Ctrl+F0", "unknown key `F0` in `Ctrl+F0`"},
      {"Ctrl+F01", "unknown key `F01` in `Ctrl+F01`"},
      {"Ctrl+KeyAB", "unknown key `KeyAB` in `Ctrl+KeyAB`"},
      {"Ctrl+Key1", "unknown key `Key1` in `Ctrl+Key1`"},
      {"Ctrl+DigitA", "unknown key `DigitA` in `Ctrl+DigitA`"},
      {"Ctrl+Num10", "unknown key `Num10` in `Ctrl+Num10`"},
      {"Ctrl+é", "unknown key `é` in `Ctrl+é`"},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.text);
    ASSERT_FALSE(acc) << c.text;
    EXPECT_EQ(acc.error(), c.message);
  }
}

// The parsed combination is compared, not the text, so the order of modifiers, aliases and letter
// case drop out. The digit row and the keypad stay apart because their keysyms differ.
TEST(Accelerator, SameCombinationHoweverWritten) {
  const struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"Ctrl+Shift+R", "CommandOrControl+Shift+R", true},
      {"Shift+Ctrl+r", "CmdOrCtrl+Shift+R", true},
      {"Alt+Enter", "Option+Return", true},
      {"Super+A", "Cmd+KeyA", true},
      {"Ctrl+R", "Ctrl+Shift+R", false},
      {"Super+R", "Ctrl+R", false},
      {"Ctrl+1", "Ctrl+Num1", false},
  };
  // Both results are dereferenced unchecked, so each row must hold two texts that the parser
  // accepts.
  for (const auto& c : cases)
    EXPECT_EQ(parse_accelerator(c.a)->same_combination(*parse_accelerator(c.b)), c.same) << c.a << " / " << c.b;
}

// The keysym names and values of our table are the ones libxkbcommon knows.
TEST(Accelerator, KeysymsMatchTheXkbDefinitions) {
  // The names are held as strings because the generated ones below have no storage of their own.
  std::vector<std::string> names;
  for (const auto& k : named_keys()) names.emplace_back(k.name);
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string(1, c));
  // The comma keeps both pushes in the loop body, so each digit adds two names, for example `7`
  // and `Num7`.
  for (char c = '0'; c <= '9'; ++c) names.push_back(std::string(1, c)), names.push_back("Num" + std::string(1, c));
  for (int n = 1; n <= 24; ++n) names.push_back("F" + std::to_string(n));
  for (const auto& name : names) {
    auto key = key_by_name(name);
    ASSERT_TRUE(key) << name;
    // Without flags the library matches names in exact case, so the table must spell them as XKB
    // does: `Return` is found, `return` is not.
    EXPECT_EQ(xkb_keysym_from_name(key->keysym_name.c_str(), XKB_KEYSYM_NO_FLAGS), key->keysym) << name;
    // The lookup by key name ignores case, unlike the XKB one: `F5` and `f5` must give the same
    // keysym.
    auto lower = key_by_name(ascii::lower(name));
    ASSERT_TRUE(lower) << name;
    EXPECT_EQ(lower->keysym, key->keysym) << name;
  }
}

// Absent fields keep their defaults and unknown ones are skipped, even when null. An array fills
// the fields by position, recording first, and may be short: `["Ctrl+1"]` leaves pause at its
// default.
TEST(ShortcutConfig, ReadsObjectOrArrayWithDefaults) {
  const struct {
    std::string_view json;
    ShortcutConfig expected;
  } cases[] = {
      {"{}", ShortcutConfig{}},
      {R"({"togglePause":"Alt+P"})", {"CommandOrControl+Shift+R", "Alt+P"}},
      {R"({"toggleRecording":"Ctrl+1","other":null})", {"Ctrl+1", "CommandOrControl+Shift+P"}},
      {R"(["Ctrl+1"])", {"Ctrl+1", "CommandOrControl+Shift+P"}},
      {R"(["Ctrl+1","Ctrl+2"])", {"Ctrl+1", "Ctrl+2"}},
  };
  for (const auto& c : cases) {
    auto config = json::read<ShortcutConfig>(parse(c.json));
    ASSERT_TRUE(config) << c.json << ": " << config.error().message;
    EXPECT_EQ(*config, c.expected) << c.json;
  }
  // Defaults are written out in full rather than left out, always as an object with recording
  // first.
  EXPECT_EQ(ShortcutConfig{}.to_json().dump(),
            R"({"toggleRecording":"CommandOrControl+Shift+R","togglePause":"CommandOrControl+Shift+P"})");
}

// An absent field is fine but a null one is an error. The array form names the field as well, so
// `[null]` is reported against `toggleRecording`.
TEST(ShortcutConfig, RefusesNullsOverlongArraysAndOtherValues) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"togglePause":null})", "field `togglePause`: invalid type: null, expected a string"},
      {R"({"toggleRecording":5})", "field `toggleRecording`: invalid type: integer `5`, expected a string"},
      {R"(["a","b","c"])", "invalid length 3, expected ShortcutConfig with 2 elements"},
      {R"([null])", "field `toggleRecording`: invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct ShortcutConfig"},
      {R"("Ctrl+R")", "invalid type: string \"Ctrl+R\", expected struct ShortcutConfig"},
  };
  for (const auto& c : cases) {
    auto config = json::read<ShortcutConfig>(parse(c.json));
    ASSERT_FALSE(config) << c.json;
    EXPECT_EQ(config.error().message, c.message);
    // The reader for stored values takes the same refused input and answers with the defaults. The
    // array of three yields no partial result: its first two entries are dropped too.
    EXPECT_EQ(stored_shortcuts(parse(c.json)), ShortcutConfig{});
  }
  EXPECT_EQ(stored_shortcuts(std::nullopt), ShortcutConfig{});
}

TEST(Shortcuts, ValidationReportsEachProblem) {
  // Errors name an action by the same word as its JSON field, so each can be matched to its
  // setting.
  const std::string_view recording = "toggleRecording";
  const std::string_view pause = "togglePause";
  // Shift alone does not count as a modifier here, Super does. Duplicates are reported only
  // between two accelerators that are otherwise acceptable, and then against pause alone; two
  // equal texts that fail to parse, or that lack a modifier, give one error each of that kind
  // instead.
  const struct {
    std::string_view name;
    ShortcutConfig config;
    std::vector<ShortcutError> expected;
  } cases[] = {
      {"the defaults", ShortcutConfig{}, {}},
      {"Alt+P for pause", {"CommandOrControl+Shift+R", "Alt+P"}, {}},
      {"Super counts", {"Super+R", "Cmd+Shift+P"}, {}},
      {"Shift alone", {"Shift+R", "Alt+P"}, {err(recording, "Shift+R", "needs_modifier", kNeedsModifierMessage)}},
      {"a key alone", {"R", "Alt+P"}, {err(recording, "R", "needs_modifier", kNeedsModifierMessage)}},
      {"same combination written two ways",
       {"Ctrl+Shift+R", "CommandOrControl+Shift+R"},
       {err(pause, "CommandOrControl+Shift+R", "duplicate", "两个动作不能使用同一个快捷键")}},
      {"two texts that do not parse",
       {"Ctrl+Foo", "Ctrl+Foo"},
       {err(recording, "Ctrl+Foo", "invalid", "unknown key `Foo` in `Ctrl+Foo`"),
        err(pause, "Ctrl+Foo", "invalid", "unknown key `Foo` in `Ctrl+Foo`")}},
      {"one unparsable, one without modifier",
       {"Shift+P", "Ctrl++"},
       {err(recording, "Shift+P", "needs_modifier", kNeedsModifierMessage),
        err(pause, "Ctrl++", "invalid", "empty part in accelerator `Ctrl++`")}},
      {"both without a modifier are not duplicates",
       {"Shift+R", "Shift+R"},
       {err(recording, "Shift+R", "needs_modifier", kNeedsModifierMessage),
        err(pause, "Shift+R", "needs_modifier", kNeedsModifierMessage)}},
  };
  // The lists are compared whole, so an extra error or a swapped order fails as well; recording
  // comes before pause.
  for (const auto& c : cases) EXPECT_EQ(validate_shortcuts(c.config), c.expected) << c.name;
  // The rows above use the constant itself and would accept any wording, so its text is fixed
  // here.
  EXPECT_EQ(kNeedsModifierMessage, "需要至少包含 Ctrl / Alt / Cmd 之一");
}

TEST(Shortcuts, ErrorsAndWarningsKeepTheirShape) {
  const std::vector<ShortcutError> errors{err("togglePause", "Ctrl+Alt+P", "register_failed", "already grabbed")};
  EXPECT_EQ(
      errors_json(errors).dump(),
      R"([{"action":"togglePause","accelerator":"Ctrl+Alt+P","code":"register_failed","message":"already grabbed"}])");
  EXPECT_EQ(errors_json({}).dump(), "[]");
  // The warning is made of the accelerator and the message; the action and the code do not appear
  // in it.
  EXPECT_EQ(registration_warning(err("toggleRecording", "Ctrl+Q", "invalid", kUnparsableMessage)),
            "快捷键 Ctrl+Q 注册失败:无法解析");
  // These need not be usable shortcuts: bindings puts each text beside its action without
  // validating it.
  const ShortcutConfig config{"A", "B"};
  const auto pair = bindings(config);
  EXPECT_EQ(pair[0].action, "toggleRecording");
  EXPECT_EQ(pair[0].accelerator, "A");
  EXPECT_EQ(pair[0].controller_action, ControllerAction::ToggleRecording);
  EXPECT_EQ(pair[1].action, "togglePause");
  EXPECT_EQ(pair[1].accelerator, "B");
  EXPECT_EQ(pair[1].controller_action, ControllerAction::TogglePause);
}

// The portal takes triggers in its own words; a key it cannot read is no shortcut.
TEST(Accelerator, WritesPortalTriggers) {
  // Modifiers come out in a fixed order however they were typed, so `shift+ctrl+p` becomes
  // `CTRL+SHIFT+p`. Super is written as LOGO, and the key as its keysym name, which turns `NumAdd`
  // into `KP_Add`.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"CommandOrControl+Shift+R", "CTRL+SHIFT+r"},
      {"shift+ctrl+p", "CTRL+SHIFT+p"},
      {"Super+Alt+F5", "ALT+LOGO+F5"},
      {"Ctrl+Space", "CTRL+space"},
      {"Alt+NumAdd", "ALT+KP_Add"},
  };
  for (const auto& [text, trigger] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(portal_trigger(*parsed), trigger) << text;
  }
}

TEST(Shortcuts, GrantsFollowTheRegistrationPerShortcut) {
  const ShortcutConfig config{"Ctrl+Alt+R", "Ctrl+Alt+P"};
  // Only the action named in an error is refused; the other one stays granted.
  const auto refused = grants_after(config, {err("togglePause", "Ctrl+Alt+P", "register_failed", "taken")});
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], (ShortcutGrant{"toggleRecording", GrantState::Granted, "Ctrl+Alt+R", ""}));
  // A refused grant has an empty trigger and carries the error's message, while a granted one
  // repeats the accelerator and has no message.
  EXPECT_EQ(refused[1], (ShortcutGrant{"togglePause", GrantState::Refused, "", "taken"}));
  // Before registration has answered, both texts are present as empty strings, so the objects have
  // the same keys in each state.
  EXPECT_EQ(shortcut_status_json(ShortcutMechanism::Portal, pending_grants(config)).dump(),
            R"({"mechanism":"portal","shortcuts":[)"
            R"({"action":"toggleRecording","state":"pending","trigger":"","message":""},)"
            R"({"action":"togglePause","state":"pending","trigger":"","message":""}]})");
  EXPECT_EQ(shortcut_status_json(ShortcutMechanism::KeyGrab, grants_after(config, {})).dump(),
            R"({"mechanism":"keyGrab","shortcuts":[)"
            R"({"action":"toggleRecording","state":"granted","trigger":"Ctrl+Alt+R","message":""},)"
            R"({"action":"togglePause","state":"granted","trigger":"Ctrl+Alt+P","message":""}]})");
}

}  // namespace
}  // namespace ostrel::shell
