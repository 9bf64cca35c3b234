// The post-launch sequence and the input-method migration.
#include <fmt/format.h>

#include <base_error/result.hpp>
#include <system_error>

#include "jov_auth/sign_in.hpp"
#include "jov_desktop/install.hpp"
#include "jov_integrations/input_method.hpp"
#include "jov_integrations/intellij.hpp"
#include "jov_integrations/ssh.hpp"
#include "jov_integrations/vscode.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/terminal.hpp"
#include "platform_async/runtime.hpp"
#include "platform_async/sleep.hpp"
#include "src/blocking.hpp"

namespace jov_desktop::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunInstallTarget = "jov_desktop::install";
constexpr std::string_view kMigratedKey = "desktop.migratedFromJov";

using jov_util::terminal::IntelliJVariant;
constexpr IntelliJVariant kIntelliJVariants[] = {
    IntelliJVariant::IdeaUltimate, IntelliJVariant::IdeaUltimateEap, IntelliJVariant::IdeaCe,
    IntelliJVariant::WebStorm,     IntelliJVariant::GoLand,          IntelliJVariant::PhpStorm,
    IntelliJVariant::PyCharm,      IntelliJVariant::PyCharmCe,       IntelliJVariant::AppCode,
    IntelliJVariant::CLion,        IntelliJVariant::Rider,           IntelliJVariant::RubyMine,
    IntelliJVariant::DataSpell,    IntelliJVariant::DataGrip,        IntelliJVariant::RustRover,
    IntelliJVariant::RustRoverEap, IntelliJVariant::AndroidStudio,
};

boost::asio::awaitable<void> migrate_input_method(
    jov_integrations::input_method::InputMethod input_method) {
  auto work1 = [&input_method] { return input_method.terminate(); };
  (void)co_await blocking(std::move(work1));
  auto work2 = [&input_method] { return input_method.migrate(); };
  auto migrated = co_await blocking(std::move(work2));
  if (!migrated)
    JOV_LOG_WARN(kRunInstallTarget, "Failed to migrate input method",
                 jov_log::field("err", migrated.error()));
  co_await platform_async::sleep_for(platform_async::Clock::real(), std::chrono::seconds(1));
  auto work3 = [&input_method] {
    input_method.launch();
    return true;
  };
  co_await blocking(std::move(work3));
}

// Step 2: a user of the product's previous form is reported once per machine.
boost::asio::awaitable<void> report_previous_product_user(
    jov_telemetry_core::TelemetryEmitter& telemetry, std::shared_ptr<jov_auth::SignIn> sign_in) {
  auto home = jov_util::directories::home_dir();
  if (!home) co_return;
  std::error_code ec;
  if (!fs::exists(*home / "Library" / "Application Support" / "jov" / "credentials.json", ec))
    co_return;
  if (jov_settings::state::get_bool_or(kMigratedKey, false)) co_return;
  // Stored before the event goes out: at most one event, even when sending fails.
  if (!jov_settings::state::set_value(kMigratedKey, true)) co_return;
  if (!sign_in) sign_in = jov_auth::product_sign_in();
  auto token = co_await sign_in->keystone_id_token();
  auto event = jov_telemetry_core::Event::create(jov_telemetry_core::event_type::JovUserMigrated{});
  if (token && *token) event.credential_start_url = (*token)->start_url;
  co_await telemetry.send(std::move(event));
}

// Installs an editor's companion unless it is there; failures of the check count as "not
// installed" and are not logged.
template <class Integration>
boost::asio::awaitable<void> ensure_companion(const Integration& integration,
                                              std::string_view family, std::string_view name) {
  auto work4 = [&integration] { return integration.is_installed(); };
  auto installed = co_await blocking(std::move(work4));
  if (installed) co_return;
  JOV_LOG_INFO(kRunInstallTarget,
               fmt::format("Attempting to install {} integration for variant {}", family, name));
  auto work5 = [&integration] { return integration.install(); };
  auto done = co_await blocking(std::move(work5));
  if (!done) {
    JOV_LOG_ERROR(kRunInstallTarget,
                  fmt::format("Failed installing {} integration for variant {}", family, name),
                  jov_log::field("err", done.error()));
  }
}

