// The webview manager: owns the UI event loop and the two windows, "dashboard" and
// "autocomplete", each a window with one webview; creates, once per process, the states
// that tasks without a handle reach (GLOBAL_PROXY, JOVTERM_STATE, INTERCEPT_STATE,
// PLATFORM_STATE, NOTIFICATIONS_STATE, DASH_KV_STORE).
//
// Main thread only: `create`, the builders and `run` (the UI routine, in run.cpp).
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

#include "jov_desktop/intercept_state.hpp"
#include "jov_desktop/once_cell.hpp"
#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_desktop/webview/window.hpp"
#include "jov_desktop_api/kv.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_telemetry_core/emitter.hpp"
#include "platform_windowing/backend.hpp"

namespace jov_auth {
class SignIn;
}

namespace platform_async {
class Runtime;
}
namespace jov_desktop::request {
class RequestTable;
}

namespace jov_desktop {

extern OnceCell<std::shared_ptr<InterceptState>> INTERCEPT_STATE;
extern OnceCell<platform::PlatformState> PLATFORM_STATE;
extern OnceCell<std::shared_ptr<webview::notification::WebviewNotificationsState>>
    NOTIFICATIONS_STATE;
extern OnceCell<std::shared_ptr<jov_desktop_api::kv::DashKVStore>> DASH_KV_STORE;

}  // namespace jov_desktop

namespace jov_desktop::webview {

struct DashboardStartParams {
  std::optional<std::string> start_page;
  bool signed_out = false;
  bool visible = true;
};

// The autocomplete window's builder takes no parameters.
struct AutocompleteStartParams {};

// The parameters of one window's builder.
using BuilderParams = std::variant<DashboardStartParams, AutocompleteStartParams>;

// A window or webview that could not be built, or no data folder.
struct BuildError {
  std::string text;
  const std::string& display() const { return text; }
};

// The preferred theme of new windows, from "app.theme" ("dark" or "light" exactly): the
// process-wide value, computed on first read under a one-time guard and never again.
std::optional<platform_windowing::Theme> THEME();

class WebviewManager {
 public:
  struct Options {
    // Set the process-wide cells (the desktop does; tests that build several managers in one
    // process do not).
    bool publish_process_states = true;
    // The web API's dispatch table (none: the web API's own handlers).
    std::shared_ptr<const request::RequestTable> requests{};
    // Where the web API reports telemetry events (none: the emitter installed process-wide).
    std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry{};
    // The sign-in (none: the product's sign-in over the data folder).
    std::shared_ptr<jov_auth::SignIn> sign_in{};
  };

  // Creates the event loop over `backend`, its proxy and the process-wide states (the
  // constructor step, named `create` since `new` is reserved). `visible`
  // is false when the dashboard is not shown at launch (the application then starts as an
  // accessory). `executor` runs the scheme handlers' tasks.
  static WebviewManager create(std::shared_ptr<platform_windowing::Backend> backend,
                               jov_os_shim::Context context, bool visible,
                               boost::asio::any_io_executor executor, Options options);

  // One window and its webview, built by the builder of `id`'s window with `params` and
  // registered with `enabled` as its flag: "dashboard" takes DashboardStartParams,
  // "autocomplete" AutocompleteStartParams. Any other id, or parameters of the other window's
  // builder, build nothing and are an error.
  [[nodiscard]] base_error::Result<void, BuildError> build_webview(const window_id::WindowId& id,
                                                                   const BuilderParams& params,
                                                                   bool enabled);
  // The two builders.
  [[nodiscard]] base_error::Result<void, BuildError> build_dashboard(
      const DashboardStartParams& params, bool enabled);
  [[nodiscard]] base_error::Result<void, BuildError> build_autocomplete(bool enabled);
  void insert_webview(std::shared_ptr<platform_windowing::Window> window,
                      const window_id::WindowId& id,
                      std::shared_ptr<platform_windowing::Webview> webview,
                      std::filesystem::path context, bool enabled, url::Url url);

  // The UI routine: starts the servers and tasks, builds the tray and the menu bar and runs
  // the event loop on this (main) thread until it ends; returns the exit code.
  int run(platform_async::Runtime& runtime);

  EventLoop& event_loop() { return *event_loop_; }
  platform_windowing::Backend& backend() { return event_loop_->backend(); }
  const WindowMap& windows_by_id() const { return windows_by_id_; }
  const NativeWindowMap& windows_by_native_id() const { return windows_by_native_id_; }
  const std::shared_ptr<jov_remote_ipc::JovtermState>& jovterm_state() const {
    return jovterm_state_;
  }
  const std::shared_ptr<InterceptState>& intercept_state() const { return intercept_state_; }
  const platform::PlatformState& platform_state() const { return *platform_state_; }
  const std::shared_ptr<notification::WebviewNotificationsState>& notifications_state() const {
    return notifications_state_;
  }
  const std::shared_ptr<jov_desktop_api::kv::DashKVStore>& dash_kv_store() const {
    return dash_kv_store_;
  }
  const std::shared_ptr<const request::RequestTable>& requests() const { return requests_; }
  const std::shared_ptr<jov_auth::SignIn>& sign_in() const { return sign_in_; }

 private:
  WebviewManager() = default;
  [[nodiscard]] base_error::Result<void, BuildError> build(
      const window_id::WindowId& id, platform_windowing::WindowAttributes window,
      url::Url first_page, url::Url address, bool enabled);

  std::unique_ptr<EventLoop> event_loop_;
  WindowMap windows_by_id_;
  NativeWindowMap windows_by_native_id_;
  std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state_;
  std::shared_ptr<InterceptState> intercept_state_;
  std::optional<platform::PlatformState> platform_state_;
  std::shared_ptr<notification::WebviewNotificationsState> notifications_state_;
  std::shared_ptr<jov_desktop_api::kv::DashKVStore> dash_kv_store_;
  std::shared_ptr<const request::RequestTable> requests_;
  std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry_;
  std::shared_ptr<jov_auth::SignIn> sign_in_;
  std::optional<jov_os_shim::Context> context_;
  boost::asio::any_io_executor executor_;
};

}  // namespace jov_desktop::webview
