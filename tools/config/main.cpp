// ostrel-config --config <folder> [--plugin <component>=<folder>]... --grant <file>...
//               [--update-endpoint <url> --update-pubkey <key>] [--dev-server]
//               --out <source .cpp> [--golden <text file>]
//
// Reads the application configuration (shell.json, manifests/, the plugins' own
// permission folders and the grant definitions in the order given), applies the pair
// rule, checks every invariant, resolves the grants and writes the constant tables of
// one executable. Any fault fails the build with the file and the item it is in. The
// output is rewritten only when its text changes.
#include "ostrel/base/fs.hpp"
#include "ostrel/config/load.hpp"
#include "ostrel/config/output.hpp"

#include <cstdio>
#include <cstring>

namespace {

namespace stdfs = std::filesystem;
using namespace ostrel::config;

int fail(const Error& e) {
  std::fprintf(stderr, "ostrel-config: %s\n", e.text().c_str());
  return 1;
}

bool write_if_changed(const stdfs::path& file, const std::string& text) {
  auto existing = ostrel::fs::read_file(file);
  if (existing && *existing == text) return true;
  if (auto written = ostrel::fs::write_atomic(file, text); !written) {
    std::fprintf(stderr, "ostrel-config: %s: %s\n", file.c_str(), written.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  stdfs::path config_dir, out, golden;
  std::vector<std::pair<std::string, stdfs::path>> plugins;
  std::vector<stdfs::path> grant_files;
  UpdateSettings update;
  bool dev_server = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ostrel-config: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--config") config_dir = value();
    else if (arg == "--grant") grant_files.emplace_back(value());
    else if (arg == "--update-endpoint") update.endpoint = value();
    else if (arg == "--update-pubkey") update.pubkey = value();
    else if (arg == "--dev-server") dev_server = true;
    else if (arg == "--out") out = value();
    else if (arg == "--golden") golden = value();
    else if (arg == "--plugin") {
      auto spec = value();
      auto eq = spec.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "ostrel-config: --plugin wants <component>=<folder>\n");
        return 2;
      }
      plugins.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
    } else {
      std::fprintf(stderr, "ostrel-config: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (config_dir.empty() || out.empty() || grant_files.empty()) {
    std::fprintf(stderr, "usage: ostrel-config --config <folder> --grant <file>... --out <file.cpp>\n");
    return 2;
  }

  auto all = load_everything({config_dir, plugins, grant_files, update, dev_server});
  if (!all) return fail(all.error());
  if (!write_if_changed(out, emit_cpp(*all))) return 1;
  if (!golden.empty() && !write_if_changed(golden, golden_text(*all))) return 1;
  return 0;
}
