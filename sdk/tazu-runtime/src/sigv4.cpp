#include "tazu_runtime/auth/sigv4.hpp"

#include <base_error/result.hpp>

#include "log.hpp"
#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_vorlin_http/query_writer.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_runtime::auth {

namespace {

namespace hs = tazu_sigv4::http_request::sign;
namespace st = tazu_sigv4::http_request::settings;
using tazu_credential_types::Credentials;
using tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig;
using tazu_vorlin_types::tracing::Level;

constexpr const char* kTarget = "tazu_runtime::auth::sigv4";

// The text of `key` in the endpoint's scheme properties: none when there is no such entry.
base_error::Result<std::optional<std::string>, SigV4SigningError> endpoint_property(
    const AuthSchemeEndpointConfig& config, std::string_view key) {
  const auto* doc = config.as_document();
  const auto* object = doc ? doc->as_object() : nullptr;
  if (object == nullptr) return std::nullopt;
  auto it = object->find(std::string(key));
  if (it == object->end()) return std::nullopt;
  if (const auto* text = it->second.as_string()) return std::optional<std::string>(*text);
  return std::unexpected(
      SigV4SigningError(SigV4SigningError::BadTypeInEndpointAuthSchemeConfig{key}));
}

BoxError boxed(SigV4SigningError e) { return tazu_vorlin_types::error::box_error(std::move(e)); }

}  // namespace

bool debug_fmt(debug_render::Formatter& f, HttpSignatureType t) {
  return f.write(t == HttpSignatureType::HttpRequestHeaders ? "HttpRequestHeaders"
                                                            : "HttpRequestQueryParams");
}

bool debug_fmt(debug_render::Formatter& f, const SigV4OperationSigningConfig& c) {
  const auto& o = c.signing_options;
  return f.debug_struct("SigV4OperationSigningConfig")
      .field("region", c.region)
      .field("region_set", c.region_set)
      .field("name", c.name)
      .field("signing_options", debug_render::With{[&](debug_render::Formatter& g) {
               return g.debug_struct("SigningOptions")
                   .field("double_uri_encode", o.double_uri_encode)
                   .field("content_sha256_header", o.content_sha256_header)
                   .field("normalize_uri_path", o.normalize_uri_path)
                   .field("omit_session_token", o.omit_session_token)
                   .field("payload_override", debug_render::With{[&](debug_render::Formatter& h) {
                            if (!o.payload_override) return h.write("None");
                            return h.debug_tuple("Some")
                                .field(hs::SignableBodyDebug{&*o.payload_override})
                                .finish();
                          }})
                   .field("signature_type", o.signature_type)
                   .field("signing_optional", o.signing_optional)
                   .field("expires_in", o.expires_in)
                   .finish();
             }})
      .finish();
}

bool debug_fmt(debug_render::Formatter& f, const BodySigningOverride& o) {
  if (std::holds_alternative<hs::UnsignedPayload>(o.value)) return f.write("UnsignedPayload");
  if (const auto* p = std::get_if<hs::Precomputed>(&o.value)) {
    return f.debug_tuple("Precomputed").field(std::string_view(p->hash)).finish();
  }
  return f.write("StreamingUnsignedPayloadTrailer");
}

bool SigV4SigningError::fmt_display(debug_render::Formatter& f) const {
  if (std::holds_alternative<MissingOperationSigningConfig>(kind_))
    return f.write("missing operation signing config");
  if (std::holds_alternative<MissingSigningRegion>(kind_)) return f.write("missing signing region");
  if (std::holds_alternative<MissingSigningName>(kind_)) return f.write("missing signing name");
  if (const auto* w = std::get_if<WrongIdentityType>(&kind_)) {
    return f.write("wrong identity type for SigV4/sigV4a. Expected TAZU credentials but got `") &&
           f.write(debug_render::to_debug(w->identity)) && f.write("`");
  }
  return f.write("unexpected type for `") &&
         f.write(std::get<BadTypeInEndpointAuthSchemeConfig>(kind_).property) &&
         f.write("` in endpoint auth scheme config");
}

