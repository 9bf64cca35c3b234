#pragma once

// What the generated records share beside their own members.

#include <optional>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace tazu_client_frame {

// An optional instant in a record's debug form: None, or Some(<RFC 3339 text>).
struct DebugTime {
  const std::optional<tazu_vorlin_types::date_time::DateTime>& value;
  friend bool debug_fmt(debug_render::Formatter& f, const DebugTime& t) {
    if (!t.value) return f.write("None");
    return f.debug_tuple("Some").field(debug_render::Verbatim{t.value->to_string()}).finish();
  }
};

}  // namespace tazu_client_frame
