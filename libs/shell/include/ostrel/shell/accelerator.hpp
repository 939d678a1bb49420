// Accelerator texts of the global shortcuts ("CommandOrControl+Shift+R"): modifiers and
// one key joined by "+", white space around each part ignored, letters compared without
// regard to case. Keys resolve to X keysyms by name and value, so the grabber needs no
// parsing of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::shell {

enum class Modifier : std::uint8_t { Alt = 1, Control = 2, Super = 4, Shift = 8 };

class Modifiers {
 public:
  constexpr Modifiers() = default;
  constexpr bool has(Modifier m) const { return bits_ & static_cast<std::uint8_t>(m); }
  constexpr void add(Modifier m) { bits_ |= static_cast<std::uint8_t>(m); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const Modifiers&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

// One of our key names with the X keysym it stands for.
struct KeyName {
  std::string_view name;
  std::string_view keysym_name;
  std::uint32_t keysym;
};

struct Key {
  std::string keysym_name;
  std::uint32_t keysym = 0;
};

struct Accelerator {
  Modifiers modifiers;
  Key key;

  // The same modifiers and the same key, however either was written.
  bool same_combination(const Accelerator& other) const {
    return modifiers == other.modifiers && key.keysym == other.key.keysym;
  }
  // Control, Alt or Super; Shift alone does not make a global shortcut.
  bool has_command_modifier() const {
    return modifiers.has(Modifier::Control) || modifiers.has(Modifier::Alt) || modifiers.has(Modifier::Super);
  }
};

// Error: a text for the user naming what is wrong.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The accelerator as the desktop portal's shortcut triggers write it: the modifiers
// CTRL, ALT, SHIFT and LOGO, then the key's X keysym name ("CTRL+SHIFT+r").
std::string portal_trigger(const Accelerator& accelerator);

// Our key names, case-insensitive: letters ("A", "KeyA"), digits ("1", "Digit1"),
// "F1" to "F24", keypad ("Num1", "Numpad1", "NumAdd"...) and the names below.
std::optional<Key> key_by_name(std::string_view name);

// The named keys beside the letter, digit, function and keypad-digit families.
std::span<const KeyName> named_keys();

}  // namespace ostrel::shell
