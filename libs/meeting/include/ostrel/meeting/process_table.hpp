// The running processes as /proc shows them: id, name, parent and program file. Kept
// between refreshes so that a program file is read once per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::meeting {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent;
  // The kernel's name of the process (text, invalid UTF-8 replaced); when the kernel cut
  // it to 15 bytes, the program file's name that begins with it.
  std::string name;
  // The program file; none for kernel threads and where it cannot be read.
  std::optional<std::filesystem::path> exe;
};

class ProcessTable {
 public:
  explicit ProcessTable(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}

  // Reads the whole table anew; processes that ended are dropped.
  void refresh();

  const ProcessInfo* find(std::uint32_t pid) const;
  // In the order /proc lists them.
  const std::vector<ProcessInfo>& processes() const { return processes_; }

 private:
  // What is read once per process: keyed by pid, valid while the start time and the
  // kernel's name (which an exec changes) stay the same.
  struct Known {
    std::uint64_t start_time = 0;
    std::string comm;
    std::optional<std::filesystem::path> exe;
  };

  std::filesystem::path proc_;
  std::vector<ProcessInfo> processes_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
  std::unordered_map<std::uint32_t, Known> known_;
};

}  // namespace ostrel::meeting
