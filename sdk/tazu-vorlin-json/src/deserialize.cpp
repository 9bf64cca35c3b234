/*
 * Reads JSON decimals into doubles, renders token and error text, and turns tokens into the typed
 * values callers ask for. A number tries the exact shortcut first, then the standard conversion,
 * then the C library when the result is out of range. The expect_ helpers take a token result that
 * may be the end of the stream, an error or a token; a stream error is passed on unchanged, and a
 * token of the wrong kind becomes a custom error. Timestamps in epoch seconds go through the
 * number helper, so they accept the same special strings before NaN and infinity are refused.
 * skip_inner instead pulls tokens itself until one value or container is finished.
 */
#include "tazu_vorlin_json/deserialize.hpp"

#include <locale.h>

#include <array>
#include <base_error/result.hpp>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "debug_render/debug_render.hpp"
#include "decimal_float.hpp"
#include "platform_utf8/utf8.hpp"
#include "string_scan.hpp"

namespace tazu_vorlin_json::deserialize {

namespace detail {

namespace {

// The decimal in `text` when it has the plain shape -?d*(.d*)?([eE][+-]?d{1,4})? with at
// least one digit and at most nineteen in all, read by `exact_decimal`.
std::optional<double> plain_decimal(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t m = 0;
  int digits = 0;
  int fraction = 0;
  // The unsigned cast turns characters below '0' into large values, so one comparison tests both
  // ends of the digit range. Overlong input may wrap m, which is defined for unsigned arithmetic,
  // and the digit count below then discards it.
  for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++digits)
    m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p != end && *p == '.') {
    for (++p; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++digits, ++fraction) {
      m = m * 10 + static_cast<unsigned>(*p - '0');
    }
  }
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so m is exact here.
  // Leading zeros count as digits too, so a long run of them falls back to the general conversion.
  if (digits == 0 || digits > 19) return std::nullopt;
  int exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool exponent_negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* exponent_start = p;
    // Four exponent digits keep the int far from overflow. A fifth digit stays unread and fails
    // the end check below, so 1e0000001 is left to the general conversion.
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10 && p - exponent_start < 4; ++p)
      exponent = exponent * 10 + (*p - '0');
    // An exponent mark without digits, as in 1e or 1e+, is not a plain decimal.
    if (p == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (p != end) return std::nullopt;
  // Digits after the point were folded into m, so their count comes off the exponent: 123.45e2
  // gives m = 12345 and 2 - 2 = 0, hence 12345.
  return exact_decimal(m, exponent - fraction, negative);
}

}  // namespace

// m * 10^e10 rounded once to the nearest double, when that is quickly found exactly: with
// doubles when m fits 53 bits and 10^|e10| is an exact double (one rounding of exact
// operands); from one 128-bit product with a power of five truncated to 64 bits
// (decimal_float.hpp) when m fits 64 bits and |e10| is
// at most 27, unless the value lies too close to halfway between two doubles for that to
// decide. Otherwise nothing, and the general conversion decides.
std::optional<double> exact_decimal(std::uint64_t m, int e10, bool negative) {
  // 1.5e3 arrives as m = 15 with exponent 2 and becomes 15 * 100. The bounds also keep the table
  // index between 0 and 22.
  if (m <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
    double v = static_cast<double>(m);
    v = e10 < 0 ? v / kExactPowersOfTenD[-e10] : v * kExactPowersOfTenD[e10];
    // The sign is applied last, so a zero m with a minus sign gives -0.0.
    return negative ? -v : v;
  }
  // Zero with a large exponent, such as 0e999, skips this step and ends in the general conversion.
  if (m != 0 && e10 >= kDecimalFloatMinExponent && e10 <= kDecimalFloatMaxExponent) {
    bool undecided = false;
    const std::uint64_t bits = decimal_to_double_bits(m, e10, negative, undecided);
    if (!undecided) return std::bit_cast<double>(bits);
  }
  return std::nullopt;
}

