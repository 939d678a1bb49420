/*
 * Builds text for desktop entry files: the command line of an Exec value, and key lines with an
 * optional locale. An argument is escaped in two layers, first by the quoting rules for Exec, then
 * by the file's own string rules, because a reader undoes them in the reverse order.
 */
#include "ostrel/host/desktop_entry.hpp"

namespace ostrel::host::desktop_entry {
namespace {

std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out = '"' + out + '"';
  // The second layer doubles each backslash, those just added included: a$b is first quoted to
  // "a\$b" and leaves as "a\\$b".
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string exec_value(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string exec = exec_argument(program.string());
  for (const auto& arg : args) exec += " " + exec_argument(arg);
  return exec;
}

std::string single_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string localized_lines(std::string_view key, const std::vector<LocalizedText>& texts) {
  std::string out;
  for (const auto& t : texts) {
    out += key;
    // An empty locale gives the plain line, Name=text; "de" gives Name[de]=text.
    if (!t.locale.empty()) out += "[" + t.locale + "]";
    out += "=" + single_line(t.text) + "\n";
  }
  return out;
}

}  // namespace ostrel::host::desktop_entry
