// The in-memory sign-in for tests: each operation answers from the instance's script and is
// recorded, one line per call, for `take_calls`.
#pragma once

#include <base_error/result.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jov_auth/sign_in.hpp"

namespace jov_auth::testing {

class FakeSignIn final : public SignIn {
 public:
  // Scripted results. An empty function gives the unscripted answer: nobody is signed in and
  // the service cannot be reached.
  struct Script {
    std::function<base_error::Result<std::optional<keystone_id::KeystoneIdToken>, error::Error>()>
        keystone_id_token;
    std::function<base_error::Result<keystone_id::StartDeviceAuthorizationResponse, error::Error>(
        const std::optional<std::string>& start_url, const std::optional<std::string>& region)>
        start_device_authorization;
    std::function<keystone_id::PollCreateToken(const std::string& device_code,
                                               const std::optional<std::string>& start_url,
                                               const std::optional<std::string>& region)>
        poll_create_token;
    std::function<base_error::Result<pkce::PkceRegistration, error::Error>(
        const std::optional<std::string>& start_url, const std::optional<std::string>& region)>
        start_pkce_authorization;
    // Runs as the body of the finish; may wait.
    std::function<boost::asio::awaitable<base_error::Result<void, error::Error>>(
        pkce::PkceRegistration registration)>
        finish;
  };

  // The script of a user signed in for the next hour: a stored token whose access token is
  // "signed-in", with `start_url` when one is given.
  static Script signed_in(std::optional<std::string> start_url = std::nullopt);

  // Replaces the script (an empty one restores the unscripted answers) and forgets the calls.
  void set_script(Script script);
  // The calls since the last take: "poll_create_token(\"dev\", Some(\"s\"), Some(\"r\"))".
  std::vector<std::string> take_calls();

  boost::asio::awaitable<
      base_error::Result<std::optional<keystone_id::KeystoneIdToken>, error::Error>>
  keystone_id_token() override;
  // Not recorded: the sign-in watcher and start-up ask it on their own schedule.
  boost::asio::awaitable<bool> is_logged_in() override;
  boost::asio::awaitable<
      base_error::Result<keystone_id::StartDeviceAuthorizationResponse, error::Error>>
  start_device_authorization(std::optional<std::string> start_url,
                             std::optional<std::string> region) override;
  boost::asio::awaitable<keystone_id::PollCreateToken> poll_create_token(
      std::string device_code, std::optional<std::string> start_url,
      std::optional<std::string> region) override;
  boost::asio::awaitable<
      base_error::Result<std::pair<keystone_id::Client, pkce::PkceRegistration>, error::Error>>
  start_pkce_authorization(std::optional<std::string> start_url,
                           std::optional<std::string> region) override;
  boost::asio::awaitable<base_error::Result<void, error::Error>> finish_pkce_authorization(
      keystone_id::Client client, pkce::PkceRegistration registration) override;
  // Records "delete_secret(<key>)" for both items and succeeds.
  boost::asio::awaitable<SignOutResult> sign_out() override;

 private:
  Script record(std::string call);
  Script copy();

  std::mutex mutex_;
  Script script_;
  std::vector<std::string> calls_;
};

// A failed service call as the SDK would report it: its display text, the display texts of
// its causes from the nearest on, and its debug form.
error::Error::SdkErrorPtr sdk_failure(std::string display, std::vector<std::string> causes,
                                      std::string debug);

// The failure of a service that cannot be reached.
error::Error::SdkErrorPtr unreachable();

}  // namespace jov_auth::testing
