#pragma once

// The options of one signing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug_render/debug_render.hpp"

namespace tazu_sigv4::http_request::settings {

// Double: the (already URI-encoded) path is percent-encoded once more; Single: used as is.
enum class PercentEncodingMode { Double, Single };
// XZorvSha256 adds "x-zorv-content-sha256" with the payload hash (signature in headers).
enum class PayloadChecksumKind { XZorvSha256, NoHeader };
// QueryParams gives a presigned URL and needs `expires_in`.
enum class SignatureLocation { Headers, QueryParams };
// Enabled removes dot segments and empty segments before encoding.
enum class UriPathNormalizationMode { Enabled, Disabled };
// Exclude still sends the session token but keeps it out of the signature.
enum class SessionTokenMode { Include, Exclude };

bool debug_fmt(debug_render::Formatter& f, PercentEncodingMode v);
bool debug_fmt(debug_render::Formatter& f, PayloadChecksumKind v);
bool debug_fmt(debug_render::Formatter& f, SignatureLocation v);
bool debug_fmt(debug_render::Formatter& f, UriPathNormalizationMode v);
bool debug_fmt(debug_render::Formatter& f, SessionTokenMode v);

struct SigningSettings {
  PercentEncodingMode percent_encoding_mode = PercentEncodingMode::Double;
  PayloadChecksumKind payload_checksum_kind = PayloadChecksumKind::NoHeader;
  SignatureLocation signature_location = SignatureLocation::Headers;
  // Validity of a presigned request; whole seconds are used.
  std::optional<std::chrono::nanoseconds> expires_in;
  // Lower-case header names that are never signed (compared exactly).
  std::optional<std::vector<std::string>> excluded_headers = std::vector<std::string>{
      "authorization", "user-agent", "x-olvex-trace-id", "transfer-encoding"};
  UriPathNormalizationMode uri_path_normalization_mode = UriPathNormalizationMode::Enabled;
  SessionTokenMode session_token_mode = SessionTokenMode::Include;
  // A static text: the name the session token is sent and signed under, in place of
  // "x-zorv-security-token" (header) or "X-Zorv-Security-Token" (query parameter).
  std::optional<std::string_view> session_token_name_override;

  friend bool debug_fmt(debug_render::Formatter& f, const SigningSettings& s);
};

}  // namespace tazu_sigv4::http_request::settings