// Reads a decimal float with the result of the standard conversion: short plain decimals
// through `exact_decimal`, the rest by the standard conversion. Results too large for a
// double come back as infinity and results too small as (signed) zero or a subnormal.
std::optional<double> read_float(std::string_view text) {
  if (auto v = plain_decimal(text)) return v;
  double value = 0;
  auto r =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be consumed, so 1.2.3 yields nothing instead of 1.2.
  if (r.ptr != text.data() + text.size()) return std::nullopt;
  if (r.ec == std::errc()) return value;
  // Catches text with no number at all. Empty text needs this, since its end pointer already
  // equals the start and passes the check above.
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: let the C library decide between overflow and underflow, in the "C"
  // locale so that the decimal point is always ".".
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace detail

namespace {

using detail::read_float;

// Only a is folded to lower case, so b must be given in lower case already.
bool eq_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The standard float reading of a string value: also knows inf, infinity and nan in any
// letter case, with an optional sign.
std::optional<double> read_float_word(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (eq_ignore_case(body, "inf") || eq_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // The sign of a NaN is kept as well, so -nan and nan differ in their sign bit.
  if (eq_ignore_case(body, "nan"))
    return negative ? -std::numeric_limits<double>::quiet_NaN()
                    : std::numeric_limits<double>::quiet_NaN();
  // One sign has been removed already. Without this check, +-1 would reach read_float as -1 and be
  // accepted.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  // from_chars has its own spellings for infinity and NaN, including nan followed by parentheses.
  // Limiting the characters keeps those out, so the words compared above are the only ones
  // accepted.
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return std::nullopt;
  }
  // The body is read without its sign because from_chars does not take a leading plus; the minus
  // is put back afterwards.
  auto v = read_float(body);
  if (v && negative) *v = -*v;
  return v;
}

}  // namespace

// ---- display and debug -------------------------------------------------------------------

std::string DeserializeError::kind_text() const {
  switch (kind_) {
    case Kind::Custom:
      return "failed to parse JSON: " + text_;
    case Kind::ExpectedLiteral:
      return "expected literal: " + text_;
    case Kind::InvalidEscape: {
      std::string out = "invalid JSON escape: \\";
      platform_utf8::append(out, ch_);
      return out;
    }
    case Kind::InvalidNumber:
      return "invalid number";
    case Kind::InvalidUtf8:
      return "invalid UTF-8 codepoint in JSON stream";
    case Kind::UnescapeFailed:
      return "failed to unescape JSON string";
    case Kind::UnexpectedControlCharacter: {
      char buf[8];
      // Upper-case hex without padding: a line feed prints as 0xA and the byte 0x1F as 0x1F.
      std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(ch_));
      return std::string("encountered unescaped control character in string: 0x") + buf;
    }
    case Kind::UnexpectedEos:
      return "unexpected end of stream";
    case Kind::UnexpectedToken: {
      std::string out = "unexpected token '";
      platform_utf8::append(out, ch_);
      out += "'. Expected one of ";
      out += expected_;
      return out;
    }
  }
  // A kind value that no case handles yields empty text.
  return {};
}

// The prefix is written only when an offset is known, and the first failing write ends the output
// and returns false.
bool DeserializeError::fmt_display(debug_render::Formatter& f) const {
  if (offset_ &&
      !(f.write("Error at offset ") && f.write(std::to_string(offset_->value)) && f.write(": ")))
    return false;
  return f.write(kind_text());
}

// The returned pointer is borrowed from this error and must not outlive it. It is null for a
// custom error built without a source and for kinds that carry no cause.
const tazu_vorlin_types::error::ErrorObject* DeserializeError::source() const {
  if (kind_ == Kind::Custom) return source_.get();
  if (kind_ == Kind::UnescapeFailed) return escape_.get();
  return nullptr;
}

std::optional<std::string> DeserializeError::source_text() const {
  if (const auto* s = source()) return s->to_string();
  return std::nullopt;
}

std::string DeserializeError::debug() const {
  return debug_render::to_debug(static_cast<const ErrorObject&>(*this));
}

bool debug_fmt(debug_render::Formatter& f, const Offset& o) {
  return f.debug_tuple("Offset").field(o.value).finish();
}

bool debug_fmt(debug_render::Formatter& f, const EscapedStr& s) {
  return f.debug_tuple("EscapedStr").field(s.escaped_text()).finish();
}

bool debug_fmt(debug_render::Formatter& f, const Token& t) {
  // Indexed by the numeric value of Token::Kind, so the names must stay in the order of that enum.
  static constexpr const char* kNames[] = {"StartArray",  "EndArray",    "ObjectKey",
                                           "StartObject", "EndObject",   "ValueBool",
                                           "ValueNull",   "ValueNumber", "ValueString"};
  auto s = f.debug_struct(kNames[static_cast<int>(t.kind)]);
  s.field("offset", t.offset);
  switch (t.kind) {
    case Token::Kind::ObjectKey:
      s.field("key", t.text);
      break;
    case Token::Kind::ValueString:
      s.field("value", t.text);
      break;
    case Token::Kind::ValueBool:
      s.field("value", t.boolean);
      break;
    case Token::Kind::ValueNumber:
      // The number's debug text is written through the formatter as it stands, so it appears as
      // NegInt(-1) without quotes.
      s.field("value", debug_render::With{
                           [&t](debug_render::Formatter& g) { return g.write(t.number.debug()); }});
      break;
    default:
      break;
  }
  return s.finish();
}

