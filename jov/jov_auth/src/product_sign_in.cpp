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

// The renewal of one reader of the store that is running, if any: readers that find the token
// expiring while one runs wait for it and read again.
struct Renewal {
  std::mutex mutex;
  std::optional<platform_async::CloseSender> running;

  // The running renewal to wait for, or none when the caller is to run one (and must hold a
  // Lead until it ends).
  std::optional<platform_async::CloseReceiver> join_or_lead() {
    std::lock_guard lock(mutex);
    if (running) return running->subscribe();
    running.emplace();
    return std::nullopt;
  }
  // Ends the renewal (also when the renewing task is dropped) and wakes those waiting.
  struct Lead {
    Renewal& renewal;
    ~Lead() {
      std::optional<platform_async::CloseSender> done;
      {
        std::lock_guard lock(renewal.mutex);
        done.swap(renewal.running);
      }
      if (done) done->fire();
    }
  };
};

// The stored token, renewed first when it expires within a minute (or when `force`). One
// renewal runs at a time per `renewal`: a load that finds one running waits for it and reads
// again. The caller keeps the three alive until the load ends.
boost::asio::awaitable<TokenResult> load_through(const keystone_id::OidcSettings& settings,
                                                 const secret_store::SecretStore& store, bool force,
                                                 Renewal& renewal) {
  JOV_LOG_TRACE(kProductSignInTarget, "loading keystone id token from the secret store");
  for (;;) {
    auto stored = co_await store.get(secret_store::TOKEN_KEY);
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
    // The region's client is made before the expiry test, whether or not a refresh follows.
    const std::string region = token.region.value_or(std::string(keystone_id::DEFAULT_REGION));
    const auto client = keystone_id::client(settings, region);
    if (!force && !token.is_expired(settings.now())) {
      JOV_LOG_TRACE(kProductSignInTarget, "found a valid token",
                    jov_log::Field{"token", token.debug()});
      co_return TokenResult{std::move(*parsed)};
    }
    auto running = renewal.join_or_lead();
    if (running) {
      co_await running->wait();
      force = false;
      continue;
    }
    Renewal::Lead lead{renewal};
    co_return co_await keystone_id::refresh_token(settings, token, std::move((*stored)->value),
                                                  client, store, region);
  }
}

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

  boost::asio::awaitable<TokenResult> load(bool force) {
    return load_through(settings_, store_, force, renewal_);
  }

 private:
  secret_store::SecretStore store_;
  keystone_id::OidcSettings settings_;
  Renewal renewal_;
};

}  // namespace

std::shared_ptr<SignIn> make_sign_in(secret_store::SecretStore store,
                                     keystone_id::OidcSettings settings) {
  return std::make_shared<ProductSignIn>(std::move(store), std::move(settings));
}

std::shared_ptr<SignIn> make_sign_in(secret_store::SecretStore store) {
  return make_sign_in(std::move(store), keystone_id::product_oidc_settings());
}

namespace keystone_id {

boost::asio::awaitable<TokenResult> load_token(OidcSettings settings,
                                               secret_store::SecretStore store,
                                               bool force_refresh) {
  Renewal renewal;
  co_return co_await load_through(settings, store, force_refresh, renewal);
}

boost::asio::awaitable<TokenResult> KeystoneIdToken::load(const secret_store::SecretStore& store,
                                                          bool force_refresh) {
  return load_token(product_oidc_settings(), store, force_refresh);
}

}  // namespace keystone_id

}  // namespace jov_auth
