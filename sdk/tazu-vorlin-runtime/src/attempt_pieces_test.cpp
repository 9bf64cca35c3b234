// The pieces each attempt uses: the auth report, the endpoint's auth settings and the
// signing, endpoint application, response-body logging, and the hand-built operation
// builder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tazu_vorlin_runtime/client/orchestrator/auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::auth::AuthSchemeId;
using auth::ExplorationOutcome;
using auth::ExploredList;
using auth::NoMatchingAuthSchemeError;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_api::http::response::StatusCode;
using tazu_vorlin_types::body::SdkBody;
using tazu_vorlin_types::document::Document;
using tazu_vorlin_types::endpoint::Endpoint;

// Expected after the listed options in the cases below where some option had no identity resolver;
// the case with just a missing endpoint config ends without it.
constexpr std::string_view kIdentity =
    " Be sure to set an identity, such as credentials, auth token, or other identity type that is "
    "required for this "
    "service.";
// Expected when more options were recorded than the report lists.
constexpr std::string_view kNote =
    " Note: there were other auth schemes that were evaluated that weren't listed here.";

// Records the pairs in the given order, duplicates included, as the auth choice would while it
// tries one scheme after another.
ExploredList explored(const std::vector<std::pair<std::string, ExplorationOutcome>>& items) {
  ExploredList l;
  for (const auto& [id, outcome] : items) l.push(AuthSchemeId::owned(id), outcome);
  return l;
}

