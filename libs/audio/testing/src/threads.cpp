/*
 * Collects the names of the process's current threads from Linux's procfs; threads that share a
 * name collapse into one set entry.
 */
#include "ostrel/audio/testing/threads.hpp"

#include <filesystem>
#include <fstream>

namespace ostrel::audio::testing {

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

}  // namespace ostrel::audio::testing
