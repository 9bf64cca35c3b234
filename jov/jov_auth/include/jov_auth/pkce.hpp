// The browser sign-in: the authorization code flow with PKCE, the browser sent back to a
// listener on 127.0.0.1.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jov_auth/error.hpp"
#include "jov_auth/keystone_id.hpp"
#include "jov_auth/secret_store.hpp"
#include "platform_async/clock.hpp"
#include "tazu_sdk_ssooidc/operation/register_client_records.hpp"

namespace jov_auth::pkce {

// The two OIDC calls of the flow (jov_auth/oidc.hpp).
class PkceClient;
// The OIDC service's answer to the client registration.
using RegisterClientOutput = tazu_sdk_ssooidc::operation::register_client::RegisterClientOutput;

// One browser sign-in in progress: made by the start, consumed by the finish. It owns the
// loopback listener; dropping it frees the port.
class PkceRegistration {
 public:
  struct Pending;  // the listener and what the finish needs; none for a registration made in tests

  // Binds 127.0.0.1:0, makes the verifier, challenge and state, registers a public client
  // whose redirect is that listener through `client`, and builds the address the browser
  // opens in `region`. `timeout`: how long `finish` waits, 180 seconds when none. Named
  // `register_`: `register` is a C++ keyword. `client` must outlive the call.
  static boost::asio::awaitable<base_error::Result<PkceRegistration, error::Error>> register_(
      const PkceClient& client, std::string region, std::string issuer_url,
      std::optional<std::chrono::nanoseconds> timeout);

  // Waits for the browser's redirect (one connection, until `timeout`, on `clock`), checks
  // the state, exchanges the code through `client` and, with a store, saves the client
  // registration and then the token (each failure logged, success all the same). Consumes
  // the registration; dropping the wait closes the listener and stores nothing. `now` dates
  // the token's expiry. `client` must outlive the call.
  static boost::asio::awaitable<base_error::Result<void, error::Error>> finish(
      PkceRegistration registration, const PkceClient& client,
      std::optional<secret_store::SecretStore> store,
      std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real(),
      keystone_id::Now now = keystone_id::system_now);

  PkceRegistration(std::string url, std::string region, std::string issuer_url,
                   std::shared_ptr<Pending> pending = nullptr)
      : url(std::move(url)),
        region(std::move(region)),
        issuer_url(std::move(issuer_url)),
        pending(std::move(pending)) {}

  // The authorization address for the browser.
  std::string url;
  std::string region;
  std::string issuer_url;
  std::shared_ptr<Pending> pending;
  // The service's answer to the client registration: the finish exchanges the code as that
  // client and stores it.
  RegisterClientOutput register_output;
  // How long `finish` waits for the redirect.
  std::chrono::nanoseconds timeout = std::chrono::seconds(180);
};

// 43 characters of the URL-safe base64 alphabet: 32 random bytes, unpadded.
std::string generate_code_verifier();
// The S256 challenge of a verifier: its SHA-256, URL-safe base64, unpadded.
std::string generate_code_challenge(std::string_view verifier);
// 10 random characters of A-Z, a-z and 0-9.
std::string generate_state();

// The query of the authorization request.
struct PkceQueryParams {
  std::string client_id;
  std::string redirect_uri;
  std::string scopes;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method;
  // "response_type=code&client_id=...": every byte but ASCII letters and digits as %XX.
  std::string as_query_params() const;
};

// The page the browser lands on after the redirect; it tells approval from denial by its own
// URL's "error" parameter.
std::string_view result_page();

}  // namespace jov_auth::pkce
