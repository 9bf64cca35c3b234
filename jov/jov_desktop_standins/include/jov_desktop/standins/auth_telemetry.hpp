// Sign-in, until it is built: nobody is signed in, the sign-in flows fail as a service that
// cannot be reached would, and the keychain is left alone. Every operation logs what it was
// asked. Sign-in replaces this file and src/auth_telemetry_standin.cpp; the web API calls
// these operations with the signatures the real ones have. (Telemetry is jov_telemetry.)
//
// Tests script the sign-in operations' results through `jov_auth::standin::Script` and read
// what was asked through `jov_auth::standin::take_calls`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "jov_os_shim/error.hpp"

namespace jov_auth::error {

// The one error of every fallible sign-in operation. Three renderings have fixed uses: the
// display text (the page's `error` and failure messages), the verbose text (the page's
// `error_verbose`) and the debug form (log fields).
class Error : public jov_os_shim::StdError {
 public:
  enum class Kind {
    SdkRegisterClient,
    SdkCreateToken,
    SdkStartDeviceAuthorization,
    Io,
    Json,
    Security,
    NoToken,
    OAuthStateMismatch,
    OAuthTimeout,
    OAuthMissingCode,
    OAuthCustomError,
  };

  // A failed service call as the sign-in error wraps it: the call error's display text
  // ("service error", "dispatch failure", ...), the display texts of its causes from the
  // nearest on, and its debug form.
  struct SdkFailure {
    std::string display;
    std::vector<std::string> causes;
    std::string debug;
  };

  static Error sdk_register_client(SdkFailure failure) { return Error(Kind::SdkRegisterClient, std::move(failure)); }
  static Error sdk_create_token(SdkFailure failure) { return Error(Kind::SdkCreateToken, std::move(failure)); }
  static Error sdk_start_device_authorization(SdkFailure failure) {
    return Error(Kind::SdkStartDeviceAuthorization, std::move(failure));
  }
  static Error io(std::string text) { return Error(Kind::Io, SdkFailure{std::move(text), {}, {}}); }
  // A record in the keychain that is not valid JSON of its type: the reader's message (with
  // its line and column when it knows them).
  static Error json(std::string text) { return Error(Kind::Json, SdkFailure{std::move(text), {}, {}}); }
  static Error security(std::string text) { return Error(Kind::Security, SdkFailure{std::move(text), {}, {}}); }
  static Error no_token() { return Error(Kind::NoToken, {}); }
  static Error oauth_state_mismatch(std::string actual, std::string expected) {
    Error e(Kind::OAuthStateMismatch, SdkFailure{std::move(actual), {}, {}});
    e.expected_ = std::move(expected);
    return e;
  }
  static Error oauth_timeout() { return Error(Kind::OAuthTimeout, {}); }
  static Error oauth_missing_code() { return Error(Kind::OAuthMissingCode, {}); }
  static Error oauth_custom_error(std::string text) {
    return Error(Kind::OAuthCustomError, SdkFailure{std::move(text), {}, {}});
  }

  Kind kind() const { return kind_; }
  std::string display() const override;
  // For a failed service call: its display text, ": " and each cause's text in turn, then
  // " (", its debug form and ")". Otherwise the display text.
  std::string to_verbose_string() const;
  std::string debug() const override;

