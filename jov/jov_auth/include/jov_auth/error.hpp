// The one error of every fallible sign-in operation. Three renderings have fixed uses: the
// display text (the page's `error` and failure messages), the verbose text (the page's
// `error_verbose`) and the debug form (log fields). A variant that wraps another component's
// error shows that error's text and hands on that error's causes, adding nothing of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base_error/error.hpp"

namespace tazu_vorlin_types::error {
class ErrorObject;
}

namespace jov_auth::error {

class Error : public base_error::StdError {
 public:
  enum class Kind {
    SdkRegisterClient,
    SdkCreateToken,
    SdkStartDeviceAuthorization,
    Io,
    Json,
    Security,
    StrFromUtf8,
    NoToken,
    OAuthStateMismatch,
    OAuthTimeout,
    OAuthMissingCode,
    OAuthCustomError,
  };
  // A failed OIDC operation as the SDK reports it (its `SdkError`), shared so that the
  // sign-in error stays copyable.
  using SdkErrorPtr = std::shared_ptr<const tazu_vorlin_types::error::ErrorObject>;

  static Error sdk_register_client(SdkErrorPtr sdk) {
    return Error(Kind::SdkRegisterClient, std::move(sdk));
  }
  static Error sdk_create_token(SdkErrorPtr sdk) {
    return Error(Kind::SdkCreateToken, std::move(sdk));
  }
  static Error sdk_start_device_authorization(SdkErrorPtr sdk) {
    return Error(Kind::SdkStartDeviceAuthorization, std::move(sdk));
  }
  static Error io(base_error::IoError io);
  // A JSON reader's or writer's failure: its message and, when it knows them, the line and
  // column (line 0: unknown).
  static Error json(std::string message, std::size_t line = 0, std::size_t column = 0);
  // The keychain's failure message as the store received it.
  static Error security(std::string text);
  // Bytes that are not UTF-8: valid up to `valid_up_to`; `error_len` is the length of the
  // invalid sequence, none when the input ended inside a sequence.
  static Error str_from_utf8(std::size_t valid_up_to, std::optional<std::size_t> error_len);
  static Error no_token() { return Error(Kind::NoToken); }
  static Error oauth_state_mismatch(std::string actual, std::string expected);
  static Error oauth_timeout() { return Error(Kind::OAuthTimeout); }
  static Error oauth_missing_code() { return Error(Kind::OAuthMissingCode); }
  static Error oauth_custom_error(std::string text);

  Kind kind() const { return kind_; }
  // The wrapped SDK error of the three SDK kinds; null otherwise.
  const tazu_vorlin_types::error::ErrorObject* sdk_error() const { return sdk_.get(); }

  std::string display() const override;
  std::string debug() const override;
  // The wrapped error's own cause (never the wrapped error itself); none for the others.
  const base_error::StdError* source() const override { return cause_.get(); }
  // For the SDK kinds: the SDK error's text, ": " and each cause's text in turn, then " (",
  // its debug form and ")". Otherwise the display text.
  std::string to_verbose_string() const;

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Error(Kind kind, SdkErrorPtr sdk);

  Kind kind_;
  std::string text_;  // Json's message, Security's and OAuthCustomError's text, the actual state
  std::string expected_;                  // the expected state
  std::size_t first_ = 0;                 // Json's line, StrFromUtf8's valid_up_to
  std::size_t second_ = 0;                // Json's column
  std::optional<std::size_t> error_len_;  // StrFromUtf8
  SdkErrorPtr sdk_;
  std::shared_ptr<const base_error::IoError> io_;
  std::shared_ptr<const base_error::StdError> cause_;
};

}  // namespace jov_auth::error
