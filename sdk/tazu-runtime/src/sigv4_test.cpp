// The SigV4 signer: identity and configuration checks, name and region overrides, body
// choice, presigning and how instructions land in the request.
#include "tazu_runtime/auth/sigv4.hpp"

#include <gtest/gtest.h>

#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

using namespace tazu_runtime::auth;
using tazu_credential_types::Credentials;
using tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_types::body::SdkBody;
using tazu_vorlin_types::document::Document;
using tazu_vorlin_types::tracing::CaptureEvents;

// This is 2024-01-02 03:04:05 UTC. The signer takes the time as an argument, so the date 20240102
// in the credential scopes below never depends on the clock.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1704164645)};

// The expiry goes into both the credentials and the identity that wraps them, so the two cannot
// disagree. Without an argument neither expires, and no expiry warning can arise from them.
Identity creds_identity(
    std::optional<std::chrono::system_clock::time_point> expiry = std::nullopt) {
  return Identity::make(Credentials("AKID", "secret", std::nullopt, expiry, "test"), expiry);
}

// The helper returns a value, so it uses EXPECT_TRUE: the ASSERT macros return without a value and
// only compile in void functions. A bad uri is still reported, but the test goes on with the
// request.
Request get(std::string_view uri, SdkBody body = SdkBody::empty()) {
  Request r(std::move(body));
  EXPECT_TRUE(r.set_uri(uri).has_value());
  return r;
}

// Each argument given as nullopt leaves its entry out of the bag, which is how the tests reach the
// errors for a missing configuration, name or region. The defaults give a bag that signs for `svc`
// in `us-east-1`.
ConfigBag bag_with(std::optional<SigV4OperationSigningConfig> config,
                   std::optional<std::string> name = "svc",
                   std::optional<std::string> region = "us-east-1") {
  ConfigBag bag;
  if (config) bag.interceptor_state().store_put(std::move(*config));
  if (name) bag.interceptor_state().store_put(tazu_types::SigningName{*name});
  if (region) bag.interceptor_state().store_put(tazu_types::region::SigningRegion{*region});
  return bag;
}

// Signs `r` in place at kNow and turns the outcome into text: "" means signed, anything else is
// the error message. Callers that go on to read the signature assert on "" first, since a failed
// signing leaves no header to read.
std::string sign_error(Request& r, const Identity& id, const ConfigBag& bag,
                       const Document* endpoint = nullptr) {
  auto out = SigV4Signer().sign_at(r, id, AuthSchemeEndpointConfig::from(endpoint), kNow, bag);
  return out ? "" : out.error()->to_string();
}

// Returns the messages rather than a count, so a test can compare the whole list and also fail on
// a warning it did not expect.
std::vector<std::string> all_warnings(const CaptureEvents& c) {
  std::vector<std::string> out;
  for (const auto& e : c.events()) {
    if (e.level == tazu_vorlin_types::tracing::Level::Warn) out.push_back(e.message);
  }
  return out;
}

// Cuts the credential scope out of the authorization header. "Credential=" is 11 characters long,
// so `start` lands just after it, and the first comma ends the value: `TAZU4-HMAC-SHA256
// Credential=AKID/20240102/us-east-1/svc/tazu4_request, ...` gives
// `AKID/20240102/us-east-1/svc/tazu4_request`. The request must already be signed through headers,
// because the header is dereferenced without a check.
std::string scope_of(const Request& r) {
  const std::string auth(*r.headers().get("authorization"));
  const auto start = auth.find("Credential=") + 11;
  return auth.substr(start, auth.find(',') - start);
}

// The checks run in a fixed order: identity, configuration, region, name. Each step supplies what
// the step before it lacked and expects the next error. One request serves them all, so the last
// line can show that none of the failures touched it.
TEST(SigV4Signer, IdentityAndConfigurationChecks) {
  auto r = get("https://h/");
  const Identity bearer = Identity::make(
      tazu_vorlin_runtime_api::client::identity::http::Token("t", std::nullopt), std::nullopt);
  // The identity is checked first, even without a configuration.
  EXPECT_EQ(sign_error(r, bearer, bag_with(std::nullopt)),
            "wrong identity type for SigV4/sigV4a. Expected TAZU credentials but got `" +
                debug_render::to_debug(bearer) + "`");
  EXPECT_EQ(sign_error(r, creds_identity(), bag_with(std::nullopt)),
            "missing operation signing config");
  // Both region and name are missing here, and the region is the one reported, which fixes the
  // order of those two checks.
  EXPECT_EQ(sign_error(r, creds_identity(),
                       bag_with(SigV4OperationSigningConfig{}, std::nullopt, std::nullopt)),
            "missing signing region");
  EXPECT_EQ(sign_error(r, creds_identity(), bag_with(SigV4OperationSigningConfig{}, std::nullopt)),
            "missing signing name");
  EXPECT_FALSE(r.headers().contains("authorization"));  // failures leave the request alone
}

