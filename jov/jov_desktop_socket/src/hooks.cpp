// The desktop socket's hooks: one-way, never answered, never ending the connection.
#include <google/protobuf/descriptor.h>

#include <set>
#include <string_view>
#include <vector>

#include "base_json/nlohmann.hpp"
#include "jov_desktop/local_ipc.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/descriptor_pool.hpp"

namespace jov_desktop::local_ipc {

namespace {

namespace local = jov_proto::proto::local;
using Hook = local::hook::Hook;
using event::WindowEvent;
using webview::window_id::AUTOCOMPLETE_ID;
namespace we = event::window_event;

constexpr std::string_view kHooksTarget = "jov_desktop::local_ipc";

// "Hook": the schema's short name of the hook message.
const std::string& hook_type_name() {
  static const std::string name = [] {
    const auto* descriptor = jov_proto::descriptor_pool().FindMessageTypeByName("local.Hook");
    return descriptor ? descriptor->name() : std::string("Hook");
  }();
  return name;
}

// A hook names the windows (apps) its event goes to; the desktop has a handful of windows,
// so more distinct names than this in one hook are dropped (logged), and each name gets the
// event once: one hook never posts more than this many copies of its payload.
constexpr std::size_t kMaxHookApps = 64;

void event_hook(local::EventHook hook, const EventLoopProxy& proxy) {
  we::Event e{std::move(hook.event_name), std::move(hook.payload)};
  if (hook.apps.empty()) {
    (void)proxy.send_event(event::Event{event::WindowEventAll{WindowEvent{std::move(e)}}});
    return;
  }
  // In the hook's order, each name once.
  std::set<std::string_view> seen;
  std::vector<std::string_view> apps;
  for (const auto& app : hook.apps) {
    if (seen.contains(app)) continue;
    if (apps.size() == kMaxHookApps) {
      JOV_LOG_WARN(kHooksTarget, "Event hook names too many apps; the rest are dropped",
                   jov_log::field("apps", hook.apps.size()), jov_log::field("kept", kMaxHookApps));
      break;
    }
    seen.insert(app);
    apps.push_back(app);
  }
  for (std::string_view app : apps) {
    auto sent =
        proxy.send_event(event::to_window(event::WindowId(std::string(app)), WindowEvent{e}));
    if (!sent) {
      if (sent.error().full)
        JOV_LOG_WARN(kHooksTarget, "Event hook dropped: the UI loop is behind");
      return;  // the loop is behind or has ended
    }
  }
}

void caret_position(const local::CaretPositionHook& hook, const EventLoopProxy& proxy) {
  event::WindowPosition::RelativeToCaret caret;
  caret.caret_position = event::LogicalPosition{hook.x, hook.y};
  caret.caret_size = event::LogicalSize{hook.width, hook.height};
  caret.origin = hook.origin == local::caret_position_hook::ORIGIN_BOTTOM_LEFT
                     ? event::Origin::BottomLeft
                     : event::Origin::TopLeft;
  we::UpdateWindowGeometry geometry;
  geometry.position = event::WindowPosition{std::move(caret)};
  (void)proxy.send_event(event::to_window(AUTOCOMPLETE_ID, WindowEvent{std::move(geometry)}));
}

}  // namespace

std::string HookError::display() const {
  return kind_ == Kind::EventLoopClosed ? "EventLoopClosed" : "EventLoopBehind";
}

void hooks::focus_change(const EventLoopProxy& proxy) {
  (void)proxy.send_event(event::to_window(AUTOCOMPLETE_ID, WindowEvent{we::Hide{}}));
}

base_error::Result<void, HookError> hooks::file_changed(const local::FileChangedHook&) {
  return {};
}

base_error::Result<void, HookError> hooks::clear_autocomplete_cache(
    const local::ClearAutocompleteCacheHook& hook, const EventLoopProxy& proxy) {
  std::string clis =
      nlohmann::json(hook.clis).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto sent = proxy.send_event(
      event::to_window(AUTOCOMPLETE_ID, WindowEvent{we::Event{"clear-cache", std::move(clis)}}));
  if (!sent)
    return std::unexpected(HookError(sent.error().full ? HookError::Kind::EventLoopBehind
                                                       : HookError::Kind::EventLoopClosed));
  return {};
}

boost::asio::awaitable<void> handle_hook(local::Hook hook, const LocalIpcInputs& inputs) {
  const EventLoopProxy& proxy = inputs.proxy;
  if (!hook.hook) {
    JOV_LOG_WARN(kHooksTarget, "Received unknown or empty hook");
    co_return;
  }
  auto& kind = hook.hook->value;
  if (std::holds_alternative<Hook::KeyboardFocusChanged>(kind) ||
      std::holds_alternative<Hook::FocusChange>(kind)) {
    hooks::focus_change(proxy);
  } else if (auto* e = std::get_if<Hook::Event>(&kind)) {
    event_hook(std::move(e->value), proxy);
  } else if (auto* f = std::get_if<Hook::FileChanged>(&kind)) {
    (void)hooks::file_changed(f->value);
  } else if (std::holds_alternative<Hook::FocusedWindowData>(kind)) {
    // Accepted; nothing to do.
  } else if (auto* c = std::get_if<Hook::CaretPosition>(&kind)) {
    caret_position(c->value, proxy);
  } else if (auto* c = std::get_if<Hook::ClearAutocompleteCache>(&kind)) {
    if (auto done = hooks::clear_autocomplete_cache(c->value, proxy); !done)
      JOV_LOG_ERROR(kHooksTarget, "Error processing hook: " + done.error().debug());
  } else {
    JOV_LOG_WARN(kHooksTarget, "received legacy hook `" + hook_type_name() + "`");
  }
  co_return;
}

}  // namespace jov_desktop::local_ipc