// Compares whole sentences, so a change in wording, order or spacing of the report shows up here.
TEST(AuthReportTest, SentenceByRecordedOptions) {
  using O = ExplorationOutcome;
  const std::string head = "failed to select an auth scheme to sign the request with.";
  // Ten options are recorded but the expected text names s0 to s7: the list keeps eight, and the
  // two dropped ones are hinted at by the note at the end.
  std::vector<std::pair<std::string, O>> ten;
  std::string ten_text = head;
  for (int i = 0; i < 10; ++i) {
    ten.emplace_back("s" + std::to_string(i), O::NoIdentityResolver);
    if (i < 8)
      ten_text += " \"s" + std::to_string(i) +
                  "\" wasn't a valid option because there was no identity resolver for it.";
  }
  ten_text += std::string(kIdentity) + std::string(kNote);
  // Nine entries also overflow the list of eight, yet the expected text has no note: when the
  // recorded options all lack a registered scheme, one general sentence replaces the list.
  std::vector<std::pair<std::string, O>> nine_unregistered(9, {"x", O::NoAuthScheme});

  struct Case {
    std::vector<std::pair<std::string, O>> items;
    std::string text;
  };
  // In order: nothing recorded, no scheme registered at all, an overflowing list, two different
  // reasons side by side, and a missing endpoint config. The last id holds a quote mark, which the
  // message prints as it is, without escaping.
  const std::vector<Case> cases = {
      {{},
       "no auth options are available. This can happen if there's a problem with the service "
       "model, or if there is a "
       "codegen bug."},
      {nine_unregistered,
       "no auth schemes are registered. This can happen if there's a problem with the service "
       "model, or if there is "
       "a codegen bug."},
      {ten, ten_text},
      {{{"sigv4", O::NoIdentityResolver}, {"http-bearer-auth", O::NoAuthScheme}},
       head +
           " \"sigv4\" wasn't a valid option because there was no identity resolver for it. "
           "\"http-bearer-auth\" "
           "wasn't a valid option because no auth scheme was registered for it." +
           std::string(kIdentity)},
      {{{"a b\"c", O::MissingEndpointConfig}},
       head + " \"a b\"c\" wasn't a valid option because there is auth config in the endpoint "
              "config, but this scheme "
              "wasn't listed in it (see "
              "https://github.com/vorlin-lang/vorlin-runtime/discussions/endpoint-auth-config "
              "for more details). This is likely a bug."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NoMatchingAuthSchemeError(explored(c.items)).to_string(), c.text);
  // The debug form keeps the raw outcome even where the message would be the general sentence, and
  // one entry does not set the truncated flag.
  EXPECT_EQ(
      debug_render::to_debug(NoMatchingAuthSchemeError(explored({{"sigv4", O::NoAuthScheme}}))),
      "NoMatchingAuthSchemeError(ExploredList { items: [ExploredAuthOption { scheme_id: "
      "AuthSchemeId { "
      "scheme_id: \"sigv4\" }, result: NoAuthScheme }], truncated: false })");
}

// With nullopt the property is not set at all, which differs from setting an empty array; the
// tests below expect different results for the two.
Endpoint endpoint_with(std::optional<Document> auth_schemes) {
  auto b = Endpoint::builder().url("https://svc.example");
  if (auth_schemes) b.property("authSchemes", std::move(*auth_schemes));
  return b.build();
}

// The marker has no meaning to the lookup; it lets a test tell two entries of the same name apart.
Document scheme_doc(std::string name, std::string marker) {
  Document::Object o;
  o.emplace("name", Document(std::move(name)));
  o.emplace("marker", Document(std::move(marker)));
  return Document(std::move(o));
}

// Covers the lookup's three outcomes: settings found, no settings needed, and an error for an
// entry that is missing or a property of the wrong type.
TEST(EndpointAuthConfigTest, FindsTheFirstEntryNamingTheScheme) {
  Document::Array mixed;
  mixed.emplace_back(Document("sigv4"));  // not an object
  // An object without a name is passed over like the bare string before it, so the search goes on
  // to the third entry instead of failing.
  mixed.emplace_back(Document(Document::Object{}));
  mixed.emplace_back(scheme_doc("sigv4", "first"));
  mixed.emplace_back(scheme_doc("sigv4", "second"));
  Endpoint e = endpoint_with(Document(std::move(mixed)));
  auto found = auth::extract_endpoint_auth_scheme_config(e, AuthSchemeId("sigv4"));
  ASSERT_TRUE(found);
  ASSERT_NE(found->as_document(), nullptr);
  // Two entries carry the name; the marker shows that the earlier one wins.
  EXPECT_EQ(*found->as_document()->as_object()->at("marker").as_string(), "first");

  // The property exists but has no entry of this name, which is an error and not an empty result.
  auto missing = auth::extract_endpoint_auth_scheme_config(e, AuthSchemeId("http-bearer-auth"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing endpoint config");
  EXPECT_EQ(debug_render::to_debug(missing.error()), "MissingEndpointConfig");

  // "no_auth" never needs an entry; no property means no settings.
  EXPECT_EQ(auth::extract_endpoint_auth_scheme_config(e, AuthSchemeId("no_auth"))->as_document(),
            nullptr);
  EXPECT_EQ(
      auth::extract_endpoint_auth_scheme_config(endpoint_with(std::nullopt), AuthSchemeId("sigv4"))
          ->as_document(),
      nullptr);
  // An empty array is a list that fails to name the scheme, so it is refused, whereas an endpoint
  // without the property is accepted just above.
  auto empty = auth::extract_endpoint_auth_scheme_config(endpoint_with(Document(Document::Array{})),
                                                         AuthSchemeId("sigv4"));
  EXPECT_FALSE(empty);

  // A string and an object are both refused with the array message, even though the string equals
  // the scheme's name.
  for (Document bad : {Document("sigv4"), Document(Document::Object{})}) {
    auto refused = auth::extract_endpoint_auth_scheme_config(endpoint_with(std::move(bad)),
                                                             AuthSchemeId("sigv4"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "expected an array for `authSchemes` in endpoint config");
  }
}

struct NoSigner final : api::auth::Sign {
  base_error::Result<void, tazu_vorlin_types::error::BoxError> sign_http_request(
      Request&, const api::identity::Identity&, api::auth::AuthSchemeEndpointConfig,
      const api::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    ADD_FAILURE() << "the signer must not be called";
    return {};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NoSigner"); }
};

// Calls sign_request with a scheme id that has no registered scheme, then with one that has, on
// the same context and bag.
TEST(SignRequestTest, AnUnregisteredSchemeIsNotSigned) {
  // The builder is not built, so no service or operation name is needed; its runtime components
  // are moved into a plugin and used from there.
  auto op = operation::OperationBuilder().endpoint_url("http://x").no_auth().no_retry();
  RuntimePlugins plugins = RuntimePlugins().with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(
          std::move(op.runtime_components_mut())));
  tazu_vorlin_types::config_bag::ConfigBag bag;
  auto builder = plugins.apply_client_configuration(bag);
  auto components = std::move(builder).build();
  ASSERT_TRUE(components);
  // The context needs a request and the bag an endpoint before sign_request is called, as they
  // would have at that point of an attempt.
  api::interceptors::context::InterceptorContext ctx(api::interceptors::context::Input::make(1));
  ctx.set_request(Request(SdkBody::empty()));
  bag.interceptor_state().store_put(Endpoint::builder().url("http://x").build());
  auto identity = api::identity::Identity::make(1, std::nullopt);
  auto result = auth::sign_request(AuthSchemeId("sigv4"), identity, ctx, *components, bag);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()->to_string(), "should be configured");
  // The same setup succeeds for "no_auth", so the failure above comes from the scheme id and not
  // from something else left out.
  EXPECT_TRUE(auth::sign_request(AuthSchemeId("no_auth"), identity, ctx, *components, bag));
}

// Runs a coroutine to its end on an event loop of its own and returns its value. The work must
// finish with a value: the optional is dereferenced without a check once the loop has run dry.
template <class T>
T run_now(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> out;
  // The lambda refers to work and out in this frame, which holds because io.run() returns before
  // the frame ends.
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(work)); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

// The auth choice and its endpoint step, called as the attempt calls them: the older order
// resolves the endpoint for the chosen scheme and hands it on; with the marker set, neither
// step resolves an endpoint.
TEST(AuthStepTest, ResolveIdentityAndTheLegacyEndpointStep) {
  // One operation serves both halves of the test; what changes between them is the marker put into
  // the bag.
  const auto op = operation::OperationBuilder()
                      .service_name("svc")
                      .operation_name("op")
                      .endpoint_url("http://legacy.example")
                      .no_auth()
                      .no_retry()
                      .build();
  tazu_vorlin_types::config_bag::ConfigBag bag;
  auto components = op.runtime_plugins().apply_client_configuration(bag).build();
  ASSERT_TRUE(components);

  // Two layers to check: the result says whether resolving failed, the optional inside says
  // whether there was an endpoint to resolve at this step.
  auto legacy =
      run_now(auth::legacy_try_resolve_endpoint(*components, bag, AuthSchemeId("no_auth")));
  ASSERT_TRUE(legacy);
  ASSERT_TRUE(legacy->has_value());
  EXPECT_EQ((*legacy)->url(), "http://legacy.example");

  auto chosen = run_now(auth::resolve_identity(*components, bag));
  ASSERT_TRUE(chosen) << chosen.error()->to_string();
  auto& [scheme_id, identity, endpoint] = *chosen;
  EXPECT_EQ(scheme_id.as_str(), "no_auth");
  // This endpoint is what sends try_attempt down its first branch, where it is applied without a
  // second resolution.
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->url(), "http://legacy.example");
  (void)identity;

  // The marker goes into the same bag, so the calls below differ from those above in nothing else.
  bag.interceptor_state().store_put(auth::AuthSchemeAndEndpointOrchestrationV2{});
  auto after_auth =
      run_now(auth::legacy_try_resolve_endpoint(*components, bag, AuthSchemeId("no_auth")));
  ASSERT_TRUE(after_auth);
  // No endpoint is a success here, not an error: the step leaves the work to a later one.
  EXPECT_FALSE(after_auth->has_value());
  auto chosen_first = run_now(auth::resolve_identity(*components, bag));
  ASSERT_TRUE(chosen_first);
  EXPECT_EQ(chosen_first->scheme_id.as_str(), "no_auth");
  // An empty endpoint beside a chosen scheme is the case in which try_attempt calls
  // orchestrate_endpoint.
  EXPECT_FALSE(chosen_first->endpoint.has_value());
}

// What is left of the request after apply_endpoint, together with the error if there was one, so a
// test can check both after a failure.
struct Applied {
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  // the error chain, ": "-joined
};

// Builds a fresh request and bag, applies one endpoint and reports the request afterwards. The
// request starts with a path and query but no host, and with headers that a case can keep, replace
// or clear.
Applied apply(std::string url, std::optional<std::string> prefix,
              std::vector<std::pair<std::string, std::vector<std::string>>> headers) {
  api::interceptors::context::InterceptorContext ctx(api::interceptors::context::Input::make(1));
  Request r(SdkBody::empty());
  EXPECT_TRUE(r.set_uri("/op?x=1"));
  (void)r.headers_mut().append("keep", "k");
  (void)r.headers_mut().append("x-replaced", "old1");
  (void)r.headers_mut().append("x-replaced", "old2");
  (void)r.headers_mut().append("x-cleared", "gone");
  ctx.set_request(std::move(r));
  tazu_vorlin_types::config_bag::ConfigBag bag;
  // Without a prefix nothing is stored, so the cases also cover a bag that has no EndpointPrefix.
  if (prefix) bag.interceptor_state().store_put(api::endpoint::EndpointPrefix(*prefix));
  auto b = Endpoint::builder().url(std::move(url));
  for (auto& [name, values] : headers) {
    // A header with no values has to be set explicitly, since the loop below would not run for it
    // and the name would never reach the endpoint.
    if (values.empty()) b.header_values(name, {});
    for (auto& v : values) b.header(name, v);
  }
  auto result = endpoints::apply_endpoint(b.build(), ctx, bag);
  // Read whatever the result was, which lets the tests see how far a failed call had got.
  Applied out{ctx.request()->uri().as_string(), {}, {}};
  for (const auto& [k, v] : ctx.request()->headers().pairs()) out.headers.emplace_back(k, v);
  if (!result) {
    // Walks from the outer error through its sources, so a text such as "outer: inner" keeps the
    // cause as well as the first message.
    for (const tazu_vorlin_types::error::ErrorObject* e = result.error().get(); e != nullptr;
         e = e->source()) {
      out.error += (out.error.empty() ? "" : ": ") + e->to_string();
    }
  }
  return out;
}

TEST(ApplyEndpointTest, UriPrefixAndHeaders) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // The starting headers in the order they were appended; an endpoint without headers must leave
  // them just so.
  const H untouched{
      {"keep", "k"}, {"x-replaced", "old1"}, {"x-replaced", "old2"}, {"x-cleared", "gone"}};

  // The endpoint's path comes first and the request's path is joined to it: /base and /op?x=1 give
  // /base/op?x=1.
  auto plain = apply("https://svc.example/base", std::nullopt, {});
  EXPECT_EQ(plain.uri, "https://svc.example/base/op?x=1");
  EXPECT_EQ(plain.headers, untouched);
  EXPECT_EQ(plain.error, "");

  // The prefix is put straight in front of the host with no separator, so the dash has to be part
  // of the prefix.
  EXPECT_EQ(apply("https://svc.example", "data-", {}).uri, "https://data-svc.example/op?x=1");
  // The scheme comes out in lower case, the port stays, and the endpoint's own query is dropped:
  // /v1?q=1 with /op?x=1 gives /v1/op?x=1.
  EXPECT_EQ(apply("HTTPS://svc.example:8443/v1?q=1", "data-", {}).uri,
            "https://data-svc.example:8443/v1/op?x=1");

  // Without a scheme the prefixed endpoint starts with a bare "://", which is refused, and the
  // request keeps its old URI.
  auto schemeless = apply("svc.example:8443", "data-", {});
  EXPECT_EQ(schemeless.uri, "/op?x=1");
  EXPECT_THAT(
      schemeless.error,
      ::testing::StartsWith("failed to apply endpoint `://data-svc.example:8443` to request `"));

  auto invalid = apply("not a uri", std::nullopt, {});
  EXPECT_EQ(invalid.uri, "/op?x=1");
  EXPECT_THAT(invalid.error,
              ::testing::StartsWith("failed to apply endpoint `not a uri` to request `Request {"));

  // Names match without regard to case, so X-Replaced drops both old values and adds two new ones.
  // An empty list removes the header, and a tab or non-ASCII bytes are accepted in a value.
  auto headers = apply(
      "https://svc.example", std::nullopt,
      {{"X-Replaced", {"new1", "new2"}}, {"x-cleared", {}}, {"x-tab", {"a\tb", "caf\xc3\xa9"}}});
  EXPECT_EQ(headers.error, "");
  H expected{{"keep", "k"},
             {"x-replaced", "new1"},
             {"x-replaced", "new2"},
             {"x-tab", "a\tb"},
             {"x-tab", "caf\xc3\xa9"}};
  // Both lists are sorted, so the check covers which pairs exist and not the order they come in.
  std::sort(headers.headers.begin(), headers.headers.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(headers.headers, expected);

  // A line feed and the DEL character are both refused as header values.
  for (const char* bad : {"line\nfeed", "del\x7f"}) {
    auto refused = apply("https://svc.example", std::nullopt, {{"x-bad", {bad}}});
    EXPECT_THAT(refused.error, ::testing::StartsWith("invalid header value")) << bad;
    // The URI is set before the headers, so a header failure leaves a request that is already
    // changed in part.
    EXPECT_EQ(refused.uri, "https://svc.example/op?x=1");  // the URI stays applied
  }
  EXPECT_THAT(apply("https://svc.example", std::nullopt, {{"bad name", {"v"}}}).error,
              ::testing::StartsWith("invalid header name"));
  // The same bad name passes when it has no values; the name is refused when there is a value to
  // add under it.
  EXPECT_EQ(apply("https://svc.example", std::nullopt, {{"bad name", {}}}).error,
            "");  // nothing to add
}

// The params hold a plain string the resolver has no use for, which shows that they do not affect
// the answer.
TEST(StaticUriEndpointResolverTest, AlwaysTheSameUrl) {
  endpoints::StaticUriEndpointResolver resolver("http://169.254.169.254/latest");
  auto params = api::endpoint::EndpointResolverParams::make(std::string("ignored"));
  auto future = resolver.resolve_endpoint(params);
  // The answer is there at once, so the test can take it without an event loop.
  ASSERT_TRUE(future.is_ready());
  auto endpoint = future.take_ready();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url(), "http://169.254.169.254/latest");
  EXPECT_TRUE(endpoint->headers().empty());
  EXPECT_TRUE(endpoint->properties().empty());
  EXPECT_EQ(debug_render::to_debug(resolver),
            "StaticUriEndpointResolver { endpoint: \"http://169.254.169.254/latest\" }");
}

// Runs marked and unmarked responses against different values of the variable and reads the logged
// field back from the captured event.
TEST(ResponseBodyLoggingTest, SensitiveBodiesOnlyWithTheVariableSaidTrue) {
  const char* kRedacted = "** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true";
  // One response serves all the cases, so logging must leave its body readable for the next call.
  Response response(*StatusCode::try_from(200), SdkBody::from_text("secret-token"));
  struct Case {
    const char* value;  // null: unset
    bool marked;
    bool full;
  };
  // Unmarked bodies are shown whatever the variable says. Marked ones need exactly the word true
  // in any mix of case: "tRuE" counts, while "true " and " true" do not, as spaces are not
  // trimmed, and neither do "1", "yes" or "truth".
  const std::vector<Case> cases = {
      {nullptr, false, true}, {"false", false, true}, {nullptr, true, false}, {"true", true, true},
      {"tRuE", true, true},   {"TRUE", true, true},   {"true ", true, false}, {"1", true, false},
      {"yes", true, false},   {"truth", true, false}, {" true", true, false},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("LOG_SENSITIVE_BODIES", c.value, 1);
    } else {
      unsetenv("LOG_SENSITIVE_BODIES");
    }
    tazu_vorlin_types::config_bag::ConfigBag bag;
    if (c.marked) bag.interceptor_state().store_put(http::SensitiveOutput{});
    // A new capture for each case, so the count of one event below belongs to this call alone.
    tracing::CaptureEvents capture;
    http::log_response_body(response, bag);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, tracing::Level::Trace);
    EXPECT_EQ(events[0].message, "read HTTP response body");
    // Refers into the local events list, which has to stay alive for the checks that follow.
    const std::string& shown = *events[0].field("response");
    if (c.full) {
      EXPECT_THAT(shown, ::testing::HasSubstr("secret-token")) << (c.value ? c.value : "unset");
      EXPECT_THAT(shown, ::testing::StartsWith("Response { status: "));
    } else {
      EXPECT_EQ(shown, kRedacted) << (c.value ? c.value : "unset");
    }
  }
  // With the variable unset, a marked body would be redacted, so the full text expected below can
  // come just from the marker being absent.
  unsetenv("LOG_SENSITIVE_BODIES");

  // A marker unset in a newer layer counts as absent.
  tazu_vorlin_types::config_bag::ConfigBag bag;
  tazu_vorlin_types::config_bag::Layer older("older");
  older.store_put(http::SensitiveOutput{});
  bag.push_layer(std::move(older));
  // The unset is recorded in the interceptor state, which lies above the pushed layer and hides
  // the older marker without removing it.
  bag.interceptor_state().unset<http::SensitiveOutput>();
  tracing::CaptureEvents capture;
  http::log_response_body(response, bag);
  EXPECT_THAT(*capture.events()[0].field("response"), ::testing::HasSubstr("secret-token"));
}