// A value from the endpoint's auth scheme replaces the one in the bag, field by field. A field of
// the wrong type is an error instead of being skipped.
TEST(SigV4Signer, EndpointPropertiesOverrideTheBag) {
  auto r = get("https://h/");
  // Only the region is given, so the scope must mix both sources: `eu-west-1` from the endpoint
  // and `svc` from the bag.
  Document region(Document::Object{{"name", Document(std::string("sigv4"))},
                                   {"signingRegion", Document(std::string("eu-west-1"))}});
  ASSERT_EQ(sign_error(r, creds_identity(), bag_with(SigV4OperationSigningConfig{}), &region), "");
  EXPECT_EQ(scope_of(r), "AKID/20240102/eu-west-1/svc/tazu4_request");

  auto bad = get("https://h/");
  // A number where text is expected must fail the signing, not fall back to the bag's `svc`.
  Document number(
      Document::Object{{"signingName", Document(tazu_vorlin_types::Number::pos_int(3))}});
  EXPECT_EQ(sign_error(bad, creds_identity(), bag_with(SigV4OperationSigningConfig{}), &number),
            "unexpected type for `signingName` in endpoint auth scheme config");

  // Not an object: no override.
  auto plain = get("https://h/");
  Document array(Document::Array{});
  ASSERT_EQ(sign_error(plain, creds_identity(), bag_with(SigV4OperationSigningConfig{}), &array),
            "");
  EXPECT_EQ(scope_of(plain), "AKID/20240102/us-east-1/svc/tazu4_request");
}

