// yelm_integrations: runs one integration's operation from the command line.
//
//   yelm_integrations <integration> install|uninstall|status|migrate
//
// Integrations: dotfiles (the shell integrations of bash, zsh and fish), bash, zsh, fish,
// ssh, input-method, vscode (every editor of the family that is present), intellij (every IDE
// that is present), desktop-entry (needs APPIMAGE), autostart. Prints what was done, or the
// failure as it is shown to a person, and exits 0 or 1.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jov_integrations/desktop_entry.hpp"
#include "jov_integrations/input_method.hpp"
#include "jov_integrations/intellij.hpp"
#include "jov_integrations/shell.hpp"
#include "jov_integrations/ssh.hpp"
#include "jov_integrations/vscode.hpp"

namespace {

using jov_integrations::Error;
using jov_integrations::Integration;
using jov_integrations::Result;

struct Named {
  std::string label;
  std::shared_ptr<const Integration> integration;
};

Result<std::vector<Named>> shell_integrations(const std::vector<jov_util::shell::Shell>& shells,
                                              const jov_os_shim::env::Env& env) {
  std::vector<Named> out;
  for (auto shell : shells) {
    auto list = jov_integrations::shell::get_shell_integrations(shell, env);
    if (!list) return std::unexpected(std::move(list.error()));
    for (auto& item : *list) {
      std::string label = item->display();
      out.push_back({std::move(label), std::shared_ptr<const Integration>(std::move(item))});
    }
  }
  return out;
}

Result<std::vector<Named>> select(std::string_view name) {
  using jov_util::shell::Shell;
  const auto env = jov_os_shim::env::Env::real();
  if (name == "dotfiles") return shell_integrations({Shell::Bash, Shell::Zsh, Shell::Fish}, env);
  if (name == "bash") return shell_integrations({Shell::Bash}, env);
  if (name == "zsh") return shell_integrations({Shell::Zsh}, env);
  if (name == "fish") return shell_integrations({Shell::Fish}, env);
  std::vector<Named> out;
  if (name == "ssh") {
    auto ssh = jov_integrations::ssh::SshIntegration::new_();
    if (!ssh) return std::unexpected(std::move(ssh.error()));
    out.push_back(
        {"ssh", std::make_shared<jov_integrations::ssh::SshIntegration>(std::move(*ssh))});
  } else if (name == "input-method") {
    out.push_back({"input method", std::make_shared<jov_integrations::input_method::InputMethod>(
                                       jov_integrations::input_method::InputMethod::default_())});
  } else if (name == "vscode") {
    for (const auto& variant : jov_integrations::vscode::variants()) {
      auto v = std::make_shared<jov_integrations::vscode::VSCodeIntegration>(variant);
      if (v->application_path()) out.push_back({v->describe(), v});
    }
  } else if (name == "intellij") {
    for (int i = 0; i <= static_cast<int>(jov_util::terminal::IntelliJVariant::AndroidStudio);
         ++i) {
      auto variant = static_cast<jov_util::terminal::IntelliJVariant>(i);
      auto v = std::make_shared<jov_integrations::intellij::IntelliJIntegration>(variant);
      if (v->application_path()) out.push_back({v->describe(), v});
    }
  } else if (name == "desktop-entry") {
    auto ctx = jov_os_shim::Context::real();
    auto appimage = ctx.env().get_os("APPIMAGE");
    if (!appimage)
      return std::unexpected(
          Error::custom("Desktop entry installation is only supported for AppImage bundles."));
    auto cwd = ctx.env().current_dir();
    if (!cwd) return std::unexpected(Error::io(std::move(cwd.error())));
    out.push_back({"desktop entry",
                   std::make_shared<jov_integrations::desktop_entry::DesktopEntryIntegration>(
                       ctx, *cwd / "share/applications/yelm-desktop.desktop",
                       *cwd / "share/icons/hicolor/128x128/apps/yelm-desktop.png", *appimage)});
  } else if (name == "autostart") {
    auto autostart =
        jov_integrations::desktop_entry::AutostartIntegration::new_(jov_os_shim::Context::real());
    if (!autostart) return std::unexpected(std::move(autostart.error()));
    out.push_back(
        {"autostart entry", std::make_shared<jov_integrations::desktop_entry::AutostartIntegration>(
                                std::move(*autostart))});
  } else {
    return std::unexpected(Error::custom("unknown integration: " + std::string(name)));
  }
  return out;
}

int usage() {
  std::fputs(
      "usage: yelm_integrations <integration> install|uninstall|status|migrate\n"
      "integrations: dotfiles bash zsh fish ssh input-method vscode intellij desktop-entry "
      "autostart\n",
      stderr);
  return 2;
}

int fail(const Error& error) {
  std::fputs(error.verbose_message().to_string().c_str(), stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string_view action = argv[2];
  std::function<Result<void>(const Integration&)> run;
  std::string_view done;
  if (action == "install") {
    run = [](const Integration& i) { return i.install(); };
    done = "installed";
  } else if (action == "uninstall") {
    run = [](const Integration& i) { return i.uninstall(); };
    done = "uninstalled";
  } else if (action == "status") {
    run = [](const Integration& i) { return i.is_installed(); };
    done = "installed";
  } else if (action == "migrate") {
    run = [](const Integration& i) { return i.migrate(); };
    done = "migrated";
  } else {
    return usage();
  }
  auto selected = select(argv[1]);
  if (!selected) return fail(selected.error());
  for (const auto& [label, integration] : *selected) {
    if (auto ok = run(*integration); !ok) return fail(ok.error());
    std::printf("%s: %.*s\n", label.c_str(), static_cast<int>(done.size()), done.data());
  }
  return 0;
}
