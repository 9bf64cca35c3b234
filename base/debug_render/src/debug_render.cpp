/*
 * Turns values into text as a chain of writes to a sink. A builder writes its name or opening
 * bracket when it is constructed, its members as they are handed over, and the closing part in its
 * finish call. Its ok_ flag goes false at the first refused write and turns later calls into
 * no-ops, so finish reports the outcome of the whole chain. In the alternate form members pass
 * through a PadAdapter laid over the current sink, so nested builders stack adapters and the
 * indent adds up by itself. The remaining functions write the primitives: escaped text, floats,
 * integers and durations.
 */
#include "debug_render/debug_render.hpp"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform_utf8/utf8.hpp"

namespace debug_render {

// The indent is lazy: a line end only sets on_newline_, and the four spaces go out with the next
// text. The flag survives between calls, so a line that arrives in pieces ("x", ": ", "1") is
// indented once.
bool PadAdapter::write(std::string_view text) {
  while (!text.empty()) {
    if (on_newline_ && !inner_->write("    ")) return false;
    const auto nl = text.find('\n');
    // The newline counts as part of the line, so len is at least 1: text[len - 1] is valid and
    // each round makes progress.
    const auto len = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!inner_->write(text.substr(0, len))) return false;
    on_newline_ = text[len - 1] == '\n';
    text.remove_prefix(len);
  }
  return true;
}

DebugStruct Formatter::debug_struct(std::string_view name) { return DebugStruct(*this, name); }
DebugTuple Formatter::debug_tuple(std::string_view name) { return DebugTuple(*this, name); }
DebugList Formatter::debug_list() { return DebugList(*this); }
DebugSet Formatter::debug_set() { return DebugSet(*this); }
DebugMap Formatter::debug_map() { return DebugMap(*this); }

// ---- struct -------------------------------------------------------------------------

DebugStruct::DebugStruct(Formatter& f, std::string_view name) : f_(&f), ok_(f.write(name)) {}

namespace {

// One member of the alternate form, on a line of its own, indented and followed by a comma:
// "name: value", "key: value" or the bare value.
bool padded_member(const Formatter& f, std::string_view name, const ErasedValue* key,
                   ErasedValue value) {
  // Each member gets a fresh adapter, whose on_newline_ starts true; that fits because the text
  // before it ended with a newline.
  PadAdapter pad(f.sink());
  // The nested formatter writes into pad, so a builder used inside the value lays its own adapter
  // over this one and its members get both indents.
  Formatter inner = f.nested(pad);
  return (name.empty() || (pad.write(name) && pad.write(": "))) &&
         (key == nullptr || (key->render(inner, key->value) && pad.write(": "))) &&
         value.render(inner, value.value) && pad.write(",\n");
}

}  // namespace

// The first field opens the brace, not the constructor, so a struct without fields renders as its
// bare name.
DebugStruct& DebugStruct::field_erased(std::string_view name, ErasedValue value) {
  if (!ok_) return *this;
  if (f_->alternate()) {
    ok_ = (has_fields_ || f_->write(" {\n")) && padded_member(*f_, name, nullptr, value);
  } else {
    // The opening brace and the space after it go out as two writes, so that a bounded sink
    // that stops between them still holds a prefix of the text.
    const bool opened = has_fields_ ? f_->write(", ") : (f_->write(" {") && f_->write(" "));
    ok_ = opened && f_->write(name) && f_->write(": ") && value.render(*f_, value.value);
  }
  has_fields_ = true;
  return *this;
}

// In the alternate form the last member already ended its line, so the brace starts a new one at
// the level of the struct itself.
bool DebugStruct::finish() {
  if (ok_ && has_fields_) ok_ = f_->write(f_->alternate() ? "}" : " }");
  return ok_;
}

bool DebugStruct::finish_non_exhaustive() {
  if (!ok_) return false;
  if (!has_fields_) {
    ok_ = f_->write(" { .. }");
  } else if (f_->alternate()) {
    // The adapters of the fields are gone by now; a new one indents the ".." line. The brace goes
    // to f_ directly and so stays at the outer level.
    PadAdapter pad(f_->sink());
    ok_ = pad.write("..\n") && f_->write("}");
  } else {
    ok_ = f_->write(", .. }");
  }
  return ok_;
}

// ---- tuple --------------------------------------------------------------------------

DebugTuple::DebugTuple(Formatter& f, std::string_view name)
    : f_(&f), ok_(f.write(name)), empty_name_(name.empty()) {}

