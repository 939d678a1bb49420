#include "ostrel/base/module.hpp"

#include <dlfcn.h>

namespace ostrel::module {

namespace stdfs = std::filesystem;

stdfs::path file(const stdfs::path& installed, const stdfs::path& built, const stdfs::path& build_root,
                 const stdfs::path& executable) {
  std::error_code ec;
  // /proc/self/exe names a replaced executable "<path> (deleted)": its folder is still
  // where the package's modules are.
  auto program = executable;
  if (stdfs::is_symlink(executable, ec)) {
    program = stdfs::read_symlink(executable, ec);
    if (ec) return built;
  }
  program = stdfs::absolute(program, ec).lexically_normal();
  auto candidate = program.parent_path().parent_path() / installed;
  if (stdfs::is_regular_file(candidate, ec)) return candidate;
  // A build folder may be writable by others: only its own programs take its modules.
  auto from_build = program.lexically_relative(stdfs::absolute(build_root, ec).lexically_normal());
  const bool inside = !from_build.empty() && *from_build.begin() != "..";
  return inside ? built : candidate;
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
