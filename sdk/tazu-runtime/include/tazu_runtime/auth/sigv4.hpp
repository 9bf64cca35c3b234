#pragma once

// The SigV4 auth scheme ("sigv4") and its signer: the glue between the SDK runtime and the
// signing functions. The signer checks that the identity holds credentials, takes the
// operation's signing configuration from the bag (the endpoint's "signingName" and
// "signingRegion" and the bag's SigningName and SigningRegion override its name and
// region), signs with the time source's time and writes the resulting headers or query
// parameters into the request.

#include <base_error/result.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tazu_sigv4/http_request/sign.hpp"
#include "tazu_types/signing.hpp"
#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_runtime::auth {

using tazu_vorlin_runtime_api::client::identity::Identity;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;

enum class HttpSignatureType { HttpRequestHeaders, HttpRequestQueryParams };
bool debug_fmt(debug_render::Formatter& f, HttpSignatureType t);

struct SigningOptions {
  bool double_uri_encode = true;
  bool content_sha256_header = false;
  bool normalize_uri_path = true;
  bool omit_session_token = false;
  std::optional<tazu_sigv4::http_request::sign::SignableBody> payload_override;
  HttpSignatureType signature_type = HttpSignatureType::HttpRequestHeaders;
  bool signing_optional = false;
  // Needed with HttpRequestQueryParams.
  std::optional<std::chrono::nanoseconds> expires_in;
};

struct SigV4OperationSigningConfig {
  using Storable =
      tazu_vorlin_types::config_bag::storable::ReplaceMode<SigV4OperationSigningConfig>;
  std::optional<tazu_types::region::SigningRegion> region;
  std::optional<tazu_types::region::SigningRegionSet> region_set;
  std::optional<tazu_types::SigningName> name;
  SigningOptions signing_options;
  friend bool debug_fmt(debug_render::Formatter& f, const SigV4OperationSigningConfig& c);
};

// Replaces the body description given to the signing functions.
struct BodySigningOverride {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<BodySigningOverride>;
  std::variant<tazu_sigv4::http_request::sign::UnsignedPayload,
               tazu_sigv4::http_request::sign::Precomputed,
               tazu_sigv4::http_request::sign::StreamingUnsignedPayloadTrailer>
      value;
  friend bool debug_fmt(debug_render::Formatter& f, const BodySigningOverride& o);
};

// Chooses the name the session token is sent and signed under (a static text), or none.
struct SessionTokenNameSelector {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<SessionTokenNameSelector>;
  std::shared_ptr<const std::function<base_error::Result<std::optional<std::string_view>, BoxError>(
      const tazu_sigv4::http_request::settings::SigningSettings&, const ConfigBag&)>>
      select;
  friend bool debug_fmt(debug_render::Formatter& f, const SessionTokenNameSelector&) {
    return f.write("SessionTokenNameSelector");
  }
};

class SigV4SigningError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct MissingOperationSigningConfig {};
  struct MissingSigningRegion {};
  struct MissingSigningName {};
  struct WrongIdentityType {
    Identity identity;
  };
  struct BadTypeInEndpointAuthSchemeConfig {
    std::string_view property;  // static text
  };
  using Kind = std::variant<MissingOperationSigningConfig, MissingSigningRegion, MissingSigningName,
                            WrongIdentityType, BadTypeInEndpointAuthSchemeConfig>;

  explicit SigV4SigningError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Kind kind_;
};

// The signing settings of a configuration.
tazu_sigv4::http_request::settings::SigningSettings settings(
    const SigV4OperationSigningConfig& config);

[[nodiscard]] base_error::Result<std::optional<tazu_types::SigningName>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_name(
    const tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig& config);
base_error::Result<std::optional<tazu_types::region::SigningRegion>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_region(
    const tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig& config);

// Writes the headers (replacing earlier values of their names) or appends the query
// parameters after the URI's query.
[[nodiscard]] base_error::Result<void, BoxError> apply_signing_instructions(
    tazu_sigv4::http_request::sign::SigningInstructions instructions,
    tazu_vorlin_runtime_api::http::request::Request& request);

class SigV4Signer final : public tazu_vorlin_runtime_api::client::auth::Sign {
 public:
  [[nodiscard]] base_error::Result<void, BoxError> sign_http_request(
      tazu_vorlin_runtime_api::http::request::Request& request, const Identity& identity,
      tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig endpoint_config,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      const ConfigBag& bag) const override;
  // The same with the signing time given (the time source's current time).
  [[nodiscard]] base_error::Result<void, BoxError> sign_at(
      tazu_vorlin_runtime_api::http::request::Request& request, const Identity& identity,
      tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig endpoint_config,
      std::chrono::system_clock::time_point now, const ConfigBag& bag) const;
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("SigV4Signer"); }
};

class SigV4AuthScheme final : public tazu_vorlin_runtime_api::client::auth::AuthScheme {
 public:
  tazu_vorlin_runtime_api::client::auth::AuthSchemeId scheme_id() const override {
    return tazu_vorlin_runtime_api::client::auth::SIGV4_SCHEME_ID;
  }
  std::optional<tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver>
  identity_resolver(const tazu_vorlin_runtime_api::client::runtime_components::GetIdentityResolver&
                        components) const override;
  const tazu_vorlin_runtime_api::client::auth::Sign& signer() const override { return signer_; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("SigV4AuthScheme").field("signer", signer_).finish();
  }

 private:
  SigV4Signer signer_;
};

}  // namespace tazu_runtime::auth
