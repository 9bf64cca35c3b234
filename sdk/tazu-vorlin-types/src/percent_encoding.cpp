/*
 * Percent-encodes the bytes that the keep set does not contain, copying the stretches between them
 * unchanged.
 */
#include "tazu_vorlin_types/percent_encoding.hpp"

namespace tazu_vorlin_types::percent_encoding {

void encode_into(std::string& out, std::string_view text, const AsciiSet& keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Start of the kept bytes not yet copied; they are appended in one go when an escape or the end
  // of the text is reached.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and index outside kHex.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (keep.contains(c)) continue;
    out.append(text.data() + run, i - run);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escaped, 3);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string encode(std::string_view text, const AsciiSet& keep) {
  std::string out;
  out.reserve(text.size());
  encode_into(out, text, keep);
  return out;
}

}  // namespace tazu_vorlin_types::percent_encoding
