#include "ostrel/base/module.hpp"

#include <dlfcn.h>

namespace ostrel::module {

namespace stdfs = std::filesystem;

stdfs::path file(const stdfs::path& installed, const stdfs::path& built, const stdfs::path& executable) {
  std::error_code ec;
  // /proc/self/exe names a replaced executable "<path> (deleted)": its folder is still
  // where the package's modules are.
  auto program = stdfs::is_symlink(executable, ec) ? stdfs::read_symlink(executable, ec) : executable;
  if (ec) return built;
  auto candidate = stdfs::absolute(program, ec).parent_path().parent_path() / installed;
  return stdfs::is_regular_file(candidate, ec) ? candidate : built;
}

std::expected<void*, std::string> open_entry(const stdfs::path& path, const char* entry_name) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string(::dlerror()));
  void* entry = ::dlsym(handle, entry_name);
  if (!entry) {
    std::string why = ::dlerror();
    ::dlclose(handle);
    return std::unexpected(why);
  }
  return entry;
}

}  // namespace ostrel::module
