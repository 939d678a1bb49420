#include "ostrel/host/components/autostart.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/host/components/paths.hpp"

#include <fmt/format.h>

#include <sstream>

namespace ostrel::host::autostart {
namespace {

// One argument of Exec: quoted when it holds a reserved character, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes and `%` doubled; then the backslashes doubled
// again, because Exec is itself a string value.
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
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A localestring value on one line.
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

}  // namespace

std::expected<std::filesystem::path, std::string> entry_file(std::string_view identifier, const EnvLookup& env) {
  auto config = paths::base_directory(paths::Directory::Config, {identifier, env, std::nullopt, ""});
  if (!config) return std::unexpected(config.error());
  return std::filesystem::path(*config) / "autostart" / (std::string(identifier) + ".desktop");
}

std::string desktop_entry(const Entry& entry) {
  std::string exec = exec_argument(entry.executable.string());
  for (const auto& arg : entry.args) exec += " " + exec_argument(arg);
  return fmt::format("[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\n"
                     "X-GNOME-Autostart-enabled=true\n",
                     single_line(entry.name), exec);
}

std::expected<void, std::string> enable(const std::filesystem::path& file, const Entry& entry) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from(ec).with_context("cannot create " + file.parent_path().string()).message);
  if (auto written = fs::write_atomic(file, desktop_entry(entry)); !written)
    return std::unexpected(written.error().with_context("cannot write " + file.string()).message);
  return {};
}

std::expected<void, std::string> disable(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec) return std::unexpected(IoError::from(ec).with_context("cannot remove " + file.string()).message);
  return {};
}

std::expected<bool, std::string> is_enabled(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return std::unexpected(IoError::from(ec).with_context(file.string()).message);
    return false;
  }
  auto text = fs::read_file(file);
  if (!text) return std::unexpected(text.error().with_context(file.string()).message);
  std::istringstream lines(*text);
  bool in_main_group = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('[')) in_main_group = line == "[Desktop Entry]";
    else if (in_main_group && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) return false;
  }
  return true;
}

}  // namespace ostrel::host::autostart
