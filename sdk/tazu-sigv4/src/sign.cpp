/*
 * Signs a request and returns the signature with the headers or query parameters that the caller
 * must add to the request. The path runs from the canonical request through its hash and the
 * string to sign to the derived key and the signature. The canonical request also supplies the
 * date, signed names and payload hash that are handed back, so what is sent matches what was
 * signed. Trace events are emitted along the way, with the session token masked in the canonical
 * request.
 */
#include "tazu_sigv4/http_request/sign.hpp"

#include <base_error/result.hpp>
#include <cstdlib>

#include "platform_utf8/utf8.hpp"
#include "tazu_sigv4/date_time.hpp"
#include "tazu_sigv4/http_request/canonical_request.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_sigv4::http_request::sign {

namespace {

using canonical_request::CanonicalRequest;
using canonical_request::SigningScope;
using canonical_request::StringToSign;
using settings::PayloadChecksumKind;
using settings::SignatureLocation;
using tazu_vorlin_types::tracing::Level;

constexpr const char* kTarget = "tazu_sigv4::http_request::sign";

// Asked before any trace text is built, since rendering the request and parameters is work that is
// wasted when nobody listens.
bool trace_enabled() { return tazu_vorlin_types::tracing::enabled(Level::Trace, kTarget); }

void trace(std::string message, std::vector<std::pair<std::string, std::string>> fields) {
  tazu_vorlin_types::tracing::emit({Level::Trace, kTarget, std::move(message), std::move(fields)});
}

// Reads the environment on each call, so a change takes effect with the next rendering.
bool log_signable_body() {
  const char* value = std::getenv("LOG_SIGNABLE_BODY");
  if (value == nullptr) return false;
  const std::string_view v(value);
  // Exactly four bytes are required, so "true " with a trailing space does not count.
  if (v.size() != 4 || !platform_utf8::is_valid(v)) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The input was lower-cased above, so "TRUE" and "True" match as well.
    if (c != "true"[i]) return false;
  }
  return true;
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, const SignableBodyDebug& b) {
  const SignableBody& body = *b.body;
  if (auto* bytes = std::get_if<std::string_view>(&body)) {
    if (log_signable_body()) {
      std::vector<unsigned> list(bytes->begin(), bytes->end());
      // Where char is signed, byte 0xFF converts to a huge unsigned number; the mask brings it
      // back to 255.
      for (auto& b : list) b &= 0xFF;
      return f.debug_tuple("Bytes").field(list).finish();
    }
    const std::string message =
        "** REDACTED **. To print " + std::to_string(bytes->size()) +
        " bytes of raw data, set environment variable `LOG_SIGNABLE_BODY=true`";
    return f.debug_tuple("Bytes").field(std::string_view(message)).finish();
  }
  if (std::holds_alternative<UnsignedPayload>(body)) return f.write("UnsignedPayload");
  if (auto* pre = std::get_if<Precomputed>(&body))
    return f.debug_tuple("Precomputed").field(std::string_view(pre->hash)).finish();
  return f.write("StreamingUnsignedPayloadTrailer");
}

base_error::Result<SignableRequest, error::SigningError> SignableRequest::create(
    std::string_view method, std::string_view uri,
    std::vector<std::pair<std::string_view, std::string_view>> headers, SignableBody body) {
  // The URI is parsed up front, so an invalid one fails here and signing works with a parsed URI.
  // The body may be a view, whose bytes must outlive the request.
  auto parsed = Uri::parse(uri);
  if (!parsed) {
    return std::unexpected(error::SigningError(error::CanonicalRequestError::invalid_uri(
        tazu_vorlin_types::error::box_error(std::move(parsed.error())))));
  }
  return SignableRequest{method, std::move(*parsed), std::move(headers), std::move(body)};
}

bool debug_fmt(debug_render::Formatter& f, const SignableRequest& r) {
  return f.debug_struct("SignableRequest")
      .field("method", r.method)
      .field("uri", r.uri)
      .field("headers", r.headers)
      .field("body", SignableBodyDebug{&r.body})
      .finish();
}

