// The command line of yelm_desktop and its deep link.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "jov_desktop/url.hpp"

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

namespace jov_desktop {

// The deep-link rule: scheme "yelm", host exactly "dashboard" (case included); the route is
// the URL's path.
bool is_dashboard_link(const url::Url& url);

// The start route a deep link asks for: no page without a link; the path of a dashboard link;
// no page (after ERROR "Invalid deep link") for another host. A text that is no URL (ERROR
// "Failed to parse url") or a URL of another scheme (ERROR "Invalid scheme") gives the exit
// status 1 as the error.
[[nodiscard]] base_error::Result<std::optional<std::string>, std::uint8_t> parse_url_page(
    const std::optional<std::string>& url_link);

}  // namespace jov_desktop
