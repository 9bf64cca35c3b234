#include "tazu_client_frame/json_read.hpp"

#include <base_error/result.hpp>
#include <cmath>
#include <limits>

namespace tazu_client_frame::json {

namespace de = tazu_vorlin_json::deserialize;
using de::Token;
using tazu_vorlin_types::Number;

DeserializeError unexpected_in_object(const TokenResult& found) {
  std::string rendering = "None";
  if (found && *found) rendering = "Some(" + de::debug(**found) + ")";
  return DeserializeError::custom("expected object key or end object, found: " + rendering);
}

base_error::Result<std::optional<std::string>, DeserializeError> token_to_str(TokenResult token) {
  auto text = de::expect_string_or_null(std::move(token));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::string>();
  auto plain = (*text)->unescape();
  if (!plain) return std::unexpected(DeserializeError::from(std::move(plain.error())));
  return std::optional<std::string>(std::string(plain->view()));
}

namespace {

// Whole floats inside [low, high) convert; fractions, NaN and infinities do not.
template <class T>
std::optional<T> narrow(Number n) {
  switch (n.kind()) {
    case Number::Kind::PosInt:
      if (n.pos_int_value() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
      return static_cast<T>(n.pos_int_value());
    case Number::Kind::NegInt:
      if (n.neg_int_value() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return std::nullopt;
      return static_cast<T>(n.neg_int_value());
    case Number::Kind::Float: {
      const double v = n.float_value();
      // -2^(bits-1) is exact as a double, and so is 2^(bits-1), the first value past the range.
      const double low = static_cast<double>(std::numeric_limits<T>::min());
      const double past_high = -low;
      if (!std::isfinite(v) || std::trunc(v) != v || v < low || v >= past_high) return std::nullopt;
      return static_cast<T>(v);
    }
  }
  return std::nullopt;
}

template <class T>
base_error::Result<std::optional<T>, DeserializeError> read_integer(TokenStream& tokens) {
  auto number = de::expect_number_or_null(tokens.next());
  if (!number) return std::unexpected(std::move(number.error()));
  if (!*number) return std::optional<T>();
  auto value = narrow<T>(**number);
  if (!value) return std::unexpected(DeserializeError::invalid_number());
  return std::optional<T>(*value);
}

}  // namespace

base_error::Result<std::optional<std::int64_t>, DeserializeError> read_i64(TokenStream& tokens) {
  return read_integer<std::int64_t>(tokens);
}
base_error::Result<std::optional<std::int32_t>, DeserializeError> read_i32(TokenStream& tokens) {
  return read_integer<std::int32_t>(tokens);
}

namespace detail {

base_error::Result<void, DeserializeError> open_object(TokenStream& tokens) {
  return de::expect_start_object(tokens.next());
}

base_error::Result<std::optional<std::string>, DeserializeError> next_key(TokenStream& tokens) {
  TokenResult t = tokens.next();
  if (t && !*t) return std::unexpected(std::move(t->error()));
  if (t && (*t)->kind == Token::Kind::EndObject) return std::optional<std::string>();
  if (!t || (*t)->kind != Token::Kind::ObjectKey) return std::unexpected(unexpected_in_object(t));
  auto key = (*t)->text.unescape();
  if (!key) return std::unexpected(DeserializeError::from(std::move(key.error())));
  return std::optional<std::string>(std::string(key->view()));
}

base_error::Result<void, DeserializeError> close_document(TokenStream& tokens) {
  if (tokens.next())
    return std::unexpected(
        DeserializeError::custom("found more JSON tokens after completing parsing"));
  return {};
}

}  // namespace detail

}  // namespace tazu_client_frame::json
