// Sign-in as the desktop uses it: one service object that the composition root makes (the
// keychain-backed sign-in against the OIDC service) and hands to every part that needs it;
// tests hand in the in-memory fake of jov_auth/testing/fake_sign_in.hpp instead.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "jov_auth/error.hpp"
#include "jov_auth/keystone_id.hpp"
#include "jov_auth/pkce.hpp"
#include "jov_auth/secret_store.hpp"

namespace jov_auth::keystone_id {
struct OidcSettings;
}

namespace jov_auth {

// The sign-out's two deletions (the token, then the client registration), each with the
// secret store's error when it failed.
using SignOutResult = std::pair<secret_store::Result<void>, secret_store::Result<void>>;

class SignIn {
 public:
  virtual ~SignIn() = default;

  // The stored sign-in token, read anew on every call and refreshed first when it is about to
  // expire: the token, none when nobody is signed in (nothing stored, or an expiring token
  // that could not be renewed), or the error of the read, of a stored text that is no token,
  // or of the refresh.
  virtual boost::asio::awaitable<
      base_error::Result<std::optional<keystone_id::KeystoneIdToken>, error::Error>>
  keystone_id_token() = 0;

  // True exactly when `keystone_id_token` gives a token; an error counts as signed out.
  virtual boost::asio::awaitable<bool> is_logged_in();

  // Registers the client when needed and asks the service for a device code and a user code.
  virtual boost::asio::awaitable<
      base_error::Result<keystone_id::StartDeviceAuthorizationResponse, error::Error>>
  start_device_authorization(std::optional<std::string> start_url,
                             std::optional<std::string> region) = 0;

  // Asks the service once whether the user approved the device code; saves the token when so.
  virtual boost::asio::awaitable<keystone_id::PollCreateToken> poll_create_token(
      std::string device_code, std::optional<std::string> start_url,
      std::optional<std::string> region) = 0;

  // Binds the loopback listener and registers the client: the client of the region and the
  // registration, whose `url` the browser opens.
  virtual boost::asio::awaitable<
      base_error::Result<std::pair<keystone_id::Client, pkce::PkceRegistration>, error::Error>>
  start_pkce_authorization(std::optional<std::string> start_url,
                           std::optional<std::string> region) = 0;

  // Waits for the browser's redirect, exchanges the code for a token and stores the token and
  // the registration. Dropping the wait at any point abandons the sign-in; nothing is stored
  // afterwards.
  virtual boost::asio::awaitable<base_error::Result<void, error::Error>> finish_pkce_authorization(
      keystone_id::Client client, pkce::PkceRegistration registration) = 0;

  // Deletes the stored token and the client registration together.
  virtual boost::asio::awaitable<SignOutResult> sign_out() = 0;
};

// The product's sign-in over `store`, reaching the OIDC service as the product does.
std::shared_ptr<SignIn> make_sign_in(secret_store::SecretStore store);
// The same with other OIDC settings (tests: a loopback service, a virtual clock).
std::shared_ptr<SignIn> make_sign_in(secret_store::SecretStore store,
                                     keystone_id::OidcSettings settings);

// The store the product keeps its secrets in: the file store in the folder "keychain" of
// `data_dir`.
secret_store::SecretStore product_secret_store(const std::filesystem::path& data_dir);

// The product's sign-in over the store in the product's data folder (when the data folder
// cannot be found, every operation of the store fails with that error).
std::shared_ptr<SignIn> product_sign_in();

// The sign-in of code that is handed none (the bearer identity of the service clients): the
// composition root installs the one it made, so that the whole process renews one token at a
// time and reports renewals where it says. Until one is installed, the product's sign-in, made
// on first use.
void install_sign_in(std::shared_ptr<SignIn> sign_in);
std::shared_ptr<SignIn> installed_sign_in();

}  // namespace jov_auth
