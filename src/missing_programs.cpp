/*
 * A table drives one loop: each row whose program the PATH search does not find becomes one
 * warning, so covering another program takes only a new row.
 */
#include "missing_programs.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/base/process.hpp"

#include <string_view>

namespace ostrel::app::missing_programs {
namespace {

constexpr std::string_view kLog = "ostrel_client_lib::setup";

struct Needed {
  std::string_view program;
  std::string_view package;  // Debian's
  std::string_view off;      // what the user does not get without it
};

constexpr Needed kNeeded[] = {
    {"pactl", "pulseaudio-utils", "会议检测看不到哪些程序在使用麦克风或播放声音,不会提示录制会议"},
};

}  // namespace

void log_at_start() {
  // Read once, so that every row is searched for on the same PATH value.
  const auto path = process::current_path_value();
  for (const auto& needed : kNeeded)
    if (!process::find_program(needed.program, path))
      log::warn(kLog, "未找到程序 {}(软件包 {}):{}", needed.program, needed.package, needed.off);
}

}  // namespace ostrel::app::missing_programs
