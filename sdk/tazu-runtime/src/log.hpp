#pragma once

// Structured events of this package, written through the SDK's tracing facility.

#include <string>
#include <utility>
#include <vector>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_runtime::detail {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline void log(tazu_vorlin_types::tracing::Level level, const char* target, std::string message,
                Fields fields = {}) {
  tazu_vorlin_types::tracing::emit({level, target, std::move(message), std::move(fields)});
}

// The quoted debug form of a text, as structured fields show texts.
std::string quoted(std::string_view text);

}  // namespace tazu_runtime::detail
