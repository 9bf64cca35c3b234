#include "jov_auth/testing/fake_sign_in.hpp"

#include <base_error/result.hpp>
#include <chrono>

#include "jov_log/log.hpp"
#include "jov_os_shim/error.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace jov_auth::testing {

namespace {

std::string show(const std::optional<std::string>& value) {
  return value ? "Some(" + jov_os_shim::debug_quoted(*value) + ")" : std::string("None");
}

// An error object made of fixed renderings.
class TextError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  TextError(std::string display, std::string debug, std::unique_ptr<TextError> source)
      : display_(std::move(display)), debug_(std::move(debug)), source_(std::move(source)) {}
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(display_); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(debug_); }
  const ErrorObject* source() const override { return source_.get(); }

 private:
  std::string display_;
  std::string debug_;
  std::unique_ptr<TextError> source_;
};

}  // namespace

error::Error::SdkErrorPtr sdk_failure(std::string display, std::vector<std::string> causes,
                                      std::string debug) {
  std::unique_ptr<TextError> chain;
  for (auto it = causes.rbegin(); it != causes.rend(); ++it) {
    chain = std::make_unique<TextError>(*it, jov_os_shim::debug_quoted(*it), std::move(chain));
  }
  return std::make_shared<TextError>(std::move(display), std::move(debug), std::move(chain));
}

error::Error::SdkErrorPtr unreachable() {
  return sdk_failure(
      "dispatch failure", {"sign-in service is not available in this build"},
      "DispatchFailure(ConnectorError { kind: Other, source: \"sign-in service is not available in "
      "this build\" })");
}

void FakeSignIn::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
  calls_.clear();
}

std::vector<std::string> FakeSignIn::take_calls() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

FakeSignIn::Script FakeSignIn::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return script_;
}

FakeSignIn::Script FakeSignIn::copy() {
  std::lock_guard lock(mutex_);
  return script_;
}

boost::asio::awaitable<
    base_error::Result<std::optional<keystone_id::KeystoneIdToken>, error::Error>>
FakeSignIn::keystone_id_token() {
  auto script = record("keystone_id_token()");
  if (script.keystone_id_token) co_return script.keystone_id_token();
  co_return std::optional<keystone_id::KeystoneIdToken>{};
}

FakeSignIn::Script FakeSignIn::signed_in(std::optional<std::string> start_url) {
  Script script;
  script.keystone_id_token = [start_url = std::move(start_url)] {
    keystone_id::KeystoneIdToken token;
    token.access_token = secret_store::Secret{"signed-in"};
    token.expires_at = keystone_id::OffsetDateTime::from_system(std::chrono::system_clock::now() +
                                                                std::chrono::hours(1));
    token.start_url = start_url;
    return base_error::Result<std::optional<keystone_id::KeystoneIdToken>, error::Error>(
        std::move(token));
  };
  return script;
}

boost::asio::awaitable<bool> FakeSignIn::is_logged_in() {
  auto script = copy();
  auto token = script.keystone_id_token ? script.keystone_id_token()
                                        : std::optional<keystone_id::KeystoneIdToken>{};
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

boost::asio::awaitable<
    base_error::Result<keystone_id::StartDeviceAuthorizationResponse, error::Error>>
FakeSignIn::start_device_authorization(std::optional<std::string> start_url,
                                       std::optional<std::string> region) {
  auto script = record("start_device_authorization(" + show(start_url) + ", " + show(region) + ")");
  if (script.start_device_authorization)
    co_return script.start_device_authorization(start_url, region);
  co_return std::unexpected(error::Error::sdk_start_device_authorization(unreachable()));
}

boost::asio::awaitable<keystone_id::PollCreateToken> FakeSignIn::poll_create_token(
    std::string device_code, std::optional<std::string> start_url,
    std::optional<std::string> region) {
  auto script = record("poll_create_token(" + jov_os_shim::debug_quoted(device_code) + ", " +
                       show(start_url) + ", " + show(region) + ")");
  if (script.poll_create_token) co_return script.poll_create_token(device_code, start_url, region);
  co_return keystone_id::PollCreateToken{
      keystone_id::PollCreateToken::Error{error::Error::sdk_create_token(unreachable())}};
}

boost::asio::awaitable<
    base_error::Result<std::pair<keystone_id::Client, pkce::PkceRegistration>, error::Error>>
FakeSignIn::start_pkce_authorization(std::optional<std::string> start_url,
                                     std::optional<std::string> region) {
  auto script = record("start_pkce_authorization(" + show(start_url) + ", " + show(region) + ")");
  if (!script.start_pkce_authorization) {
    co_return std::unexpected(error::Error::sdk_register_client(unreachable()));
  }
  auto registration = script.start_pkce_authorization(start_url, region);
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  keystone_id::Client client{registration->region};
  co_return std::pair{std::move(client), std::move(*registration)};
}

boost::asio::awaitable<base_error::Result<void, error::Error>>
FakeSignIn::finish_pkce_authorization(keystone_id::Client client,
                                      pkce::PkceRegistration registration) {
  auto script = record("finish(" + jov_os_shim::debug_quoted(registration.url) + ", " +
                       jov_os_shim::debug_quoted(client.region) + ")");
  if (script.finish) {
    auto body = script.finish(std::move(registration));
    co_return co_await std::move(body);
  }
  co_return std::unexpected(error::Error::oauth_missing_code());
}

boost::asio::awaitable<SignOutResult> FakeSignIn::sign_out() {
  (void)record("delete_secret(" + jov_os_shim::debug_quoted(secret_store::TOKEN_KEY) + ")");
  (void)record("delete_secret(" + jov_os_shim::debug_quoted(secret_store::REGISTRATION_KEY) + ")");
  co_return SignOutResult{};
}

}  // namespace jov_auth::testing
