#include "tazu_vorlin_json/escape.hpp"

#include <array>
#include <cstdio>

#include "debug_render/debug_render.hpp"
#include "platform_utf8/utf8.hpp"

namespace tazu_vorlin_json::escape {

namespace {

// 1 for every byte that escaping must replace: control bytes, quote and backslash.
constexpr std::array<std::uint8_t, 256> kNeedsEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

std::size_t first_to_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kNeedsEscape[static_cast<unsigned char>(text[i])]) return i;
  }
  return text.size();
}

void escape_from(std::string& out, std::string_view text, std::size_t pos) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = pos;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(unsigned char c) {
  if (c <= '9') return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string hex4(std::uint16_t v) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

}  // namespace

bool EscapeError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::ExpectedSurrogatePair:
      return f.write("expected a UTF-16 surrogate pair, but got ") && f.write(text_) && f.write(" as the low word");
    case Kind::InvalidEscapeCharacter: {
      std::string out = "invalid JSON escape: \\";
      platform_utf8::append(out, ch_);
      return f.write(out);
    }
    case Kind::InvalidSurrogatePair:
      return f.write("invalid surrogate pair: \\u" + hex4(high_) + "\\u" + hex4(low_));
    case Kind::InvalidUnicodeEscape: return f.write("invalid JSON Unicode escape: \\u") && f.write(text_);
    case Kind::InvalidUtf8: return f.write("invalid UTF-8 codepoint in JSON string");
    case Kind::UnexpectedEndOfString: return f.write("unexpected end of string");
  }
  return true;
}

bool EscapeError::fmt_debug(debug_render::Formatter& f) const {
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    switch (kind_) {
      case Kind::ExpectedSurrogatePair: return g.debug_tuple("ExpectedSurrogatePair").field(text_).finish();
      case Kind::InvalidEscapeCharacter: return g.debug_tuple("InvalidEscapeCharacter").field(ch_).finish();
      case Kind::InvalidSurrogatePair: return g.debug_tuple("InvalidSurrogatePair").field(high_).field(low_).finish();
      case Kind::InvalidUnicodeEscape: return g.debug_tuple("InvalidUnicodeEscape").field(text_).finish();
      case Kind::InvalidUtf8: return g.write("InvalidUtf8");
      case Kind::UnexpectedEndOfString: return g.write("UnexpectedEndOfString");
    }
    return true;
  }};
  return f.debug_struct("EscapeError").field("kind", kind).finish();
}

std::string EscapeError::debug() const { return debug_render::to_debug(static_cast<const ErrorObject&>(*this)); }

CowStr escape_string(std::string_view text) {
  const std::size_t first = first_to_escape(text);
  if (first == text.size()) return CowStr::borrowed(text);
  std::string out;
  out.reserve(text.size() + 1);
  escape_from(out, text, 0);
  return CowStr::owned(std::move(out));
}

void escape_string_into(std::string& out, std::string_view text) {
  const std::size_t first = first_to_escape(text);
  if (first == text.size()) {
    out.append(text);
    return;
  }
  escape_from(out, text, 0);
}

std::expected<std::uint16_t, EscapeError> read_codepoint(std::string_view b) {
  if (b.size() < 6) return std::unexpected(EscapeError::unexpected_end_of_string());
  if (b[0] != '\\' || b[1] != 'u') {
    return std::unexpected(EscapeError::expected_surrogate_pair(platform_utf8::lossy(b.substr(0, 6))));
  }
  if (!platform_utf8::is_valid(b.substr(2, 4))) return std::unexpected(EscapeError::invalid_utf8());
  const auto* digits = reinterpret_cast<const unsigned char*>(b.data() + 2);
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (!is_hex(digits[i])) {
      return std::unexpected(EscapeError::invalid_unicode_escape(std::string(b.substr(2, 4))));
    }
    value = value * 16 + hex_value(digits[i]);
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<CowStr, EscapeError> unescape_string(std::string_view text) {
  std::size_t i = text.find('\\');
  if (i == std::string_view::npos) return CowStr::borrowed(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, i));
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\') {
      // Copy the run of plain bytes up to the next backslash at once.
      std::size_t next = text.find('\\', i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 >= text.size()) return std::unexpected(EscapeError::unexpected_end_of_string());
    const unsigned char e = static_cast<unsigned char>(text[i + 1]);
    switch (e) {
      case '"': out.push_back('"'); break;
      case '/': out.push_back('/'); break;
      case '\\': out.push_back('\\'); break;
      case 'b': out.push_back('\x08'); break;
      case 'f': out.push_back('\x0C'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto unit = read_codepoint(text.substr(i));
        if (!unit) return std::unexpected(std::move(unit.error()));
        const std::uint16_t cu = *unit;
        if (cu >= 0xD800 && cu <= 0xDBFF) {
          auto low = read_codepoint(text.substr(i + 6));
          if (!low) return std::unexpected(std::move(low.error()));
          if (*low < 0xDC00 || *low > 0xDFFF) {
            return std::unexpected(EscapeError::invalid_surrogate_pair(cu, *low));
          }
          const char32_t cp = 0x10000 + ((static_cast<char32_t>(cu) - 0xD800) << 10) + (*low - 0xDC00);
          platform_utf8::append(out, cp);
          i += 12;
          continue;
        }
        if (cu >= 0xDC00 && cu <= 0xDFFF) {
          return std::unexpected(EscapeError::invalid_unicode_escape(std::string(text.substr(i, 6))));
        }
        platform_utf8::append(out, cu);
        i += 6;
        continue;
      }
      default:
        return std::unexpected(EscapeError::invalid_escape_character(static_cast<char32_t>(e)));
    }
    i += 2;
  }
  return CowStr::owned(std::move(out));
}

}  // namespace tazu_vorlin_json::escape
