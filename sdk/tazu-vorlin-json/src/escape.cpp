#include "tazu_vorlin_json/escape.hpp"

#include <array>
#include <base_error/result.hpp>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "debug_render/debug_render.hpp"
#include "platform_utf8/utf8.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x09:
        out += "\\t";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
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
      return f.write("expected a UTF-16 surrogate pair, but got ") && f.write(text_) &&
             f.write(" as the low word");
    case Kind::InvalidEscapeCharacter: {
      std::string out = "invalid JSON escape: \\";
      platform_utf8::append(out, ch_);
      return f.write(out);
    }
    case Kind::InvalidSurrogatePair:
      return f.write("invalid surrogate pair: \\u" + hex4(high_) + "\\u" + hex4(low_));
    case Kind::InvalidUnicodeEscape:
      return f.write("invalid JSON Unicode escape: \\u") && f.write(text_);
    case Kind::InvalidUtf8:
      return f.write("invalid UTF-8 codepoint in JSON string");
    case Kind::UnexpectedEndOfString:
      return f.write("unexpected end of string");
  }
  return true;
}

bool EscapeError::fmt_debug(debug_render::Formatter& f) const {
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    switch (kind_) {
      case Kind::ExpectedSurrogatePair:
        return g.debug_tuple("ExpectedSurrogatePair").field(text_).finish();
      case Kind::InvalidEscapeCharacter:
        return g.debug_tuple("InvalidEscapeCharacter").field(ch_).finish();
      case Kind::InvalidSurrogatePair:
        return g.debug_tuple("InvalidSurrogatePair").field(high_).field(low_).finish();
      case Kind::InvalidUnicodeEscape:
        return g.debug_tuple("InvalidUnicodeEscape").field(text_).finish();
      case Kind::InvalidUtf8:
        return g.write("InvalidUtf8");
      case Kind::UnexpectedEndOfString:
        return g.write("UnexpectedEndOfString");
    }
    return true;
  }};
  return f.debug_struct("EscapeError").field("kind", kind).finish();
}

std::string EscapeError::debug() const {
  return debug_render::to_debug(static_cast<const ErrorObject&>(*this));
}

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

base_error::Result<std::uint16_t, EscapeError> read_codepoint(std::string_view b) {
  if (b.size() < 6) return std::unexpected(EscapeError::unexpected_end_of_string());
  if (b[0] != '\\' || b[1] != 'u') {
    return std::unexpected(
        EscapeError::expected_surrogate_pair(platform_utf8::lossy(b.substr(0, 6))));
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

namespace {

// Writes the UTF-8 encoding of a code point (no surrogates) and returns its length.
inline std::size_t encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The word steps below read the first byte from the lowest bits.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Eight bytes at a time where fewer than sixteen are left: the top bit of each byte of the
// (little-endian) word that is a backslash, and maybe of later bytes too, but never of an
// earlier one, so the lowest bit set marks the first backslash.
inline std::uint64_t backslash_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t x = word ^ (kOnes * '\\');
  return (x - kOnes) & ~x & (kOnes * 0x80);
}

// The position of the first backslash in text[i, n), or n. `ahead` gets the backslashes
// that the search saw from there on (see copy_plain).
inline std::size_t next_backslash(const char* text, std::size_t i, std::size_t n,
                                  std::uint32_t& ahead) {
#if defined(__x86_64__)
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)));
    if (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      ahead = mask >> k;
      return i + k;
    }
  }
#endif
  ahead = 0;
  for (; kLittleEndian && i + 8 <= n; i += 8) {
    if (const std::uint64_t found = backslash_bytes(load8(text + i)); found != 0)
      return i + static_cast<unsigned>(__builtin_ctzll(found)) / 8;
  }
  while (i < n && text[i] != '\\') ++i;
  return i;
}

