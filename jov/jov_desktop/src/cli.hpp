// The command line of yelm_desktop.
#pragma once

#include <optional>
#include <string>

namespace jov_desktop::cli {

struct Cli {
  bool no_dashboard = false;
  bool is_startup = false;
  bool kill_old = false;
  bool allow_multiple = false;
  bool ignore_immediate_update = false;
  std::optional<std::string> url_link;
};

struct ParseResult {
  Cli cli;
  // Set when the process should end now (after help, version or a bad command line, which
  // the parser has already reported).
  std::optional<int> exit_status;
};

ParseResult parse(int argc, const char* const* argv);

}  // namespace jov_desktop::cli
