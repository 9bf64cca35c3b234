// Runs one update the way the desktop does, for the black-box tests: the real update check,
// lock, download, unpacking, exchange and relaunch, with every report printed on standard
// output as one line ("Message(\"Unpacking update...\")") and the outcome last ("result: true",
// or "error: " and the error's text quoted). Options: --interactive, --relaunch-dashboard,
// --ignore-rollout. The error log lines go to standard error ("ERROR message err=..."), once
// the run is over. The privileged retry runs "pkexec" from PATH (tests put a stand-in there)
// with the "yelm" beside this program.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "jov_install/appimage.hpp"
#include "jov_install/update.hpp"
#include "jov_log/testing.hpp"
#include "jov_os_shim/error.hpp"

namespace {

void print_errors(const jov_log::testing::Capture& log) {
  for (const auto& event : log.events()) {
    std::string line = std::string(jov_log::level_name(event.level)) + " " + event.message;
    for (const auto& f : event.fields) line += " " + f.name + "=" + f.value;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const jov_log::testing::Capture log("error");
  jov_install::UpdateOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--interactive") {
      options.interactive = true;
    } else if (arg == "--relaunch-dashboard") {
      options.relaunch_dashboard = true;
    } else if (arg == "--ignore-rollout") {
      options.ignore_rollout = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  const auto ctx = jov_os_shim::Context::real();
  std::atomic<bool> exit_seen{false};
  jov_install::appimage::Hooks appimage_hooks;
  // The process ends once the printer has shown the last report.
  appimage_hooks.end_process = [&exit_seen, &log] {
    for (int i = 0; i < 5000 && !exit_seen; ++i) ::usleep(1000);
    print_errors(log);
    std::fflush(nullptr);
    ::_exit(0);
  };
  jov_install::UpdateHooks hooks;
  hooks.platform_update = [&](const jov_install::index::UpdatePackage& package,
                              jov_install::StatusSender tx, bool interactive,
                              bool relaunch_dashboard) {
    return jov_install::appimage::update(ctx, package, std::move(tx), interactive,
                                         relaunch_dashboard, appimage_hooks);
  };

  auto result = jov_install::update(
      ctx,
      [&exit_seen](jov_install::StatusReceiver rx) {
        while (auto status = rx.recv()) {
          std::printf("%s\n", status->debug().c_str());
          std::fflush(stdout);
          if (status->kind == jov_install::UpdateStatus::Kind::Exit) exit_seen = true;
        }
      },
      options, hooks);
  print_errors(log);
  if (result) {
    std::printf("result: %s\n", *result ? "true" : "false");
    return 0;
  }
  std::printf("error: %s\n", jov_os_shim::debug_quoted(result.error().display()).c_str());
  return 1;
}