// A plugin with a chosen order that contributes no components. Its label is its debug text, by
// which the test finds it in the finished list.
struct Plugin final : api::runtime_plugin::RuntimePlugin {
  Plugin(std::string l, std::optional<api::runtime_plugin::Order> o)
      : label(std::move(l)), ord(o) {}
  std::string label;
  std::optional<api::runtime_plugin::Order> ord;
  api::runtime_plugin::Order order() const override {
    // With no order given, the plugin counts as Overrides, which puts "late" after the builder's
    // own plugin.
    return ord.value_or(api::runtime_plugin::Order::Overrides);
  }
  api::runtime_plugin::ComponentsContribution runtime_components(
      const api::runtime_components::RuntimeComponentsBuilder&) const override {
    // Borrowed, not copied, so the empty builder it refers to has to outlive the contribution.
    return api::runtime_plugin::ComponentsContribution::borrowed(EMPTY_RUNTIME_COMPONENTS_BUILDER);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(label); }
};

// The plugins are added as late, early, last and must come out as early, late, last: the stated
// order decides, not the order of the calls. The second half applies them to a bag and checks what
// the builder stored.
TEST(OperationBuilderTest, PluginOrderAndWhatTheBuilderStores) {
  auto op = operation::OperationBuilder()
                .service_name("svc")
                .operation_name("op")
                .runtime_plugin(Plugin("late", std::nullopt))
                .runtime_plugin(Plugin("early", api::runtime_plugin::Order::Defaults))
                .runtime_plugin(Plugin("last", api::runtime_plugin::Order::NestedComponents))
                .standard_retry(tazu_vorlin_types::retry::RetryConfig::standard())
                .no_retry()
                .endpoint_url("anything at all")
                .build();
  std::vector<std::string> order;
  for (const auto& p : op.runtime_plugins().client_plugins())
    order.push_back(debug_render::to_debug(*p));
  EXPECT_TRUE(op.runtime_plugins().operation_plugins().empty());
  // The default plugins of the lowest order, then the added plugin of that order; the
  // content-length plugin (of the default order, among the defaults), the builder's own,
  // the plugin of no stated order; and the one of the highest order.
  ASSERT_GE(order.size(), 6u);
  // Positions are counted from the end, so the test does not depend on how many default plugins
  // come first.
  const std::size_t n = order.size();
  EXPECT_THAT(order[n - 6], ::testing::HasSubstr("order: Some(Defaults)"));
  EXPECT_EQ(order[n - 5], "early");
  EXPECT_EQ(order[n - 4], "EnforceContentLengthRuntimePlugin");
  EXPECT_THAT(order[n - 3],
              ::testing::StartsWith(
                  "StaticRuntimePlugin { config: Some(FrozenLayer(Layer { name: \"operation\""));
  EXPECT_EQ(order[n - 2], "late");
  EXPECT_EQ(order[n - 1], "last");

  tazu_vorlin_types::config_bag::ConfigBag bag;
  auto components = op.runtime_plugins().apply_client_configuration(bag);
  // no_retry was called after standard_retry and its strategy wins, but the retry config from the
  // earlier call is still in the bag, as checked below.
  EXPECT_EQ(debug_render::to_debug(components.retry_strategy()->value),
            "SharedRetryStrategy(NeverRetryStrategy)");
  // The origin names the builder's own layer, so the strategy does not come from a default plugin.
  EXPECT_EQ(components.retry_strategy()->_origin, "operation");
  EXPECT_NE(bag.load<tazu_vorlin_types::retry::RetryConfig>(), nullptr);
  EXPECT_EQ(bag.load<api::orchestrator::Metadata>()->service, "svc");
  EXPECT_EQ(bag.load<api::orchestrator::Metadata>()->operation, "op");
  // The URL is not a valid URI, yet the resolver hands it back unchanged: the builder does not
  // check it, and a bad one would fail when it is applied to a request.
  auto future = components.endpoint_resolver()->value->resolve_endpoint(
      *bag.load<api::endpoint::EndpointResolverParams>());
  EXPECT_EQ(future.take_ready()->url(), "anything at all");
  // The test sets neither of these, so they must come from the builder or the default plugins.
  EXPECT_TRUE(components.sleep_impl());
  EXPECT_TRUE(components.time_source());
}

