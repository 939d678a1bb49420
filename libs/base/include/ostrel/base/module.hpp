// The client's modules, opened with dlopen on first use (ostrel_module in
// cmake/ostrel.cmake): where one is, and its one C entry point.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel::module {

// `installed`, relative to the folder above `executable`'s (bin/..), when the package
// put it there; else `built`, the module of the build folder `build_root`, for a program
// that runs from that folder (the client run from its build, and the tests). An installed
// program whose module is missing gets its own prefix's path, which then fails to open.
std::filesystem::path file(const std::filesystem::path& installed, const std::filesystem::path& built,
                           const std::filesystem::path& build_root,
                           const std::filesystem::path& executable = "/proc/self/exe");

// Opens the module at `path` and finds `entry_name` in it; the loader's reason when
// either fails. A module found stays open for the life of the process: the libraries it
// brings keep threads and exit handlers of their own.
std::expected<void*, std::string> open_entry(const std::filesystem::path& path, const char* entry_name);

}  // namespace ostrel::module
