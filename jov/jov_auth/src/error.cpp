#include "jov_auth/error.hpp"

#include <string_view>
#include <vector>

#include "jov_os_shim/error.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace jov_auth::error {

namespace {

using tazu_vorlin_types::error::ErrorObject;

// One link of a wrapped SDK error's chain of causes, seen as a product error. The chain's
// owner is kept alive by the first link.
class SdkCause final : public base_error::StdError {
 public:
  SdkCause(Error::SdkErrorPtr owner, const ErrorObject& error)
      : owner_(std::move(owner)), error_(&error) {
    if (const ErrorObject* next = error.source()) next_ = std::make_unique<SdkCause>(owner_, *next);
  }
  std::string display() const override { return tazu_vorlin_types::error::display_text(*error_); }
  std::string debug() const override { return debug_render::to_debug(*error_); }
  const base_error::StdError* source() const override { return next_.get(); }

 private:
  Error::SdkErrorPtr owner_;
  const ErrorObject* error_;
  std::unique_ptr<SdkCause> next_;
};

std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::SdkRegisterClient:
      return "SdkRegisterClient";
    case Error::Kind::SdkCreateToken:
      return "SdkCreateToken";
    case Error::Kind::SdkStartDeviceAuthorization:
      return "SdkStartDeviceAuthorization";
    case Error::Kind::Io:
      return "Io";
    case Error::Kind::Json:
      return "Json";
    case Error::Kind::Security:
      return "Security";
    case Error::Kind::StrFromUtf8:
      return "StrFromUtf8";
    case Error::Kind::NoToken:
      return "NoToken";
    case Error::Kind::OAuthStateMismatch:
      return "OAuthStateMismatch";
    case Error::Kind::OAuthTimeout:
      return "OAuthTimeout";
    case Error::Kind::OAuthMissingCode:
      return "OAuthMissingCode";
    case Error::Kind::OAuthCustomError:
      return "OAuthCustomError";
  }
  return "Error";
}

}  // namespace

Error::Error(Kind kind, SdkErrorPtr sdk) : kind_(kind), sdk_(std::move(sdk)) {
  if (sdk_ && sdk_->source()) cause_ = std::make_shared<SdkCause>(sdk_, *sdk_->source());
}

Error Error::io(base_error::IoError io) {
  Error e(Kind::Io);
  e.io_ = std::make_shared<const base_error::IoError>(std::move(io));
  // An I/O error that wraps an inner error hands on the inner error's cause.
  if (const auto* inner = e.io_->source(); inner && inner->source()) {
    e.cause_ = std::shared_ptr<const base_error::StdError>(e.io_, inner->source());
  }
  return e;
}

Error Error::json(std::string message, std::size_t line, std::size_t column) {
  Error e(Kind::Json);
  e.text_ = std::move(message);
  e.first_ = line;
  e.second_ = column;
  return e;
}

Error Error::security(std::string text) {
  Error e(Kind::Security);
  e.text_ = std::move(text);
  return e;
}

Error Error::str_from_utf8(std::size_t valid_up_to, std::optional<std::size_t> error_len) {
  Error e(Kind::StrFromUtf8);
  e.first_ = valid_up_to;
  e.error_len_ = error_len;
  return e;
}

Error Error::oauth_state_mismatch(std::string actual, std::string expected) {
  Error e(Kind::OAuthStateMismatch);
  e.text_ = std::move(actual);
  e.expected_ = std::move(expected);
  return e;
}

Error Error::oauth_custom_error(std::string text) {
  Error e(Kind::OAuthCustomError);
  e.text_ = std::move(text);
  return e;
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::SdkRegisterClient:
    case Kind::SdkCreateToken:
    case Kind::SdkStartDeviceAuthorization:
      return sdk_ ? tazu_vorlin_types::error::display_text(*sdk_) : std::string();
    case Kind::Io:
      return io_->display();
    case Kind::Json:
      if (first_ == 0) return text_;
      return text_ + " at line " + std::to_string(first_) + " column " + std::to_string(second_);
    case Kind::Security:
      return "Security error: " + text_;
    case Kind::StrFromUtf8:
      if (error_len_) {
        return "invalid utf-8 sequence of " + std::to_string(*error_len_) + " bytes from index " +
               std::to_string(first_);
      }
      return "incomplete utf-8 byte sequence from index " + std::to_string(first_);
    case Kind::NoToken:
      return "No token";
    case Kind::OAuthStateMismatch:
      return "OAuth state mismatch. Actual: " + text_ + " | Expected: " + expected_;
    case Kind::OAuthTimeout:
      return "Timeout waiting for authentication to complete";
    case Kind::OAuthMissingCode:
      return "No code received on redirect";
    case Kind::OAuthCustomError:
      return "OAuth error: " + text_;
  }
  return {};
}

std::string Error::debug() const {
  using jov_os_shim::debug_quoted;
  const std::string name(kind_name(kind_));
  switch (kind_) {
    case Kind::SdkRegisterClient:
    case Kind::SdkCreateToken:
    case Kind::SdkStartDeviceAuthorization:
      return name + "(" + (sdk_ ? debug_render::to_debug(*sdk_) : std::string()) + ")";
    case Kind::Io:
      return name + "(" + io_->debug() + ")";
    case Kind::Json:
      return name + "(Error(" + debug_quoted(text_) + ", line: " + std::to_string(first_) +
             ", column: " + std::to_string(second_) + "))";
    case Kind::Security:
    case Kind::OAuthCustomError:
      return name + "(" + debug_quoted(text_) + ")";
    case Kind::StrFromUtf8:
      return name + "(Utf8Error { valid_up_to: " + std::to_string(first_) + ", error_len: " +
             (error_len_ ? "Some(" + std::to_string(*error_len_) + ")" : std::string("None")) +
             " })";
    case Kind::OAuthStateMismatch:
      return name + " { actual: " + debug_quoted(text_) + ", expected: " + debug_quoted(expected_) +
             " }";
    case Kind::NoToken:
    case Kind::OAuthTimeout:
    case Kind::OAuthMissingCode:
      return name;
  }
  return name;
}

std::string Error::to_verbose_string() const {
  if (sdk_) return tazu_vorlin_types::error::DisplayErrorContext(*sdk_).to_string();
  return display();
}

}  // namespace jov_auth::error
