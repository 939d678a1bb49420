// Pieces of Desktop Entry files as the format asks for them: the command line of Exec,
// values on one line, and keys given in several languages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host::desktop_entry {

// A value in one language: `locale` as the format names it ("de", "zh_CN"), or empty
// for the value without a locale.
struct LocalizedText {
  std::string locale;
  std::string text;
};

// Exec's value: each argument quoted when it holds a reserved character, `%` doubled,
// and the whole escaped again as the string value it is. Field codes ("%u") go after it.
std::string exec_value(const std::filesystem::path& program, const std::vector<std::string>& args);

// A string value on one line.
std::string single_line(std::string_view text);

// One "key=text" or "key[locale]=text" line per text.
std::string localized_lines(std::string_view key, const std::vector<LocalizedText>& texts);

}  // namespace ostrel::host::desktop_entry
