// The runtime of the AppImage-shaped packages the black-box tests build: an ELF program with
// a squashfs image appended. Started as the relaunched application, it records how it was
// started in the file named by YELM_TEST_RELAUNCH_MARKER.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* marker = std::getenv("YELM_TEST_RELAUNCH_MARKER");
  if (marker == nullptr) return 0;
  char exe[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return 1;
  const std::string tmp = std::string(marker) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "exe=%s\n", exe);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
  std::fprintf(f, "session=%d\n", ::getsid(0) == ::getpid() ? 1 : 0);
  std::fclose(f);
  return std::rename(tmp.c_str(), marker) == 0 ? 0 : 1;
}