// Covers where the payload value comes from: the bytes of an in-memory body, the unsigned marker
// for a stream, or an override. The content hash header is switched on so that the choice can be
// read back from the request.
TEST(SigV4Signer, BodyChoice) {
  auto sha = [](Request& r) { return std::string(*r.headers().get("x-zorv-content-sha256")); };
  SigV4OperationSigningConfig with_header;
  with_header.signing_options.content_sha256_header = true;

  auto empty = get("https://h/");
  ASSERT_EQ(sign_error(empty, creds_identity(), bag_with(with_header)), "");
  // An in-memory body can be hashed while signing, so the header holds a digest and not the marker
  // expected for the stream below.
  EXPECT_EQ(sha(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // A stream that ends at once and carries no data or trailers. Even so it must be signed as
  // unsigned payload: being a stream decides the matter, not how much it holds.
  struct Stream final : tazu_vorlin_types::body::BodyStream {
    tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext&) override {
      return tazu_vorlin_types::body::End{};
    }
    tazu_vorlin_types::body::PollTrailers poll_trailers(
        tazu_vorlin_types::body::PollContext&) override {
      return std::optional<tazu_vorlin_types::body::Trailers>();
    }
    bool is_end_stream() const override { return true; }
    tazu_vorlin_types::body::SizeHint size_hint() const override { return {}; }
  };
  auto streaming = get("https://h/", SdkBody::from_stream(std::make_unique<Stream>()));
  ASSERT_EQ(sign_error(streaming, creds_identity(), bag_with(with_header)), "");
  EXPECT_EQ(sha(streaming), "UNSIGNED-PAYLOAD");

  // The bag's override wins over the configuration's and over the body.
  SigV4OperationSigningConfig with_payload = with_header;
  // Three candidates now compete: the text "x", "from-config" and "from-bag". The expected header
  // tells which of them was used.
  with_payload.signing_options.payload_override =
      tazu_sigv4::http_request::sign::Precomputed{"from-config"};
  auto overridden = get("https://h/", SdkBody::from_text("x"));
  auto bag = bag_with(with_payload);
  bag.interceptor_state().store_put(
      BodySigningOverride{tazu_sigv4::http_request::sign::Precomputed{"from-bag"}});
  // The capture has to exist before the signing call, or the trace message about the override
  // would be missed.
  CaptureEvents capture;
  ASSERT_EQ(sign_error(overridden, creds_identity(), bag), "");
  EXPECT_EQ(sha(overridden), "from-bag");
  // Other events may be captured too, so one matching message among them is enough, whatever its
  // level.
  bool traced = false;
  for (const auto& e : capture.events())
    traced |= e.message == "payload signing was overridden, now set to Precomputed(\"from-bag\")";
  EXPECT_TRUE(traced);
}

// The two signature locations treat what is already there differently: a signed header takes the
// place of an old one, while presigned parameters follow the existing query.
TEST(SigV4Signer, HeadersReplaceAndPresignedParametersAppend) {
  auto r = get("https://h/");
  ASSERT_TRUE(r.headers_mut().insert("authorization", std::string("old")).has_value());
  ASSERT_EQ(sign_error(r, creds_identity(), bag_with(SigV4OperationSigningConfig{})), "");
  // Two values here would mean that the signature was added beside "old" instead of replacing it.
  EXPECT_EQ(r.headers().get_all("authorization").size(), 1u);
  EXPECT_TRUE(r.headers().get("authorization")->starts_with("TAZU4-HMAC-SHA256 Credential=AKID/"));

  SigV4OperationSigningConfig presign;
  presign.signing_options.signature_type = HttpSignatureType::HttpRequestQueryParams;
  presign.signing_options.expires_in = std::chrono::seconds(900);
  auto q = get("https://h/p?x=1");
  {
    CaptureEvents capture;
    // The credentials last 600 seconds from the signing time but the link asks for 900, so it
    // would stop working early. Signing still succeeds and gives exactly one warning.
    ASSERT_EQ(sign_error(q, creds_identity(kNow + std::chrono::seconds(600)), bag_with(presign)),
              "");
    EXPECT_EQ(all_warnings(capture),
              std::vector<std::string>{"Presigned request will expire before the given "
                                       "`expires_in` duration because the credentials used to "
                                       "sign it will expire first."});
  }
  // The caller's `x=1` stays in front and the signing parameters are joined with `&`, not with a
  // second `?`.
  EXPECT_TRUE(q.uri().as_string().starts_with(
      "https://h/p?x=1&X-Zorv-Algorithm=TAZU4-HMAC-SHA256&X-Zorv-Credential="));
  // The requested 900 seconds are kept in the link. The shorter life of the credentials only
  // causes the warning and does not cut the value to 600.
  EXPECT_NE(q.uri().as_string().find("&X-Zorv-Expires=900&"), std::string::npos);
  EXPECT_FALSE(q.headers().contains("authorization"));

  CaptureEvents quiet;
  auto exact = get("https://h/p");
  // The credentials expire in the very second the link does, 900 after signing. That boundary
  // counts as long enough, so nothing is warned of.
  ASSERT_EQ(sign_error(exact, creds_identity(kNow + std::chrono::seconds(900)), bag_with(presign)),
            "");
  EXPECT_TRUE(all_warnings(quiet).empty());
}

// Pins how an operation's configuration becomes the signer's settings, compared through the debug
// text, and how the auth scheme presents itself.
TEST(SigV4Signer, SettingsAndSchemeShape) {
  const auto defaults = settings(SigV4OperationSigningConfig{});
  EXPECT_EQ(debug_render::to_debug(defaults),
            debug_render::to_debug(tazu_sigv4::http_request::settings::SigningSettings{}));
  SigV4OperationSigningConfig all;
  // The values fill the fields by position, so reordering or inserting a field in the options type
  // changes what this test sets. The 5 seconds, for example, must come out as `expires_in:
  // Some(5s)`.
  all.signing_options = {false,        true,
                         false,        true,
                         std::nullopt, HttpSignatureType::HttpRequestQueryParams,
                         false,        std::chrono::seconds(5)};
  const auto s = settings(all);
  EXPECT_EQ(debug_render::to_debug(s),
            "SigningSettings { percent_encoding_mode: Single, payload_checksum_kind: XZorvSha256, "
            "signature_location: "
            "QueryParams, expires_in: Some(5s), excluded_headers: Some([\"authorization\", "
            "\"user-agent\", "
            "\"x-olvex-trace-id\", \"transfer-encoding\"]), uri_path_normalization_mode: Disabled, "
            "session_token_mode: "
            "Exclude, session_token_name_override: None }");
  const SigV4AuthScheme scheme;
  EXPECT_EQ(scheme.scheme_id().as_str(), "sigv4");
  // The cast renders the scheme through its DebugObject base, the view that code holding only that
  // interface would have.
  EXPECT_EQ(debug_render::to_debug(
                static_cast<const tazu_vorlin_runtime_api::shared::DebugObject&>(scheme)),
            "SigV4AuthScheme { signer: SigV4Signer }");
}

}  // namespace
