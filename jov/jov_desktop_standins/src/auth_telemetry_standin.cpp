// Stand-in for sign-in.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <mutex>

#include "jov_desktop/standins/auth_telemetry.hpp"
#include "jov_log/log.hpp"

namespace jov_auth::error {

std::string Error::display() const {
  switch (kind_) {
    case Kind::SdkRegisterClient:
    case Kind::SdkCreateToken:
    case Kind::SdkStartDeviceAuthorization:
    case Kind::Io:
    case Kind::Json:
      return payload_.display;
    case Kind::Security:
      return "Security error: " + payload_.display;
    case Kind::NoToken:
      return "No token";
    case Kind::OAuthStateMismatch:
      return "OAuth state mismatch. Actual: " + payload_.display + " | Expected: " + expected_;
    case Kind::OAuthTimeout:
      return "Timeout waiting for authentication to complete";
    case Kind::OAuthMissingCode:
      return "No code received on redirect";
    case Kind::OAuthCustomError:
      return "OAuth error: " + payload_.display;
  }
  return payload_.display;
}

std::string Error::to_verbose_string() const {
  switch (kind_) {
    case Kind::SdkRegisterClient:
    case Kind::SdkCreateToken:
    case Kind::SdkStartDeviceAuthorization: {
      std::string out = payload_.display;
      for (const auto& cause : payload_.causes) out += ": " + cause;
      return out + " (" + payload_.debug + ")";
    }
    default:
      return display();
  }
}

std::string Error::debug() const {
  using jov_os_shim::debug_quoted;
  switch (kind_) {
    case Kind::SdkRegisterClient:
      return "SdkRegisterClient(" + payload_.debug + ")";
    case Kind::SdkCreateToken:
      return "SdkCreateToken(" + payload_.debug + ")";
    case Kind::SdkStartDeviceAuthorization:
      return "SdkStartDeviceAuthorization(" + payload_.debug + ")";
    case Kind::Io:
      return "Io(" + debug_quoted(payload_.display) + ")";
    case Kind::Json:
      return "Json(" + debug_quoted(payload_.display) + ")";
    case Kind::Security:
      return "Security(" + debug_quoted(payload_.display) + ")";
    case Kind::NoToken:
      return "NoToken";
    case Kind::OAuthStateMismatch:
      return "OAuthStateMismatch { actual: " + debug_quoted(payload_.display) + ", expected: " + debug_quoted(expected_) +
             " }";
    case Kind::OAuthTimeout:
      return "OAuthTimeout";
    case Kind::OAuthMissingCode:
      return "OAuthMissingCode";
    case Kind::OAuthCustomError:
      return "OAuthCustomError(" + debug_quoted(payload_.display) + ")";
  }
  return "Error";
}

}  // namespace jov_auth::error

namespace jov_auth::standin {
namespace {

struct Scripted {
  std::mutex mutex;
  Script script;
  std::vector<std::string> calls;
};

Scripted& scripted() {
  static Scripted s;
  return s;
}

std::string show(const std::optional<std::string>& value) {
  return value ? "Some(" + jov_os_shim::debug_quoted(*value) + ")" : std::string("None");
}

// Records the call and hands back a copy of the script.
Script record(std::string call) {
  auto& s = scripted();
  std::lock_guard lock(s.mutex);
  s.calls.push_back(std::move(call));
  return s.script;
}

Script scripted_copy() {
  auto& s = scripted();
  std::lock_guard lock(s.mutex);
  return s.script;
}

error::Error::SdkFailure unreachable() {
  return {"dispatch failure", {"sign-in service is not available in this build"},
          "DispatchFailure(ConnectorError { kind: Other, source: \"sign-in service is not available in this build\" })"};
}

}  // namespace

void set_script(Script script) {
  auto& s = scripted();
  std::lock_guard lock(s.mutex);
  s.script = std::move(script);
  s.calls.clear();
}

std::vector<std::string> take_calls() {
  auto& s = scripted();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.calls, {});
}

}  // namespace jov_auth::standin

