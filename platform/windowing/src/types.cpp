/*
 * Brings positions and sizes into logical units and renders geometry, events, control flow and
 * errors as text. Each geometry argument is a variant: a physical value is divided by the scale, a
 * logical one passes through unchanged. The debug texts are built without touching any shared
 * state, and the tests compare them literally, so a change in spacing or spelling here shows up
 * there.
 */
#include "platform_windowing/types.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "debug_render/debug_render.hpp"

namespace platform_windowing {

namespace {

// Ends the process instead of returning an error, so callers can divide straight afterwards. The
// check stays active in builds that disable assert.
void check_scale(double scale) {
  if (!valid_scale_factor(scale)) {
    std::fprintf(stderr, "invalid scale factor %s: must be positive, finite and normal\n",
                 debug_render::to_debug(scale).c_str());
    std::abort();
  }
}

std::string num(double v) { return debug_render::to_debug(v); }

}  // namespace

std::string Error::debug() const {
  return "Error(" + debug_render::to_debug(debug_render::OsText{text}) + ")";
}

// isnormal already rejects zero, subnormals, infinities and NaN, so the comparison only has to
// rule out negative values.
bool valid_scale_factor(double scale) { return std::isnormal(scale) && scale > 0; }

// The scale is checked only when it is used: a logical position comes back as it is, whatever the
// scale. A physical {21, -7} at scale 2 becomes {10.5, -3.5}.
LogicalPosition to_logical(const Position& position, double scale) {
  if (const auto* p = std::get_if<PhysicalPosition>(&position)) {
    check_scale(scale);
    return {p->x / scale, p->y / scale};
  }
  return std::get<LogicalPosition>(position);
}

LogicalSize to_logical(const Size& size, double scale) {
  if (const auto* s = std::get_if<PhysicalSize>(&size)) {
    check_scale(scale);
    return {s->width / scale, s->height / scale};
  }
  return std::get<LogicalSize>(size);
}

std::string debug_string(const Position& position) {
  if (const auto* p = std::get_if<PhysicalPosition>(&position)) {
    // Doubled braces are how fmt writes a literal brace.
    return fmt::format("Physical(PhysicalPosition {{ x: {}, y: {} }})", p->x, p->y);
  }
  const auto& l = std::get<LogicalPosition>(position);
  // Logical values go through num, which keeps the fraction visible: 100 prints as 100.0.
  return fmt::format("Logical(LogicalPosition {{ x: {}, y: {} }})", num(l.x), num(l.y));
}

std::string debug_string(const Size& size) {
  if (const auto* s = std::get_if<PhysicalSize>(&size)) {
    return fmt::format("Physical(PhysicalSize {{ width: {}, height: {} }})", s->width, s->height);
  }
  const auto& l = std::get<LogicalSize>(size);
  return fmt::format("Logical(LogicalSize {{ width: {}, height: {} }})", num(l.width),
                     num(l.height));
}

std::string debug_string(const NativeEvent& event) {
  struct Visitor {
    std::string operator()(const NewEvents& e) const {
      // Indexed by the numeric value of the cause, so the order must match the enumerators of
      // StartCause.
      static constexpr const char* kCauses[] = {"Init", "WaitCancelled", "ResumeTimeReached",
                                                "Poll"};
      return fmt::format("NewEvents {{ cause: {} }}", kCauses[static_cast<int>(e.cause)]);
    }
    std::string operator()(const WindowEvent& e) const {
      std::string what;
      switch (e.kind) {
        case WindowEvent::Kind::CloseRequested:
          what = "CloseRequested";
          break;
        case WindowEvent::Kind::Focused:
          what = fmt::format("Focused({})", e.focused);
          break;
        case WindowEvent::Kind::ThemeChanged:
          what = fmt::format("ThemeChanged({})", e.theme == Theme::Dark ? "Dark" : "Light");
          break;
        case WindowEvent::Kind::Resized:
          what = "Resized";
          break;
        case WindowEvent::Kind::Moved:
          what = "Moved";
          break;
        case WindowEvent::Kind::Destroyed:
          what = "Destroyed";
          break;
      }
      return fmt::format("WindowEvent {{ window_id: WindowId({}), event: {} }}", e.window, what);
    }
    std::string operator()(const OpenUrls& e) const {
      std::string list;
      // The separator is chosen before the append, so the first URL gets none; no URLs give an
      // empty pair of brackets.
      for (const auto& u : e.urls) list += (list.empty() ? "" : ", ") + fmt::format("\"{}\"", u);
      return fmt::format("Opened {{ urls: [{}] }}", list);
    }
    std::string operator()(const MainEventsCleared&) const { return "MainEventsCleared"; }
    std::string operator()(const LoopDestroyed&) const { return "LoopDestroyed"; }
    std::string operator()(const StopSignal& e) const {
      return fmt::format("StopSignal({})", e.signal);
    }
  };
  // std::visit needs an overload for every alternative of the event.
  return std::visit(Visitor{}, event);
}

std::string debug_string(const ControlFlow& flow) {
  switch (flow.kind) {
    case ControlFlow::Kind::Poll:
      return "Poll";
    case ControlFlow::Kind::Wait:
      return "Wait";
    case ControlFlow::Kind::WaitUntil:
      // The instant is left out of the text.
      return "WaitUntil";
    case ControlFlow::Kind::Exit:
      return fmt::format("ExitWithCode({})", flow.exit_code);
  }
  // Reached only if kind holds none of the four values above.
  return "Wait";
}

}  // namespace platform_windowing
