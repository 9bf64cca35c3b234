// The browser sign-in: the authorization code flow with PKCE, the browser sent back to a
// listener on 127.0.0.1.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace jov_auth::pkce {

// One browser sign-in in progress: made by the start, consumed by the finish. It owns the
// loopback listener; dropping it frees the port.
class PkceRegistration {
 public:
  struct Pending;  // the listener and what the finish needs; none for a registration made in tests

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