namespace jov_auth::keystone_id {

boost::asio::awaitable<std::expected<std::optional<KeystoneIdToken>, error::Error>> keystone_id_token() {
  auto script = standin::record("keystone_id_token()");
  if (script.keystone_id_token) co_return script.keystone_id_token();
  JOV_LOG_DEBUG("jov_auth::keystone_id", "Sign-in is not available yet: nobody is signed in");
  co_return std::optional<KeystoneIdToken>{};
}

boost::asio::awaitable<bool> is_logged_in() {
  // Not recorded as a call: the sign-in watcher and start-up ask it on their own schedule.
  auto script = standin::scripted_copy();
  auto token = script.keystone_id_token ? script.keystone_id_token() : std::optional<KeystoneIdToken>{};
  if (!token) {
    JOV_LOG_WARN("jov_auth::keystone_id", "failed to try to load a keystone id token",
                 jov_log::debug_field("err", token.error()));
    co_return false;
  }
  if (!*token) {
    JOV_LOG_INFO("jov_auth::keystone_id", "not logged in - no valid token found");
    co_return false;
  }
  co_return true;
}

boost::asio::awaitable<std::expected<StartDeviceAuthorizationResponse, error::Error>> start_device_authorization(
    secret_store::SecretStore, std::optional<std::string> start_url, std::optional<std::string> region) {
  JOV_LOG_INFO("jov_auth::keystone_id", "Device-code sign-in asked of the sign-in stand-in");
  auto script = standin::record("start_device_authorization(" + standin::show(start_url) + ", " +
                                standin::show(region) + ")");
  if (script.start_device_authorization) co_return script.start_device_authorization(start_url, region);
  co_return std::unexpected(error::Error::sdk_start_device_authorization(standin::unreachable()));
}

boost::asio::awaitable<PollCreateToken> poll_create_token(secret_store::SecretStore, std::string device_code,
                                                          std::optional<std::string> start_url,
                                                          std::optional<std::string> region) {
  JOV_LOG_INFO("jov_auth::keystone_id", "Device-code poll asked of the sign-in stand-in");
  auto script = standin::record("poll_create_token(" + jov_os_shim::debug_quoted(device_code) + ", " +
                                standin::show(start_url) + ", " + standin::show(region) + ")");
  if (script.poll_create_token) co_return script.poll_create_token(device_code, start_url, region);
  co_return PollCreateToken{PollCreateToken::Error{error::Error::sdk_create_token(standin::unreachable())}};
}

}  // namespace jov_auth::keystone_id

namespace jov_auth::pkce {

boost::asio::awaitable<std::expected<void, error::Error>> PkceRegistration::finish(
    keystone_id::Client client, std::optional<secret_store::SecretStore> secret_store) && {
  JOV_LOG_INFO("jov_auth::pkce", "Browser sign-in finish asked of the sign-in stand-in");
  auto script = standin::record("finish(" + jov_os_shim::debug_quoted(url) + ", " +
                                jov_os_shim::debug_quoted(client.region) + ", " +
                                (secret_store ? "Some(SecretStore)" : "None") + ")");
  if (script.finish) {
    auto body = script.finish(std::move(*this));
    co_return co_await std::move(body);
  }
  co_return std::unexpected(error::Error::oauth_missing_code());
}

boost::asio::awaitable<std::expected<std::pair<keystone_id::Client, PkceRegistration>, error::Error>>
start_pkce_authorization(std::optional<std::string> start_url, std::optional<std::string> region) {
  JOV_LOG_INFO("jov_auth::pkce", "Browser sign-in asked of the sign-in stand-in");
  auto script = standin::record("start_pkce_authorization(" + standin::show(start_url) + ", " +
                                standin::show(region) + ")");
  if (!script.start_pkce_authorization) {
    co_return std::unexpected(error::Error::sdk_register_client(standin::unreachable()));
  }
  auto registration = script.start_pkce_authorization(start_url, region);
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  keystone_id::Client client{registration->region};
  co_return std::pair{std::move(client), std::move(*registration)};
}

}  // namespace jov_auth::pkce

namespace jov_auth {
boost::asio::awaitable<SignOutResult> sign_out() {
  using namespace boost::asio::experimental::awaitable_operators;
  // Both keychain items at once, through the secret store itself. Named, not temporaries of
  // the co_await expression (g++ 12 destroys those twice).
  auto token = secret_store::delete_secret("egbcslcbekqly:bruu:aeouy");
  auto registration = secret_store::delete_secret("lanternscribe:odic:device-registration");
  auto both = std::move(token) && std::move(registration);
  auto [token_result, registration_result] = co_await std::move(both);
  co_return SignOutResult{std::move(token_result), std::move(registration_result)};
}
}  // namespace jov_auth

namespace jov_auth::secret_store {
boost::asio::awaitable<std::expected<void, std::string>> delete_secret(std::string key) {
  JOV_LOG_INFO("jov_auth::secret_store", "Secret store is not available yet: nothing deleted",
                jov_log::field("key", key));
  (void)jov_auth::standin::record("delete_secret(" + jov_os_shim::debug_quoted(key) + ")");
  co_return std::expected<void, std::string>{};
}
}  // namespace jov_auth::secret_store
