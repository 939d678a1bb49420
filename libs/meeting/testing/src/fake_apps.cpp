/*
 * Creates programs that look like meeting applications to a process scan by copying pacat under
 * other names, and starts them as recording or playing clients. The constructor must find pacat
 * and throws otherwise; record() and play() report a failed start through their result.
 */
#include "ostrel/meeting/testing/fake_apps.hpp"

#include "ostrel/base/process.hpp"

#include <stdexcept>

namespace ostrel::meeting::testing {

FakeApps::FakeApps(const std::vector<std::string>& names) {
  auto pacat = process::find_program("pacat", process::current_path_value());
  if (!pacat) throw std::runtime_error("pacat is not installed");
  // Copies and not links: the exe link of a running process would resolve a symbolic link to pacat
  // itself. A name given twice throws, as copy_file refuses an existing target.
  for (const auto& name : names) std::filesystem::copy_file(*pacat, dir_.path / name);
}

std::expected<audio::testing::Child, std::string> FakeApps::record(const std::string& name, const std::string& source,
                                                                   const std::vector<std::string>& extra_args,
                                                                   const std::vector<std::string>& env) const {
  std::vector<std::string> argv{(dir_.path / name).string(), "-r", "-d", source};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return audio::testing::Child::spawn(argv, env, "/dev/null");
}

std::expected<audio::testing::Child, std::string> FakeApps::play(const std::string& name,
                                                                 const std::string& sink) const {
  // /dev/zero has no audio header, hence "--raw"; its zero bytes are silence and do not run out.
  return audio::testing::Child::spawn({(dir_.path / name).string(), "-p", "--raw", "-d", sink, "/dev/zero"});
}

}  // namespace ostrel::meeting::testing
