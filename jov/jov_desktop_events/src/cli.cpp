#include "jov_desktop/cli.hpp"

#include <CLI/CLI.hpp>
#include <base_error/result.hpp>

#include "jov_log/log.hpp"

namespace jov_desktop::cli {

ParseResult parse(int argc, const char* const* argv) {
  ParseResult result;
  Cli& cli = result.cli;
  CLI::App app{"", "jov_desktop"};
  app.set_version_flag("--version,-V", "1.12.7");
  const std::string group = "Cli";
  app.add_flag("--no-dashboard", cli.no_dashboard, "Do not launch the dashboard when starting")
      ->group(group);
  app.add_flag("--is-startup", cli.is_startup,
               "Checks the `app.launchOnStartup` setting before launching")
      ->group(group);
  app.add_flag("--kill-old", cli.kill_old, "Kill old instances of `jov_desktop`")->group(group);
  app.add_flag("--allow-multiple", cli.allow_multiple,
               "Allow launching multiple instances of `jov_desktop`")
      ->group(group);
  app.add_flag("--ignore-immediate-update", cli.ignore_immediate_update,
               "Don't attempt to update right away")
      ->group(group);
  app.add_option("URL_LINK", cli.url_link, "Url to open")->group(group);
  // A switch takes no value: "--kill-old=yes" is an error, not a way to say true.
  for (const char* name : {"--no-dashboard", "--is-startup", "--kill-old", "--allow-multiple",
                           "--ignore-immediate-update"}) {
    app.get_option(name)->disable_flag_override();
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    result.exit_status = app.exit(e);
  }
  return result;
}

}  // namespace jov_desktop::cli

namespace jov_desktop {

namespace {
constexpr std::string_view kTarget = "jov_desktop";
}

bool is_dashboard_link(const url::Url& url) {
  return url.scheme() == "yelm" && url.host() == "dashboard";
}

base_error::Result<std::optional<std::string>, std::uint8_t> parse_url_page(
    const std::optional<std::string>& url_link) {
  if (!url_link) return std::nullopt;
  auto url = url::Url::parse(*url_link);
  if (!url) {
    JOV_LOG_ERROR(kTarget, "Failed to parse url", jov_log::field("err", url.error().display()),
                  jov_log::field("url", *url_link));
    return std::unexpected(std::uint8_t{1});
  }
  if (url->scheme() != "yelm") {
    JOV_LOG_ERROR(kTarget, "Invalid scheme", jov_log::field("scheme", url->scheme()),
                  jov_log::field("url", url->as_str()));
    return std::unexpected(std::uint8_t{1});
  }
  if (!is_dashboard_link(*url)) {
    JOV_LOG_ERROR(kTarget, "Invalid deep link");
    return std::nullopt;
  }
  return url->path();
}

}  // namespace jov_desktop
