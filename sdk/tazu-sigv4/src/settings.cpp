/*
 * Writes the signing settings as debug text, which ends up in the trace event for a signing. The
 * structure rendering hands each mode to the overloads above it, which print bare names.
 */
#include "tazu_sigv4/http_request/settings.hpp"

namespace tazu_sigv4::http_request::settings {

// Like the overloads below, this tests for one enumerator and gives every other value the second
// name, so a new enumerator needs its own case.
bool debug_fmt(debug_render::Formatter& f, PercentEncodingMode v) {
  return f.write(v == PercentEncodingMode::Double ? "Double" : "Single");
}
bool debug_fmt(debug_render::Formatter& f, PayloadChecksumKind v) {
  return f.write(v == PayloadChecksumKind::XZorvSha256 ? "XZorvSha256" : "NoHeader");
}
bool debug_fmt(debug_render::Formatter& f, SignatureLocation v) {
  return f.write(v == SignatureLocation::Headers ? "Headers" : "QueryParams");
}
bool debug_fmt(debug_render::Formatter& f, UriPathNormalizationMode v) {
  return f.write(v == UriPathNormalizationMode::Enabled ? "Enabled" : "Disabled");
}
bool debug_fmt(debug_render::Formatter& f, SessionTokenMode v) {
  return f.write(v == SessionTokenMode::Include ? "Include" : "Exclude");
}

// Fields are listed by hand, so a new setting stays invisible in traces until it is added here.
bool debug_fmt(debug_render::Formatter& f, const SigningSettings& s) {
  return f.debug_struct("SigningSettings")
      .field("percent_encoding_mode", s.percent_encoding_mode)
      .field("payload_checksum_kind", s.payload_checksum_kind)
      .field("signature_location", s.signature_location)
      .field("expires_in", s.expires_in)
      .field("excluded_headers", s.excluded_headers)
      .field("uri_path_normalization_mode", s.uri_path_normalization_mode)
      .field("session_token_mode", s.session_token_mode)
      .field("session_token_name_override", s.session_token_name_override)
      .finish();
}

}  // namespace tazu_sigv4::http_request::settings
