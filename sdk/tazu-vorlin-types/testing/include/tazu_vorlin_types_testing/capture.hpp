#pragma once

// Test support for the SDK's tracing, for tests only: what a CaptureEvents recorded, as
// lines that a test compares with the lines it expects.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_types_testing {

// One line per record: "<span>:<what>" for span records, else the message; the scope of
// the record follows in brackets when it has one.
inline std::vector<std::string> lines(const tazu_vorlin_types::tracing::CaptureEvents& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    std::string line = e.field("span") ? e.message + ":" + *e.field("span") : e.message;
    if (!e.spans.empty()) {
      line += " [";
      for (std::size_t i = 0; i < e.spans.size(); ++i) line += (i ? "/" : "") + e.spans[i];
      line += "]";
    }
    out.push_back(line);
  }
  return out;
}

// The messages of the records of `target` at `level`, in order.
inline std::vector<std::string> messages(const tazu_vorlin_types::tracing::CaptureEvents& capture,
                                         std::string_view target,
                                         tazu_vorlin_types::tracing::Level level) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (e.target == target && e.level == level) out.push_back(e.message);
  }
  return out;
}

}  // namespace tazu_vorlin_types_testing