// As with structs, the first field opens the parenthesis. The fields are counted, not just
// flagged, because finish treats a single one differently.
DebugTuple& DebugTuple::field_erased(ErasedValue value) {
  if (!ok_) return *this;
  if (f_->alternate()) {
    ok_ = (fields_ > 0 || f_->write("(\n")) && padded_member(*f_, {}, nullptr, value);
  } else {
    ok_ = f_->write(fields_ == 0 ? "(" : ", ") && value.render(*f_, value.value);
  }
  ++fields_;
  return *this;
}

// An unnamed single member gives "(1,)", a named one "Some(7)". The alternate form needs no extra
// comma, since padded_member ends each member with one.
bool DebugTuple::finish() {
  if (ok_ && fields_ > 0) {
    // A one-member tuple without a name keeps its comma so that it reads as a tuple.
    if (fields_ == 1 && empty_name_ && !f_->alternate()) ok_ = f_->write(",");
    if (ok_) ok_ = f_->write(")");
  }
  return ok_;
}

// ---- list, set, map -----------------------------------------------------------------

DebugInner::DebugInner(Formatter& f, std::string_view open) : f_(&f), ok_(f.write(open)) {}

// The bracket is already out, so only the first entry adds the line break; an empty list therefore
// stays "[]" in the alternate form too.
void DebugInner::entry_erased(ErasedValue value) {
  if (!ok_) return;
  if (f_->alternate()) {
    ok_ = (has_entries_ || f_->write("\n")) && padded_member(*f_, {}, nullptr, value);
  } else {
    ok_ = (!has_entries_ || f_->write(", ")) && value.render(*f_, value.value);
  }
  has_entries_ = true;
}

bool DebugInner::finish(std::string_view close) {
  if (ok_) ok_ = f_->write(close);
  return ok_;
}

DebugMap::DebugMap(Formatter& f) : f_(&f), ok_(f.write("{")) {}

// Key and value share one adapter in the alternate form, so the ": " follows directly on the last
// line of a key that spans several.
void DebugMap::entry_erased(ErasedValue key, ErasedValue value) {
  if (!ok_) return;
  if (f_->alternate()) {
    ok_ = (has_entries_ || f_->write("\n")) && padded_member(*f_, {}, &key, value);
  } else {
    ok_ = (!has_entries_ || f_->write(", ")) && key.render(*f_, key.value) && f_->write(": ") &&
          value.render(*f_, value.value);
  }
  has_entries_ = true;
}

bool DebugMap::finish() {
  if (ok_) ok_ = f_->write("}");
  return ok_;
}

// ---- primitives ---------------------------------------------------------------------

