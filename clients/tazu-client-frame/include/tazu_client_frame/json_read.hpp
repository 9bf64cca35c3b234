#pragma once

// The JSON readers of the REST-JSON protocol, shared by the generated response and
// exception readers: lenient in content (unknown keys skipped whole, null is absent, the
// last of repeated keys wins), strict in structure (one object, nothing after it, values of
// the right token type). Messages are the protocol's own.

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_vorlin_json/deserialize.hpp"

namespace tazu_client_frame::json {

using tazu_vorlin_json::deserialize::DeserializeError;
using tazu_vorlin_json::deserialize::TokenResult;
using tazu_vorlin_json::deserialize::TokenStream;

// "expected object key or end object, found: " and the outcome rendered as an optional
// token ("None", or "Some(<token>)").
DeserializeError unexpected_in_object(const TokenResult& found);

// A string (unescaped, owned) or null (absent); anything else fails with "expected
// ValueString or ValueNull", a read error passes unchanged.
[[nodiscard]] base_error::Result<std::optional<std::string>, DeserializeError> token_to_str(
    TokenResult token);
// A number or null, narrowed exactly; a number that does not fit fails with InvalidNumber.
[[nodiscard]] base_error::Result<std::optional<std::int64_t>, DeserializeError> read_i64(
    TokenStream& tokens);
[[nodiscard]] base_error::Result<std::optional<std::int32_t>, DeserializeError> read_i32(
    TokenStream& tokens);

// Reads one object document: an empty body reads as "{}", the first token must open an
// object ("expected StartObject", with the token's offset), each member's key is unescaped
// and handed to `field(key, tokens)`, which reads the value and answers true, or answers
// false for a key it does not know (its value is then skipped whole); nothing may follow
// the closing brace ("found more JSON tokens after completing parsing").
template <class F>
[[nodiscard]] base_error::Result<void, DeserializeError> read_object(std::string_view body,
                                                                     F&& field);

namespace detail {
[[nodiscard]] base_error::Result<void, DeserializeError> open_object(TokenStream& tokens);
// The next key (unescaped), or nothing at the closing brace.
[[nodiscard]] base_error::Result<std::optional<std::string>, DeserializeError> next_key(
    TokenStream& tokens);
[[nodiscard]] base_error::Result<void, DeserializeError> close_document(TokenStream& tokens);
}  // namespace detail

template <class F>
base_error::Result<void, DeserializeError> read_object(std::string_view body, F&& field) {
  TokenStream tokens(body.empty() ? std::string_view("{}") : body);
  if (auto open = detail::open_object(tokens); !open) return open;
  for (;;) {
    auto key = detail::next_key(tokens);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    base_error::Result<bool, DeserializeError> known = field(std::string_view(**key), tokens);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) {
      if (auto skipped = tazu_vorlin_json::deserialize::skip_inner(0, tokens); !skipped)
        return skipped;
    }
  }
  return detail::close_document(tokens);
}

}  // namespace tazu_client_frame::json
