/*
 * Derives request signing keys with chained HMAC-SHA256 and uses them to produce hex signatures. A
 * secret, time, region and service go through generate_signing_key, and the resulting key then
 * goes to calculate_signature with the string to sign. The rest builds the identity and parameter
 * values for signing and renders them for debug output.
 */
#include "tazu_sigv4/sign/v4.hpp"

#include <base_error/result.hpp>

#include "tazu_lc/digest.h"
#include "tazu_lc/hmac.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/sha.h"
#include "tazu_sigv4/date_time.hpp"

namespace tazu_sigv4::sign::v4 {

namespace {

// Writes two lowercase digits per byte, high half first, so 0x0F becomes "0f" and a 32-byte digest
// always gives 64 characters.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

// `out` must have room for 32 bytes, the fixed SHA-256 output size, which is why `len` is not read
// afterwards.
void hmac(const void* key, std::size_t key_len, std::string_view message, std::uint8_t out[32]) {
  unsigned len = 0;
  (tazu_lc::HMAC)(tazu_lc::EVP_sha256(), key, key_len,
                  reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), out, &len);
}

}  // namespace

SigningKey hmac_sha256(std::string_view key, std::string_view message) {
  SigningKey out{};
  hmac(key.data(), key.size(), message, out.data());
  return out;
}

std::string sha256_hex_string(std::string_view bytes) {
  std::uint8_t digest[32];
  (tazu_lc::SHA256)(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

SigningKey generate_signing_key(std::string_view secret, SystemTime time, std::string_view region,
                                std::string_view service) {
  std::string secret_key = "TAZU4";
  secret_key.append(secret);
  SigningKey k_date{};
  SigningKey k_region{};
  SigningKey k_service{};
  SigningKey k_signing{};
  // Each step's output is the key of the next, so the order date, region, service, "tazu4_request"
  // is part of the result: swapping two steps yields a different key. The three intermediate keys
  // are wiped before returning; `k_signing` is handed to the caller.
  hmac(secret_key.data(), secret_key.size(), date_time::format_date(time), k_date.data());
  hmac(k_date.data(), k_date.size(), region, k_region.data());
  hmac(k_region.data(), k_region.size(), service, k_service.data());
  hmac(k_service.data(), k_service.size(), "tazu4_request", k_signing.data());
  (tazu_lc::OPENSSL_cleanse)(secret_key.data(), secret_key.capacity());
  (tazu_lc::OPENSSL_cleanse)(k_date.data(), k_date.size());
  (tazu_lc::OPENSSL_cleanse)(k_region.data(), k_region.size());
  (tazu_lc::OPENSSL_cleanse)(k_service.data(), k_service.size());
  return k_signing;
}

std::string calculate_signature(const SigningKey& signing_key, std::string_view string_to_sign) {
  std::uint8_t mac[32];
  hmac(signing_key.data(), signing_key.size(), string_to_sign, mac);
  return hex(mac, sizeof mac);
}

// The debug text is rendered once, here, from the stored credentials, so `credentials_` must be
// initialised before `debug_`.
SigningIdentity::SigningIdentity(Credentials credentials)
    : credentials_(std::move(credentials)), debug_(debug_render::to_debug(*credentials_)) {}

// Sets only the debug text; no credentials are stored.
SigningIdentity SigningIdentity::other(std::string debug_rendering) {
  SigningIdentity out;
  out.debug_ = std::move(debug_rendering);
  return out;
}

bool debug_fmt(debug_render::Formatter& f, const SigningParams& p) {
  return f.debug_tuple("V4")
      .field(debug_render::With{[&](debug_render::Formatter& g) {
        return g.debug_struct("SigningParams")
            .field("identity", p.identity)
            .field("region", std::string_view(p.region))
            .field("name", std::string_view(p.name))
            .field("time", debug_render::Verbatim{date_time::format_date_time(p.time)})
            .field("settings", p.settings)
            .finish();
      }})
      .finish();
}

// Checks run in a fixed order and the first unset field decides the error, so with both region and
// time missing only the region is reported. The values are copied out, leaving the builder
// unchanged.
base_error::Result<SigningParams, BuildError> SigningParams::Builder::build() const {
  if (!identity_) return std::unexpected(BuildError("identity is required"));
  if (!region_) return std::unexpected(BuildError("region is required"));
  if (!name_) return std::unexpected(BuildError("name is required"));
  if (!time_) return std::unexpected(BuildError("time is required"));
  if (!settings_) return std::unexpected(BuildError("settings are required"));
  return SigningParams{*identity_, *region_, *name_, *time_, *settings_};
}

}  // namespace tazu_sigv4::sign::v4
