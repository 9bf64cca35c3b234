#pragma once

// The small JSON document in which a credentials endpoint (the container endpoint, the
// instance-metadata service) hands out temporary credentials, and the object walk that the
// credential process reuses with a key handler of its own. Pure functions over a text.

#include <base_error/result.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tazu_vorlin_json/deserialize.hpp"
#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_config::json_credentials {

using SystemTime = std::chrono::system_clock::time_point;

class InvalidJsonCredentials final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind { JsonError, MissingField, InvalidField, Other };

  // "invalid JSON in response: <the error's text>".
  static InvalidJsonCredentials json_error(tazu_vorlin_types::error::BoxError error);
  static InvalidJsonCredentials json_error(std::string text);
  // "Expected field `<field>` in response but it was missing".
  static InvalidJsonCredentials missing_field(std::string_view field);
  // "Invalid field in response: `<field>`. <the error's text>".
  static InvalidJsonCredentials invalid_field(std::string_view field,
                                              tazu_vorlin_types::error::BoxError err);
  static InvalidJsonCredentials other(std::string text);

  Kind kind() const { return kind_; }
  // MissingField, InvalidField: the key; Other: the text.
  const std::string& text() const { return text_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  explicit InvalidJsonCredentials(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::shared_ptr<const tazu_vorlin_types::error::ErrorObject> error_;
};

struct IssuedCredentials {
  tazu_vorlin_types::CowStr access_key_id;
  tazu_vorlin_types::CowStr secret_access_key;
  tazu_vorlin_types::CowStr session_token;
  std::optional<tazu_vorlin_types::CowStr> account_id;
  SystemTime expiration;
};

// A document whose "Code" is not "Success".
struct ServiceError {
  tazu_vorlin_types::CowStr code;
  tazu_vorlin_types::CowStr message;  // "no message" when the document has none
};

// Texts are views into the input, or decoded copies: the input must outlive the answer.
using CredentialsDocument = std::variant<IssuedCredentials, ServiceError>;

// Called once per entry with the decoded key and the value token (read only; the walk
// skips the value afterwards). An error stops the walk and is its answer.
using EntryHandler = std::function<std::optional<InvalidJsonCredentials>(
    std::string_view key, const tazu_vorlin_json::deserialize::Token& value)>;

base_error::Result<void, InvalidJsonCredentials> json_parse_loop(std::string_view bytes,
                                                                 const EntryHandler& handler);

// For an entry handler: when `value` is a string and `key` equals one of `keys` regardless
// of ASCII letter case, its decoded text goes to the slot of the same index. Other keys and
// values are passed over; a string whose escapes cannot be decoded is a JSON error.
std::optional<InvalidJsonCredentials> take_string_field(
    std::string_view key, const tazu_vorlin_json::deserialize::Token& value,
    std::span<const std::string_view> keys,
    std::span<std::optional<tazu_vorlin_types::CowStr>> slots);

base_error::Result<CredentialsDocument, InvalidJsonCredentials> parse_json_credentials(
    std::string_view text);

}  // namespace tazu_config::json_credentials
