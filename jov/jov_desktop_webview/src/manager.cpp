/*
 * Creates the event loop with the states its windows share, then builds the dashboard and
 * autocomplete windows on top of them. `create` must come first, because `build` uses the loop,
 * context and executor it stores. `build_webview` picks a builder by window id, the builder fills
 * in the window's look and addresses, and `build` wires up the page's message, navigation and
 * scheme handlers before it registers the result. One PageOrigin object per window ties these
 * handlers together, so they agree on which document may use the API.
 */
#include "jov_desktop/webview/manager.hpp"

#include <base_error/result.hpp>
#include <mutex>

#include "jov_auth/sign_in.hpp"
#include "jov_desktop/protocol.hpp"
#include "jov_desktop/utils.hpp"
#include "jov_desktop/webview/navigation.hpp"
#include "jov_desktop/webview/page_origin.hpp"
#include "jov_desktop_api/init_script.hpp"
#include "jov_log/log.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "jov_settings/settings.hpp"
#include "jov_util/directories.hpp"

namespace jov_desktop {

// Process-wide handles to the states that a manager owns. WebviewManager::create fills these
// cells, and only when its options ask for it, so code reading them must not assume that they are
// set.
OnceCell<EventLoopProxy> GLOBAL_PROXY;
OnceCell<std::shared_ptr<InterceptState>> INTERCEPT_STATE;
OnceCell<platform::PlatformState> PLATFORM_STATE;
OnceCell<std::shared_ptr<webview::notification::WebviewNotificationsState>> NOTIFICATIONS_STATE;
OnceCell<std::shared_ptr<jov_desktop_api::kv::DashKVStore>> DASH_KV_STORE;

}  // namespace jov_desktop

