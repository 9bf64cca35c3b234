#pragma once

// Request-signing credentials: a shared handle to one immutable record. Copies only add a
// reference. The access key id, the secret access key and the session token are wiped
// (zeroed over their whole allocation) when the last copy goes, and debug output never
// shows the secret or the token.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_credential_types/attributes.hpp"
#include "tazu_credential_types/provider/provide_credentials.hpp"

namespace tazu_credential_types::credentials_impl {

using attributes::AccountId;
using SystemTime = std::chrono::system_clock::time_point;

// A text that is zeroed over its whole capacity when replaced or destroyed.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString other) noexcept;
  ~SecretString();

  const std::string& str() const { return text_; }

 private:
  void wipe() noexcept;
  std::string text_;
};

// A set of credentials is also a provider: it answers at once with a copy of itself.
class Credentials final : public provider::credentials::ProvideCredentials {
 public:
  // `Credentials::new` is the constructor (`new` is a C++ keyword).
  Credentials(std::string_view access_key_id, std::string_view secret_access_key,
              std::optional<std::string> session_token, std::optional<SystemTime> expiry,
              std::string_view provider_name);

  const std::string& access_key_id() const { return inner_->access_key_id.str(); }
  const std::string& secret_access_key() const { return inner_->secret_access_key.str(); }
  std::optional<std::string_view> session_token() const;
  const std::optional<AccountId>& account_id() const { return inner_->account_id; }
  const std::optional<SystemTime>& expiry() const { return inner_->expires_after; }
  std::string_view provider_name() const { return inner_->provider_name; }

  // True when both share one record.
  bool same_record(const Credentials& other) const { return inner_ == other.inner_; }

  // As a provider: a ready answer holding a copy of this handle (the same record).
  provider::future::ProvideCredentials provide_credentials() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

  // Credentials { provider_name: "..", access_key_id: "..", secret_access_key: "** redacted **",
  // expires_after: "2023-11-14T22:13:20Z" | "never"[, account_id: ".."] }
  friend bool debug_fmt(debug_render::Formatter& f, const Credentials& c);

 private:
  friend class CredentialsBuilder;
  struct Inner {
    SecretString access_key_id;
    SecretString secret_access_key;
    std::optional<SecretString> session_token;
    std::optional<AccountId> account_id;
    std::optional<SystemTime> expires_after;
    std::string_view provider_name;  // static text
  };
  explicit Credentials(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

class CredentialsBuilder {
 public:
  CredentialsBuilder& access_key_id(std::string_view v) {
    access_key_id_.emplace(std::string(v));
    return *this;
  }
  CredentialsBuilder& secret_access_key(std::string_view v) {
    secret_access_key_.emplace(std::string(v));
    return *this;
  }
  CredentialsBuilder& session_token(std::string_view v) {
    session_token_.emplace(std::string(v));
    return *this;
  }
  CredentialsBuilder& set_session_token(std::optional<std::string> v);
  CredentialsBuilder& account_id(AccountId v) {
    account_id_ = std::move(v);
    return *this;
  }
  CredentialsBuilder& expiry(SystemTime v) {
    expiry_ = v;
    return *this;
  }
  // A static text.
  CredentialsBuilder& provider_name(std::string_view v) {
    provider_name_ = v;
    return *this;
  }

  // The keys and the provider name are required; building without one of them is a
  // caller's bug and stops the program ("required field `access_key_id` missing").
  Credentials build();

 private:
  std::optional<SecretString> access_key_id_;
  std::optional<SecretString> secret_access_key_;
  std::optional<SecretString> session_token_;
  std::optional<AccountId> account_id_;
  std::optional<SystemTime> expiry_;
  std::optional<std::string_view> provider_name_;
};

}  // namespace tazu_credential_types::credentials_impl

namespace tazu_credential_types {
using credentials_impl::Credentials;
using credentials_impl::CredentialsBuilder;
}  // namespace tazu_credential_types
