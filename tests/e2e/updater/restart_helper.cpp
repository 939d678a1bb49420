// Stands in for a newly installed AppImage: writes the descriptors it inherited (one
// number a line) to $OSTREL_TEST_FD_REPORT, then starts $OSTREL_TEST_NEXT with the same
// arguments and $OSTREL_TEST_NEXT_CONFIG as the page configuration.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int, char** argv) {
  const char* report = std::getenv("OSTREL_TEST_FD_REPORT");
  const char* next = std::getenv("OSTREL_TEST_NEXT");
  if (!report || !next) return 2;
  std::string fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) != own) fds += std::string(entry->d_name) + "\n";
    }
    ::closedir(dir);
  }
  if (FILE* out = std::fopen(report, "w")) {
    std::fputs(fds.c_str(), out);
    std::fclose(out);
  }
  if (const char* config = std::getenv("OSTREL_TEST_NEXT_CONFIG")) ::setenv("OSTREL_E2E_CONFIG", config, 1);
  ::execv(next, argv);
  return 3;
}