namespace jov_desktop::webview {

namespace {

namespace pw = platform_windowing;
using window_id::AUTOCOMPLETE_ID;
using window_id::DASHBOARD_ID;
using window_id::WindowId;
constexpr std::string_view kManagerTarget = "jov_desktop::webview";

}  // namespace

// The setting is read on the first call and kept for the life of the process. Later changes to
// app.theme reach the windows as SetTheme events from the settings listener instead. Any value
// other than "dark" or "light" gives none.
std::optional<pw::Theme> THEME() {
  static OnceCell<std::optional<pw::Theme>> cell;
  return cell.get_or_init([]() -> std::optional<pw::Theme> {
    auto value = jov_settings::settings::Settings().get_string("app.theme");
    if (value && *value == "dark") return pw::Theme::Dark;
    if (value && *value == "light") return pw::Theme::Light;
    return std::nullopt;
  });
}

// The loop is made first because the proxy comes from it, and the platform state needs that proxy.
// The executor is copied into the platform state and moved into the manager only at the end;
// moving it earlier would leave the platform state with an emptied one.
WebviewManager WebviewManager::create(std::shared_ptr<pw::Backend> backend,
                                      jov_os_shim::Context context, bool visible,
                                      boost::asio::any_io_executor executor, Options options) {
  WebviewManager m;
  m.event_loop_ = std::make_unique<EventLoop>(
      std::move(backend), [](const event::Event& e) { return event::queued_bytes(e); });
  if (!visible) {
    // No taskbar entry until the dashboard is first shown.
    platform::store_activation_policy(pw::ActivationPolicy::Accessory);
    m.event_loop_->backend().set_activation_policy(pw::ActivationPolicy::Accessory);
  }
  auto proxy = m.event_loop_->create_proxy();
  m.jovterm_state_ = std::make_shared<jov_remote_ipc::JovtermState>();
  m.intercept_state_ = std::make_shared<InterceptState>();
  m.platform_state_.emplace(proxy, executor);
  m.notifications_state_ = std::make_shared<notification::WebviewNotificationsState>();
  m.dash_kv_store_ = jov_desktop_api::kv::DashKVStore::create();
  // When this is off, the process-wide cells stay untouched and the states are reached through the
  // manager alone.
  if (options.publish_process_states) {
    GLOBAL_PROXY.set(proxy);
    jov_remote_ipc::JOVTERM_STATE.set(m.jovterm_state_);
    INTERCEPT_STATE.set(m.intercept_state_);
    PLATFORM_STATE.set(*m.platform_state_);
    NOTIFICATIONS_STATE.set(m.notifications_state_);
    DASH_KV_STORE.set(m.dash_kv_store_);
  }
  m.requests_ = std::move(options.requests);
  // An emitter or sign-in given in the options takes precedence; the process's own is looked up
  // only when none was given.
  m.telemetry_ =
      options.telemetry ? std::move(options.telemetry) : jov_telemetry_core::installed_emitter();
  m.sign_in_ = options.sign_in ? std::move(options.sign_in) : jov_auth::product_sign_in();
  m.context_ = std::move(context);
  m.executor_ = std::move(executor);
  return m;
}

// Each failure returns before insert_webview, so a window that was only half built is not
// registered in either map. `first_page` is what the webview loads, while `address` sets the
// origin that may use the API; the two may differ in path.
base_error::Result<void, BuildError> WebviewManager::build(const WindowId& id,
                                                           pw::WindowAttributes window_attributes,
                                                           url::Url first_page, url::Url address,
                                                           bool enabled) {
  auto data_dir = jov_util::directories::jov_data_dir();
  if (!data_dir) return std::unexpected(BuildError{data_dir.error().display()});
  // Each window id has its own folder for web data, so the two pages do not share one: an id whose
  // text is "dashboard" would get webcontexts/dashboard.
  auto context = *data_dir / "webcontexts" / id.text();

  auto window = backend().create_window(window_attributes);
  if (!window) return std::unexpected(BuildError{window.error().text});

  const bool is_autocomplete = id == AUTOCOMPLETE_ID;
  pw::WebviewAttributes attributes;
  attributes.url = first_page.as_str();
  attributes.data_directory = context;
  attributes.initialization_script = jov_desktop_api::init_script::javascript_init(true);
  // Shared by the message handler, the commit handler, the api scheme and, at the end, the window
  // state. All of them must hold this same object, or a committed change of address would not
  // reach the checks.
  auto origin = std::make_shared<PageOrigin>(id, address);
  // The handler owns a proxy, a copy of the id and a share of the origin instead of referring to
  // the manager, so it does not depend on where the manager lives.
  attributes.ipc_handler = [proxy = event_loop_->create_proxy(), id,
                            origin](pw::PageMessage message) {
    // The sender is checked before anything is queued, so a refused message is dropped without an
    // answer.
    if (!origin->admits_document(message.document_url)) return;
    // The text goes on unparsed; once the loop has ended there is no one left to answer.
    (void)proxy.send_event(event::to_window(
        id, event::WindowEvent{event::window_event::Api{std::move(message.text)}}));
  };
  // The window's origin moves to a new address only once a document there is on screen.
  attributes.commit_handler = [origin](const std::string& address) { origin->committed(address); };
  attributes.navigation_handler = navigation_handler(
      id, is_autocomplete ? autocomplete::allowed_hosts() : dashboard::allowed_hosts());
  // WebKitGTK reports an exception that the page's own code throws while a script of ours
  // runs (a page that is not ours, or one still loading) as an evaluation error: it is logged,
  // and the desktop goes on, so that no page can end the process.
  attributes.script_error_handler = [id](std::string error) {
    JOV_LOG_ERROR(kManagerTarget, "Failed to evaluate script",
                  jov_log::field("window_id", id.display()), jov_log::field("err", error));
  };
  // Adds to `attributes` by reference, so every scheme must be registered before `attributes` is
  // moved into create_webview.
  auto scheme = [&](const char* name, const std::string& label, utils::ProtocolHandler handler) {
    attributes.custom_protocols.emplace_back(
        name, utils::wrap_custom_protocol(label, *context_, std::move(handler), executor_));
  };
  // "jov" and "icon" are two names for the same icon handler. The dashboard gets neither these nor
  // "spec"; both windows get their page bundle and the "api" scheme.
  if (is_autocomplete) {
    scheme("jov", "jov", protocol::icons::handle);
    scheme("icon", "icon", protocol::icons::handle);
    scheme("spec", "spec", protocol::spec::handle);
    scheme("yelmcliresource", "yelmcliresource::Autocomplete", protocol::resource::handler(id));
  } else {
    scheme("yelmcliresource", "yelmcliresource::Dashboard", protocol::resource::handler(id));
  }
  // Gathers the states shared by the windows with a proxy of its own; the api handler keeps this
  // context and copies it for each request it decodes.
  request::ApiContext api{id,
                          jovterm_state_,
                          intercept_state_,
                          notifications_state_,
                          dash_kv_store_,
                          event_loop_->create_proxy(),
                          *context_};
  api.requests = requests_;
  api.telemetry = telemetry_;
  scheme("api", "api", protocol::api::handler(id, std::move(api), origin));
  attributes.devtools = true;
  attributes.transparent = is_autocomplete;
  attributes.accept_first_mouse = is_autocomplete;

  auto webview = backend().create_webview(**window, std::move(attributes));
  if (!webview) return std::unexpected(BuildError{webview.error().text});
  insert_webview(std::move(*window), id, std::move(*webview), std::move(context), enabled,
                 std::move(address));
  // Must follow insert_webview, because at() throws for an id that is not yet in the map.
  windows_by_id_.at(id)->follow_page_origin(std::move(origin));
  return {};
}

// Both the id and the kind of parameters must fit. Dashboard parameters given with the
// autocomplete id, for example, match no inner test and fall through to the last error, while an
// unknown id gets an error of its own.
base_error::Result<void, BuildError> WebviewManager::build_webview(const WindowId& id,
                                                                   const BuilderParams& params,
                                                                   bool enabled) {
  if (id == DASHBOARD_ID) {
    if (const auto* dashboard = std::get_if<DashboardStartParams>(&params))
      return build_dashboard(*dashboard, enabled);
  } else if (id == AUTOCOMPLETE_ID) {
    if (std::holds_alternative<AutocompleteStartParams>(params)) return build_autocomplete(enabled);
  } else {
    return std::unexpected(BuildError{"No window is built for the id " + id.display()});
  }
  return std::unexpected(
      BuildError{"The parameters are not those of the builder of " + id.display()});
}

// A window that starts hidden also starts without focus, since both flags follow `params.visible`.
base_error::Result<void, BuildError> WebviewManager::build_dashboard(
    const DashboardStartParams& params, bool enabled) {
  pw::WindowAttributes w;
  w.title = "Orvane Yelm";
  w.inner_size = {960, 720};
  w.min_inner_size = pw::LogicalSize{700, 480};
  w.resizable = true;
  w.maximizable = false;
  w.decorations = true;
  w.transparent = false;
  w.always_on_top = false;
  w.shadow = true;
  w.visible = params.visible;
  w.focused = params.visible;
  w.icon = utils::icon();
  w.theme = THEME();
  // Signing in takes precedence over a requested page: with signed_out set and a start page of
  // "/settings", the window opens at "/". With neither, the address keeps the path it was
  // configured with.
  url::Url first = dashboard::url();
  if (params.signed_out) {
    first.set_path("/");
  } else if (params.start_page) {
    first.set_path(*params.start_page);
  }
  // The address is passed without the start path; its origin is the same either way.
  return build(DASHBOARD_ID, std::move(w), std::move(first), dashboard::url(), enabled);
}

// The window starts hidden and one unit in size, so nothing shows until later events give it a
// place and a size.
base_error::Result<void, BuildError> WebviewManager::build_autocomplete(bool enabled) {
  pw::WindowAttributes w;
  // The platform layer recognises the autocomplete window by this title.
  w.title = "Jov Autocomplete";
  w.inner_size = {1, 1};
  w.resizable = false;
  w.maximizable = true;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.shadow = false;
  w.visible = false;
  w.focused = false;
  // Never takes the keyboard focus from the terminal the user types in.
  w.popup = true;
  w.icon = utils::icon();
  w.theme = THEME();
  return build(AUTOCOMPLETE_ID, std::move(w), autocomplete::url(), autocomplete::url(), enabled);
}

void WebviewManager::insert_webview(std::shared_ptr<pw::Window> window, const WindowId& id,
                                    std::shared_ptr<pw::Webview> webview,
                                    std::filesystem::path context, bool enabled, url::Url url) {
  // The native id must be read before `window` is moved into the state on the next line;
  // afterwards the pointer is empty.
  auto native = window->id();
  auto state = std::make_shared<window::WindowState>(std::move(window), id, std::move(webview),
                                                     std::move(context), enabled, std::move(url));
  // Both maps point to one shared state, so a change found through either id is seen through the
  // other. Code that removes a window has to clear both entries, or the state stays alive.
  windows_by_id_[id] = state;
  windows_by_native_id_[native] = std::move(state);
}

}  // namespace jov_desktop::webview
