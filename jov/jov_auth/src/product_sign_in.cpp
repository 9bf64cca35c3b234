// The product's sign-in: the token in the secret store, the OIDC service behind it.
#include <base_error/result.hpp>
#include <mutex>

#include "jov_auth/oidc.hpp"
#include "jov_auth/sign_in.hpp"
#include "jov_log/log.hpp"
#include "platform_async/close_signal.hpp"

namespace jov_auth {

boost::asio::awaitable<SignOutResult> sign_out(secret_store::SecretStore store);

namespace {

constexpr std::string_view kProductSignInTarget = "jov_auth::keystone_id";

using TokenResult = base_error::Result<std::optional<keystone_id::KeystoneIdToken>, error::Error>;

class ProductSignIn final : public SignIn {
 public:
  ProductSignIn(secret_store::SecretStore store, keystone_id::OidcSettings settings)
      : store_(std::move(store)), settings_(std::move(settings)) {}

  boost::asio::awaitable<TokenResult> keystone_id_token() override { return load(false); }

  boost::asio::awaitable<
      base_error::Result<keystone_id::StartDeviceAuthorizationResponse, error::Error>>
  start_device_authorization(std::optional<std::string> start_url,
                             std::optional<std::string> region) override {
    return keystone_id::start_device_authorization(settings_, store_, std::move(start_url),
                                                   std::move(region));
  }

  boost::asio::awaitable<keystone_id::PollCreateToken> poll_create_token(
      std::string device_code, std::optional<std::string> start_url,
      std::optional<std::string> region) override {
    return keystone_id::poll_create_token(settings_, store_, std::move(device_code),
                                          std::move(start_url), std::move(region));
  }

  boost::asio::awaitable<
      base_error::Result<std::pair<keystone_id::Client, pkce::PkceRegistration>, error::Error>>
  start_pkce_authorization(std::optional<std::string> start_url,
                           std::optional<std::string> region) override {
    auto started = co_await keystone_id::start_pkce_authorization(settings_, std::move(start_url),
                                                                  std::move(region));
    if (!started) co_return std::unexpected(std::move(started.error()));
    // The web API hands the client on as its region; the finish makes its OIDC client again.
    keystone_id::Client client{started->second.region};
    co_return std::pair{std::move(client), std::move(started->second)};
  }

  boost::asio::awaitable<base_error::Result<void, error::Error>> finish_pkce_authorization(
      keystone_id::Client client, pkce::PkceRegistration registration) override {
    return keystone_id::finish_pkce_authorization(
        settings_, pkce::OidcPkceClient(keystone_id::client(settings_, client.region)),
        std::move(registration), store_);
  }

  boost::asio::awaitable<SignOutResult> sign_out() override { return jov_auth::sign_out(store_); }

  // The stored token, renewed first when it expires within a minute (or when `force`). One
  // renewal runs at a time: a load that finds one running waits for it and reads again.
  boost::asio::awaitable<TokenResult> load(bool force) {
    JOV_LOG_TRACE(kProductSignInTarget, "loading keystone id token from the secret store");
    for (;;) {
      auto stored = co_await store_.get(secret_store::TOKEN_KEY);
      if (!stored) {
        JOV_LOG_ERROR(kProductSignInTarget, "Error getting keystone id token from keychain",
                      jov_log::field("err", stored.error()));
        co_return std::unexpected(std::move(stored.error()));
      }
      if (!*stored) {
        JOV_LOG_DEBUG(kProductSignInTarget, "no secret found in the database");
        co_return TokenResult{};
      }
      auto parsed = keystone_id::KeystoneIdToken::from_json((*stored)->value);
      if (!parsed) co_return std::unexpected(std::move(parsed.error()));
      if (!*parsed) {
        JOV_LOG_DEBUG(kProductSignInTarget, "secret stored in the database was empty");
        co_return TokenResult{};
      }
      const auto& token = **parsed;
      if (!force && !token.is_expired(settings_.now())) {
        JOV_LOG_TRACE(kProductSignInTarget, "found a valid token",
                      jov_log::Field{"token", token.debug()});
        co_return TokenResult{std::move(*parsed)};
      }
      auto running = join_or_lead();
      if (running) {
        co_await running->wait();
        force = false;
        continue;
      }
      Lead lead{*this};
      const std::string region = token.region.value_or(std::string(keystone_id::DEFAULT_REGION));
      const auto client = keystone_id::client(settings_, region);
      co_return co_await keystone_id::refresh_token(settings_, token, std::move((*stored)->value),
                                                    client, store_, region);
    }
  }

 private:
  // The running renewal to wait for, or none when the caller is to run one (and must hold a
  // Lead until it ends).
  std::optional<platform_async::CloseReceiver> join_or_lead() {
    std::lock_guard lock(mutex_);
    if (renewing_) return renewing_->subscribe();
    renewing_.emplace();
    return std::nullopt;
  }
  // Ends the renewal (also when the renewing task is dropped) and wakes those waiting.
  struct Lead {
    ProductSignIn& self;
    ~Lead() {
      std::optional<platform_async::CloseSender> done;
      {
        std::lock_guard lock(self.mutex_);
        done.swap(self.renewing_);
      }
      if (done) done->fire();
    }
  };

  secret_store::SecretStore store_;
  keystone_id::OidcSettings settings_;
  std::mutex mutex_;
  std::optional<platform_async::CloseSender> renewing_;
};

}  // namespace

std::shared_ptr<SignIn> make_sign_in(secret_store::SecretStore store,
                                     keystone_id::OidcSettings settings) {
  return std::make_shared<ProductSignIn>(std::move(store), std::move(settings));
}

std::shared_ptr<SignIn> make_sign_in(secret_store::SecretStore store) {
  return make_sign_in(std::move(store), keystone_id::product_oidc_settings());
}

}  // namespace jov_auth
