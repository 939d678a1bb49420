#include "ostrel/host/components/autostart.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/host/components/paths.hpp"
#include "ostrel/host/desktop_entry.hpp"

#include <sstream>

namespace ostrel::host::autostart {

std::expected<std::filesystem::path, std::string> entry_file(std::string_view identifier, const EnvLookup& env) {
  auto config = paths::base_directory(paths::Directory::Config, {identifier, env, std::nullopt, ""});
  if (!config) return std::unexpected(config.error());
  return std::filesystem::path(*config) / "autostart" / (std::string(identifier) + ".desktop");
}

std::string desktop_entry(const Entry& entry) {
  namespace entries = host::desktop_entry;
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + entries::single_line(entry.name) + "\n";
  text += entries::localized_lines("Comment", entry.comment);
  if (!entry.icon.empty()) text += "Icon=" + entries::single_line(entry.icon) + "\n";
  text += "Exec=" + entries::exec_value(entry.executable, entry.args) + "\nTerminal=false\n" +
          "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::expected<void, std::string> enable(const std::filesystem::path& file, const Entry& entry) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected(IoError::from(ec).with_context("cannot create " + file.parent_path().string()).message);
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
