/*
 * Derives the recordings folder from the context and turns paths into storable text, without
 * touching the disk.
 */
#include "ostrel/recorder/context.hpp"

#include "ostrel/base/utf8.hpp"

#include <limits>

namespace ostrel::recorder {

CommandResult<std::filesystem::path> recordings_dir(const Context& ctx) {
  if (!ctx.data_dir) return std::unexpected(CommandError{"app.no_data_dir", ctx.data_dir.error()});
  return *ctx.data_dir / "recordings";
}

std::string path_text(const std::filesystem::path& path) {
  // The largest possible limit means no path is cut short.
  return utf8::lossy_prefix(path.native(), std::numeric_limits<std::size_t>::max());
}

}  // namespace ostrel::recorder