std::string debug(const Token& t) { return debug_render::to_debug(t); }

bool DeserializeError::fmt_debug(debug_render::Formatter& f) const {
  // The kind is wrapped in a callback so that it is rendered nested inside the outer struct, with
  // the formatter it is handed there.
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    switch (kind_) {
      case Kind::Custom: {
        // An absent source prints as None and a present one as Some(...), matching how the
        // optional offset is shown.
        auto source = debug_render::With{[this](debug_render::Formatter& h) {
          if (!source_) return h.write("None");
          return h.debug_tuple("Some").field(*source_).finish();
        }};
        return g.debug_struct("Custom").field("message", text_).field("source", source).finish();
      }
      case Kind::ExpectedLiteral:
        return g.debug_tuple("ExpectedLiteral").field(text_).finish();
      case Kind::InvalidEscape:
        return g.debug_tuple("InvalidEscape").field(ch_).finish();
      case Kind::InvalidNumber:
        return g.write("InvalidNumber");
      case Kind::InvalidUtf8:
        return g.write("InvalidUtf8");
      case Kind::UnescapeFailed:
        // escape_ is dereferenced unchecked, so an error of this kind must be built with it set.
        return g.debug_tuple("UnescapeFailed")
            .field(static_cast<const ErrorObject&>(*escape_))
            .finish();
      case Kind::UnexpectedControlCharacter:
        return g.debug_tuple("UnexpectedControlCharacter")
            .field(static_cast<std::uint8_t>(ch_))
            .finish();
      case Kind::UnexpectedEos:
        return g.write("UnexpectedEos");
      case Kind::UnexpectedToken:
        return g.debug_tuple("UnexpectedToken")
            .field(ch_)
            .field(debug_render::Quoted{expected_})
            .finish();
    }
    return true;
  }};
  return f.debug_struct("DeserializeError").field("kind", kind).field("offset", offset_).finish();
}

// ---- helpers -----------------------------------------------------------------------------

base_error::Result<void, DeserializeError> expect_start_object(TokenResult token) {
  // The token result has two layers: an empty outer optional means the stream ended, and the inner
  // result holds either an error or a token. The outer layer must be tested first. The end has no
  // position, so this error carries no offset, while the wrong-kind error below does.
  if (!token) return std::unexpected(DeserializeError::custom("expected StartObject"));
  if (!*token) return std::unexpected(std::move(token->error()));
  if ((*token)->kind == Token::Kind::StartObject) return {};
  return std::unexpected(
      DeserializeError::custom("expected StartObject").with_offset((*token)->offset.value));
}

// Success with an empty optional means JSON null. The end of the stream fails each test here and
// so gets the same error as a wrong kind. The text is returned still escaped, and unescaping is
// left to the caller.
base_error::Result<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(
    TokenResult token) {
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return std::optional<EscapedStr>();
  if (token && (*token)->kind == Token::Kind::ValueString)
    return std::optional<EscapedStr>((*token)->text);
  return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
}

base_error::Result<std::optional<bool>, DeserializeError> expect_bool_or_null(TokenResult token) {
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return std::optional<bool>();
  if (token && (*token)->kind == Token::Kind::ValueBool)
    return std::optional<bool>((*token)->boolean);
  return std::unexpected(DeserializeError::custom("expected ValueBool or ValueNull"));
}

