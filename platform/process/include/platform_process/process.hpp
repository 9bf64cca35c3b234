// Running a child program: started directly with posix_spawn (never through a shell, so no
// argument is ever interpreted), its output collected, and always waited for.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform_process {

struct Command {
  // A name without "/" is looked up in PATH.
  std::string program;
  std::vector<std::string> args;
  // Variables added to (or replacing those of) the inherited environment.
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> working_directory;
  // Bytes written to the child's standard input, which is then closed.
  std::string stdin_data;
};

struct Output {
  // The exit status, or none when a signal ended the child.
  std::optional<int> exit_code;
  // The signal that ended the child, if one did.
  std::optional<int> signal;
  std::string stdout_data;
  std::string stderr_data;

  bool success() const { return exit_code == 0; }
};

// Starts the program, feeds its standard input, collects standard output and standard error
// and waits for it to end. Fails only when the program cannot be started (the error says why:
// e.g. no such file).
std::expected<Output, std::error_code> output(const Command& command);

}  // namespace platform_process
