/* Stands in for the program that an update relaunches. It writes its process id and the
   descriptors it was started with to the file $RELAUNCH_PROBE_FDS ("pid N", then one
   descriptor a line), then becomes $YELM_DESKTOP_BIN with --allow-multiple and its own
   arguments, so that the relaunched desktop is the real one. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* out_path = getenv("RELAUNCH_PROBE_FDS");
  const char* desktop = getenv("YELM_DESKTOP_BIN");
  if (!out_path || !desktop) return 2;

  char text[65536];
  int used = snprintf(text, sizeof text, "pid %d\n", (int)getpid());
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return 2;
  const int own = dirfd(fds);
  for (struct dirent* entry; (entry = readdir(fds)) != NULL;) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
    used += snprintf(text + used, sizeof text - (size_t)used, "%s\n", entry->d_name);
    if ((size_t)used >= sizeof text) return 2;
  }
  closedir(fds);

  char staged[4096];
  snprintf(staged, sizeof staged, "%s.staged", out_path);
  const int out = open(staged, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || write(out, text, (size_t)used) != used || close(out) != 0) return 2;
  if (rename(staged, out_path) != 0) return 2;

  char** args = calloc((size_t)argc + 2, sizeof *args);
  if (!args) return 2;
  args[0] = (char*)desktop;
  args[1] = "--allow-multiple";
  for (int i = 1; i < argc; ++i) args[i + 1] = argv[i];
  execv(desktop, args);
  return 127;
}
