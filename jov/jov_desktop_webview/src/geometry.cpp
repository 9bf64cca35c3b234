// Placing a window: absolute, centred on its monitor, or next to a text caret (below it
// unless it fits only above), kept inside the caret's monitor.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "jov_desktop/webview/window.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/settings.hpp"

namespace jov_desktop::webview::window {

namespace {

namespace pw = platform_windowing;
constexpr std::string_view kGeometryTarget = "jov_desktop::webview::window";

// Returns its argument so that it can wrap a scale where it is read. Callers divide by the result,
// so an invalid scale stops the process before it can spoil a position.
double checked_scale(double scale) {
  if (!pw::valid_scale_factor(scale)) {
    std::fprintf(stderr, "invalid scale factor %g\n", scale);
    std::abort();
  }
  return scale;
}

struct LogicalRect {
  double x, y, w, h;
};

// Monitors report physical pixels; dividing by the scale gives logical units. A 2880 by 1800
// monitor at scale 2 becomes 1440 by 900.
LogicalRect logical_rect(const pw::Monitor& m, double scale) {
  checked_scale(scale);
  return {m.position.x / scale, m.position.y / scale, m.size.width / scale, m.size.height / scale};
}

std::string opt_size(const std::optional<event::LogicalSize>& s) {
  return s ? "Some(" + pw::debug_string(pw::Size(*s)) + ")" : "None";
}

// The position to apply, kept with the answer for the caller, so a dry run can return the second
// and discard the first.
struct Placement {
  pw::Position position;
  WindowGeometryResult result;
};

Placement relative_to_caret(const WindowPosition::RelativeToCaret& caret, event::LogicalSize size,
                            event::LogicalSize anchor,
                            const platform::PlatformState& platform_state, pw::Backend& backend) {
  const double w = size.width;
  const double h = size.height;
  // The height used to choose between above and below. It comes from the settings, not from the
  // window's current height h, which is used only to compute the final position.
  const double d =
      static_cast<double>(jov_settings::settings::get_int_or("autocomplete.height", 140));

  auto primary = backend.primary_monitor();
  double sp = primary ? checked_scale(primary->scale_factor) : 1.0;
  LogicalRect p = primary ? logical_rect(*primary, sp) : LogicalRect{0, 0, 0, 0};

  auto caret_pos = pw::to_logical(caret.caret_position, sp);
  double cx = caret_pos.x;
  double cy = caret_pos.y;
  double ch = pw::to_logical(caret.caret_size, sp).height;
  // Turns a distance from the bottom of the primary monitor into one from the top, to the caret's
  // upper edge. With a monitor 900 high, a caret at 100 and 20 tall gives 900 - 100 - 20 = 780.
  if (caret.origin == event::Origin::BottomLeft) cy = p.y + p.h - cy - ch;

  std::optional<LogicalRect> monitor;
  for (const auto& m : backend.monitors()) {
    double sm = checked_scale(m.scale_factor);
    utils::Rect rect{m.position, m.size};
    if (rect.contains(pw::LogicalPosition{cx, cy}, sm)) {
      monitor = logical_rect(m, sm);
      break;
    }
  }

  bool room_above = true;
  bool overflow_monitor = false;
  if (monitor) {
    // On a monitor from 0 to 900, a caret at 780, 20 tall, with d = 140 has room above (0 < 640)
    // and overflows below (940 > 900), so the window goes above.
    room_above = monitor->y < cy - d;
    overflow_monitor = cy + ch + d > monitor->y + monitor->h;
  } else {
    // No monitor under the caret: its numbers are taken as they are, unflipped.
    if (const auto* ph = std::get_if<pw::PhysicalPosition>(&caret.caret_position)) {
      cx = ph->x;
      cy = ph->y;
    } else {
      const auto& l = std::get<pw::LogicalPosition>(caret.caret_position);
      cx = l.x;
      cy = l.y;
    }
    if (const auto* s = std::get_if<pw::PhysicalSize>(&caret.caret_size)) {
      ch = s->height;
    } else {
      ch = std::get<pw::LogicalSize>(caret.caret_size).height;
    }
  }

  bool overflow_window = false;
  if (auto active = platform_state.active_window()) {
    // The active window's lower edge counts too: if it ends at 850, a caret at 700, 20 tall, needs
    // 860 and sends the window above, although a monitor 900 high has room.
    if (auto info = platform_state.window_info(active->ui_element, false)) {
      overflow_window = d + cy + ch > info->bounds.y + info->bounds.height;
    }
  }

  Placement placement;
  // Below is the default, and it also wins when neither side has room. Without a monitor
  // room_above stays true, so the active window alone decides.
  bool is_above = room_above && (overflow_monitor || overflow_window);
  double x = cx + anchor.width;
  double y = is_above ? cy - h - anchor.height : cy + ch + anchor.height;
  bool is_clipped = false;
  if (monitor) {
    // Clipping is judged from the caret without the anchor offset. On a monitor 1440 wide, a caret
    // at 1200 with a window 320 wide reaches 1520, so it is clipped and x is pulled back to 1120.
    is_clipped = cx + w > monitor->x + monitor->w;
    // The max is applied last, so a window larger than the monitor lines up with its left and top
    // edges and overflows on the far side.
    x = std::max(std::min(x, monitor->x + monitor->w - w), monitor->x);
    y = std::max(std::min(y, monitor->y + monitor->h - h), monitor->y);
  }
  placement.position = pw::LogicalPosition{x, y};
  placement.result = {is_above, is_clipped};
  return placement;
}

}  // namespace

// Arguments left out fall back to the stored geometry, so a call with only a new size places the
// window again from its last position. A dry run stores nothing and evaluates the given position
// with the stored size and anchor.
WindowGeometryResult WindowState::update_window_geometry(
    const std::optional<WindowPosition>& position, const std::optional<event::LogicalSize>& size,
    const std::optional<event::LogicalSize>& anchor, const platform::PlatformState& platform_state,
    bool dry_run, pw::Backend& backend) {
  jov_log::Span span(
      "update_window_geometry",
      {jov_log::Field{"position",
                      position ? "Some(" + event::debug_string(*position) + ")" : "None"},
       jov_log::Field{"size", opt_size(size)}, jov_log::Field{"anchor", opt_size(anchor)},
       jov_log::Field{"platform_state", platform::debug_string(platform_state)},
       jov_log::field("dry_run", dry_run)});
  // Held to the end, so the stored values, the computed placement and the calls on the window
  // belong to one update.
  std::lock_guard lock(geometry_mutex_);

  WindowPosition resolved = position ? *position : geometry_.position;
  if (position && !dry_run) geometry_.position = *position;
  event::LogicalSize w_h = geometry_.size;
  if (size && !dry_run) w_h = geometry_.size = *size;
  event::LogicalSize a = geometry_.anchor;
  if (anchor && !dry_run) a = geometry_.anchor = *anchor;

  Placement placement{pw::LogicalPosition{}, {}};
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, WindowPosition::Absolute>) {
          placement.position = p.position;
        } else if constexpr (std::is_same_v<T, WindowPosition::Centered>) {
          double s = checked_scale(window_->scale_factor());
          auto m = window_->current_monitor();
          LogicalRect r = m ? LogicalRect{m->position.x / s, m->position.y / s, m->size.width / s,
                                          m->size.height / s}
                            : LogicalRect{0, 0, 0, 0};
          // Adding the monitor's own offset keeps the window on its monitor. A 1000 by 700 window
          // on a 1440 by 900 monitor at the origin lands at 220, 100.
          placement.position = pw::LogicalPosition{r.x + r.w * 0.5 - w_h.width * 0.5,
                                                   r.y + r.h * 0.5 - w_h.height * 0.5};
        } else {
          placement = relative_to_caret(p, w_h, a, platform_state, backend);
        }
      },
      resolved.value);

  if (dry_run) return placement.result;

  // Only an explicit position counts as a placement; recomputing the stored one for a new size or
  // anchor leaves the focus generation as it was.
  if (position) {
    placed_ = true;
    placed_generation_ = platform_state.focus_generation();
  }
  // The resize deferred below holds its own reference to the window and a copy of the size, so it
  // needs neither this object nor the lock when it runs.
  window_->set_outer_position(placement.position);
  JOV_LOG_TRACE(kGeometryTarget, "updated window geometry: first set",
                jov_log::field("window_id", window_id_.display()),
                jov_log::Field{"position", pw::debug_string(placement.position)},
                jov_log::field("is_above", placement.result.is_above),
                jov_log::field("is_clipped", placement.result.is_clipped));
  // The content size follows once the current event is handled, re-applied on every call.
  backend.defer([window = window_, w_h] { window->set_inner_size(w_h); });
  window_->set_outer_position(placement.position);
  JOV_LOG_TRACE(kGeometryTarget, "updated window geometry: second set",
                jov_log::field("window_id", window_id_.display()));
  return placement.result;
}

}  // namespace jov_desktop::webview::window
