#include "jov_desktop/event.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "jov_log/log.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_platform/caret_position.hpp"

namespace jov_desktop {

namespace webview::window_id {
std::string WindowId::debug() const { return "WindowId(" + jov_os_shim::debug_quoted(text_) + ")"; }
}  // namespace webview::window_id

namespace platform {

namespace {
std::string debug_window(const PlatformWindowImpl& w) {
  std::string cache = "None";
  if (w.x_term_tree_cache) cache = fmt::format("Some([{} elements])", w.x_term_tree_cache->size());
  return fmt::format(
      "PlatformWindowImpl {{ window_id: {}, ui_element: UIElement({:?}), x_term_tree_cache: {}, "
      "bundle_id: {}, pid: {} }}",
      w.window_id, w.ui_element.identity(), cache, jov_os_shim::debug_quoted(w.bundle_id), w.pid);
}
}  // namespace

std::optional<platform_accessibility::Rect> PlatformWindowImpl::get_x_term_cursor_elem() {
  std::optional<std::vector<UIElement>> found;
  if (x_term_tree_cache) {
    const auto& cache = *x_term_tree_cache;
    JOV_LOG_DEBUG("jov_desktop::platform::linux",
                  fmt::format("About to walk through {}", cache.size()));
    for (const auto& element : cache) {
      if (!found) {
        if (auto path = jov_platform::find_x_term_caret_tree(element)) found = std::move(*path);
      } else {
        found->push_back(element);
      }
    }
  }
  if (!found) {
    if (auto path = jov_platform::find_x_term_caret_tree(ui_element)) found = std::move(*path);
  }
  x_term_tree_cache = found;
  if (!found || found->empty()) return std::nullopt;
  auto frame = found->front().frame();
  if (!frame) return std::nullopt;
  return *frame;
}

std::string debug_string(const PlatformBoundEvent& event) {
  using namespace platform_bound;
  struct Visitor {
    std::string operator()(const Initialize&) const { return "Initialize"; }
    std::string operator()(const InitializePostRun&) const { return "InitializePostRun"; }
    std::string operator()(const EditBufferChanged&) const { return "EditBufferChanged"; }
    std::string operator()(const FullscreenStateUpdated& e) const {
      return fmt::format(
          "FullscreenStateUpdated {{ fullscreen: {}, dashboard_visible: {} }}", e.fullscreen,
          e.dashboard_visible ? fmt::format("Some({})", *e.dashboard_visible) : "None");
    }
    std::string operator()(const AccessibilityUpdated& e) const {
      return fmt::format("AccessibilityUpdated {{ enabled: {} }}", e.enabled);
    }
    std::string operator()(const AccessibilityUpdateRequested&) const {
      return "AccessibilityUpdateRequested";
    }
    std::string operator()(const AppWindowFocusChanged& e) const {
      return fmt::format(
          "AppWindowFocusChanged {{ window_id: {}, focused: {}, fullscreen: {}, visible: {} }}",
          e.window_id.debug(), e.focused, e.fullscreen, e.visible);
    }
    std::string operator()(const CaretPositionUpdateRequested&) const {
      return "CaretPositionUpdateRequested";
    }
    std::string operator()(const WindowDestroyed& e) const {
      return fmt::format(
          "WindowDestroyed {{ app: ApplicationSpecifier {{ bundle_id: {}, pid: {} }} }}",
          jov_os_shim::debug_quoted(e.app.bundle_id), e.app.pid);
    }
    std::string operator()(const ExternalWindowFocusChanged& e) const {
      return fmt::format("ExternalWindowFocusChanged {{ window: {} }}", debug_window(e.window));
    }
  };
  return std::visit(Visitor{}, event.value);
}

}  // namespace platform

namespace event {

std::string_view display(EmitEventName name) {
  return name == EmitEventName::GlobalErrorOccurred ? "JovGlobalErrorOccurred"
                                                    : "JovProtoMessageReceived";
}

std::string debug_string(EmitEventName name) {
  switch (name) {
    case EmitEventName::Notification:
      return "Notification";
    case EmitEventName::ProtoMessageReceived:
      return "ProtoMessageReceived";
    case EmitEventName::GlobalErrorOccurred:
      return "GlobalErrorOccurred";
  }
  return "Notification";
}

namespace {

std::string theme_name(Theme t) {
  switch (t) {
    case Theme::Dark:
      return "Dark";
    case Theme::Light:
      return "Light";
    case Theme::Auto:
      return "Auto";
  }
  return "Auto";
}

template <class T, class F>
std::string opt(const std::optional<T>& v, F&& f) {
  return v ? "Some(" + f(*v) + ")" : "None";
}

std::string logical_size(const LogicalSize& s) {
  return platform_windowing::debug_string(platform_windowing::Size(s));
}

}  // namespace

std::string debug_string(const std::optional<Theme>& theme) { return opt(theme, theme_name); }

std::string debug_string(const WindowPosition& position) {
  struct Visitor {
    std::string operator()(const WindowPosition::Absolute& a) const {
      return "Absolute(" + platform_windowing::debug_string(a.position) + ")";
    }
    std::string operator()(const WindowPosition::Centered&) const { return "Centered"; }
    std::string operator()(const WindowPosition::RelativeToCaret& r) const {
      return fmt::format("RelativeToCaret {{ caret_position: {}, caret_size: {}, origin: {} }}",
                         platform_windowing::debug_string(r.caret_position),
                         platform_windowing::debug_string(r.caret_size),
                         r.origin == Origin::TopLeft ? "TopLeft" : "BottomLeft");
    }
  };
  return std::visit(Visitor{}, position.value);
}

std::string debug_string(const WindowEvent& event) {
  using namespace window_event;
  struct Visitor {
    std::string operator()(const SetEnabled& e) const {
      return fmt::format("SetEnabled({})", e.enabled);
    }
    std::string operator()(const SetTheme& e) const {
      return "SetTheme(" + debug_string(e.theme) + ")";
    }
    std::string operator()(const UpdateWindowGeometry& e) const {
      return fmt::format(
          "UpdateWindowGeometry {{ position: {}, size: {}, anchor: {}, dry_run: {}, tx: {} }}",
          opt(e.position, [](const WindowPosition& p) { return debug_string(p); }),
          opt(e.size, logical_size), opt(e.anchor, logical_size), e.dry_run,
          e.tx ? "Some(UnboundedSender)" : "None");
    }
    std::string operator()(const Hide&) const { return "Hide"; }
    std::string operator()(const Show&) const { return "Show"; }
    std::string operator()(const Emit& e) const {
      return fmt::format("Emit {{ event_name: {}, payload: {} }}", debug_string(e.event_name),
                         jov_os_shim::debug_quoted(e.payload));
    }
    std::string operator()(const NavigateRelative& e) const {
      return fmt::format("NavigateRelative {{ path: {} }}", jov_os_shim::debug_quoted(e.path));
    }
    std::string operator()(const NavigateAbsolute& e) const {
      return fmt::format("NavigateAbsolute {{ url: Url {{ {} }} }}",
                         jov_os_shim::debug_quoted(e.url.as_str()));
    }
    std::string operator()(const NavigateForward&) const { return "NavigateForward"; }
    std::string operator()(const NavigateBack&) const { return "NavigateBack"; }
    std::string operator()(const window_event::Event& e) const {
      return fmt::format(
          "Event {{ event_name: {}, payload: {} }}", jov_os_shim::debug_quoted(e.event_name),
          opt(e.payload, [](const std::string& s) { return jov_os_shim::debug_quoted(s); }));
    }
    std::string operator()(const Reload&) const { return "Reload"; }
    std::string operator()(const Api& e) const {
      return fmt::format("Api {{ payload: {} }}", jov_os_shim::debug_quoted(e.payload));
    }
    std::string operator()(const Devtools&) const { return "Devtools"; }
    std::string operator()(const DebugMode& e) const {
      return fmt::format("DebugMode({})", e.enabled);
    }
    std::string operator()(const Drag&) const { return "Drag"; }
    std::string operator()(const Batch& e) const {
      std::string out = "Batch([";
      for (std::size_t i = 0; i < e.events.size(); ++i) {
        if (i) out += ", ";
        out += debug_string(e.events[i]);
      }
      return out + "])";
    }
  };
  return std::visit(Visitor{}, event.value);
}

std::size_t queued_bytes(const WindowEvent& event) {
  const std::size_t texts = std::visit(
      [](const auto& e) -> std::size_t {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, window_event::Emit> ||
                      std::is_same_v<T, window_event::Api>) {
          return e.payload.size();
        } else if constexpr (std::is_same_v<T, window_event::NavigateRelative>) {
          return e.path.size();
        } else if constexpr (std::is_same_v<T, window_event::Event>) {
          return e.event_name.size() + (e.payload ? e.payload->size() : 0);
        } else if constexpr (std::is_same_v<T, window_event::Batch>) {
          std::size_t total = 0;
          for (const auto& inner : e.events) total += queued_bytes(inner);
          return total;
        } else {
          return 0;
        }
      },
      event.value);
  return sizeof(WindowEvent) + texts;
}

std::size_t queued_bytes(const Event& event) {
  const std::size_t texts = std::visit(
      [](const auto& e) -> std::size_t {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, WindowEventTo> || std::is_same_v<T, WindowEventAll>) {
          return queued_bytes(e.window_event);
        } else if constexpr (std::is_same_v<T, ShowMessageNotification>) {
          return e.title.size() + e.body.size();
        } else {
          return 0;
        }
      },
      event.value);
  return sizeof(Event) + texts;
}

