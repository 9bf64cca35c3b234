#pragma once

// Structured events of this package, written through the SDK's tracing facility.

#include <string>
#include <utility>

#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_config::detail {

using tazu_vorlin_types::tracing::Fields;
using tazu_vorlin_types::tracing::Level;

inline void log(Level level, const char* target, std::string message, Fields fields = {},
                std::source_location where = std::source_location::current()) {
  if (!tazu_vorlin_types::tracing::enabled(level, target)) return;
  tazu_vorlin_types::tracing::emit({level, target, std::move(message), std::move(fields)}, where);
}

inline void warn(const char* target, std::string message, Fields fields = {},
                 std::source_location where = std::source_location::current()) {
  log(Level::Warn, target, std::move(message), std::move(fields), where);
}

// The error with its chain of causes and its debug form.
inline std::string error_context(const tazu_vorlin_types::error::ErrorObject& e) {
  return tazu_vorlin_types::error::DisplayErrorContext(e).to_string();
}

}  // namespace tazu_config::detail
