// The sign-in records and what the rest of the desktop reads of them: the token of a
// completed sign-in, the OIDC client registration, the device-code start record and a poll's
// outcome, their JSON forms and the expiry rule.
#pragma once

#include <base_error/error.hpp>
#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jov_auth/error.hpp"
#include "jov_auth/secret_store.hpp"

namespace jov_auth::scope {
// The scopes both flows request, in this order; a reusable registration holds exactly these.
inline constexpr std::string_view SCOPES[] = {"lanternscribe:completions", "lanternscribe:analysis",
                                              "lanternscribe:conversations"};
std::vector<std::string> scopes();
// Exactly the three scopes, in any order, each once (byte for byte).
bool is_scopes(const std::vector<std::string>& scopes);
}  // namespace jov_auth::scope

namespace tazu_sdk_ssooidc::operation::register_client {
struct RegisterClientOutput;
}
namespace tazu_sdk_ssooidc::operation::create_token {
struct CreateTokenOutput;
}

namespace jov_auth::keystone_id {

// The start URL of the personal sign-in: both flows start there when their caller names
// none, and a token made there is a personal sign-in, not a workforce one.
inline constexpr std::string_view DEFAULT_START_URL = "https://login.orvane.app/start";
inline constexpr std::string_view DEFAULT_REGION = "us-east-1";

// Why an instant has no RFC 3339 form, or why a text is not one.
class DateTimeError final : public base_error::StdError {
 public:
  enum class Kind {
    // Writing: the offset has a seconds part, is 24 hours or more, or the year lies outside
    // 0 to 9999.
    OffsetHasSeconds,
    OffsetOutOfRange,
    YearOutOfRange,
    // Reading: "invalid RFC 3339 date-time <quoted text>: <why>".
    NotRfc3339,
  };

  DateTimeError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  std::string display() const override { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// An instant with the offset from UTC it was written with.
struct OffsetDateTime {
  std::int64_t unix_seconds = 0;  // the instant, seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;
  std::int32_t offset_seconds = 0;

  static OffsetDateTime from_system(std::chrono::system_clock::time_point t);
  std::chrono::system_clock::time_point to_system() const;
  // RFC 3339: fraction only when the nanoseconds are not 0 (trailing zeros cut), "Z" for
  // UTC. Fails for a year outside 0-9999, an offset of 24 hours or more, or one with seconds.
  base_error::Result<std::string, DateTimeError> to_rfc3339() const;
  static base_error::Result<OffsetDateTime, DateTimeError> parse_rfc3339(std::string_view text);
  // Same instant, whatever the offsets.
  friend bool operator==(const OffsetDateTime& a, const OffsetDateTime& b) {
    return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos &&
           a.offset_seconds == b.offset_seconds;
  }
};

using Now = std::function<std::chrono::system_clock::time_point()>;
inline std::chrono::system_clock::time_point system_now() {
  return std::chrono::system_clock::now();
}

// True when `at` lies less than 60 seconds after `now` (or before it).
bool is_expired(const OffsetDateTime& at, std::chrono::system_clock::time_point now = system_now());

enum class OAuthFlow : std::uint8_t { DeviceCode, PKCE };
// "DeviceCode" or "PKCE".
std::string_view to_string(OAuthFlow flow);

// The record of a completed sign-in. Neither token ever shows in its debug form.
struct KeystoneIdToken {
  secret_store::Secret access_token;
  OffsetDateTime expires_at;
  std::optional<secret_store::Secret> refresh_token;
  std::optional<std::string> region;
  std::optional<std::string> start_url;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
  std::optional<std::vector<std::string>> scopes;

  bool is_expired(std::chrono::system_clock::time_point now = system_now()) const {
    return keystone_id::is_expired(expires_at, now);
  }
  // The compact JSON form; fails only on an expiry RFC 3339 cannot express.
  base_error::Result<std::string, error::Error> to_json() const;
  // The stored text: a record, or none for the JSON null.
  static base_error::Result<std::optional<KeystoneIdToken>, error::Error> from_json(
      std::string_view text);
  std::string debug() const;
  // The record of a token answer: the access and refresh tokens, the expiry `expires_in`
  // seconds after `now`, and the given region, start URL, flow and scopes.
  static KeystoneIdToken from_output(
      const tazu_sdk_ssooidc::operation::create_token::CreateTokenOutput& output,
      std::string_view region, std::optional<std::string> start_url, OAuthFlow flow,
      std::optional<std::vector<std::string>> scopes, Now now = system_now);
  // The stored token, read anew from `store` (the item "egbcslcbekqly:bruu:aeouy"): none when
  // nothing is stored or the stored text is the JSON null; an expiring token (less than a
  // minute left), or any token when `force_refresh`, goes to the refresh first and its outcome
  // is given. Reaches the OIDC service as the product does.
  static boost::asio::awaitable<base_error::Result<std::optional<KeystoneIdToken>, error::Error>>
  load(const secret_store::SecretStore& store, bool force_refresh = false);
  // Writes this record's compact JSON form under "egbcslcbekqly:bruu:aeouy", replacing what
  // was stored; a record that cannot be written as JSON fails with `Json` and touches nothing.
  boost::asio::awaitable<base_error::Result<void, error::Error>> save(
      const secret_store::SecretStore& store) const;
  // Removes the stored token (the item "egbcslcbekqly:bruu:aeouy", whichever token is stored;
  // this record's fields play no part) and gives the store's result unchanged: nothing stored
  // is the store's `Security` error. Named `delete_` as `delete` is a C++ keyword. Logs
  // nothing.
  boost::asio::awaitable<base_error::Result<void, error::Error>> delete_(
      const secret_store::SecretStore& store) const;
  bool operator==(const KeystoneIdToken&) const = default;
};

// The OIDC client registration both flows keep.
struct DeviceRegistration {
  std::string client_id;
  secret_store::Secret client_secret;
  std::optional<OffsetDateTime> client_secret_expires_at;
  std::string region;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
  std::optional<std::vector<std::string>> scopes;

  base_error::Result<std::string, error::Error> to_json() const;
  static base_error::Result<DeviceRegistration, error::Error> from_json(std::string_view text);
  // The registration of a RegisterClient answer (empty texts for a missing id or secret; no
  // expiry outside the years -9999 to 9999); never fails.
  static DeviceRegistration from_output(
      const tazu_sdk_ssooidc::operation::register_client::RegisterClientOutput& output,
      std::string_view region, OAuthFlow flow, std::vector<std::string> scopes);
  // The stored registration when it has an expiry not yet expired and is for `region`;
  // otherwise it is deleted (a failed delete logged) and none is returned.
  static boost::asio::awaitable<base_error::Result<std::optional<DeviceRegistration>, error::Error>>
  load_from_secret_store(const secret_store::SecretStore& store, std::string region,
                         Now now = system_now);
  std::string debug() const;
  bool operator==(const DeviceRegistration&) const = default;
};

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

// The OIDC service client of one region, as the flows hand it from the start to the finish.
struct Client {
  std::string region;
};

}  // namespace jov_auth::keystone_id
