/*
 * Turns a written key combination into a set of modifiers plus one X keysym, and writes such a
 * combination back out as a portal's trigger text. parse_accelerator cuts the text at each "+",
 * looks up every part but the last among the modifier words and gives the last to key_by_name.
 * That lookup goes from single characters through prefixed and numbered names to the table of
 * named keys, and the first match wins. Names are compared without regard to ASCII case. The
 * tables are constant and no state is kept between calls; a failed lookup is an empty optional,
 * which the parser turns into an error text.
 */
#include "ostrel/shell/accelerator.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/unicode.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace ostrel::shell {
namespace {

// X keysym values as the X protocol defines them.
constexpr auto kNamedKeys = std::to_array<KeyName>({
    {"Space", "space", 0x0020},
    {"Tab", "Tab", 0xff09},
    {"Enter", "Return", 0xff0d},
    {"Return", "Return", 0xff0d},
    {"Backspace", "BackSpace", 0xff08},
    {"Delete", "Delete", 0xffff},
    {"Del", "Delete", 0xffff},
    {"Insert", "Insert", 0xff63},
    {"Home", "Home", 0xff50},
    {"End", "End", 0xff57},
    {"PageUp", "Prior", 0xff55},
    {"PageDown", "Next", 0xff56},
    {"Up", "Up", 0xff52},
    {"ArrowUp", "Up", 0xff52},
    {"Down", "Down", 0xff54},
    {"ArrowDown", "Down", 0xff54},
    {"Left", "Left", 0xff51},
    {"ArrowLeft", "Left", 0xff51},
    {"Right", "Right", 0xff53},
    {"ArrowRight", "Right", 0xff53},
    {"Esc", "Escape", 0xff1b},
    {"Escape", "Escape", 0xff1b},
    {"PrintScreen", "Print", 0xff61},
    {"Pause", "Pause", 0xff13},
    {"ScrollLock", "Scroll_Lock", 0xff14},
    {"Minus", "minus", 0x002d},
    {"-", "minus", 0x002d},
    {"Equal", "equal", 0x003d},
    {"=", "equal", 0x003d},
    {"Plus", "plus", 0x002b},
    {"Comma", "comma", 0x002c},
    {",", "comma", 0x002c},
    {"Period", "period", 0x002e},
    {".", "period", 0x002e},
    {"Slash", "slash", 0x002f},
    {"/", "slash", 0x002f},
    {"Backslash", "backslash", 0x005c},
    {"\\", "backslash", 0x005c},
    {"Semicolon", "semicolon", 0x003b},
    {";", "semicolon", 0x003b},
    {"Quote", "apostrophe", 0x0027},
    {"'", "apostrophe", 0x0027},
    {"Backquote", "grave", 0x0060},
    {"`", "grave", 0x0060},
    {"BracketLeft", "bracketleft", 0x005b},
    {"[", "bracketleft", 0x005b},
    {"BracketRight", "bracketright", 0x005d},
    {"]", "bracketright", 0x005d},
    {"NumAdd", "KP_Add", 0xffab},
    {"NumpadAdd", "KP_Add", 0xffab},
    {"NumSub", "KP_Subtract", 0xffad},
    {"NumpadSubtract", "KP_Subtract", 0xffad},
    {"NumMult", "KP_Multiply", 0xffaa},
    {"NumpadMultiply", "KP_Multiply", 0xffaa},
    {"NumDiv", "KP_Divide", 0xffaf},
    {"NumpadDivide", "KP_Divide", 0xffaf},
    {"NumDecimal", "KP_Decimal", 0xffae},
    {"NumpadDecimal", "KP_Decimal", 0xffae},
    {"NumEnter", "KP_Enter", 0xff8d},
    {"NumpadEnter", "KP_Enter", 0xff8d},
    {"AudioVolumeUp", "XF86AudioRaiseVolume", 0x1008ff13},
    {"VolumeUp", "XF86AudioRaiseVolume", 0x1008ff13},
    {"AudioVolumeDown", "XF86AudioLowerVolume", 0x1008ff11},
    {"VolumeDown", "XF86AudioLowerVolume", 0x1008ff11},
    {"AudioVolumeMute", "XF86AudioMute", 0x1008ff12},
    {"VolumeMute", "XF86AudioMute", 0x1008ff12},
    {"MediaPlayPause", "XF86AudioPlay", 0x1008ff14},
    {"MediaStop", "XF86AudioStop", 0x1008ff15},
    {"MediaTrackNext", "XF86AudioNext", 0x1008ff17},
    {"MediaTrackPrevious", "XF86AudioPrev", 0x1008ff16},
});

// The function keys have consecutive keysyms, so the number is added to this base less one: F12 is
// 0xffbe + 12 - 1 = 0xffc9.
constexpr std::uint32_t kXkF1 = 0xffbe;
// Keypad digits are consecutive too, but start at zero, so no one is subtracted: KP_7 is 0xffb0 +
// 7 = 0xffb7.
constexpr std::uint32_t kXkKp0 = 0xffb0;

struct ModifierWord {
  std::string_view word;
  Modifier modifier;
};

// The "CommandOrControl" spellings mean Control here, while a bare "Cmd" means Super, so
// "CommandOrControl+R" and "Cmd+R" are different combinations.
constexpr auto kModifierWords = std::to_array<ModifierWord>({
    {"ALT", Modifier::Alt},
    {"OPTION", Modifier::Alt},
    {"CTRL", Modifier::Control},
    {"CONTROL", Modifier::Control},
    {"COMMANDORCONTROL", Modifier::Control},
    {"COMMANDORCTRL", Modifier::Control},
    {"CMDORCTRL", Modifier::Control},
    {"CMDORCONTROL", Modifier::Control},
    {"CMD", Modifier::Super},
    {"COMMAND", Modifier::Super},
    {"SUPER", Modifier::Super},
    {"SHIFT", Modifier::Shift},
});

// Matches the whole token, so the caller must have trimmed it. The parser uses it both to resolve
// the leading parts and to word its error when the last part is no key.
std::optional<Modifier> modifier_word(std::string_view token) {
  for (const auto& [word, modifier] : kModifierWords)
    if (ascii::iequals(token, word)) return modifier;
  return std::nullopt;
}

// "F12" -> 12; none when the rest is not a number from `first` to `last`.
std::optional<std::uint32_t> numbered(std::string_view name, std::string_view prefix, std::uint32_t first,
                                      std::uint32_t last) {
  // The name must be longer than the prefix, so at least one digit is left to read; a bare "Num"
  // ends here.
  if (name.size() <= prefix.size() || !ascii::iequals(name.substr(0, prefix.size()), prefix)) return std::nullopt;
  auto digits = name.substr(prefix.size());
  // Two digits at most keep n below 100, so it cannot overflow. A leading zero is refused, which
  // leaves "F1" as the one spelling ("F01" fails), while a single "0" still passes for "Num0".
  if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n < first || n > last) return std::nullopt;
  return n;
}