boost::asio::awaitable<void> install_editor_companions() {
  std::vector<jov_integrations::vscode::VSCodeVariant> vscode;
  for (const auto& variant : jov_integrations::vscode::variants()) {
    if (jov_integrations::vscode::VSCodeIntegration(variant).application_path())
      vscode.push_back(variant);
  }
  for (const auto& variant : vscode) {
    co_await ensure_companion(jov_integrations::vscode::VSCodeIntegration(variant), "vscode",
                              variant.application_name);
  }
  std::vector<IntelliJVariant> intellij;
  for (auto variant : kIntelliJVariants) {
    if (jov_integrations::intellij::IntelliJIntegration(variant).application_path())
      intellij.push_back(variant);
  }
  for (auto variant : intellij) {
    co_await ensure_companion(jov_integrations::intellij::IntelliJIntegration(variant), "intellij",
                              jov_integrations::intellij::application_name(variant));
  }
}

boost::asio::awaitable<void> refresh_ssh_integration() {
  if (!jov_util::directories::home_dir()) co_return;
  auto work6 = []() -> base_error::Result<void, std::string> {
    auto ssh = jov_integrations::ssh::SshIntegration::new_();
    if (!ssh) return std::unexpected(ssh.error().display());
    auto done = ssh->reinstall();
    if (!done) return std::unexpected(done.error().display());
    return {};
  };
  auto reinstalled = co_await blocking(std::move(work6));
  if (!reinstalled)
    JOV_LOG_ERROR(kRunInstallTarget, "Failed updating ssh integration",
                  jov_log::field("err", reinstalled.error()));
}

// The periodic checks own their services: they outlive the sequence.
boost::asio::awaitable<void> periodic_checks(update::UpdateServices services) {
  co_await update::periodic_update_check(services);
}

}  // namespace

void run_input_method_migration(const boost::asio::any_io_executor& executor) {
  run_input_method_migration(executor, jov_integrations::input_method::InputMethod::default_());
}

void run_input_method_migration(const boost::asio::any_io_executor& executor,
                                jov_integrations::input_method::InputMethod input_method) {
  auto target = input_method.target_bundle_path();
  if (!target) {
    JOV_LOG_WARN(kRunInstallTarget, "Failed to get input method bundle path",
                 jov_log::field("err", target.error()));
    return;
  }
  std::error_code ec;
  if (!fs::exists(*target, ec)) {
    JOV_LOG_WARN(kRunInstallTarget, "Input method bundle path does not exist");
    return;
  }
  platform_async::spawn(executor, migrate_input_method(std::move(input_method)));
}

boost::asio::awaitable<void> run_install(jov_os_shim::Context ctx, bool ignore_immediate_update,
                                         InstallServices services) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // 1. The data folder; its outcome is not this sequence's concern.
  (void)co_await initialize_jov_dir(jov_os_shim::env::Env::real(), services.dir);
  // 2. A user of the previous form.
  co_await report_previous_product_user(*services.telemetry, services.sign_in);
  // 3. Once per upgrade: the input method; every launch: the version.
  if (should_run_install_script()) run_input_method_migration(executor);
  if (auto stored = set_previous_version(*jov_install::semver::parse(kCurrentVersion)); !stored) {
    JOV_LOG_ERROR(kRunInstallTarget, "Failed to set previous version",
                  jov_log::field("err", stored.error()));
  }
  // 4. The launch-time check; an update that starts keeps this thread for its window.
  if (!ignore_immediate_update) co_await update::immediate_update_check(services.update);
  // 5. The periodic checks, detached.
  platform_async::spawn(executor, periodic_checks(services.update));
  // 6-7. The editors' companions, one editor at a time.
  if (services.editors) co_await install_editor_companions();
  // 8. The SSH integration, when it is in use.
  co_await refresh_ssh_integration();
  (void)ctx;
}

}  // namespace jov_desktop::install
