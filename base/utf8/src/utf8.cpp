#include "platform_utf8/utf8.hpp"

namespace platform_utf8 {

Decoded decode(std::string_view text, std::size_t i) {
  const std::size_t length = sequence_length(text, i);
  if (length == 0) return Decoded{};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = p[0] & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return Decoded{cp, length};
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Prefix prefix = valid_prefix(bytes);
    out.append(bytes.substr(0, prefix.valid_up_to));
    if (prefix.valid_up_to == bytes.size()) break;
    out.append(kReplacement);
    const std::size_t skip =
        prefix.error_len == 0 ? bytes.size() - prefix.valid_up_to : prefix.error_len;
    bytes.remove_prefix(prefix.valid_up_to + skip);
  }
  return out;
}

}  // namespace platform_utf8