bool SigV4SigningError::fmt_debug(debug_render::Formatter& f) const {
  if (std::holds_alternative<MissingOperationSigningConfig>(kind_))
    return f.write("MissingOperationSigningConfig");
  if (std::holds_alternative<MissingSigningRegion>(kind_)) return f.write("MissingSigningRegion");
  if (std::holds_alternative<MissingSigningName>(kind_)) return f.write("MissingSigningName");
  if (const auto* w = std::get_if<WrongIdentityType>(&kind_))
    return f.debug_tuple("WrongIdentityType").field(w->identity).finish();
  return f.debug_tuple("BadTypeInEndpointAuthSchemeConfig")
      .field(std::get<BadTypeInEndpointAuthSchemeConfig>(kind_).property)
      .finish();
}

st::SigningSettings settings(const SigV4OperationSigningConfig& config) {
  const auto& o = config.signing_options;
  st::SigningSettings s;
  s.percent_encoding_mode =
      o.double_uri_encode ? st::PercentEncodingMode::Double : st::PercentEncodingMode::Single;
  s.payload_checksum_kind = o.content_sha256_header ? st::PayloadChecksumKind::XZorvSha256
                                                    : st::PayloadChecksumKind::NoHeader;
  s.signature_location = o.signature_type == HttpSignatureType::HttpRequestHeaders
                             ? st::SignatureLocation::Headers
                             : st::SignatureLocation::QueryParams;
  s.expires_in = o.expires_in;
  s.uri_path_normalization_mode = o.normalize_uri_path ? st::UriPathNormalizationMode::Enabled
                                                       : st::UriPathNormalizationMode::Disabled;
  s.session_token_mode =
      o.omit_session_token ? st::SessionTokenMode::Exclude : st::SessionTokenMode::Include;
  return s;
}

base_error::Result<std::optional<tazu_types::SigningName>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_name(const AuthSchemeEndpointConfig& config) {
  auto text = endpoint_property(config, "signingName");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  return tazu_types::SigningName{std::move(**text)};
}

base_error::Result<std::optional<tazu_types::region::SigningRegion>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_region(const AuthSchemeEndpointConfig& config) {
  auto text = endpoint_property(config, "signingRegion");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  return tazu_types::region::SigningRegion{std::move(**text)};
}

base_error::Result<void, BoxError> apply_signing_instructions(
    hs::SigningInstructions instructions,
    tazu_vorlin_runtime_api::http::request::Request& request) {
  namespace hdr = tazu_vorlin_runtime_api::http::headers;
  for (auto& header : instructions.headers) {
    auto value = hdr::make_header_value(std::move(header.value));
    if (!value)
      return std::unexpected(tazu_vorlin_types::error::box_error(std::move(value.error())));
    value->set_sensitive(header.sensitive);
    auto inserted = request.headers_mut().insert(header.name, std::move(*value));
    if (!inserted)
      return std::unexpected(tazu_vorlin_types::error::box_error(std::move(inserted.error())));
  }
  if (!instructions.params.empty()) {
    auto writer =
        tazu_vorlin_http::query_writer::QueryWriter::new_from_string(request.uri().as_string());
    if (!writer)
      return std::unexpected(tazu_vorlin_types::error::box_error(std::move(writer.error())));
    for (const auto& [name, value] : instructions.params) writer->insert(name, value);
    request.set_uri(std::move(*writer).build_uri());
  }
  return {};
}

std::optional<tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver>
SigV4AuthScheme::identity_resolver(
    const tazu_vorlin_runtime_api::client::runtime_components::GetIdentityResolver& components)
    const {
  return components.identity_resolver(scheme_id());
}

base_error::Result<void, BoxError> SigV4Signer::sign_http_request(
    tazu_vorlin_runtime_api::http::request::Request& request, const Identity& identity,
    AuthSchemeEndpointConfig endpoint_config,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
    const ConfigBag& bag) const {
  const auto time_source = components.time_source();
  const auto now = time_source ? time_source->now() : std::chrono::system_clock::now();
  return sign_at(request, identity, endpoint_config, now, bag);
}