// Letters are lowered first, so "R" and "r" both give the name "r" and keysym 0x72. A capital
// letter therefore never implies Shift. For these characters the X keysym equals the ASCII code.
std::optional<Key> letter_or_digit(std::string_view name) {
  if (name.size() != 1) return std::nullopt;
  char c = ascii::to_lower(name[0]);
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
    return Key{std::string(1, c), static_cast<std::uint32_t>(static_cast<unsigned char>(c))};
  return std::nullopt;
}

}  // namespace

// The span views a constant table that lives as long as the program. Aliases have their own rows,
// so one keysym can appear several times.
std::span<const KeyName> named_keys() { return kNamedKeys; }

// Expects a trimmed name. A single letter or digit is settled first, which makes "F" the letter
// and leaves "F5" to the numbered form.
std::optional<Key> key_by_name(std::string_view name) {
  if (auto key = letter_or_digit(name)) return key;
  // Wants exactly one character behind the prefix: "KeyR" leaves "R", whereas "Keyboard" is
  // refused by its length.
  auto after = [&](std::string_view prefix) -> std::optional<Key> {
    if (name.size() != prefix.size() + 1 || !ascii::iequals(name.substr(0, prefix.size()), prefix)) return std::nullopt;
    return letter_or_digit(name.substr(prefix.size()));
  };
  // letter_or_digit takes both kinds, so the keysym range separates them: digits sort below 'a',
  // which refuses "Key5", and letters sort above '9', which refuses "DigitA" on the next line.
  if (auto key = after("Key"); key && key->keysym >= 'a') return key;
  if (auto key = after("Digit"); key && key->keysym <= '9') return key;
  if (auto n = numbered(name, "F", 1, 24)) return Key{fmt::format("F{}", *n), kXkF1 + *n - 1};
  // Keypad digits stay distinct from the top row: "Numpad7" gives KP_7, "7" gives keysym 0x37.
  // Names such as "NumAdd" fail here, as "Add" is no number, and are found in the table below.
  for (auto prefix : {"Numpad", "Num"})
    if (auto n = numbered(name, prefix, 0, 9)) return Key{fmt::format("KP_{}", *n), kXkKp0 + *n};
  for (const auto& k : kNamedKeys)
    if (ascii::iequals(name, k.name)) return Key{std::string(k.keysym_name), k.keysym};
  return std::nullopt;
}

