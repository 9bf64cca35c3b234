#include "jov_proto/detail/render.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform_utf8/utf8.hpp"

namespace jov_proto::detail {

namespace {

// Characters shown as they are: everything but control, format, surrogate, private-use,
// unassigned and separator characters (the plain space excepted).
bool is_printable(char32_t c) {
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

bool is_grapheme_extend(char32_t c) {
  return c >= 0x300 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

// Decodes one UTF-8 sequence; invalid bytes come out as U+FFFD one at a time.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto decoded = platform_utf8::decode(s, i);
  if (decoded.length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += decoded.length;
  return decoded.code_point;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    const char32_t c = next_code_point(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if ((first && is_grapheme_extend(c)) || !is_printable(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          platform_utf8::append(out, c);
        }
    }
    first = false;
  }
  out += '"';
  return out;
}

// Digits and decimal exponent of the shortest text that reads back as `v` (v > 0).
template <class F>
void shortest_digits(F v, std::string& digits, int& exponent) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  exponent = std::stoi(std::string(text.substr(e + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

template <class F>
std::string format_float(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out = std::signbit(v) ? "-" : "";
  const F a = std::fabs(v);
  if (a == 0) return out + "0.0";
  std::string digits;
  int exp = 0;
  shortest_digits(a, digits, exp);
  if (a >= static_cast<F>(1e16) || a < static_cast<F>(1e-4)) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp);
    return out;
  }
  if (exp >= 0) {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

}  // namespace

std::string format_f64(double v) { return format_float(v); }
std::string format_f32(float v) { return format_float(v); }

void Renderer::raw(std::string_view text) {
  if (ok_ && !sink_.write(text)) ok_ = false;
}

void Renderer::newline_indent(int level) {
  std::string text = "\n";
  text.append(static_cast<std::size_t>(level) * 4, ' ');
  raw(text);
}

void Renderer::open(std::string_view text) {
  raw(text);
  counts_.push_back(0);
  ++level_;
}

void Renderer::next_item(std::string_view compact_first) {
  auto& count = counts_.back();
  if (options_.pretty) {
    if (count > 0) raw(",");
    newline_indent(level_);
  } else {
    raw(count > 0 ? std::string_view(", ") : compact_first);
  }
  ++count;
}

void Renderer::close(std::string_view compact_close, std::string_view pretty_close) {
  const auto count = counts_.back();
  counts_.pop_back();
  --level_;
  if (options_.pretty) {
    if (count > 0) {
      raw(",");
      newline_indent(level_);
    }
    raw(pretty_close);
  } else {
    raw(count > 0 ? compact_close : pretty_close);
  }
}

void Renderer::begin_struct(std::string_view label) {
  raw(label);
  open(" {");
}

void Renderer::field(std::string_view name) {
  next_item(" ");
  raw(name);
  raw(": ");
}

void Renderer::end_struct() { close(" }", "}"); }

void Renderer::begin_tuple(std::string_view label) {
  raw(label);
  raw("(");
  ++level_;
  if (options_.pretty) newline_indent(level_);
}

void Renderer::end_tuple() {
  --level_;
  if (options_.pretty) {
    raw(",");
    newline_indent(level_);
  }
  raw(")");
}

void Renderer::begin_list() { open("["); }
void Renderer::item() { next_item(""); }
void Renderer::end_list() { close("]", "]"); }
void Renderer::begin_map() { open("{"); }
void Renderer::map_colon() { raw(": "); }
void Renderer::end_map() { close("}", "}"); }

void Renderer::signed_int(std::int64_t v, int bits) {
  if (options_.integers == IntegerMode::Decimal) {
    raw(std::to_string(v));
    return;
  }
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (bits == 32) u &= 0xFFFFFFFFu;
  unsigned_int(u, bits);
}

void Renderer::unsigned_int(std::uint64_t v, int) {
  if (options_.integers == IntegerMode::Decimal) {
    raw(std::to_string(v));
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, options_.integers == IntegerMode::LowerHex ? "%llx" : "%llX",
                static_cast<unsigned long long>(v));
  if (options_.pretty) raw("0x");
  raw(buf);
}

void Renderer::f32(float v) { raw(format_f32(v)); }
void Renderer::f64(double v) { raw(format_f64(v)); }
void Renderer::str(std::string_view v) { raw(quote(v)); }

void Renderer::bytes(std::span<const std::uint8_t> v) {
  begin_list();
  for (auto b : v) {
    item();
    unsigned_int(b, 8);
  }
  end_list();
}

void Renderer::enum_value(std::int32_t v, const char* label) {
  if (label != nullptr) {
    raw(label);
  } else {
    signed_int(v, 32);
  }
}

namespace {

class StringSink final : public DebugSink {
 public:
  bool write(std::string_view text) override {
    out.append(text);
    return true;
  }
  std::string out;
};

}  // namespace

bool render_with(DebugSink& sink, RenderOptions options, const void* message,
                 void (*render)(const void*, Renderer&)) {
  Renderer r(sink, options);
  render(message, r);
  return r.ok();
}

std::string render_to_string(RenderOptions options, const void* message,
                             void (*render)(const void*, Renderer&)) {
  StringSink sink;
  Renderer r(sink, options);
  render(message, r);
  return std::move(sink.out);
}

}  // namespace jov_proto::detail
