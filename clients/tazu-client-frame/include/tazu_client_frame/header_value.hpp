#pragma once

// Which texts an operation may send as a header value of its own.

#include <string_view>

namespace tazu_client_frame {

// No control byte but the tab, and no DEL; bytes of other characters are fine.
constexpr bool usable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

}  // namespace tazu_client_frame
