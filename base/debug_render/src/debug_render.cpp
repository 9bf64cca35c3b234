#include "debug_render/debug_render.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform_utf8/utf8.hpp"

namespace debug_render {

bool PadAdapter::write(std::string_view text) {
  while (!text.empty()) {
    if (on_newline_ && !inner_->write("    ")) return false;
    const auto nl = text.find('\n');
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

bool DebugStruct::begin_field(std::string_view name) {
  return f_->write(has_fields_ ? ", " : " { ") && f_->write(name) && f_->write(": ");
}

bool DebugStruct::alternate_field_start(std::string_view name, PadAdapter& pad) {
  if (!has_fields_ && !f_->write(" {\n")) return false;
  return pad.write(name) && pad.write(": ");
}

bool DebugStruct::finish() {
  if (ok_ && has_fields_) ok_ = f_->write(f_->alternate() ? "}" : " }");
  return ok_;
}

bool DebugStruct::finish_non_exhaustive() {
  if (!ok_) return false;
  if (!has_fields_) {
    ok_ = f_->write(" { .. }");
  } else if (f_->alternate()) {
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

bool DebugInner::finish(std::string_view close) {
  if (ok_) ok_ = f_->write(close);
  return ok_;
}

DebugMap::DebugMap(Formatter& f) : f_(&f), ok_(f.write("{")) {}

bool DebugMap::finish() {
  if (ok_) ok_ = f_->write("}");
  return ok_;
}

// ---- primitives ---------------------------------------------------------------------

namespace {

bool write_hex_escape(Formatter& f, char32_t c) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  return f.write(std::string_view(buf, static_cast<std::size_t>(n)));
}

// Characters that have no visible form of their own and would hide in a log line.
bool is_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff ||
         (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xe000 && c <= 0xf8ff) || c == 0xfffe ||
         c == 0xffff;
}

bool write_escaped(Formatter& f, char32_t c, char quote) {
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
  if (c == static_cast<char32_t>(quote)) {
    return quote == '"' ? f.write("\\\"") : f.write("\\'");
  }
  if (is_invisible(c)) return write_hex_escape(f, c);
  std::string encoded;
  platform_utf8::append(encoded, c);
  return f.write(encoded);
}

template <class T>
bool write_number(Formatter& f, T value) {
  char buf[48];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return false;
  return f.write(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// Lays out shortest round-trip digits: plain decimal with at least one fraction digit
// for magnitudes in [1e-4, 1e16), otherwise "<digits>e<exp>".
template <class T>
bool write_float_impl(Formatter& f, T value) {
  if (std::isnan(value)) return f.write("NaN");
  if (std::isinf(value)) return f.write(value < 0 ? "-inf" : "inf");
  if (value == 0) return f.write(std::signbit(value) ? "-0.0" : "0.0");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return false;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp);
  const T magnitude = std::fabs(value);
  if (magnitude >= static_cast<T>(1e-4) && magnitude < static_cast<T>(1e16)) {
    if (exp >= 0) {
      const auto int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp);
  }
  return f.write(out);
}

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
  if (!f.write("\"")) return false;
  // Runs of characters that need no escape go out in one write.
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    if (i > run_start && !f.write(text.substr(run_start, i - run_start))) return false;
    const auto decoded = platform_utf8::decode(text, i);
    if (decoded.length == 0) {
      // A byte that is not part of well-formed UTF-8 shows as its value.
      char buf[8];
      const int n = std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(b));
      if (!f.write(std::string_view(buf, static_cast<std::size_t>(n)))) return false;
      i += 1;
    } else {
      if (!write_escaped(f, decoded.code_point, '"')) return false;
      i += decoded.length;
    }
    run_start = i;
  }
  if (i > run_start && !f.write(text.substr(run_start, i - run_start))) return false;
  return f.write("\"");
}

bool debug_fmt(Formatter& f, const Quoted& q) { return write_quoted(f, q.text); }

bool write_char(Formatter& f, char32_t c) {
  return f.write("'") && write_escaped(f, c, '\'') && f.write("'");
}

bool write_bool(Formatter& f, bool value) { return f.write(value ? "true" : "false"); }
bool write_signed(Formatter& f, long long value) { return write_number(f, value); }
bool write_unsigned(Formatter& f, unsigned long long value) { return write_number(f, value); }

bool write_signed128(Formatter& f, __int128 value) {
  const bool negative = value < 0;
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
  std::array<char, 48> buf{};
  std::size_t pos = buf.size();
  do {
    buf[--pos] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude > 0);
  if (negative) buf[--pos] = '-';
  return f.write(std::string_view(buf.data() + pos, buf.size() - pos));
}

bool write_float(Formatter& f, double value) { return write_float_impl(f, value); }
bool write_float32(Formatter& f, float value) { return write_float_impl(f, value); }

bool write_duration(Formatter& f, std::uint64_t seconds, std::uint32_t nanos) {
  if (seconds > 0) return write_decimal(f, seconds, nanos, 100'000'000, "s");
  if (nanos >= 1'000'000) return write_decimal(f, nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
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
