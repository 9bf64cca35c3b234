// The browser sign-in: the authorization code flow with PKCE, the browser sent back to a
// listener on 127.0.0.1.
#pragma once

#include <memory>
#include <string>

namespace jov_auth::pkce {

// One browser sign-in in progress: made by the start, consumed by the finish. It owns the
// loopback listener; dropping it frees the port.
class PkceRegistration {
 public:
  struct Pending;  // the listener and what the finish needs; none for a registration made in tests

  PkceRegistration(std::string url, std::string region, std::string issuer_url,
                   std::shared_ptr<Pending> pending = nullptr)
      : url(std::move(url)), region(std::move(region)), issuer_url(std::move(issuer_url)), pending(std::move(pending)) {}

  // The authorization address for the browser.
  std::string url;
  std::string region;
  std::string issuer_url;
  std::shared_ptr<Pending> pending;
};

}  // namespace jov_auth::pkce
