#include "tazu_vorlin_json/deserialize.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "debug_render/debug_render.hpp"
#include "platform_utf8/utf8.hpp"
#include "string_scan.hpp"

namespace tazu_vorlin_json::deserialize {

namespace {

constexpr const char* kValueStarts = "'{', '[', '\"', 'null', 'true', 'false', <number>";
constexpr const char* kDelimiters = "<whitespace>, '}', ']', ','";
constexpr const char* kArrayContinuations = "']', ','";
constexpr const char* kObjectContinuations = "'}', ','";
constexpr const char* kColon = "':'";
constexpr const char* kKeyStart = "'\"'";

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

DeserializeError error_at(DeserializeError e, std::size_t at) { return std::move(e).with_offset(at); }

DeserializeError unexpected_token(unsigned char c, const char* expected, std::size_t at) {
  return error_at(DeserializeError::unexpected_token(static_cast<char32_t>(c), expected), at);
}

// Reads a decimal float the standard way. Results too large for a double come back as
// infinity and results too small as (signed) zero or a subnormal.
std::optional<double> read_float(std::string_view text) {
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (r.ptr != text.data() + text.size()) return std::nullopt;
  if (r.ec == std::errc()) return value;
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: let the C library decide between overflow and underflow, in the "C"
  // locale so that the decimal point is always ".".
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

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
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (eq_ignore_case(body, "nan")) return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  }
  auto v = read_float(body);
  if (v && negative) *v = -*v;
  return v;
}

}  // namespace

// ---- display and debug -------------------------------------------------------------------

std::string DeserializeError::kind_text() const {
  switch (kind_) {
    case Kind::Custom: return "failed to parse JSON: " + text_;
    case Kind::ExpectedLiteral: return "expected literal: " + text_;
    case Kind::InvalidEscape: {
      std::string out = "invalid JSON escape: \\";
      platform_utf8::append(out, ch_);
      return out;
    }
    case Kind::InvalidNumber: return "invalid number";
    case Kind::InvalidUtf8: return "invalid UTF-8 codepoint in JSON stream";
    case Kind::UnescapeFailed: return "failed to unescape JSON string";
    case Kind::UnexpectedControlCharacter: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(ch_));
      return std::string("encountered unescaped control character in string: 0x") + buf;
    }
    case Kind::UnexpectedEos: return "unexpected end of stream";
    case Kind::UnexpectedToken: {
      std::string out = "unexpected token '";
      platform_utf8::append(out, ch_);
      out += "'. Expected one of ";
      out += expected_;
      return out;
    }
  }
  return {};
}

bool DeserializeError::fmt_display(debug_render::Formatter& f) const {
  if (offset_ && !(f.write("Error at offset ") && f.write(std::to_string(offset_->value)) && f.write(": "))) return false;
  return f.write(kind_text());
}

const tazu_vorlin_types::error::ErrorObject* DeserializeError::source() const {
  if (kind_ == Kind::Custom) return source_.get();
  if (kind_ == Kind::UnescapeFailed) return escape_.get();
  return nullptr;
}

std::optional<std::string> DeserializeError::source_text() const {
  if (const auto* s = source()) return s->to_string();
  return std::nullopt;
}

std::string DeserializeError::debug() const { return debug_render::to_debug(static_cast<const ErrorObject&>(*this)); }

bool debug_fmt(debug_render::Formatter& f, const Offset& o) { return f.debug_tuple("Offset").field(o.value).finish(); }

bool debug_fmt(debug_render::Formatter& f, const EscapedStr& s) {
  return f.debug_tuple("EscapedStr").field(s.escaped_text()).finish();
}

bool debug_fmt(debug_render::Formatter& f, const Token& t) {
  static constexpr const char* kNames[] = {"StartArray", "EndArray",  "ObjectKey",   "StartObject", "EndObject",
                                           "ValueBool",  "ValueNull", "ValueNumber", "ValueString"};
  auto s = f.debug_struct(kNames[static_cast<int>(t.kind)]);
  s.field("offset", t.offset);
  switch (t.kind) {
    case Token::Kind::ObjectKey: s.field("key", t.text); break;
    case Token::Kind::ValueString: s.field("value", t.text); break;
    case Token::Kind::ValueBool: s.field("value", t.boolean); break;
    case Token::Kind::ValueNumber:
      s.field("value", debug_render::With{[&t](debug_render::Formatter& g) { return g.write(t.number.debug()); }});
      break;
    default: break;
  }
  return s.finish();
}

std::string debug(const Token& t) { return debug_render::to_debug(t); }