// Strings are accepted here too, but only when they stand for a value that is not finite, since
// JSON numbers cannot express those.
base_error::Result<std::optional<Number>, DeserializeError> expect_number_or_null(
    TokenResult token) {
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return std::optional<Number>();
  if (token && (*token)->kind == Token::Kind::ValueNumber)
    return std::optional<Number>((*token)->number);
  if (token && (*token)->kind == Token::Kind::ValueString) {
    const std::size_t at = (*token)->offset.value;
    auto text = (*token)->text.unescape();
    if (!text) {
      return std::unexpected(
          DeserializeError::custom_source("expected a valid string, escape was invalid",
                                          std::move(text.error()))
              .with_offset(at));
    }
    // This view refers to the unescaped text, which has to stay alive until the error message
    // below is built.
    const std::string_view t = text->view();
    if (t == "NaN") return Number::from_float(std::numeric_limits<double>::quiet_NaN());
    if (t == "Infinity") return Number::from_float(std::numeric_limits<double>::infinity());
    if (t == "-Infinity") return Number::from_float(-std::numeric_limits<double>::infinity());
    // Other spellings such as nan, +INF or an overflowing 1e999 pass because they read as NaN or
    // infinity. A finite 1.5 in quotes is refused.
    if (auto v = read_float_word(t); v && (std::isnan(*v) || std::isinf(*v)))
      return Number::from_float(*v);
    return std::unexpected(
        DeserializeError::custom("only `Infinity`, `-Infinity`, `NaN` can represent a float as a "
                                 "string but found `" +
                                 std::string(t) + "`")
            .with_offset(at));
  }
  return std::unexpected(
      DeserializeError::custom("expected ValueString, ValueNumber, or ValueNull"));
}

base_error::Result<std::optional<tazu_vorlin_types::date_time::DateTime>, DeserializeError>
expect_timestamp_or_null(TokenResult token, tazu_vorlin_types::date_time::TimestampFormat format) {
  namespace dt = tazu_vorlin_types::date_time;
  using Result = std::optional<dt::DateTime>;
  // The number helper handles null, stream errors and wrong kinds for this format, so just NaN and
  // infinity are left to refuse here.
  if (format == dt::TimestampFormat::EpochSeconds) {
    auto number = expect_number_or_null(std::move(token));
    if (!number) return std::unexpected(std::move(number.error()));
    if (!*number) return Result();
    const double v = (*number)->to_f64_lossy();
    if (std::isnan(v)) return std::unexpected(DeserializeError::custom("NaN is not a valid epoch"));
    if (std::isinf(v))
      return std::unexpected(DeserializeError::custom("infinity is not a valid epoch"));
    return Result(dt::DateTime::from_fractional_secs(v));
  }
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return Result();
  // Testing for the end first keeps the dereference valid, and a stream error has already returned
  // above.
  if (!token || (*token)->kind != Token::Kind::ValueString) {
    return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
  }
  // Timestamps are read from the raw text: escapes are not processed.
  const std::string_view raw = (*token)->text.escaped_text();
  // Plain Rfc3339 forbids offsets. A format other than that and HttpDate is parsed as RFC 3339
  // with offsets allowed, for example +01:00.
  base_error::Result<dt::DateTime, dt::DateTimeParseError> parsed =
      format == dt::TimestampFormat::HttpDate
          ? dt::format::http_date::parse(raw)
          : dt::format::rfc3339::parse(raw, format == dt::TimestampFormat::Rfc3339
                                                ? dt::AllowOffsets::OffsetsForbidden
                                                : dt::AllowOffsets::OffsetsAllowed);
  if (!parsed)
    return std::unexpected(
        DeserializeError::custom_source("failed to parse timestamp", std::move(parsed.error())));
  return Result(*parsed);
}

base_error::Result<void, DeserializeError> skip_inner(std::size_t depth, TokenStream& tokens) {
  // Nesting is counted instead of recursed into, so no input can exhaust the stack.
  std::size_t nested = depth == 0 ? 0 : 1;
  for (;;) {
    TokenResult token = tokens.next();
    // The stream ended before the value was complete, which includes a container that was never
    // closed.
    if (!token) return std::unexpected(DeserializeError::custom("expected value"));
    if (!*token) return std::unexpected(std::move(token->error()));
    switch ((*token)->kind) {
      case Token::Kind::StartArray:
      case Token::Kind::StartObject:
        ++nested;
        break;
      case Token::Kind::EndArray:
      case Token::Kind::EndObject:
        // At level 0 a closing token ends the skip and has been consumed. Otherwise the skip ends
        // when the count drops to 0: [1,{}] runs 1, 2, 1, 0.
        if (nested == 0) return {};
        if (--nested == 0) return {};
        break;
      // A key never finishes the skip, so starting on a key takes both the key and its value.
      case Token::Kind::ObjectKey:
        break;
      default:
        // At level 0 a scalar is the whole value; deeper down it is merely one element.
        if (nested == 0) return {};
        break;
    }
  }
}

}  // namespace tazu_vorlin_json::deserialize
