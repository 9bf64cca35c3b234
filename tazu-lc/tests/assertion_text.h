// The message the library's assertion failure prints for a condition text, as a death test's
// pattern: the text is matched literally.
#pragma once

#include <string>
#include <string_view>

namespace tazu_lc {

inline std::string assertion_pattern(std::string_view condition) {
  std::string out = "Assertion `";
  for (const char c : condition) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "' failed";
}

}  // namespace tazu_lc
