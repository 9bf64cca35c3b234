#include "tazu_config/json_credentials.hpp"

#include <array>
#include <base_error/result.hpp>

#include "json_walk.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace tazu_config::json_credentials {

namespace {

namespace walk = detail::json_walk;
namespace dt = tazu_vorlin_types::date_time;
using tazu_vorlin_types::CowStr;
using tazu_vorlin_types::error::box_error;

enum Key { kCode, kAccessKeyId, kSecretAccessKey, kToken, kExpiration, kAccountId, kMessage };
constexpr std::array<std::string_view, 7> kKeys = {
    "Code", "AccessKeyId", "SecretAccessKey", "Token", "Expiration", "AccountId", "Message"};

}  // namespace

InvalidJsonCredentials InvalidJsonCredentials::json_error(
    tazu_vorlin_types::error::BoxError error) {
  InvalidJsonCredentials e(Kind::JsonError);
  e.error_ = std::shared_ptr<const tazu_vorlin_types::error::ErrorObject>(std::move(error));
  return e;
}
InvalidJsonCredentials InvalidJsonCredentials::json_error(std::string text) {
  return json_error(tazu_vorlin_types::error::box_message(std::move(text)));
}
InvalidJsonCredentials InvalidJsonCredentials::missing_field(std::string_view field) {
  InvalidJsonCredentials e(Kind::MissingField);
  e.text_ = std::string(field);
  return e;
}
InvalidJsonCredentials InvalidJsonCredentials::invalid_field(
    std::string_view field, tazu_vorlin_types::error::BoxError err) {
  InvalidJsonCredentials e(Kind::InvalidField);
  e.text_ = std::string(field);
  e.error_ = std::shared_ptr<const tazu_vorlin_types::error::ErrorObject>(std::move(err));
  return e;
}
InvalidJsonCredentials InvalidJsonCredentials::other(std::string text) {
  InvalidJsonCredentials e(Kind::Other);
  e.text_ = std::move(text);
  return e;
}

bool InvalidJsonCredentials::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::JsonError:
      return f.write("invalid JSON in response: ") && error_->fmt_display(f);
    case Kind::MissingField:
      return f.write("Expected field `") && f.write(text_) &&
             f.write("` in response but it was missing");
    case Kind::InvalidField:
      return f.write("Invalid field in response: `") && f.write(text_) && f.write("`. ") &&
             error_->fmt_display(f);
    case Kind::Other:
      return f.write(text_);
  }
  return true;
}

bool InvalidJsonCredentials::fmt_debug(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::JsonError:
      return f.debug_tuple("JsonError").field(*error_).finish();
    case Kind::MissingField:
      return f.debug_tuple("MissingField").field(text_).finish();
    case Kind::InvalidField:
      return f.debug_struct("InvalidField").field("field", text_).field("err", *error_).finish();
    case Kind::Other:
      return f.debug_tuple("Other").field(text_).finish();
  }
  return true;
}

base_error::Result<void, InvalidJsonCredentials> json_parse_loop(std::string_view bytes,
                                                                 const EntryHandler& handler) {
  return walk::walk<InvalidJsonCredentials>(bytes, handler, [](walk::Failure f) {
    switch (f.kind) {
      case walk::Failure::Kind::NotAnObject:
        return InvalidJsonCredentials::json_error(std::string(walk::kNotAnObject));
      case walk::Failure::Kind::Tokenizer:
        return InvalidJsonCredentials::json_error(box_error(std::move(*f.tokenizer)));
      case walk::Failure::Kind::Escape:
        return InvalidJsonCredentials::json_error(box_error(std::move(*f.escape)));
      case walk::Failure::Kind::ExpectedKey:
        return InvalidJsonCredentials::other(f.expected_key_message());
      case walk::Failure::Kind::TrailingTokens:
        break;
    }
    return InvalidJsonCredentials::other(std::string(walk::kTrailingTokens));
  });
}

std::optional<InvalidJsonCredentials> take_string_field(
    std::string_view key, const tazu_vorlin_json::deserialize::Token& value,
    std::span<const std::string_view> keys, std::span<std::optional<CowStr>> slots) {
  if (value.kind != tazu_vorlin_json::deserialize::Token::Kind::ValueString) return std::nullopt;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!walk::equals_ignoring_ascii_case(key, keys[i])) continue;
    auto decoded = value.text.unescape();
    if (!decoded) return InvalidJsonCredentials::json_error(box_error(std::move(decoded.error())));
    slots[i] = std::move(*decoded);
    break;
  }
  return std::nullopt;
}

base_error::Result<CredentialsDocument, InvalidJsonCredentials> parse_json_credentials(
    std::string_view text) {
  std::array<std::optional<CowStr>, kKeys.size()> values;
  auto walked = json_parse_loop(
      text, [&](std::string_view key, const tazu_vorlin_json::deserialize::Token& value) {
        return take_string_field(key, value, kKeys, values);
      });
  if (!walked) return std::unexpected(std::move(walked.error()));

  if (values[kCode] && values[kCode]->view() != "Success") {
    return ServiceError{std::move(*values[kCode]), values[kMessage]
                                                       ? std::move(*values[kMessage])
                                                       : CowStr::borrowed("no message")};
  }
  for (Key k : {kAccessKeyId, kSecretAccessKey, kToken, kExpiration}) {
    if (!values[k]) return std::unexpected(InvalidJsonCredentials::missing_field(kKeys[k]));
  }
  auto expiration =
      dt::format::rfc3339::parse(values[kExpiration]->view(), dt::AllowOffsets::OffsetsForbidden);
  if (!expiration) {
    return std::unexpected(InvalidJsonCredentials::invalid_field(
        kKeys[kExpiration], box_error(std::move(expiration.error()))));
  }
  auto at = expiration->to_system_time();
  if (!at)
    return std::unexpected(InvalidJsonCredentials::other(
        "credential expiration time cannot be represented by a SystemTime"));
  return IssuedCredentials{std::move(*values[kAccessKeyId]), std::move(*values[kSecretAccessKey]),
                           std::move(*values[kToken]), std::move(values[kAccountId]), *at};
}

}  // namespace tazu_config::json_credentials
