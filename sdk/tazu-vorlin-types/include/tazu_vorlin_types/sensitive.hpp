#pragma once

// The texts that renderings show in place of secrets. Service models mark fields
// sensitive and show `SENSITIVE_DATA_REDACTED` (quoted) whatever the field holds, an
// absent value included; the SDK's own credentials and metadata texts show `REDACTED`.

#include <string_view>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_types::sensitive {

inline constexpr std::string_view SENSITIVE_DATA_REDACTED = "*** Sensitive Data Redacted ***";
inline constexpr std::string_view REDACTED = "** redacted **";

// The field value of a sensitive field of a service model.
inline debug_render::Quoted redacted_field() {
  return debug_render::Quoted{SENSITIVE_DATA_REDACTED};
}

}  // namespace tazu_vorlin_types::sensitive
