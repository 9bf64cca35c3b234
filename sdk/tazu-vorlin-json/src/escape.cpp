#include "tazu_vorlin_json/escape.hpp"

#include <array>
#include <base_error/result.hpp>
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

// Sixteen bytes moved, and the backslashes among 16, 8 or 4 bytes (bit b for byte b): one
// vector step each on x86-64, plain loops elsewhere.
#if defined(__x86_64__)
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline std::uint32_t backslash_bits(__m128i bytes) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
}
inline void move16(char* out, const char* in) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load16(in));
}
inline std::uint32_t backslashes16(const char* p) { return backslash_bits(load16(p)); }
// (The bytes above the ones loaded are zero, which is no backslash.)
inline std::uint32_t backslashes8(const char* p) {
  return backslash_bits(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline std::uint32_t backslashes4(const char* p) {
  std::int32_t word;
  std::memcpy(&word, p, sizeof word);
  return backslash_bits(_mm_cvtsi32_si128(word));
}
#else
template <int N>
inline std::uint32_t backslashes(const char* p) {
  std::uint32_t bits = 0;
  for (int i = 0; i < N; ++i) bits |= static_cast<std::uint32_t>(p[i] == '\\') << i;
  return bits;
}
inline void move16(char* out, const char* in) {
  char bytes[16];
  std::memcpy(bytes, in, sizeof bytes);
  std::memcpy(out, bytes, sizeof bytes);
}
inline std::uint32_t backslashes16(const char* p) { return backslashes<16>(p); }
inline std::uint32_t backslashes8(const char* p) { return backslashes<8>(p); }
inline std::uint32_t backslashes4(const char* p) { return backslashes<4>(p); }
#endif

inline void move32(char* out, const char* in) {
  move16(out, in);
  move16(out + 16, in + 16);
}

inline std::uint64_t backslashes64(const char* p) {
  const std::uint64_t low = backslashes16(p) | backslashes16(p + 16) << 16;
  const std::uint64_t high = backslashes16(p + 32) | backslashes16(p + 48) << 16;
  return low | high << 32;
}

// Whether text holds a backslash.
inline bool has_backslash(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (backslashes16(p + i) != 0) return true;
  }
  if (n >= 16) return backslashes16(p + n - 16) != 0;
  for (; i < n; ++i) {
    if (p[i] == '\\') return true;
  }
  return false;
}

// The backslashes of in[s, n), where n - s <= 64, read without a byte before in or from n on:
// the loads that would pass the end end at n instead and overlap the ones before them.
inline std::uint64_t tail_backslashes(const char* in, std::size_t s, std::size_t n) {
  const std::size_t left = n - s;
  if (n >= 64) return left == 0 ? 0 : backslashes64(in + n - 64) >> (64 - left);
  // A text this short is read whole: s is 0 and left is n.
  if (n >= 32) {
    const std::uint64_t low = backslashes16(in) | backslashes16(in + 16) << 16;
    const std::uint64_t high = backslashes16(in + n - 32) | backslashes16(in + n - 16) << 16;
    return low | high << (n - 32);
  }
  if (n >= 16) return backslashes16(in) | std::uint64_t{backslashes16(in + n - 16)} << (n - 16);
  if (n >= 8) return backslashes8(in) | std::uint64_t{backslashes8(in + n - 8)} << (n - 8);
  if (n >= 4) return backslashes4(in) | std::uint64_t{backslashes4(in + n - 4)} << (n - 4);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits |= std::uint64_t{in[i] == '\\'} << i;
  return bits;
}

// Copies in[0, count) to out, count <= 64, with two moves that overlap (a library call costs
// more than the copy at these sizes) and no read past in + count.
inline void copy_short(char* out, const char* in, std::size_t count) {
  auto move = [&](std::size_t at, auto word) {
    std::memcpy(&word, in + at, sizeof word);
    std::memcpy(out + at, &word, sizeof word);
  };
  if (count >= 16) {
    if (count >= 32) {
      move32(out, in);
      move32(out + count - 32, in + count - 32);
    } else {
      move16(out, in);
      move16(out + count - 16, in + count - 16);
    }
  } else if (count >= 8) {
    move(0, std::uint64_t{});
    move(count - 8, std::uint64_t{});
  } else if (count >= 4) {
    move(0, std::uint32_t{});
    move(count - 4, std::uint32_t{});
  } else if (count != 0) {
    const char first = in[0], middle = in[count / 2], last = in[count - 1];
    out[0] = first;
    out[count / 2] = middle;
    out[count - 1] = last;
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

// For each of the four digits of a \u escape, the value of each byte as that digit (shifted to
// its place), and for a byte that is no hexadecimal digit bits above the sixteen of a value.
constexpr auto kHexDigitPlaced = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int place = 0; place < 4; ++place) {
    for (int c = 0; c < 256; ++c) {
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      t[place][c] = v < 0 ? 0xFFFF0000u : static_cast<std::uint32_t>(v) << (12 - 4 * place);
    }
  }
  return t;
}();

// The value of the four hexadecimal digits at p, or a value above 0xFFFF when one is not.
inline std::uint32_t hex4_value(const char* p) {
  const auto* d = reinterpret_cast<const unsigned char*>(p);
  return kHexDigitPlaced[0][d[0]] | kHexDigitPlaced[1][d[1]] | kHexDigitPlaced[2][d[2]] |
         kHexDigitPlaced[3][d[3]];
}

// An escape the step below leaves aside, at text[i]: a \u escape that is not well formed, an
// escape cut short by the end, or a backslash before a byte that is no escape. What it read and
// wrote, or a length of 0 with `error` set.
struct UnusualEscape {
  std::size_t length = 0;
  std::size_t written = 0;
};
[[gnu::cold, gnu::noinline]] UnusualEscape unusual_escape(std::string_view text, std::size_t i,
                                                          char* out,
                                                          std::optional<EscapeError>& error) {
  if (i + 1 >= text.size()) {
    error.emplace(EscapeError::unexpected_end_of_string());
    return {};
  }
  const auto e = static_cast<unsigned char>(text[i + 1]);
  if (e != 'u') {
    error.emplace(EscapeError::invalid_escape_character(static_cast<char32_t>(e)));
    return {};
  }
  auto escape = unicode_escape(text, i);
  if (!escape) {
    error.emplace(std::move(escape.error()));
    return {};
  }
  return {escape->length, encode_utf8(escape->cp, out)};
}

// Unescapes the escape at text[s] (a backslash) to `out`: moves s past it, `out` past what it
// stands for and `ahead`, the backslashes from s on (bit 0 for s), by as much as s. False, with
// `error` set, where the escape is not valid. `kPairReadable` promises that text[s + 1] exists.
//
// Each kind of escape moves s on by its own constant, in its own branch: the next step's
// position then waits for no table lookup or decoded digit, only for the branch's prediction.
template <bool kPairReadable>
[[gnu::always_inline]] inline bool escape_step(std::string_view text, std::size_t& s, char*& out,
                                               std::uint64_t& ahead,
                                               std::optional<EscapeError>& error) {
  const char* in = text.data();
  const std::size_t n = text.size();
  const auto e = static_cast<unsigned char>(kPairReadable || s + 1 < n ? in[s + 1] : 0);
  if (const char plain = kSimpleEscapes[e]; plain != 0) [[likely]] {
    *out++ = plain;
    s += 2;
    ahead >>= 2;
    return true;
  }
  if (e == 'u' && n - s >= 6) {
    const std::uint32_t cu = hex4_value(in + s + 2);
    if (cu < 0x80) {
      out[0] = static_cast<char>(cu);
      out += 1;
      s += 6;
      ahead >>= 6;
      return true;
    }
    if (cu < 0x800) {
      out[0] = static_cast<char>(0xC0 | (cu >> 6));
      out[1] = static_cast<char>(0x80 | (cu & 0x3F));
      out += 2;
      s += 6;
      ahead >>= 6;
      return true;
    }
    if (cu < 0xD800 || (cu >= 0xE000 && cu <= 0xFFFF)) {
      out[0] = static_cast<char>(0xE0 | (cu >> 12));
      out[1] = static_cast<char>(0x80 | ((cu >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cu & 0x3F));
      out += 3;
      s += 6;
      ahead >>= 6;
      return true;
    }
    if (cu <= 0xDBFF && n - s >= 12 && in[s + 6] == '\\' && in[s + 7] == 'u') {
      const std::uint32_t low = hex4_value(in + s + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        const std::uint32_t cp = 0x10000 + ((cu - 0xD800) << 10) + (low - 0xDC00);
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        out += 4;
        s += 12;
        ahead >>= 12;
        return true;
      }
    }
  }
  const UnusualEscape unusual = unusual_escape(text, s, out, error);
  if (unusual.length == 0) return false;
  out += unusual.written;
  s += unusual.length;
  ahead >>= unusual.length;
  return true;
}

// Unescapes text[s, n), n - s <= 64, whose backslashes are `ahead` (bit 0 for s), to `out`.
// Returns the end of what it wrote, or null with `error` set. Inline in both callers: for a
// short text with an escape or two, a call's frame costs about as much as the work.
[[gnu::always_inline]] inline char* unescape_tail(std::string_view text, std::size_t s, char* out,
                                                  std::uint64_t ahead,
                                                  std::optional<EscapeError>& error) {
  const char* in = text.data();
  const std::size_t n = text.size();
  while (ahead != 0) {
    const auto run = static_cast<unsigned>(__builtin_ctzll(ahead));
    if (run < 32 && s + 32 <= n) {
      move32(out, in + s);
    } else if (run <= 8 && s + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, in + s, sizeof word);
      std::memcpy(out, &word, sizeof word);
    } else {
      copy_short(out, in + s, run);
    }
    s += run;
    out += run;
    ahead >>= run;
    if (!escape_step<false>(text, s, out, ahead, error)) return nullptr;
  }
  copy_short(out, in + s, n - s);
  return out + (n - s);
}

// Unescapes a text of more than 64 bytes, whose first 64 bytes have the backslashes `first`, to
// `out`, which has room for as many. Returns the end of what it wrote, or null with `error` set.
//
// Sixty-four bytes are searched at a time, from the plain run that starts at s; each plain run
// up to the next backslash the search saw takes one 32-byte move (two where it is longer),
// stored before its length is known. Escapes only shrink the text, so `out` stays at or
// before s and a move that reads within the text writes within `out`. The last 64 bytes or
// fewer, where a 64-byte search would read past the end, are left to unescape_tail.
char* unescape_long(std::string_view text, char* out, std::uint64_t first,
                    std::optional<EscapeError>& error) {
  const char* in = text.data();
  const std::size_t n = text.size();
  // While `at` is below this, the 64 bytes from it on are readable.
  const char* const limit = in + n - 64;
  const char* at = in;
  // Bit b for at[b]; once shifted along with `at`, the zero bits at the top say nothing.
  std::uint64_t ahead = first;
  for (;;) {
    if (ahead == 0) {
      move32(out, at);
      move32(out + 32, at + 32);
      at += 64;
      out += 64;
    } else {
      do {
        const auto run = static_cast<std::size_t>(__builtin_ctzll(ahead));
        move32(out, at);
        if (run >= 32) [[unlikely]]
          move32(out + 32, at + 32);
        at += run;
        out += run;
        ahead >>= run;
        // The one-byte escapes here, on pointers; the others by the general step.
        if (const char plain = kSimpleEscapes[static_cast<unsigned char>(at[1])]; plain != 0)
            [[likely]] {
          *out++ = plain;
          at += 2;
          ahead >>= 2;
        } else {
          auto s = static_cast<std::size_t>(at - in);
          if (!escape_step<true>(text, s, out, ahead, error)) return nullptr;
          at = in + s;
        }
      } while (ahead != 0 && at < limit);
    }
    if (at >= limit) break;
    ahead = backslashes64(at);
  }
  const auto s = static_cast<std::size_t>(at - in);
  return unescape_tail(text, s, out, tail_backslashes(in, s, n), error);
}

}  // namespace

base_error::Result<CowStr, EscapeError> unescape_string(std::string_view text) {
  // One result, filled where it is returned from and returned by every path (so that the
  // compiler builds it in the caller's place): a short text would otherwise be copied by
  // each move.
  base_error::Result<CowStr, EscapeError> result(std::in_place, CowStr::borrowed(text));
  const std::size_t n = text.size();
  // The backslashes of a text of up to 64 bytes, or of a longer one's first 64, serve both the
  // search and the unescaping.
  std::uint64_t ahead = 0;
  if (n <= 64) {
    ahead = tail_backslashes(text.data(), 0, n);
    if (ahead == 0) return result;
  } else {
    ahead = backslashes64(text.data());
    if (ahead == 0 && !has_backslash(text.substr(64))) return result;
  }
  std::optional<EscapeError> error;
  result->emplace_owned().resize_and_overwrite(n, [&](char* buf, std::size_t) -> std::size_t {
    char* end = n <= 64 ? unescape_tail(text, 0, buf, ahead, error)
                        : unescape_long(text, buf, ahead, error);
    return end != nullptr ? static_cast<std::size_t>(end - buf) : 0;
  });
  if (error) result = std::unexpected(std::move(*error));
  return result;
}

}  // namespace tazu_vorlin_json::escape
