// Drives tests/gui/caret_probe.c, the GTK program whose focused text view stands in for a
// terminal in the display tests and the benchmarks: commands go to its standard input,
// answers come back one line each. Also starts other programs (real terminals, the desktop)
// for them.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace jov_desktop::testing {

// The text cursor's rectangle in screen coordinates.
struct Caret {
  double x = 0, y = 0, width = 0, height = 0;
};

// The stand-in terminal `program`, started at construction and ended at destruction.
class Probe {
 public:
  // `application_id`: the id its window carries (by default a terminal's).
  explicit Probe(const char* program, const char* application_id = nullptr) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path(program);
    std::string id = application_id ? application_id : "";
    char* argv[] = {path.data(), application_id ? id.data() : nullptr, nullptr};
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

// A program started with `argv` (and `extra` variables over this process's environment) in a
// process group of its own; the group is ended at destruction.
class Spawned {
 public:
  explicit Spawned(std::vector<std::string> argv,
                   const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    }
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), envp.data()) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attr);
  }
  ~Spawned() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) return;  // ended, or reaped already
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  pid_t pid() const { return pid_; }

  // Waits for the program to end; true when it exited with status 0.
  bool succeeded() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = 0;
};

// The program's path on PATH, if it is installed.
inline std::optional<std::string> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// GNOME Terminal's server, which the session bus starts, refuses a locale that is not UTF-8:
// sets one here and in the bus's activation environment.
inline void use_utf8_locale() {
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&env, "{ss}", "LANG", "C.UTF-8");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

inline Caret parse_caret(const std::string& line) {
  Caret c;
  std::istringstream in(line);
  std::string word;
  in >> word >> c.x >> c.y >> c.width >> c.height;
  return c;
}

}  // namespace jov_desktop::testing
