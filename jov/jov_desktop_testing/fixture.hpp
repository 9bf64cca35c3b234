// The desktop over the fake windowing layer, in a temporary HOME and runtime folder: a
// manager with both windows built, the loop handler, and the record of every call.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base_json/nlohmann.hpp"
#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_desktop/webview/event_loop.hpp"
#include "jov_desktop/webview/manager.hpp"
#include "platform_accessibility/fake.hpp"
#include "platform_async/runtime.hpp"
#include "platform_windowing/fake.hpp"
#include "platform_workspace/fake.hpp"
#include "test_support/scoped_env.hpp"

namespace jov_desktop::testing {

// A temporary HOME (with its settings file) and runtime folder, and no page-address
// variables; the settings store starts from the file.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& runtime() const { return runtime_; }
  void write_settings(const nlohmann::json& settings);

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  test_support::ScopedEnv env_;
};

// The fake accessibility system and workspace, installed as the process's services (or,
// for the display tests, the real ones).
struct FakeServices {
  explicit FakeServices(bool install_real = false);
  std::shared_ptr<platform_accessibility::fake::FakeSystem> accessibility =
      std::make_shared<platform_accessibility::fake::FakeSystem>();
  std::shared_ptr<platform_workspace::fake::FakeWorkspace> workspace =
      std::make_shared<platform_workspace::fake::FakeWorkspace>();
};

struct Desktop {
  explicit Desktop(bool dashboard_enabled = true, bool autocomplete_enabled = true,
                   bool real_services = false);

  platform_windowing::fake::FakeWindow& window(const event::WindowId& id);
  platform_windowing::fake::FakeWebview& webview(const event::WindowId& id);
  // The scripts evaluated in the window's page since the last call.
  std::vector<std::string> take_scripts(const event::WindowId& id);
  // Posts and delivers everything pending (follow-up events included).
  void post(event::Event event);
  void pump();
  // The record of calls since the last call.
  std::vector<std::string> take_calls();

  TempHome home;
  FakeServices services;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  std::shared_ptr<platform_windowing::fake::FakeBackend> backend =
      std::make_shared<platform_windowing::fake::FakeBackend>();
  // The sign-in the desktop is handed; tests script it.
  std::shared_ptr<jov_auth::testing::FakeSignIn> sign_in =
      std::make_shared<jov_auth::testing::FakeSignIn>();
  webview::WebviewManager manager;
  std::pair<platform_async::Sender<std::pair<event::WindowId, std::string>>,
            platform_async::Receiver<std::pair<event::WindowId, std::string>>>
      api = platform_async::unbounded_channel<std::pair<event::WindowId, std::string>>();
  std::unique_ptr<webview::MainLoopHandler> handler;
  std::optional<int> exit_code;
  std::map<std::string, std::size_t> seen_scripts;
};

}  // namespace jov_desktop::testing
