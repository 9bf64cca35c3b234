#include "cli.hpp"

#include <CLI/CLI.hpp>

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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    result.exit_status = app.exit(e);
  }
  return result;
}

}  // namespace jov_desktop::cli
