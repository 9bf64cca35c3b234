#pragma once

// Signature Version 4 ("TAZU4-HMAC-SHA256"): the parameters of one signing, the signing key
// chain and the signature. HMAC-SHA-256 and SHA-256 come from tazu-lc.

#include <array>
#include <base_error/result.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_sigv4/http_request/settings.hpp"

namespace tazu_sigv4::sign::v4 {

using SystemTime = std::chrono::system_clock::time_point;
using tazu_credential_types::Credentials;

inline constexpr std::string_view kAlgorithm = "TAZU4-HMAC-SHA256";

// The 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string sha256_hex_string(std::string_view bytes);

using SigningKey = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 (RFC 2104) of the message under the key; the link of the key chain.
SigningKey hmac_sha256(std::string_view key, std::string_view message);

// HMAC chain: "TAZU4" + secret -> date -> region -> service -> "tazu4_request".
SigningKey generate_signing_key(std::string_view secret, SystemTime time, std::string_view region,
                                std::string_view service);
// HMAC-SHA-256 of the string to sign under the key, in lower-case hexadecimal.
std::string calculate_signature(const SigningKey& signing_key, std::string_view string_to_sign);

// What signing sees of the resolved identity: its credentials when it holds credentials,
// and its debug rendering (credentials render redacted).
class SigningIdentity {
 public:
  explicit SigningIdentity(Credentials credentials);
  // An identity of another kind (a bearer token, no identity): signing refuses it.
  static SigningIdentity other(std::string debug_rendering);

  const std::optional<Credentials>& credentials() const { return credentials_; }
  friend bool debug_fmt(debug_render::Formatter& f, const SigningIdentity& i) {
    return f.write(i.debug_);
  }

 private:
  SigningIdentity() = default;
  std::optional<Credentials> credentials_;
  std::string debug_;
};

class BuildError {
 public:
  explicit BuildError(std::string_view reason) : reason_(reason) {}
  std::string_view reason() const { return reason_; }
  friend bool debug_fmt(debug_render::Formatter& f, const BuildError& e) {
    return f.debug_struct("BuildError").field("reason", e.reason_).finish();
  }

 private:
  std::string_view reason_;
};

struct SigningParams {
  SigningIdentity identity;
  std::string region;
  std::string name;
  SystemTime time;
  http_request::settings::SigningSettings settings;

  // The identity's credentials, or null for another kind of identity.
  const Credentials* credentials() const {
    return identity.credentials() ? &*identity.credentials() : nullptr;
  }
  friend bool debug_fmt(debug_render::Formatter& f, const SigningParams& p);

  class Builder {
   public:
    Builder& identity(SigningIdentity v) {
      identity_ = std::move(v);
      return *this;
    }
    Builder& region(std::string_view v) {
      region_ = std::string(v);
      return *this;
    }
    Builder& name(std::string_view v) {
      name_ = std::string(v);
      return *this;
    }
    Builder& time(SystemTime v) {
      time_ = v;
      return *this;
    }
    Builder& settings(http_request::settings::SigningSettings v) {
      settings_ = std::move(v);
      return *this;
    }
    // Fails at the first empty slot: "identity is required", "region is required", ...
    [[nodiscard]] base_error::Result<SigningParams, BuildError> build() const;

   private:
    std::optional<SigningIdentity> identity_;
    std::optional<std::string> region_;
    std::optional<std::string> name_;
    std::optional<SystemTime> time_;
    std::optional<http_request::settings::SigningSettings> settings_;
  };
  static Builder builder() { return Builder(); }
};

}  // namespace tazu_sigv4::sign::v4
