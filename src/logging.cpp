/*
 * Builds the log's settings and starts the log once the client's folders are private. Without
 * folders it fails before touching anything.
 */
#include "logging.hpp"

#include "private_data.hpp"

namespace ostrel::app {

log::Config logging_config(const host::AppDirs& dirs, std::string_view product_name) {
  log::Config config;
  config.max_level = log::Level::Info;
  config.silenced_targets = {std::string(kPulseEventLoopTarget)};
  config.to_stdout = true;
  config.file = dirs.log / (std::string(product_name) + ".log");
  config.max_file_bytes = 40'000;
  return config;
}

std::expected<void, std::string> init_logging(const std::expected<host::AppDirs, std::string>& dirs,
                                              std::string_view product_name) {
  if (!dirs) return std::unexpected("no log folder: " + dirs.error());
  // Before the log's first line: the first file the process writes in its folders.
  const auto open = keep_private(*dirs);
  auto done = log::init(logging_config(*dirs, product_name));
  // The paths that could not be made private were collected before the log existed, so they are
  // reported only now.
  for (const auto& path : open) log::warn("ostrel_client_lib", "无法将 {} 设为仅本用户可访问", path.string());
  return done;
}

}  // namespace ostrel::app
