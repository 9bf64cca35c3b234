#pragma once

// The walk over one flat JSON object that the token cache file and the credentials
// documents share: each entry's key is decoded and handed with its value token to a
// handler, every value is then skipped whole, and nothing may follow the closing brace.
// Each reader turns the walk's failures into its own error type.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tazu_vorlin_json/deserialize.hpp"

namespace tazu_config::detail::json_walk {

namespace json = tazu_vorlin_json::deserialize;

struct Failure {
  enum class Kind {
    NotAnObject,     // no token, or a first token that does not open an object
    Tokenizer,       // the tokenizer refused the text: `tokenizer`
    Escape,          // a key's escapes could not be decoded: `escape`
    ExpectedKey,     // something else where a key or the closing brace belongs: `found`
    TrailingTokens,  // a token or an error after the closing brace
  };
  Kind kind;
  std::optional<json::DeserializeError> tokenizer;
  std::optional<tazu_vorlin_json::escape::EscapeError> escape;
  // "None" at the end of the text, else "Some(<the token's debug form>)".
  std::string found;

  // "expected object key, found: <found>" for ExpectedKey.
  std::string expected_key_message() const { return "expected object key, found: " + found; }
};

inline constexpr std::string_view kNotAnObject = "expected a JSON document starting with `{`";
inline constexpr std::string_view kTrailingTokens =
    "found more JSON tokens after completing parsing";

// `on_entry(std::string_view key, const json::Token& value)` answers std::optional<E>: an
// error stops the walk. `to_error(Failure)` answers E.
template <class E, class OnEntry, class ToError>
base_error::Result<void, E> walk(std::string_view bytes, OnEntry&& on_entry, ToError&& to_error) {
  auto fail = [&](Failure f) { return std::unexpected(to_error(std::move(f))); };
  auto tokenizer = [&](json::DeserializeError e) {
    return fail(Failure{Failure::Kind::Tokenizer, std::move(e), {}, {}});
  };
  json::TokenStream tokens(bytes);
  {
    auto first = tokens.next();
    if (first && !*first) return tokenizer(std::move(first->error()));
    if (!first || (*first)->kind != json::Token::Kind::StartObject)
      return fail(Failure{Failure::Kind::NotAnObject, {}, {}, {}});
  }
  for (;;) {
    auto token = tokens.next();
    if (token && !*token) return tokenizer(std::move(token->error()));
    if (token && (*token)->kind == json::Token::Kind::EndObject) break;
    if (!token || (*token)->kind != json::Token::Kind::ObjectKey) {
      return fail(Failure{Failure::Kind::ExpectedKey,
                          {},
                          {},
                          token ? "Some(" + json::debug(**token) + ")" : "None"});
    }
    const auto& next = tokens.peek();
    if (next && *next) {
      auto key = (*token)->text.unescape();
      if (!key) return fail(Failure{Failure::Kind::Escape, {}, std::move(key.error()), {}});
      if (std::optional<E> stop = on_entry(key->view(), **next))
        return std::unexpected(std::move(*stop));
    }
    if (auto skipped = json::skip_inner(0, tokens); !skipped)
      return tokenizer(std::move(skipped.error()));
  }
  if (tokens.next()) return fail(Failure{Failure::Kind::TrailingTokens, {}, {}, {}});
  return {};
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace tazu_config::detail::json_walk