// build() ends the process when a name is missing, so each call runs in a death test. With both
// names missing the message is about the service, which shows that it is checked first.
TEST(OperationBuilderTest, NamesAreRequired) {
  EXPECT_DEATH((void)operation::OperationBuilder().service_name("svc").build(),
               "operation_name required");
  EXPECT_DEATH((void)operation::OperationBuilder().build(), "service_name required");
}

// A body whose data is there from its second poll on; the first poll answers Pending and
// keeps no waker, so the reader waits on its own timer.
class ReadyOnSecondPoll final : public tazu_vorlin_types::body::BodyStream {
 public:
  // The counter belongs to the test and must outlive the body. The body itself disappears into an
  // SdkBody, so this is how the test can see that the reader has polled.
  explicit ReadyOnSecondPoll(int* polls) : polls_(polls) {}
  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext&) override {
    // The count drives the whole body: the first poll is pending, the second gives "late", and
    // from the third on it is at its end.
    ++*polls_;
    if (*polls_ == 1) return tazu_vorlin_types::body::Pending{};
    if (*polls_ == 2) return tazu_vorlin_types::body::Bytes(std::string("late"));
    return tazu_vorlin_types::body::End{};
  }
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext&) override {
    return std::optional<tazu_vorlin_types::body::Trailers>{};
  }
  // True once the poll that answered End has happened, so the data is never reported as finished
  // before it was handed out.
  bool is_end_stream() const override { return *polls_ > 2; }
  tazu_vorlin_types::body::SizeHint size_hint() const override { return {}; }

 private:
  int* polls_;
};

