/*
 * Narrows the umask before tightening the data folder, so files created meanwhile are already
 * private.
 */
#include "private_data.hpp"

#include "ostrel/base/fs.hpp"

#include <sys/stat.h>

namespace ostrel::app {

std::vector<std::filesystem::path> keep_private(const host::AppDirs& dirs) {
  ::umask(077);
  return fs::make_private(dirs.data);
}

}  // namespace ostrel::app