std::string debug_string(const Event& event) {
  struct Visitor {
    std::string operator()(const WindowEventTo& e) const {
      return fmt::format("WindowEvent {{ window_id: {}, window_event: {} }}", e.window_id.debug(),
                         debug_string(e.window_event));
    }
    std::string operator()(const WindowEventAll& e) const {
      return fmt::format("WindowEventAll {{ window_event: {} }}", debug_string(e.window_event));
    }
    std::string operator()(const platform::PlatformBoundEvent& e) const {
      return "PlatformBoundEvent(" + platform::debug_string(e) + ")";
    }
    std::string operator()(const ControlFlow& e) const {
      return "ControlFlow(" + platform_windowing::debug_string(e.flow) + ")";
    }
    std::string operator()(const SetTrayVisible& e) const {
      return fmt::format("SetTrayVisible({})", e.visible);
    }
    std::string operator()(const ReloadCredentials&) const { return "ReloadCredentials"; }
    std::string operator()(const ReloadAccessibility&) const { return "ReloadAccessibility"; }
    std::string operator()(const ReloadTray& e) const {
      return fmt::format("ReloadTray {{ is_logged_in: {} }}", e.is_logged_in);
    }
    std::string operator()(const ShowMessageNotification& e) const {
      return fmt::format(
          "ShowMessageNotification {{ title: {}, body: {}, parent: {}, buttons: {}, "
          "buttons_result: {} }}",
          jov_os_shim::debug_quoted(e.title), jov_os_shim::debug_quoted(e.body),
          opt(e.parent, [](const WindowId& id) { return id.debug(); }),
          e.buttons ? "Some(..)" : "None", e.buttons_result ? "Some(Sender)" : "None");
    }
  };
  return std::visit(Visitor{}, event.value);
}

Event to_window(const WindowId& id, WindowEvent event) {
  return Event{WindowEventTo{id, std::move(event)}};
}

Event exit_with(std::int32_t code) {
  return Event{ControlFlow{platform_windowing::ControlFlow::exit(code)}};
}

}  // namespace event

namespace utils {

bool Rect::contains(const platform_windowing::Position& point, double scale_factor) const {
  auto p = platform_windowing::to_logical(point, scale_factor);
  auto pos = platform_windowing::to_logical(position, scale_factor);
  auto sz = platform_windowing::to_logical(size, scale_factor);
  return pos.x <= p.x && p.x <= pos.x + sz.width && pos.y <= p.y && p.y <= pos.y + sz.height;
}

}  // namespace utils

}  // namespace jov_desktop