base_error::Result<void, BoxError> SigV4Signer::sign_at(
    tazu_vorlin_runtime_api::http::request::Request& request, const Identity& identity,
    AuthSchemeEndpointConfig endpoint_config, std::chrono::system_clock::time_point now,
    const ConfigBag& bag) const {
  const Credentials* creds = identity.data<Credentials>();
  if (creds == nullptr)
    return std::unexpected(
        boxed(SigV4SigningError(SigV4SigningError::WrongIdentityType{identity})));

  const auto* stored = bag.load<SigV4OperationSigningConfig>();
  if (stored == nullptr)
    return std::unexpected(
        boxed(SigV4SigningError(SigV4SigningError::MissingOperationSigningConfig{})));

  auto name_override = extract_endpoint_auth_scheme_signing_name(endpoint_config);
  if (!name_override) return std::unexpected(boxed(std::move(name_override.error())));
  if (!*name_override) {
    if (const auto* in_bag = bag.load<tazu_types::SigningName>()) *name_override = *in_bag;
  }
  auto region_override = extract_endpoint_auth_scheme_signing_region(endpoint_config);
  if (!region_override) return std::unexpected(boxed(std::move(region_override.error())));
  if (!*region_override) {
    if (const auto* in_bag = bag.load<tazu_types::region::SigningRegion>())
      *region_override = *in_bag;
  }

  // The stored configuration is used in place unless an override applies.
  std::optional<SigV4OperationSigningConfig> copy;
  if (*name_override || *region_override) {
    copy = *stored;
    if (*region_override) copy->region = **region_override;
    if (*name_override) copy->name = **name_override;
  }
  const SigV4OperationSigningConfig& config = copy ? *copy : *stored;

  auto signing_settings = settings(config);
  if (const auto* selector = bag.load<SessionTokenNameSelector>();
      selector != nullptr && selector->select) {
    auto name = (*selector->select)(signing_settings, bag);
    if (!name) return std::unexpected(std::move(name.error()));
    signing_settings.session_token_name_override = *name;
  }

  if (signing_settings.expires_in && creds->expiry() &&
      now + *signing_settings.expires_in > *creds->expiry()) {
    detail::log(Level::Warn, kTarget,
                "Presigned request will expire before the given `expires_in` duration because the "
                "credentials used to "
                "sign it will expire first.");
  }
  if (!config.region)
    return std::unexpected(boxed(SigV4SigningError(SigV4SigningError::MissingSigningRegion{})));
  if (!config.name)
    return std::unexpected(boxed(SigV4SigningError(SigV4SigningError::MissingSigningName{})));

  const auto params = tazu_sigv4::sign::v4::SigningParams::builder()
                          .identity(tazu_sigv4::sign::v4::SigningIdentity(*creds))
                          .region(config.region->region)
                          .name(config.name->name)
                          .time(now)
                          .settings(std::move(signing_settings))
                          .build();
  if (!params) tazu_vorlin_types::fatal_assertion("all required fields set");

  hs::SignableBody body = hs::UnsignedPayload{};
  if (config.signing_options.payload_override) {
    body = *config.signing_options.payload_override;
  } else if (auto bytes = request.body().bytes()) {
    body = *bytes;
  }
  if (const auto* forced = bag.load<BodySigningOverride>()) {
    detail::log(Level::Trace, kTarget,
                "payload signing was overridden, now set to " + debug_render::to_debug(*forced));
    body = std::visit([](const auto& v) -> hs::SignableBody { return v; }, forced->value);
  }

  auto signable = hs::SignableRequest::create(request.method().as_str(), request.uri().as_string(),
                                              request.headers().pairs(), std::move(body));
  if (!signable)
    return std::unexpected(tazu_vorlin_types::error::box_error(std::move(signable.error())));
  auto signed_out = hs::sign(std::move(*signable), hs::SigningParams(*params));
  if (!signed_out)
    return std::unexpected(tazu_vorlin_types::error::box_error(std::move(signed_out.error())));
  return apply_signing_instructions(std::move(signed_out->instructions), request);
}

}  // namespace tazu_runtime::auth
