/*
 * Builds a desktop that tests can drive without a display: environment and folders first, then
 * services, runtime, fake backend and sign-in, and from these the manager and loop handler. The
 * member order in Desktop matters, because the manager's initializer uses the members declared
 * before it. A posted event goes through the loop's proxy into the queue, and pump hands it to the
 * handler. Tests then read the effects back from the shared fake backend as calls or scripts.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "jov_settings/testing.hpp"

namespace jov_desktop::testing {

namespace pw = platform_windowing;

TempHome::TempHome() {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array.
  char pattern[] = "/tmp/jov_desktop_test.XXXXXX";
  root_ = ::mkdtemp(pattern);
  home_ = root_ / "home";
  runtime_ = root_ / "run";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(runtime_);
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  env_.set("HOME", home_.string()).set("XDG_RUNTIME_DIR", runtime_.string());
  env_.unset("AUTOCOMPLETE_URL").unset("DASHBOARD_URL").unset("APPIMAGE");
  // Comes after the variables are set, so a backend created later sees the temporary HOME.
  jov_settings::testing::forget_global_backend();
}

// The body runs before the members are destroyed, so env_ still exists while the folder is
// removed. The error code keeps a failed removal from throwing out of the destructor.
TempHome::~TempHome() {
  jov_settings::testing::forget_global_backend();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempHome::write_settings(const nlohmann::json& settings) {
  auto dir = home_ / "Library/Application Support/orvane-yelm";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is written out before the
  // method returns; earlier contents are replaced.
  std::ofstream(dir / "settings.json") << settings.dump();
}

FakeServices::FakeServices(bool install_real) {
  // The fakes are built by their member initializers before this body runs, and exist even when
  // the real services are installed.
  jov_platform::install_services(install_real ? jov_platform::real_services()
                                              : jov_platform::Services{accessibility, workspace});
}

namespace {
webview::WebviewManager make_manager(std::shared_ptr<pw::fake::FakeBackend> backend,
                                     platform_async::Runtime& rt,
                                     std::shared_ptr<jov_auth::SignIn> sign_in) {
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake(), jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  return webview::WebviewManager::create(
      std::move(backend), ctx, true, rt.executor(),
      {.publish_process_states = false, .sign_in = std::move(sign_in)});
}
}  // namespace

Desktop::Desktop(bool dashboard_enabled, bool autocomplete_enabled, bool real_services)
    : services(real_services), manager(make_manager(backend, runtime, sign_in)) {
  platform::store_activation_policy(pw::ActivationPolicy::Regular);
  if (!manager.build_dashboard({std::nullopt, false, true}, dashboard_enabled)) std::abort();
  if (!manager.build_autocomplete(autocomplete_enabled)) std::abort();
  handler = std::make_unique<webview::MainLoopHandler>(
      webview::LoopState{manager.event_loop().create_proxy(), *backend->create_tray({}),
                         manager.windows_by_id(), manager.windows_by_native_id(),
                         manager.jovterm_state(), manager.platform_state(),
                         manager.notifications_state(), api.first, runtime.executor()},
      *backend);
  // Drops the calls recorded during construction, so the first take_calls starts with the test's
  // own.
  backend->clear_calls();
}

pw::fake::FakeWindow& Desktop::window(const event::WindowId& id) {
  // Two ids are involved: the desktop's id finds the manager's window, whose own id finds the fake
  // in the backend.
  return *backend->window(manager.windows_by_id().at(id)->window().id());
}

pw::fake::FakeWebview& Desktop::webview(const event::WindowId& id) {
  return *backend->webview(manager.windows_by_id().at(id)->window().id());
}

std::vector<std::string> Desktop::take_scripts(const event::WindowId& id) {
  const auto& all = webview(id).scripts();
  // A window asked for the first time starts at 0. With 3 scripts and 1 seen, the last two are
  // returned and the mark moves to 3.
  auto& seen = seen_scripts[id.text()];
  std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
  seen = all.size();
  return out;
}

void Desktop::post(event::Event event) {
  // A failed assertion returns from this method, so nothing is pumped when the post is refused.
  ASSERT_TRUE(manager.event_loop().create_proxy().send_event(std::move(event)));
  pump();
}

void Desktop::pump() {
  auto code =
      manager.event_loop().pump([this](pw::LoopEvent<event::Event> e, pw::ControlFlow& flow) {
        (*handler)(std::move(e), flow);
      });
  // A pump that yields no code leaves an earlier exit code in place.
  if (code) exit_code = code;
}

std::vector<std::string> Desktop::take_calls() {
  auto calls = backend->calls();
  backend->clear_calls();
  return calls;
}

}  // namespace jov_desktop::testing
