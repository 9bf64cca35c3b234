// Drives tests/gui/caret_probe.c, the GTK program whose focused text view stands in for a
// terminal in the display tests and the caret-following benchmark: commands go to its
// standard input, answers come back one line each.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace jov_desktop::testing {

// The text cursor's rectangle in screen coordinates.
struct Caret {
  double x = 0, y = 0, width = 0, height = 0;
};

// The stand-in terminal `program`, started at construction and ended at destruction.
class Probe {
 public:
  explicit Probe(const char* program) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path(program);
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    fcntl(from_, F_SETFL, fcntl(from_, F_GETFL) | O_NONBLOCK);
  }
  ~Probe() {
    command("quit");
    close(to_);
    close(from_);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  void command(const std::string& line) {
    std::string text = line + "\n";
    (void)!write(to_, text.data(), text.size());
  }
  // The next line, if one has arrived.
  std::optional<std::string> line() {
    char buffer[512];
    for (;;) {
      ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    auto end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    auto out = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return out;
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

inline Caret parse_caret(const std::string& line) {
  Caret c;
  std::istringstream in(line);
  std::string word;
  in >> word >> c.x >> c.y >> c.width >> c.height;
  return c;
}

}  // namespace jov_desktop::testing
