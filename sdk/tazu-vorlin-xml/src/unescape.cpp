/*
 * Replaces the five named XML entities and numeric character references in a piece of text.
 * unescape() walks the text in sections that each begin behind an "&", resolves the part up to the
 * semicolon and copies the rest as it is. Output is not scanned again, and the first bad escape
 * ends the work with an error.
 */
#include <base_error/result.hpp>
#include <charconv>

#include "platform_utf8/utf8.hpp"
#include "tazu_vorlin_xml/decode.hpp"

namespace tazu_vorlin_xml::unescape {

namespace {

using decode::XmlDecodeError;

// The standard unsigned reading: an optional "+", then at least one digit of the base,
// no overflow.
bool parse_u32(std::string_view text, int base, std::uint32_t& out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // A second sign after the removed "+" is refused, so "+-5" and "++5" fail.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // The end pointer has to be checked too, since from_chars stops quietly at the first character
  // that is no digit, as in "4z".
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

base_error::Result<tazu_vorlin_types::CowStr, decode::XmlDecodeError> unescape(
    std::string_view text) {
  std::size_t amp = text.find('&');
  // The result then points into text, which the caller must keep alive.
  if (amp == std::string_view::npos) return tazu_vorlin_types::CowStr::borrowed(text);
  std::string out;
  // An escape is longer than the UTF-8 it stands for, so the input size is enough.
  out.reserve(text.size());
  out.append(text.substr(0, amp));
  std::string_view rest = text.substr(amp + 1);
  for (;;) {
    // `rest` is one section: the text after an "&" up to the next "&".
    const std::size_t next_amp = rest.find('&');
    const std::string_view section = rest.substr(0, next_amp);
    // Searching within the section means another "&" before the semicolon counts as an
    // unterminated escape. Later semicolons are plain text: "amp;lt;" gives "&" followed by "lt;".
    const std::size_t semi = section.find(';');
    if (semi == std::string_view::npos)
      return std::unexpected(XmlDecodeError::invalid_escape("unterminated pattern"));
    const std::string_view entity = section.substr(0, semi);
    if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (entity.starts_with("#")) {
      const bool hex = entity.starts_with("#x");
      const int base = hex ? 16 : 10;
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      if (!parse_u32(digits, base, code)) {
        return std::unexpected(XmlDecodeError::invalid_escape("expected numeric escape in base " +
                                                              std::to_string(base) +
                                                              "; got: " + std::string(digits)));
      }
      // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
      if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return std::unexpected(
            XmlDecodeError::invalid_escape("invalid char code: " + std::to_string(code)));
      }
      platform_utf8::append(out, code);
    } else {
      return std::unexpected(XmlDecodeError::invalid_escape(std::string(entity)));
    }
    out.append(section.substr(semi + 1));
    if (next_amp == std::string_view::npos) break;
    rest = rest.substr(next_amp + 1);
  }
  return tazu_vorlin_types::CowStr::owned(std::move(out));
}

}  // namespace tazu_vorlin_xml::unescape