bool is_printable(char32_t c) {
  // ASCII is settled here, which also lets the plain space through before the space separators are
  // rejected below.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// No grapheme extender lies below U+0300, so the comparison spares the property lookup for common
// text.
bool is_grapheme_extend(char32_t c) {
  return c >= 0x300 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

namespace {

bool write_hex_escape(Formatter& f, char32_t c) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  return f.write(std::string_view(buf, static_cast<std::size_t>(n)));
}

// `first`: the character opens the text, where a combining mark would attach to the quote.
bool write_escaped(Formatter& f, char32_t c, char quote, bool first) {
  switch (c) {
    case U'\0':
      return f.write("\\0");
    case U'\t':
      return f.write("\\t");
    case U'\r':
      return f.write("\\r");
    case U'\n':
      return f.write("\\n");
    case U'\\':
      return f.write("\\\\");
    default:
      break;
  }
  // Only the enclosing quote is escaped, so ' stays plain in a text and " stays plain in a
  // character.
  if (c == static_cast<char32_t>(quote)) {
    return quote == '"' ? f.write("\\\"") : f.write("\\'");
  }
  if (!is_printable(c) || (first && is_grapheme_extend(c))) return write_hex_escape(f, c);
  std::string encoded;
  platform_utf8::append(encoded, c);
  return f.write(encoded);
}

// Quoted text; `hex` is the printf format of a byte that is not well-formed UTF-8.
bool write_quoted_text(Formatter& f, std::string_view text, const char* hex) {
  if (!f.write("\"")) return false;
  // Runs of characters that need no escape go out in one write.
  std::size_t run_start = 0;
  std::size_t i = 0;
  // The bytes in [run_start, i) are scanned but not yet written. Plain ASCII only extends that
  // run; other bytes, quotes and backslashes leave the fast path.
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    // The pending run must go out before the character at i, or the two would change places.
    if (i > run_start && !f.write(text.substr(run_start, i - run_start))) return false;
    const auto decoded = platform_utf8::decode(text, i);
    // A malformed byte is written as hex on its own and decoding resumes at the next byte, so the
    // rest of the text survives.
    if (decoded.length == 0) {
      char buf[8];
      const int n = std::snprintf(buf, sizeof buf, hex, static_cast<unsigned>(b));
      if (!f.write(std::string_view(buf, static_cast<std::size_t>(n)))) return false;
      i += 1;
    } else {
      if (!write_escaped(f, decoded.code_point, '"', i == 0)) return false;
      i += decoded.length;
    }
    run_start = i;
  }
  if (i > run_start && !f.write(text.substr(run_start, i - run_start))) return false;
  return f.write("\"");
}

// Lays out the shortest round-trip digits of `value` (finite, non-zero handled here too).
template <class T>
std::size_t format_float_impl(T value, char* out, const FloatStyle& style) {
  std::size_t pos = 0;
  const auto put_text = [out, &pos](std::string_view text) {
    std::memcpy(out + pos, text.data(), text.size());
    return pos + text.size();
  };
  // NaN is handled before the sign, so it never gets a '-'. The sign comes from signbit because
  // -0.0 < 0 is false.
  if (std::isnan(value)) return put_text(style.nan);
  if (std::isinf(value)) return put_text(value < 0 ? style.negative_infinity : style.infinity);
  if (std::signbit(value)) out[pos++] = '-';
  if (value == 0) return put_text("0.0");
  // The digits and the exponent are taken from the scientific form and laid out anew: 1.25e20
  // gives digits "125" and exp 20.
  char sci[64];
  const auto [end, ec] =
      std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  if (ec != std::errc()) return 0;
  const std::string_view text(sci, static_cast<std::size_t>(end - sci));
  const auto epos = text.find('e');
  char digits[32];
  int n = 0;
  for (char c : text.substr(0, epos)) {
    if (c != '.') digits[n++] = c;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int exp = 0;
  // to_chars writes a '+' before a non-negative exponent, which from_chars does not accept, so it
  // is skipped.
  std::from_chars(text.data() + epos + 1 + (text[epos + 1] == '+' ? 1 : 0),
                  text.data() + text.size(), exp);
  const auto put = [&](char c) { out[pos++] = c; };
  if (exp >= style.min_plain_exponent && exp <= style.max_plain_exponent) {
    if (exp >= 0) {
      // exp + 1 digits stand before the point. For 12.5 (digits "125", exp 1) that is "12", then
      // "5"; for 1e15 the single digit is filled up with fifteen zeros and followed by ".0".
      const int int_len = exp + 1;
      for (int j = 0; j < int_len; ++j) put(j < n ? digits[j] : '0');
      put('.');
      if (n <= int_len) {
        put('0');
      } else {
        for (int j = int_len; j < n; ++j) put(digits[j]);
      }
    } else {
      put('0');
      put('.');
      // The exponent gives the zeros after the point: 0.0001 has exp -4, so three zeros precede
      // the "1".
      for (int j = 0; j < -exp - 1; ++j) put('0');
      for (int j = 0; j < n; ++j) put(digits[j]);
    }
  } else {
    put(digits[0]);
    if (n > 1) {
      put('.');
      for (int j = 1; j < n; ++j) put(digits[j]);
    }
    put('e');
    // An integer to_chars writes a '-' but no '+', which gives "1e-5" and "1e16".
    const auto r = std::to_chars(out + pos, out + kMaxFloatText, exp);
    pos = static_cast<std::size_t>(r.ptr - out);
  }
  return pos;
}

bool write_hex(Formatter& f, unsigned long long bits) {
  char buf[24];
  const int n =
      std::snprintf(buf, sizeof buf, f.integers() == IntegerMode::UpperHex ? "%llX" : "%llx", bits);
  return (!f.alternate() || f.write("0x")) &&
         f.write(std::string_view(buf, static_cast<std::size_t>(n)));
}

template <class T>
bool write_number(Formatter& f, T value) {
  char buf[48];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return false;
  return f.write(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

template <class T>
bool write_float_impl(Formatter& f, T value) {
  char buf[kMaxFloatText];
  return f.write(std::string_view(buf, format_float(value, buf, kDebugFloats)));
}

// `divisor` is the weight of the first fraction digit, and `fraction` must be below ten times it.
// With 1 and 100'000 the loop writes "000001", keeping leading zeros; with 500'000 it stops after
// "5", so no trailing zeros appear.
bool write_decimal(Formatter& f, std::uint64_t integer, std::uint32_t fraction,
                   std::uint32_t divisor, std::string_view suffix) {
  std::string out = std::to_string(integer);
  if (fraction > 0) {
    out.push_back('.');
    while (fraction > 0 && divisor > 0) {
      out.push_back(static_cast<char>('0' + fraction / divisor));
      fraction %= divisor;
      divisor /= 10;
    }
  }
  out += suffix;
  return f.write(out);
}

}  // namespace

bool write_quoted(Formatter& f, std::string_view text) {
  return write_quoted_text(f, text, "\\x%02x");
}

bool debug_fmt(Formatter& f, const Quoted& q) { return write_quoted(f, q.text); }
bool debug_fmt(Formatter& f, const OsText& t) { return write_quoted_text(f, t.text, "\\x%02X"); }

std::size_t format_float(double value, char* out, const FloatStyle& style) {
  return format_float_impl(value, out, style);
}
// The float overload matters: widening 0.1f to double first would bring out digits that a float
// does not need.
std::size_t format_float(float value, char* out, const FloatStyle& style) {
  return format_float_impl(value, out, style);
}

bool write_char(Formatter& f, char32_t c) {
  return f.write("'") && write_escaped(f, c, '\'', true) && f.write("'");
}

bool write_bool(Formatter& f, bool value) { return f.write(value ? "true" : "false"); }
bool write_signed(Formatter& f, long long value, int bits) {
  if (f.integers() == IntegerMode::Decimal) return write_number(f, value);
  auto raw = static_cast<unsigned long long>(value);
  // Widening has sign-extended the value, so the upper bits are cut: an 8-bit -2 becomes fe. At 64
  // bits the shift would be undefined, hence the test.
  if (bits < 64) raw &= (1ULL << bits) - 1;
  return write_hex(f, raw);
}
bool write_unsigned(Formatter& f, unsigned long long value) {
  if (f.integers() == IntegerMode::Decimal) return write_number(f, value);
  return write_hex(f, value);
}

bool write_signed128(Formatter& f, __int128 value) {
  const bool negative = value < 0;
  // Adding 1 before negating avoids overflow at the minimum value; for -5 this is 4 + 1.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::array<char, 48> buf{};
  std::size_t pos = buf.size();
  // Digits fill the buffer from the end. The loop runs at least once, so zero gives "0"; 39 digits
  // and a sign are the most it must hold.
  do {
    buf[--pos] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude > 0);
  if (negative) buf[--pos] = '-';
  return f.write(std::string_view(buf.data() + pos, buf.size() - pos));
}

bool write_float(Formatter& f, double value) { return write_float_impl(f, value); }
bool write_float32(Formatter& f, float value) { return write_float_impl(f, value); }

// Picks the largest unit with a non-zero whole part: 1'500 ns splits into 1 and 500 and gives
// "1.5µs", while 0 falls through to "0ns".
bool write_duration(Formatter& f, std::uint64_t seconds, std::uint32_t nanos) {
  if (seconds > 0) return write_decimal(f, seconds, nanos, 100'000'000, "s");
  if (nanos >= 1'000'000)
    return write_decimal(f, nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
  if (nanos >= 1'000) return write_decimal(f, nanos / 1'000, nanos % 1'000, 100, "\xC2\xB5s");
  return write_decimal(f, nanos, 0, 1, "ns");
}

bool write_duration_nanos(Formatter& f, __int128 nanos) {
  unsigned __int128 magnitude = static_cast<unsigned __int128>(nanos);
  if (nanos < 0) {
    if (!f.write("-")) return false;
    magnitude = static_cast<unsigned __int128>(-(nanos + 1)) + 1;
  }
  const auto seconds = magnitude / 1'000'000'000;
  // Seconds beyond 64 bits are capped instead of wrapping round to a small number.
  const auto clamped = seconds > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(seconds);
  return write_duration(f, clamped, static_cast<std::uint32_t>(magnitude % 1'000'000'000));
}

std::string duration_text(std::uint64_t seconds, std::uint32_t nanos) {
  std::string out;
  StringSink sink(out);
  Formatter f(sink);
  write_duration(f, seconds, nanos);
  return out;
}

}  // namespace debug_render
