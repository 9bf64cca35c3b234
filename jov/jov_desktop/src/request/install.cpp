// The integration requests: install, uninstall and status of one component.
#include "jov_desktop/platform/access.hpp"
#include "jov_desktop/request.hpp"
#include "jov_log/log.hpp"

namespace jov_desktop_api::requests::install {

namespace {

namespace asio = boost::asio;
namespace jov = jov_proto::proto::jov;

jov::InstallResponse status(std::int32_t value) {
  jov::InstallResponse r;
  r.response = jov::install_response::Response(jov::install_response::Response::InstallationStatus{value});
  return r;
}

jov::InstallResponse result_error(std::string text) {
  jov::Result result;
  result.result = jov::result::RESULT_ERROR;
  result.error = std::move(text);
  jov::InstallResponse r;
  r.response = jov::install_response::Response(jov::install_response::Response::Result{std::move(result)});
  return r;
}

asio::awaitable<jov::InstallResponse> run(jov_integrations::Integration& integration, std::int32_t action) {
  if (action == jov::INSTALL_ACTION_STATUS) {
    auto installed = co_await integration.is_installed();
    co_return status(installed ? jov::install_response::INSTALLATION_STATUS_INSTALLED
                               : jov::install_response::INSTALLATION_STATUS_NOT_INSTALLED);
  }
  auto pending = action == jov::INSTALL_ACTION_UNINSTALL ? integration.uninstall() : integration.install();
  auto outcome = co_await std::move(pending);
  co_return integration_result(outcome);
}

asio::awaitable<jov::InstallResponse> accessibility(std::int32_t action) {
  bool trusted = jov_desktop::platform::is_process_trusted();
  if (action == jov::INSTALL_ACTION_STATUS) {
    co_return status(trusted ? jov::install_response::INSTALLATION_STATUS_INSTALLED
                             : jov::install_response::INSTALLATION_STATUS_NOT_INSTALLED);
  }
  // Install (and any unknown action) asks for the permission when it is missing.
  if (action != jov::INSTALL_ACTION_UNINSTALL && !trusted) (void)jov_desktop::platform::open_accessibility();
  co_return integration_result({});
}

asio::awaitable<jov::InstallResponse> dotfiles(std::int32_t action) {
  for (auto& integration : jov_integrations::shell::get_shell_integrations()) {
    if (action == jov::INSTALL_ACTION_STATUS) {
      auto r = co_await run(*integration, action);
      if (r != status(jov::install_response::INSTALLATION_STATUS_INSTALLED)) co_return r;
      continue;
    }
    auto pending = action == jov::INSTALL_ACTION_UNINSTALL ? integration->uninstall() : integration->install();
    auto outcome = co_await std::move(pending);
    if (!outcome) {
      co_return result_error("Failed to " + std::string(action == jov::INSTALL_ACTION_UNINSTALL ? "uninstall" : "install") +
                             " " + integration->describe() + ": " + outcome.error().verbose_message());
    }
  }
  co_return action == jov::INSTALL_ACTION_STATUS ? status(jov::install_response::INSTALLATION_STATUS_INSTALLED)
                                                 : integration_result({});
}

}  // namespace

jov::InstallResponse integration_result(const jov_integrations::Result& outcome) {
  if (!outcome) return result_error(outcome.error().display());
  jov::Result result;
  result.result = jov::result::RESULT_OK;
  jov::InstallResponse r;
  r.response = jov::install_response::Response(jov::install_response::Response::Result{std::move(result)});
  return r;
}

asio::awaitable<jov::InstallResponse> install(jov::InstallRequest request, jov_os_shim::Context ctx) {
  std::int32_t action = request.action;
  switch (request.component) {
    case jov::INSTALL_COMPONENT_ACCESSIBILITY: {
      auto response = co_await accessibility(action);
      co_return response;
    }
    case jov::INSTALL_COMPONENT_DOTFILES: {
      auto response = co_await dotfiles(action);
      co_return response;
    }
    case jov::INSTALL_COMPONENT_INPUT_METHOD: {
      auto integration = jov_integrations::input_method::input_method_default();
      auto response = co_await run(*integration, action);
      co_return response;
    }
    case jov::INSTALL_COMPONENT_SSH: {
      auto integration = jov_integrations::ssh::ssh_integration();
      auto response = co_await run(*integration, action);
      co_return response;
    }
    case jov::INSTALL_COMPONENT_DESKTOP_ENTRY: {
      auto appimage = ctx.env().get_os("APPIMAGE");
      auto cwd = ctx.env().current_dir();
      if (!appimage || !cwd) {
        co_return result_error("Desktop entry installation is only supported for AppImage bundles.");
      }
      auto integration = jov_integrations::desktop_entry::desktop_entry_integration(
          *cwd / "share/applications/yelm-desktop.desktop", *cwd / "share/icons/hicolor/128x128/apps/yelm-desktop.png",
          *appimage);
      auto response = co_await run(*integration, action);
      co_return response;
    }
    case jov::INSTALL_COMPONENT_AUTOSTART_ENTRY: {
      auto integration = jov_integrations::desktop_entry::autostart_entry_integration();
      auto response = co_await run(*integration, action);
      co_return response;
    }
    default:
      break;
  }
  // IBus and the GNOME extension have no integration in this product.
  const char* label = jov::enum_label(static_cast<jov::InstallComponent>(request.component));
  if (action == jov::INSTALL_ACTION_STATUS) {
    co_return status(jov::install_response::INSTALLATION_STATUS_NOT_SUPPORTED);
  }
  co_return result_error(std::string(label ? label : std::to_string(request.component)) + " is not supported");
}

}  // namespace jov_desktop_api::requests::install