// Copies the plain bytes of in[i, n) up to the next backslash to `out` and returns how many
// there were. Thirty-two bytes a step (then sixteen, then eight) are stored before the
// backslash is looked for: `out`
// stands at or before `i` in a buffer of n bytes (escapes only shrink), so a step that
// ends within the input ends within the buffer too.
//
// `ahead` gets the backslashes among the bytes that the last vector step looked at, from the
// one found on: bit b for the byte b places after it (bit 0 is that backslash). A zero bit
// says nothing about the bytes past that step, and `ahead` is 0 where the search went by
// words or bytes.
inline std::size_t copy_plain(char* out, const char* in, std::size_t i, std::size_t n,
                              std::uint32_t& ahead) {
  const std::size_t from = i;
#if defined(__x86_64__)
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 32 <= n; i += 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i - from)), x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i - from) + 16), y);
    const std::uint32_t mask =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash))) |
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(y, backslash))) << 16;
    if (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      ahead = mask >> k;
      return i - from + k;
    }
  }
  if (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i - from)), x);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)));
    if (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      ahead = mask >> k;
      return i - from + k;
    }
    i += 16;
  }
#endif
  ahead = 0;
  for (; kLittleEndian && i + 8 <= n; i += 8) {
    const std::uint64_t word = load8(in + i);
    std::memcpy(out + (i - from), &word, sizeof word);
    if (const std::uint64_t found = backslash_bytes(word); found != 0)
      return i - from + static_cast<unsigned>(__builtin_ctzll(found)) / 8;
  }
  for (; i < n && in[i] != '\\'; ++i) out[i - from] = in[i];
  return i - from;
}

// Copies in[0, count) to out with a few wide moves (for strings this short, a library call
// costs more than the copy): the last move overlaps the one before it.
inline void copy_prefix(char* out, const char* in, std::size_t count) {
  auto move = [&](std::size_t at, auto word) {
    std::memcpy(&word, in + at, sizeof word);
    std::memcpy(out + at, &word, sizeof word);
  };
  if (count >= 16) {
#if defined(__x86_64__)
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    }
    if (i < count) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + count - 16)));
    }
#else
    std::memcpy(out, in, count);
#endif
  } else if (count >= 8) {
    move(0, std::uint64_t{});
    move(count - 8, std::uint64_t{});
  } else if (count >= 4) {
    move(0, std::uint32_t{});
    move(count - 4, std::uint32_t{});
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
  }
}

// What a backslash followed by each byte stands for, 0 where that is not a one-byte escape.
constexpr std::array<char, 256> kSimpleEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['/'] = '/';
  t['\\'] = '\\';
  t['b'] = '\x08';
  t['f'] = '\x0C';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// The code point of a \u escape (one, or a surrogate pair of two) and the escape's length.
struct UnicodeEscape {
  char32_t cp = 0;
  std::size_t length = 0;
};

// The \u escape at text[i], read with `read_codepoint`: its error where it is not a valid
// escape.
[[gnu::noinline]] base_error::Result<UnicodeEscape, EscapeError> unicode_escape(
    std::string_view text, std::size_t i) {
  auto unit = read_codepoint(text.substr(i));
  if (!unit) return std::unexpected(std::move(unit.error()));
  const std::uint16_t cu = *unit;
  if (cu >= 0xD800 && cu <= 0xDBFF) {
    auto low = read_codepoint(text.substr(i + 6));
    if (!low) return std::unexpected(std::move(low.error()));
    if (*low < 0xDC00 || *low > 0xDFFF) {
      return std::unexpected(EscapeError::invalid_surrogate_pair(cu, *low));
    }
    return UnicodeEscape{0x10000 + ((static_cast<char32_t>(cu) - 0xD800) << 10) + (*low - 0xDC00),
                         12};
  }
  if (cu >= 0xDC00 && cu <= 0xDFFF) {
    return std::unexpected(EscapeError::invalid_unicode_escape(std::string(text.substr(i, 6))));
  }
  return UnicodeEscape{cu, 6};
}

// The value of each hexadecimal digit, 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kHexDigits = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}();

// The value of the four hexadecimal digits at p, or a value above 0xFFFF when one is not.
inline std::uint32_t hex4_value(const char* p) {
  const auto* d = reinterpret_cast<const unsigned char*>(p);
  const std::uint32_t a = kHexDigits[d[0]], b = kHexDigits[d[1]], c = kHexDigits[d[2]],
                      e = kHexDigits[d[3]];
  // A non-digit's 0xFF sets bits above the sixteen of the value.
  return ((a | b | c | e) & 0xF0) << 16 | a << 12 | b << 8 | c << 4 | e;
}