base_error::Result<SigningOutput, error::SigningError> sign(SignableRequest request,
                                                            const SigningParams& params_variant) {
  const auto& params = std::get<::tazu_sigv4::sign::v4::SigningParams>(params_variant);
  const bool tracing = trace_enabled();
  if (tracing)
    trace("signing request", {{"request", debug_render::to_debug(request)},
                              {"params", debug_render::to_debug(params)}});

  const auto* creds = params.credentials();
  // Checked before the canonical request is built. That step would refuse the identity too, but
  // its error would be wrapped and read as a failure to create the canonical request.
  if (creds == nullptr) return std::unexpected(error::SigningError::unsupported_identity_type());

  auto creq = CanonicalRequest::from(request, params);
  if (!creq) return std::unexpected(error::SigningError(std::move(creq.error())));
  const std::string hashed = ::tazu_sigv4::sign::v4::sha256_hex_string(creq->to_string());

  const auto& settings = params.settings;
  // These defaults must equal the ones CanonicalRequest::from uses; otherwise the token would be
  // signed under one name and sent under another.
  const std::string_view token_header =
      settings.session_token_name_override.value_or("x-zorv-security-token");
  const std::string_view token_param =
      settings.session_token_name_override.value_or("X-Zorv-Security-Token");

  // The scope and the key below must use the same time, region and name, because the signature
  // depends on both.
  const SigningScope scope{params.time, params.region, params.name};
  const std::string string_to_sign = StringToSign{scope, hashed}.to_string();
  auto key = ::tazu_sigv4::sign::v4::generate_signing_key(creds->secret_access_key(), params.time,
                                                          params.region, params.name);
  std::string signature = ::tazu_sigv4::sign::v4::calculate_signature(key, string_to_sign);
  // Has to come after the signature is calculated, which reads the key.
  key.fill(0);

  SigningOutput out;
  if (settings.signature_location == SignatureLocation::Headers) {
    if (tracing)
      trace("", {{"canonical_request", creq->to_redacted_string(token_header, token_param)}});
    auto& headers = out.instructions.headers;
    headers.push_back(Header{"x-zorv-date", creq->date_time(), false});
    // The result reads "TAZU4-HMAC-SHA256 Credential=", the key id and scope, then ",
    // SignedHeaders=" and ", Signature=".
    std::string authorization(::tazu_sigv4::sign::v4::kAlgorithm);
    authorization.append(" Credential=").append(creds->access_key_id()).push_back('/');
    authorization.append(scope.to_string());
    authorization.append(", SignedHeaders=").append(creq->signed_headers().formatted);
    authorization.append(", Signature=").append(signature);
    headers.push_back(Header{"authorization", std::move(authorization), false});
    if (settings.payload_checksum_kind == PayloadChecksumKind::XZorvSha256) {
      headers.push_back(Header{"x-zorv-content-sha256", creq->content_sha256(), false});
    }
    // Does not look at the session token mode: with Exclude the token is still sent, only not
    // signed.
    if (auto token = creds->session_token())
      headers.push_back(Header{token_header, std::string(*token), true});
  } else {
    if (tracing) {
      trace("calculated signing parameters",
            {{"canonical_request", creq->to_redacted_string(token_header, token_param)},
             {"string_to_sign", string_to_sign}});
    }
    // CanonicalRequest::from picks this alternative whenever the location is not Headers, so the
    // get matches this branch.
    const auto& q = std::get<canonical_request::QueryParamValues>(creq->values);
    auto& p = out.instructions.params;
    p.emplace_back("X-Zorv-Algorithm", std::string(q.algorithm));
    p.emplace_back("X-Zorv-Credential", q.credential);
    p.emplace_back("X-Zorv-Date", q.date_time);
    p.emplace_back("X-Zorv-Expires", q.expires);
    p.emplace_back("X-Zorv-SignedHeaders", q.signed_headers.formatted);
    // Added only here, as the signed query cannot contain its own signature.
    p.emplace_back("X-Zorv-Signature", signature);
    if (auto token = creds->session_token()) p.emplace_back(token_param, std::string(*token));
  }
  // Moved last, because both branches above copy from it.
  out.signature = std::move(signature);
  return out;
}

}  // namespace tazu_sigv4::http_request::sign
