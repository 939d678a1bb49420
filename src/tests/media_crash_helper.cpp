// Runs the start-up sweep of pending transcodes on a data folder, so that a test can
// kill a process in the middle of it.
#include "media_transcode.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  auto store = ostrel::store::Store::open(data / "ostrel.db");
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return 1;
  }
  ostrel::app::media_commands::MediaEnv env;
  env.store = *store;
  env.data_dir = data;
  ostrel::app::media_commands::transcode_pending(env);
  return 0;
}