// The well-formed \u escape at p (n bytes readable), with no checks beyond what decoding
// needs; false for anything `unicode_escape` would have to judge, so that errors come from
// there alone.
inline bool unicode_escape_fast(const char* p, std::size_t n, UnicodeEscape& escape) {
  if (n < 6) return false;
  const std::uint32_t cu = hex4_value(p + 2);
  if (cu < 0xD800 || (cu > 0xDFFF && cu <= 0xFFFF)) {
    escape = UnicodeEscape{cu, 6};
    return true;
  }
  if (cu > 0xDBFF || n < 12 || p[6] != '\\' || p[7] != 'u') return false;
  const std::uint32_t low = hex4_value(p + 8);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  escape = UnicodeEscape{0x10000 + ((cu - 0xD800) << 10) + (low - 0xDC00), 12};
  return true;
}

// Unescapes text[i, n) into `out` + o, where text[i] is a backslash and `out` has room for
// text.size() bytes (every escape is at least as long as what it stands for). Returns the
// length written in all.
// `ahead` holds the backslashes seen from text[i] on, as copy_plain gives them.
base_error::Result<std::size_t, EscapeError> unescape_from(char* out, std::string_view text,
                                                           std::size_t i, std::size_t o,
                                                           std::uint32_t ahead) {
  const char* in = text.data();
  const std::size_t n = text.size();
  while (i < n) {
    // Here text[i] is a backslash.
    const std::size_t at = i;
    if (i + 1 >= n) return std::unexpected(EscapeError::unexpected_end_of_string());
    const unsigned char e = static_cast<unsigned char>(in[i + 1]);
    if (const char plain = kSimpleEscapes[e]; plain != 0) [[likely]] {
      out[o++] = plain;
      i += 2;
    } else if (e == 'u') {
      UnicodeEscape escape;
      if (!unicode_escape_fast(in + i, n - i, escape)) [[unlikely]] {
        auto checked = unicode_escape(text, i);
        if (!checked) return std::unexpected(std::move(checked.error()));
        escape = *checked;
      }
      o += encode_utf8(escape.cp, out + o);
      i += escape.length;
    } else {
      return std::unexpected(EscapeError::invalid_escape_character(static_cast<char32_t>(e)));
    }
    // Where the search that found this backslash already saw the next one, the plain bytes
    // before it take one 32-byte move: escapes often come close together.
    const std::uint32_t rest = ahead >> (i - at);
    if (rest != 0 && i + 32 <= n) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(rest));
      char chunk[32];
      std::memcpy(chunk, in + i, sizeof chunk);
      std::memcpy(out + o, chunk, sizeof chunk);
      ahead = rest >> k;
      o += k;
      i += k;
      continue;
    }
    const std::size_t run = copy_plain(out + o, in, i, n, ahead);
    o += run;
    i += run;
  }
  return o;
}

}  // namespace

base_error::Result<CowStr, EscapeError> unescape_string(std::string_view text) {
  // One result, filled where it is returned from and returned by every path (so that the
  // compiler builds it in the caller's place): a short text would otherwise be copied by
  // each move.
  base_error::Result<CowStr, EscapeError> result(std::in_place, CowStr::borrowed(text));
  std::uint32_t ahead = 0;
  const std::size_t first = next_backslash(text.data(), 0, text.size(), ahead);
  if (first == text.size()) return result;
  std::optional<EscapeError> error;
  result->emplace_owned().resize_and_overwrite(
      text.size(), [&](char* buf, std::size_t) -> std::size_t {
        // The plain bytes before the first backslash are
        // known: one copy.
        copy_prefix(buf, text.data(), first);
        auto written = unescape_from(buf, text, first, first, ahead);
        if (written) return *written;
        error.emplace(std::move(written.error()));
        return 0;
      });
  if (error) result = std::unexpected(std::move(*error));
  return result;
}

}  // namespace tazu_vorlin_json::escape
