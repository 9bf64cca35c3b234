// The integration requests: install, uninstall and status of one component.
//
// The integrations read and write files and run child programs, so each request's work runs
// as one job on the blocking pool; the answer is awaited from there.
#include <array>

#include "jov_desktop/platform/access.hpp"
#include "jov_desktop/request.hpp"
#include "jov_integrations/desktop_entry.hpp"
#include "jov_integrations/input_method.hpp"
#include "jov_integrations/shell.hpp"
#include "jov_integrations/ssh.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"
#include "platform_async/blocking_pool.hpp"

namespace jov_desktop_api::requests::install {

namespace {

namespace asio = boost::asio;
namespace jov = jov_proto::proto::jov;
using jov_integrations::Integration;
using jov_integrations::Result;

constexpr std::string_view kInstallTarget = "jov_desktop_api::requests::install";
constexpr std::string_view kManageDesktopEntry = "appimage.manageDesktopEntry";

jov::InstallResponse status(std::int32_t value) {
  jov::InstallResponse r;
  r.response =
      jov::install_response::Response(jov::install_response::Response::InstallationStatus{value});
  return r;
}

jov::InstallResponse installed_status(bool installed) {
  return status(installed ? jov::install_response::INSTALLATION_STATUS_INSTALLED
                          : jov::install_response::INSTALLATION_STATUS_NOT_INSTALLED);
}

jov::InstallResponse result_error(std::string text) {
  jov::Result result;
  result.result = jov::result::RESULT_ERROR;
  result.error = std::move(text);
  jov::InstallResponse r;
  r.response =
      jov::install_response::Response(jov::install_response::Response::Result{std::move(result)});
  return r;
}

bool is_uninstall(std::int32_t action) { return action == jov::INSTALL_ACTION_UNINSTALL; }

// Install for INSTALL_ACTION_INSTALL and for any action value this version does not know.
Result<void> change(const Integration& integration, std::int32_t action) {
  return is_uninstall(action) ? integration.uninstall() : integration.install();
}

// One integration: its status, or the outcome of the change.
jov::InstallResponse run(const Integration& integration, std::int32_t action) {
  if (action == jov::INSTALL_ACTION_STATUS) {
    auto installed = integration.is_installed();
    if (!installed) {
      JOV_LOG_DEBUG(kInstallTarget, "Integration is not installed",
                    jov_log::field("integration", integration.describe()),
                    jov_log::field("reason", installed.error().display()));
    }
    return installed_status(installed.has_value());
  }
  return integration_result(change(integration, action));
}

// Every shell's start-up file integrations: installed only when all are; a change stops at
// the first failure, which is answered with that integration's verbose message.
jov::InstallResponse dotfiles(std::int32_t action, const jov_os_shim::env::Env& env) {
  const std::string verb = is_uninstall(action) ? "uninstall" : "install";
  constexpr std::array shells{jov_util::shell::Shell::Bash, jov_util::shell::Shell::Zsh,
                              jov_util::shell::Shell::Fish, jov_util::shell::Shell::Nu};
  for (auto shell : shells) {
    auto integrations = jov_integrations::shell::get_shell_integrations(shell, env);
    if (!integrations) {
      if (action == jov::INSTALL_ACTION_STATUS) return installed_status(false);
      return result_error(
          "Failed to " + verb + " " + std::string(jov_util::shell::display(shell)) +
          " shell integrations: " + integrations.error().verbose_message().to_string());
    }
    for (const auto& integration : *integrations) {
      if (action == jov::INSTALL_ACTION_STATUS) {
        if (!integration->is_installed()) return installed_status(false);
        continue;
      }
      if (auto outcome = change(*integration, action); !outcome) {
        return result_error("Failed to " + verb + " " + integration->describe() + ": " +
                            outcome.error().verbose_message().to_string());
      }
    }
  }
  return action == jov::INSTALL_ACTION_STATUS ? installed_status(true) : integration_result({});
}

jov::InstallResponse desktop_entry(std::int32_t action, const jov_os_shim::Context& ctx) {
  auto appimage = ctx.env().get_os("APPIMAGE");
  auto cwd = ctx.env().current_dir();
  if (!appimage || !cwd)
    return result_error("Desktop entry installation is only supported for AppImage bundles.");
  jov_integrations::desktop_entry::DesktopEntryIntegration integration(
      ctx, *cwd / "share/applications/yelm-desktop.desktop",
      *cwd / "share/icons/hicolor/128x128/apps/yelm-desktop.png", std::filesystem::path(*appimage));
  auto response = run(integration, action);
  // The application keeps its own entry current only while the user wants one.
  const auto* result =
      response.response
          ? std::get_if<jov::install_response::Response::Result>(&response.response->value)
          : nullptr;
  if (action != jov::INSTALL_ACTION_STATUS && result &&
      result->value.result == jov::result::RESULT_OK) {
    if (auto recorded = jov_settings::state::set_value(kManageDesktopEntry, !is_uninstall(action));
        !recorded) {
      JOV_LOG_ERROR(kInstallTarget, "Failed to record the desktop entry's management",
                    jov_log::field("err", recorded.error()));
    }
  }
  return response;
}

// The blocking part of a request for an integration component.
jov::InstallResponse integration_component(std::int32_t component, std::int32_t action,
                                           const jov_os_shim::Context& ctx) {
  switch (component) {
    case jov::INSTALL_COMPONENT_DOTFILES:
      return dotfiles(action, ctx.env());
    case jov::INSTALL_COMPONENT_INPUT_METHOD:
      return run(jov_integrations::input_method::InputMethod::default_(), action);
    case jov::INSTALL_COMPONENT_SSH: {
      auto ssh = jov_integrations::ssh::SshIntegration::new_();
      if (!ssh)
        return action == jov::INSTALL_ACTION_STATUS
                   ? installed_status(false)
                   : integration_result(std::unexpected(ssh.error()));
      return run(*ssh, action);
    }
    case jov::INSTALL_COMPONENT_DESKTOP_ENTRY:
      return desktop_entry(action, ctx);
    case jov::INSTALL_COMPONENT_AUTOSTART_ENTRY: {
      auto autostart = jov_integrations::desktop_entry::AutostartIntegration::new_(ctx);
      if (!autostart) {
        return action == jov::INSTALL_ACTION_STATUS
                   ? installed_status(false)
                   : integration_result(std::unexpected(autostart.error()));
      }
      return run(*autostart, action);
    }
    default:
      break;
  }
  // IBus and the GNOME extension have no integration in this product.
  const char* label = jov::enum_label(static_cast<jov::InstallComponent>(component));
  if (action == jov::INSTALL_ACTION_STATUS)
    return status(jov::install_response::INSTALLATION_STATUS_NOT_SUPPORTED);
  return result_error(std::string(label ? label : std::to_string(component)) + " is not supported");
}

jov::InstallResponse accessibility(std::int32_t action) {
  bool trusted = jov_desktop::platform::is_process_trusted();
  if (action == jov::INSTALL_ACTION_STATUS) return installed_status(trusted);
  // Install (and any unknown action) asks for the permission when it is missing.
  if (!is_uninstall(action) && !trusted) (void)jov_desktop::platform::open_accessibility();
  return integration_result({});
}

}  // namespace

jov::InstallResponse integration_result(const Result<void>& outcome) {
  if (!outcome) return result_error(outcome.error().display());
  jov::Result result;
  result.result = jov::result::RESULT_OK;
  jov::InstallResponse r;
  r.response =
      jov::install_response::Response(jov::install_response::Response::Result{std::move(result)});
  return r;
}

asio::awaitable<jov::InstallResponse> install(jov::InstallRequest request,
                                              jov_os_shim::Context ctx) {
  if (request.component == jov::INSTALL_COMPONENT_ACCESSIBILITY)
    co_return accessibility(request.action);
  auto job = platform_async::spawn_blocking(
      [component = request.component, action = request.action, ctx = std::move(ctx)] {
        return integration_component(component, action, ctx);
      });
  auto joining = job.join();
  auto joined = co_await std::move(joining);
  if (!joined) co_return result_error(joined.error().to_string());
  co_return std::move(*joined);
}

}  // namespace jov_desktop_api::requests::install