bool DeserializeError::fmt_debug(debug_render::Formatter& f) const {
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    switch (kind_) {
      case Kind::Custom: {
        auto source = debug_render::With{[this](debug_render::Formatter& h) {
          if (!source_) return h.write("None");
          return h.debug_tuple("Some").field(*source_).finish();
        }};
        return g.debug_struct("Custom").field("message", text_).field("source", source).finish();
      }
      case Kind::ExpectedLiteral: return g.debug_tuple("ExpectedLiteral").field(text_).finish();
      case Kind::InvalidEscape: return g.debug_tuple("InvalidEscape").field(ch_).finish();
      case Kind::InvalidNumber: return g.write("InvalidNumber");
      case Kind::InvalidUtf8: return g.write("InvalidUtf8");
      case Kind::UnescapeFailed:
        return g.debug_tuple("UnescapeFailed").field(static_cast<const ErrorObject&>(*escape_)).finish();
      case Kind::UnexpectedControlCharacter:
        return g.debug_tuple("UnexpectedControlCharacter").field(static_cast<std::uint8_t>(ch_)).finish();
      case Kind::UnexpectedEos: return g.write("UnexpectedEos");
      case Kind::UnexpectedToken:
        return g.debug_tuple("UnexpectedToken").field(ch_).field(debug_render::Quoted{expected_}).finish();
    }
    return true;
  }};
  return f.debug_struct("DeserializeError").field("kind", kind).field("offset", offset_).finish();
}

// ---- tokenizer ---------------------------------------------------------------------------

TokenResult JsonTokenIterator::fail(DeserializeError e) {
  index_ = input_.size();
  return std::unexpected(std::move(e));
}

// Inlined into every caller: service responses are mostly compact, so the usual answer is
// "no white space here" after one compare.
__attribute__((always_inline)) inline void JsonTokenIterator::skip_whitespace() {
  while (index_ < input_.size() && is_ws(static_cast<unsigned char>(input_[index_]))) ++index_;
}

TokenResult JsonTokenIterator::next() {
  if (index_ == input_.size()) return std::nullopt;
  skip_whitespace();
  const bool at_end = index_ == input_.size();
  const unsigned char c = at_end ? 0 : static_cast<unsigned char>(input_[index_]);
  switch (top()) {
    case ParseState::TopLevel:
      if (at_end) return std::nullopt;
      return read_value();
    case ParseState::ArrayStart:
      if (at_end) return fail(error_at(DeserializeError::unexpected_eos(), index_));
      if (c == ']') return pop(Token::make(Token::Kind::EndArray, index_++));
      top() = ParseState::ArrayAfterValue;
      return read_value();
    case ParseState::ArrayAfterValue:
      if (at_end) return fail(error_at(DeserializeError::unexpected_eos(), index_));
      if (c == ',') {
        ++index_;
        return read_value();
      }
      if (c == ']') return pop(Token::make(Token::Kind::EndArray, index_++));
      return fail(unexpected_token(c, kArrayContinuations, index_));
    case ParseState::ObjectStart:
      if (at_end) return fail(error_at(DeserializeError::unexpected_eos(), index_));
      if (c == '}') return pop(Token::make(Token::Kind::EndObject, index_++));
      return read_key();
    case ParseState::ObjectAfterValue:
      if (at_end) return fail(error_at(DeserializeError::unexpected_eos(), index_));
      if (c == ',') {
        ++index_;
        skip_whitespace();
        return read_key();
      }
      if (c == '}') return pop(Token::make(Token::Kind::EndObject, index_++));
      return fail(unexpected_token(c, kObjectContinuations, index_));
    case ParseState::ObjectAfterKey:
      if (at_end) return fail(error_at(DeserializeError::unexpected_eos(), index_));
      if (c == ':') {
        ++index_;
        top() = ParseState::ObjectAfterValue;
        return read_value();
      }
      return fail(unexpected_token(c, kColon, index_));
  }
  return std::nullopt;
}

TokenResult JsonTokenIterator::push(ParseState state, Token token) {
  if (depth_ == kMaxDepth) {
    return fail(error_at(DeserializeError::custom("nesting deeper than 512 levels is not supported"), token.offset.value));
  }
  states_[++depth_] = state;
  return token;
}

TokenResult JsonTokenIterator::read_value() {
  skip_whitespace();
  if (index_ == input_.size()) return fail(error_at(DeserializeError::unexpected_eos(), index_));
  const unsigned char c = static_cast<unsigned char>(input_[index_]);
  switch (c) {
    case '{': return push(ParseState::ObjectStart, Token::make(Token::Kind::StartObject, index_++));
    case '[': return push(ParseState::ArrayStart, Token::make(Token::Kind::StartArray, index_++));
    case '"': {
      Token token = Token::make(Token::Kind::ValueString, index_);
      auto text = read_string();
      if (!text) return fail(std::move(text.error()));
      token.text = *text;
      return token;
    }
    case 't': {
      Token token = Token::make(Token::Kind::ValueBool, index_);
      token.boolean = true;
      return read_literal("true", token);
    }
    case 'f': return read_literal("false", Token::make(Token::Kind::ValueBool, index_));
    case 'n': return read_literal("null", Token::make(Token::Kind::ValueNull, index_));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return read_number();
      return fail(unexpected_token(c, kValueStarts, index_));
  }
}