 private:
  Error(Kind kind, SdkFailure payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  SdkFailure payload_;
  std::string expected_;
};

}  // namespace jov_auth::error

namespace jov_auth::secret_store {

// The login keychain: secret texts by key.
class SecretStore {
 public:
  // Opening cannot fail.
  static SecretStore create() { return SecretStore(); }
};

// Deletes the login keychain item stored under `key`; the error's display text on failure.
boost::asio::awaitable<std::expected<void, std::string>> delete_secret(std::string key);

}  // namespace jov_auth::secret_store

namespace jov_auth::keystone_id {

// The start URL of the personal sign-in: both flows start there when their caller names
// none, and a token made there is a personal sign-in, not a workforce one.
inline constexpr std::string_view DEFAULT_START_URL = "https://login.orvane.app/start";

enum class OAuthFlow : std::uint8_t { DeviceCode, PKCE };

// The record of a completed sign-in, as far as the web API reads it.
struct KeystoneIdToken {
  std::optional<std::string> region;
  std::optional<std::string> start_url;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
};

// The stored sign-in token, read from the keychain on every call and refreshed first when it
// is about to expire: the token, none when nobody is signed in (nothing stored, or an expiring
// token that could not be renewed), or the error of the keychain read, of a stored text that
// is no token, or of the refresh.
boost::asio::awaitable<std::expected<std::optional<KeystoneIdToken>, error::Error>> keystone_id_token();

// True exactly when `keystone_id_token` gives a token; an error counts as signed out.
boost::asio::awaitable<bool> is_logged_in();

// What a device-code start gives: the codes for the user, and what each poll needs. The web
// API keeps it between the start and the polls.
struct StartDeviceAuthorizationResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::int32_t expires_in = 0;
  std::int32_t interval = 0;
  std::string region;
  std::string start_url;
  bool operator==(const StartDeviceAuthorizationResponse&) const = default;
};

// One poll's outcome.
struct PollCreateToken {
  struct Pending {};
  struct Complete {
    KeystoneIdToken token;
  };
  struct Error {
    error::Error error;
  };
  std::variant<Pending, Complete, Error> value;
};

// Registers the client when needed and asks the service for a device code and a user code.
boost::asio::awaitable<std::expected<StartDeviceAuthorizationResponse, error::Error>> start_device_authorization(
    secret_store::SecretStore secret_store, std::optional<std::string> start_url, std::optional<std::string> region);

// Asks the service once whether the user approved the device code; saves the token when so.
// Never fails: a failure is the `Error` outcome.
boost::asio::awaitable<PollCreateToken> poll_create_token(secret_store::SecretStore secret_store,
                                                          std::string device_code,
                                                          std::optional<std::string> start_url,
                                                          std::optional<std::string> region);

// The OIDC service client of one region.
struct Client {
  std::string region;
};

}  // namespace jov_auth::keystone_id

namespace jov_auth::pkce {

// One browser sign-in in progress: made by the start, consumed by `finish`.
class PkceRegistration {
 public:
  // The authorization address for the browser.
  std::string url;
  std::string region;
  std::string issuer_url;

  // Waits for the browser's redirect, exchanges the code for a token and stores it. Dropping
  // the wait at any point abandons the sign-in; nothing is stored afterwards.
  boost::asio::awaitable<std::expected<void, error::Error>> finish(keystone_id::Client client,
                                                                   std::optional<secret_store::SecretStore> secret_store) &&;
};

// Binds the loopback listener and registers the client; the client of the region and the
// registration.
boost::asio::awaitable<std::expected<std::pair<keystone_id::Client, PkceRegistration>, error::Error>>
start_pkce_authorization(std::optional<std::string> start_url, std::optional<std::string> region);

}  // namespace jov_auth::pkce

namespace jov_auth {
// The sign-out of the desktop: deletes the stored token and the client registration
// together through the secret store; both results, in that order (an error is its display
// text).
using SignOutResult = std::pair<std::expected<void, std::string>, std::expected<void, std::string>>;
boost::asio::awaitable<SignOutResult> sign_out();
}  // namespace jov_auth

namespace jov_auth::standin {

// Scripted results of the sign-in operations. An empty function gives the unscripted
// answer: nobody is signed in and the service cannot be reached.
struct Script {
  std::function<std::expected<std::optional<keystone_id::KeystoneIdToken>, error::Error>()> keystone_id_token;
  std::function<std::expected<keystone_id::StartDeviceAuthorizationResponse, error::Error>(
      const std::optional<std::string>& start_url, const std::optional<std::string>& region)>
      start_device_authorization;
  std::function<keystone_id::PollCreateToken(const std::string& device_code, const std::optional<std::string>& start_url,
                                             const std::optional<std::string>& region)>
      poll_create_token;
  std::function<std::expected<pkce::PkceRegistration, error::Error>(const std::optional<std::string>& start_url,
                                                                    const std::optional<std::string>& region)>
      start_pkce_authorization;
  // Runs as the body of `finish`; may wait.
  std::function<boost::asio::awaitable<std::expected<void, error::Error>>(pkce::PkceRegistration registration)>
      finish;
};

// Replaces the script (an empty one restores the unscripted answers) and forgets the calls.
void set_script(Script script);
// The calls since the last take, one line each: "poll_create_token(\"dev\", Some(\"s\"), Some(\"r\"))".
std::vector<std::string> take_calls();

}  // namespace jov_auth::standin