// A read of a response body that is cancelled while it waits (an attempt's time-out) ends
// with the cancellation, even when the data is there by the time it resumes: nothing after
// the read runs.
TEST(BodyToBytes, ACancelledWaitEndsTheReadEvenWhenTheDataHasCome) {
  boost::asio::io_context io;  // one thread: the test decides what runs when
  boost::asio::cancellation_signal cancel;
  int polls = 0;
  // Keeps this value if the handler never runs, so a read that hangs or is lost cannot pass as
  // cancelled.
  std::string outcome = "running";
  // The slot ties the read to the signal, and the handler turns each way of ending into a word: an
  // exception, an error result, or the bytes read.
  boost::asio::co_spawn(
      io, http::body_to_bytes(SdkBody::from_stream(std::make_unique<ReadyOnSecondPoll>(&polls))),
      boost::asio::bind_cancellation_slot(
          cancel.slot(),
          [&](std::exception_ptr e,
              base_error::Result<tazu_vorlin_types::body::Bytes, tazu_vorlin_types::error::BoxError>
                  read) {
            if (e) {
              try {
                // Rethrown to get at the error code, because an exception pointer cannot be
                // inspected directly. Just operation_aborted counts as the cancellation; another
                // system error shows its own text.
                std::rethrow_exception(e);
              } catch (const boost::system::system_error& se) {
                outcome =
                    se.code() == boost::asio::error::operation_aborted ? "cancelled" : se.what();
              }
            } else {
              outcome = read ? "read " + std::string(read->view()) : read.error()->to_string();
            }
          }));
  while (polls == 0) io.run_one();  // the reader has polled once and waits on its timer
  ASSERT_EQ(polls, 1);
  // Sent before the loop runs again. The next poll would return the data, so a reader that polled
  // once more after waking would end with "read late" instead of "cancelled".
  cancel.emit(boost::asio::cancellation_type::terminal);
  io.run();
  EXPECT_EQ(outcome, "cancelled");
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::orchestrator