TokenResult JsonTokenIterator::read_key() {
  if (index_ == input_.size()) return fail(error_at(DeserializeError::unexpected_eos(), index_));
  const unsigned char c = static_cast<unsigned char>(input_[index_]);
  if (c != '"') return fail(unexpected_token(c, kKeyStart, index_));
  top() = ParseState::ObjectAfterKey;
  Token token = Token::make(Token::Kind::ObjectKey, index_);
  auto text = read_string();
  if (!text) return fail(std::move(text.error()));
  token.text = *text;
  return token;
}

std::expected<EscapedStr, DeserializeError> JsonTokenIterator::read_string() {
  const auto* p = reinterpret_cast<const unsigned char*>(input_.data());
  const std::size_t n = input_.size();
  const std::size_t start = index_ + 1;
  std::size_t i = start;
  bool non_ascii = false;
  bool escapes = false;
  for (;;) {
    i = detail::scan_string(p, i, n, non_ascii);
    if (i >= n) return std::unexpected(error_at(DeserializeError::unexpected_eos(), n));
    const unsigned char c = p[i];
    if (c == '"') {
      if (non_ascii && !platform_utf8::is_valid(input_.substr(start, i - start))) {
        return std::unexpected(error_at(DeserializeError::invalid_utf8(), i));
      }
      index_ = i + 1;
      return EscapedStr(input_.substr(start, i - start), escapes);
    }
    if (c == '\\') {
      // The escaped byte is taken whatever it is; unescaping judges it later.
      escapes = true;
      i += 2;
      if (i > n) return std::unexpected(error_at(DeserializeError::unexpected_eos(), n));
      if (p[i - 1] >= 0x80) non_ascii = true;
      continue;
    }
    return std::unexpected(error_at(DeserializeError::unexpected_control_character(c), i));
  }
}

TokenResult JsonTokenIterator::read_literal(std::string_view literal, Token token) {
  if (index_ + literal.size() > input_.size()) return fail(error_at(DeserializeError::unexpected_eos(), input_.size()));
  if (input_.compare(index_, literal.size(), literal) != 0) {
    return fail(error_at(DeserializeError::expected_literal(std::string(literal)), index_));
  }
  index_ += literal.size();
  return delimited(token);
}

TokenResult JsonTokenIterator::delimited(Token token) {
  if (index_ < input_.size()) {
    const unsigned char c = static_cast<unsigned char>(input_[index_]);
    if (!is_ws(c) && c != ',' && c != '}' && c != ']') return fail(unexpected_token(c, kDelimiters, index_));
  }
  return token;
}

TokenResult JsonTokenIterator::read_number() {
  const std::size_t s = index_;
  const std::size_t n = input_.size();
  const char* p = input_.data();
  bool negative = false;
  if (p[index_] == '-') {
    negative = true;
    ++index_;
  }
  const std::size_t digits_start = index_;
  bool floating = false;
  while (index_ < n) {
    const char c = p[index_];
    if (c >= '0' && c <= '9') {
      ++index_;
    } else if (c == '.') {
      floating = true;
      ++index_;
    } else if (c == 'e' || c == 'E') {
      floating = true;
      ++index_;
      if (index_ < n && (p[index_] == '+' || p[index_] == '-')) ++index_;
    } else {
      break;
    }
  }
  Token token = Token::make(Token::Kind::ValueNumber, s);
  if (floating) {
    auto v = read_float(input_.substr(s, index_ - s));
    if (!v || std::isinf(*v)) return fail(error_at(DeserializeError::invalid_number(), s));
    token.number = Number::from_float(*v);
    return delimited(token);
  }
  if (index_ == digits_start) return fail(error_at(DeserializeError::invalid_number(), s));
  std::uint64_t m = 0;
  auto r = std::from_chars(p + digits_start, p + index_, m);
  if (r.ec != std::errc()) return fail(error_at(DeserializeError::invalid_number(), s));
  if (!negative) {
    token.number = Number::pos_int(m);
  } else if (m <= 9223372036854775808ull) {
    token.number = Number::neg_int(static_cast<std::int64_t>(0 - m));
  } else {
    token.number = Number::from_float(-static_cast<double>(m));
  }
  return delimited(token);
}

// ---- helpers -----------------------------------------------------------------------------

std::expected<void, DeserializeError> expect_start_object(TokenResult token) {
  if (!token) return std::unexpected(DeserializeError::custom("expected StartObject"));
  if (!*token) return std::unexpected(std::move(token->error()));
  if ((*token)->kind == Token::Kind::StartObject) return {};
  return std::unexpected(DeserializeError::custom("expected StartObject").with_offset((*token)->offset.value));
}