// Accepts modifiers and exactly one key joined by "+", e.g. "CommandOrControl+Shift+R":
// every part but the last is a modifier word (Alt/Option, Ctrl/Control and the
// CommandOrControl spellings, Cmd/Command/Super, Shift), the last is a key that
// key_by_name knows; case is ignored and white space around each part is trimmed; a
// modifier may repeat. Refuses: an empty text, an empty part ("Ctrl++R", "Ctrl+"), an
// unknown modifier or key, and a text that ends in a modifier. Whether the combination
// makes a usable global shortcut is the caller's rule (has_command_modifier).
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  // Tested apart from the loop so that blank text gets its own message instead of the one for an
  // empty part.
  if (unicode::trim_white_space(text).empty()) return std::unexpected(std::string("empty accelerator"));
  std::vector<std::string_view> tokens;
  for (std::size_t from = 0;;) {
    auto plus = text.find('+', from);
    // The last part has no "+" behind it and runs to the end. In "Ctrl+" the next search starts at
    // 5, the text's length, where substr is still valid and yields the empty part refused below.
    auto token = unicode::trim_white_space(text.substr(from, plus == std::string_view::npos ? plus : plus - from));
    if (token.empty()) return std::unexpected(fmt::format("empty part in accelerator `{}`", text));
    tokens.push_back(token);
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  Accelerator out;
  // The last token is left out. A lone "F5" skips the loop and parses with no modifiers, which is
  // why callers check for them separately.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto modifier = modifier_word(tokens[i]);
    if (!modifier) return std::unexpected(fmt::format("unknown modifier `{}` in `{}`", tokens[i], text));
    out.modifiers.add(*modifier);
  }
  auto key = key_by_name(tokens.back());
  if (!key) {
    // Only picks the message: "Ctrl+Shift" is told that it lacks a key, "Ctrl+Foo" that its key is
    // unknown.
    if (modifier_word(tokens.back()))
      return std::unexpected(fmt::format("`{}` has no key: `{}` is a modifier", text, tokens.back()));
    return std::unexpected(fmt::format("unknown key `{}` in `{}`", tokens.back(), text));
  }
  out.key = std::move(*key);
  return out;
}

// The modifiers come out in the table's order, whatever order was typed: "Shift+Ctrl+R" becomes
// "CTRL+SHIFT+r", with the key under its keysym name.
std::string portal_trigger(const Accelerator& accelerator) {
  static constexpr std::pair<Modifier, std::string_view> kWords[] = {
      {Modifier::Control, "CTRL"}, {Modifier::Alt, "ALT"}, {Modifier::Shift, "SHIFT"}, {Modifier::Super, "LOGO"}};
  std::string out;
  for (const auto& [modifier, word] : kWords)
    if (accelerator.modifiers.has(modifier)) out.append(word).append("+");
  return out + accelerator.key.keysym_name;
}

}  // namespace ostrel::shell