std::expected<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(TokenResult token) {
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return std::optional<EscapedStr>();
  if (token && (*token)->kind == Token::Kind::ValueString) return std::optional<EscapedStr>((*token)->text);
  return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
}

std::expected<std::optional<bool>, DeserializeError> expect_bool_or_null(TokenResult token) {
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return std::optional<bool>();
  if (token && (*token)->kind == Token::Kind::ValueBool) return std::optional<bool>((*token)->boolean);
  return std::unexpected(DeserializeError::custom("expected ValueBool or ValueNull"));
}

std::expected<std::optional<Number>, DeserializeError> expect_number_or_null(TokenResult token) {
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return std::optional<Number>();
  if (token && (*token)->kind == Token::Kind::ValueNumber) return std::optional<Number>((*token)->number);
  if (token && (*token)->kind == Token::Kind::ValueString) {
    const std::size_t at = (*token)->offset.value;
    auto text = (*token)->text.unescape();
    if (!text) {
      return std::unexpected(
          DeserializeError::custom_source("expected a valid string, escape was invalid", std::move(text.error()))
              .with_offset(at));
    }
    const std::string_view t = text->view();
    if (t == "NaN") return Number::from_float(std::numeric_limits<double>::quiet_NaN());
    if (t == "Infinity") return Number::from_float(std::numeric_limits<double>::infinity());
    if (t == "-Infinity") return Number::from_float(-std::numeric_limits<double>::infinity());
    if (auto v = read_float_word(t); v && (std::isnan(*v) || std::isinf(*v))) return Number::from_float(*v);
    return std::unexpected(DeserializeError::custom("only `Infinity`, `-Infinity`, `NaN` can represent a float as a "
                                                    "string but found `" +
                                                    std::string(t) + "`")
                               .with_offset(at));
  }
  return std::unexpected(DeserializeError::custom("expected ValueString, ValueNumber, or ValueNull"));
}

std::expected<std::optional<tazu_vorlin_types::date_time::DateTime>, DeserializeError> expect_timestamp_or_null(
    TokenResult token, tazu_vorlin_types::date_time::TimestampFormat format) {
  namespace dt = tazu_vorlin_types::date_time;
  using Result = std::optional<dt::DateTime>;
  if (format == dt::TimestampFormat::EpochSeconds) {
    auto number = expect_number_or_null(std::move(token));
    if (!number) return std::unexpected(std::move(number.error()));
    if (!*number) return Result();
    const double v = (*number)->to_f64_lossy();
    if (std::isnan(v)) return std::unexpected(DeserializeError::custom("NaN is not a valid epoch"));
    if (std::isinf(v)) return std::unexpected(DeserializeError::custom("infinity is not a valid epoch"));
    return Result(dt::DateTime::from_fractional_secs(v));
  }
  if (token && !*token) return std::unexpected(std::move(token->error()));
  if (token && (*token)->kind == Token::Kind::ValueNull) return Result();
  if (!token || (*token)->kind != Token::Kind::ValueString) {
    return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
  }
  // Timestamps are read from the raw text: escapes are not processed.
  const std::string_view raw = (*token)->text.escaped_text();
  std::expected<dt::DateTime, dt::DateTimeParseError> parsed =
      format == dt::TimestampFormat::HttpDate
          ? dt::format::http_date::parse(raw)
          : dt::format::rfc3339::parse(raw, format == dt::TimestampFormat::Rfc3339 ? dt::AllowOffsets::OffsetsForbidden
                                                                                  : dt::AllowOffsets::OffsetsAllowed);
  if (!parsed) return std::unexpected(DeserializeError::custom_source("failed to parse timestamp", std::move(parsed.error())));
  return Result(*parsed);
}

std::expected<void, DeserializeError> skip_inner(std::size_t depth, TokenStream& tokens) {
  // Nesting is counted instead of recursed into, so no input can exhaust the stack.
  std::size_t nested = depth == 0 ? 0 : 1;
  for (;;) {
    TokenResult token = tokens.next();
    if (!token) return std::unexpected(DeserializeError::custom("expected value"));
    if (!*token) return std::unexpected(std::move(token->error()));
    switch ((*token)->kind) {
      case Token::Kind::StartArray:
      case Token::Kind::StartObject:
        ++nested;
        break;
      case Token::Kind::EndArray:
      case Token::Kind::EndObject:
        if (nested == 0) return {};
        if (--nested == 0) return {};
        break;
      case Token::Kind::ObjectKey:
        break;
      default:
        if (nested == 0) return {};
        break;
    }
  }
}

}  // namespace tazu_vorlin_json::deserialize
