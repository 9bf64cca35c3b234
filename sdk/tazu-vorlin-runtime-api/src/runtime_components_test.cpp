/*
 * Exercises the client runtime on stub parts: building, merging and validating components,
 * switching interceptors off, ordering plugins, and the identity, auth and retry types around
 * them. Tests that need a successful build start from complete(), which returns a builder holding
 * just what build() demands, and then add or replace pieces. Stubs make themselves visible through
 * their debug text, through labels, or by appending to a string list owned by the test, so that
 * list must outlive the components that point to it.
 */
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <base_error/result.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tazu_vorlin_runtime_api/client/identity/http.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime_api::client {
namespace {

using auth::AuthSchemeId;
using identity::Identity;
using interceptors::HookResult;
using interceptors::Intercept;
using interceptors::SharedInterceptor;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;
using runtime_components::SharedConfigValidator;
using runtime_plugin::Order;
using runtime_plugin::RuntimePlugins;
using runtime_plugin::StaticRuntimePlugin;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::config_bag::Layer;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::BoxError;

// Minimal components, each naming itself.
struct Resolver final : auth::ResolveAuthSchemeOptions {
  base_error::Result<std::vector<AuthSchemeId>, BoxError> resolve_auth_scheme_options(
      const auth::AuthSchemeOptionResolverParams&) const override {
    return std::vector<AuthSchemeId>{};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Resolver"); }
};
// The configurable name is what the debug text shows, so a test can tell which of two endpoint
// resolvers survived a merge.
struct Endpoints final : endpoint::ResolveEndpoint {
  explicit Endpoints(std::string n = "Endpoints") : name(std::move(n)) {}
  std::string name;
  endpoint::EndpointFuture resolve_endpoint(
      const endpoint::EndpointResolverParams&) const override {
    return endpoint::EndpointFuture::ready(
        tazu_vorlin_types::endpoint::Endpoint::builder().url("http://x").build());
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(name); }
};
struct NullSigner final : auth::Sign {
  base_error::Result<void, BoxError> sign_http_request(
      tazu_vorlin_runtime_api::http::request::Request&, const Identity&,
      auth::AuthSchemeEndpointConfig, const RuntimeComponents&, const ConfigBag&) const override {
    return {};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NullSigner"); }
};
struct Scheme final : auth::AuthScheme {
  explicit Scheme(std::string id) : id(std::move(id)) {}
  std::string id;
  NullSigner signer_;
  AuthSchemeId scheme_id() const override { return AuthSchemeId::owned(id); }
  std::optional<identity::SharedIdentityResolver> identity_resolver(
      const runtime_components::GetIdentityResolver& c) const override {
    return c.identity_resolver(scheme_id());
  }
  const auth::Sign& signer() const override { return signer_; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("Scheme(" + id + ")");
  }
};
// Passes each request straight to the resolver and keeps nothing between calls. The two validation
// hooks leave a mark in calls, which lets a test see when the cache is reached relative to the
// validators.
struct Cache final : identity::ResolveCachedIdentity {
  // Borrowed from the test and null by default, as in complete(), where the hooks then succeed
  // without recording.
  std::vector<std::string>* calls = nullptr;
  identity::IdentityFuture resolve_cached_identity(identity::SharedIdentityResolver r,
                                                   const RuntimeComponents& c,
                                                   const ConfigBag& b) const override {
    return r->resolve_identity(c, b);
  }
  base_error::Result<void, BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                 const ConfigBag&) const override {
    if (calls) calls->push_back("cache base");
    return {};
  }
  base_error::Result<void, BoxError> validate_final_config(const RuntimeComponents&,
                                                           const ConfigBag&) const override {
    if (calls) calls->push_back("cache final");
    return {};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Cache"); }
};
struct AnonResolver final : identity::ResolveIdentity {
  // When empty, cache_partition() reports that the resolver has no partition of its own, and a
  // shared handle made from it draws a fresh one.
  std::optional<identity::IdentityCachePartition> own;
  identity::IdentityFuture resolve_identity(const RuntimeComponents&,
                                            const ConfigBag&) const override {
    return identity::IdentityFuture::ready(Identity::make(std::string("anon"), std::nullopt));
  }
  std::optional<identity::IdentityCachePartition> cache_partition() const override { return own; }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("AnonResolver"); }
};
struct Strategy final : retries::RetryStrategy {
  base_error::Result<retries::ShouldAttempt, BoxError> should_attempt_initial_request(
      const RuntimeComponents&, const ConfigBag&) const override {
    return retries::ShouldAttempt::yes();
  }
  base_error::Result<retries::ShouldAttempt, BoxError> should_attempt_retry(
      const interceptors::context::InterceptorContext&, const RuntimeComponents&,
      const ConfigBag&) const override {
    return retries::ShouldAttempt::no();
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Strategy"); }
};
struct Classifier final : retries::ClassifyRetry {
  Classifier(std::string n, retries::RetryClassifierPriority p) : label(std::move(n)), prio(p) {}
  std::string label;
  retries::RetryClassifierPriority prio;
  retries::RetryAction classify_retry(
      const interceptors::context::InterceptorContext&) const override {
    return retries::RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return label; }
  retries::RetryClassifierPriority priority() const override { return prio; }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(label); }
};
// Records the call before it decides to fail, so a refusing validator still shows up in the log.
// The calls pointer is dereferenced without a check and must not be null.
struct Validator final : runtime_components::ConfigValidator {
  Validator(std::vector<std::string>* c, bool f) : calls(c), fail(f) {}
  std::vector<std::string>* calls;
  bool fail;
  base_error::Result<void, BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                 const ConfigBag&) const override {
    calls->push_back("validator base");
    if (fail) return std::unexpected(box_message("refused"));
    return {};
  }
  base_error::Result<void, BoxError> validate_final_config(const RuntimeComponents&,
                                                           const ConfigBag&) const override {
    calls->push_back("validator final");
    if (fail) return std::unexpected(box_message("refused"));
    return {};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Validator"); }
};

// A second interceptor type follows below because interceptors are disabled per type and not per
// object; one type could not show that the other stays enabled.
struct NoHooks final : Intercept {
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NoHooks"); }
  std::string_view name() const override { return "NoHooks"; }
};
struct Other final : Intercept {
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Other"); }
  std::string_view name() const override { return "Other"; }
};

// Fills in the six parts build() insists on and no optional one, so a build from it succeeds as it
// stands and fails once one of the six is taken away. The scheme and the identity resolver share
// one id, so that a lookup by the scheme finds the resolver.
RuntimeComponentsBuilder complete(std::string_view name) {
  RuntimeComponentsBuilder b(name);
  b.set_auth_scheme_option_resolver(auth::SharedAuthSchemeOptionResolver::make(Resolver{}));
  b.set_endpoint_resolver(endpoint::SharedEndpointResolver::make(Endpoints{}));
  b.push_auth_scheme(Scheme("sigv4"));
  b.set_identity_cache(identity::SharedIdentityCache::make(Cache{}));
  b.set_identity_resolver(AuthSchemeId("sigv4"), AnonResolver{});
  b.set_retry_strategy(retries::SharedRetryStrategy::make(Strategy{}));
  return b;
}

// Each case takes a complete builder, removes something, and expects the message of the first
// check that fails in build(). Cases with several parts gone therefore also fix the order of the
// checks: the first lacks everything and still names only the auth scheme option resolver.
TEST(RuntimeComponentsTest, BuildNamesTheFirstMissingComponent) {
  struct Case {
    std::function<void(RuntimeComponentsBuilder&)> drop;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](auto& b) { b = RuntimeComponentsBuilder("fresh"); },
       "the `auth_scheme_option_resolver` runtime component is required"},
      {[](auto& b) { b.set_endpoint_resolver(std::nullopt); },
       "the `endpoint_resolver` runtime component is required"},
      {[](auto& b) {
         // The replacement holds just the two parts checked earlier; cache, resolvers and strategy
         // are missing as well, yet the message names the schemes.
         RuntimeComponentsBuilder n("n");
         n.set_auth_scheme_option_resolver(auth::SharedAuthSchemeOptionResolver::make(Resolver{}));
         n.set_endpoint_resolver(endpoint::SharedEndpointResolver::make(Endpoints{}));
         b = std::move(n);  // nothing else either: the scheme list is checked first
       },
       "at least one `auth_schemes` runtime component is required"},
      {[](auto& b) { b.set_identity_cache(std::nullopt); },
       "the `identity_cache` runtime component is required"},
      {[](auto& b) {
         // Handles are taken over from a complete builder one at a time, leaving out the identity
         // resolvers, so the map is absent and not merely empty.
         RuntimeComponentsBuilder n = complete("n");
         RuntimeComponentsBuilder m("m");
         m.set_auth_scheme_option_resolver(n.auth_scheme_option_resolver()->value);
         m.set_endpoint_resolver(n.endpoint_resolver()->value);
         m.push_auth_scheme(Scheme("sigv4"));
         m.set_identity_cache(n.identity_cache()->value);
         m.set_retry_strategy(n.retry_strategy()->value);
         b = std::move(m);
       },
       "at least one `identity_resolvers` runtime component is required"},
      {[](auto& b) { b.set_retry_strategy(std::nullopt); },
       "the `retry_strategy` runtime component is required"},
  };
  for (const auto& c : cases) {
    RuntimeComponentsBuilder b = complete("test");
    c.drop(b);
    // The call needs an rvalue, so a named builder has to be moved in and is spent afterwards.
    auto built = std::move(b).build();
    ASSERT_FALSE(built) << c.message;
    EXPECT_EQ(built.error().to_string(), c.message);
  }
  auto ok = complete("test").build();
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->http_client());
  EXPECT_FALSE(ok->sleep_impl());
  EXPECT_EQ(debug_render::to_debug(runtime_components::BuildError("m")), "BuildError(\"m\")");
}

TEST(RuntimeComponentsTest, MergeReplacesSinglesAppendsListsAndKeepsOrigins) {
  RuntimeComponentsBuilder a("A");
  a.set_endpoint_resolver(endpoint::SharedEndpointResolver::make(Endpoints("first")));
  a.push_interceptor(NoHooks{});
  a.set_identity_resolver(AuthSchemeId("x"), AnonResolver{});
  RuntimeComponentsBuilder b("B");
  b.set_endpoint_resolver(endpoint::SharedEndpointResolver::make(Endpoints("second")));
  b.push_interceptor(Other{});
  b.set_identity_resolver(AuthSchemeId("y"), AnonResolver{});

  a.merge_from(b);
  // Merging a builder with nothing set must change nothing; the expectations below would fail if
  // absent parts overwrote present ones.
  a.merge_from(EMPTY_RUNTIME_COMPONENTS_BUILDER);
  EXPECT_EQ(a.builder_name(), "A");
  // The receiver keeps its own name while the endpoint resolver it took over still names B as its
  // source.
  EXPECT_EQ(a.endpoint_resolver()->_origin, "B");
  EXPECT_THAT(debug_render::to_debug(a),
              ::testing::HasSubstr("endpoint_resolver: Some(Tracked { _origin: \"B\", value: "
                                   "SharedEndpointResolver(second) })"));
  ASSERT_EQ(a.interceptors().size(), 2u);
  EXPECT_EQ(a.interceptors()[0].value.name(), "NoHooks");
  EXPECT_EQ(a.interceptors()[1].value.name(), "Other");
  EXPECT_EQ(a.identity_resolvers()->size(), 2u);

  std::string empty = debug_render::to_debug(EMPTY_RUNTIME_COMPONENTS_BUILDER);
  EXPECT_THAT(
      empty,
      ::testing::StartsWith(
          "RuntimeComponentsBuilder { builder_name: \"empty\", auth_scheme_option_resolver: None"));
  EXPECT_THAT(empty, ::testing::HasSubstr(
                         "identity_resolvers: None, interceptors: [], retry_classifiers: []"));
}

TEST(RuntimeComponentsTest, IdentityResolversAndSchemesAreLookedUpById) {
  RuntimeComponentsBuilder b = complete("test");
  AnonResolver second;
  // A recognisable partition marks this resolver, so the lookup further down proves that it took
  // the place of the one from complete().
  second.own = identity::IdentityCachePartition{4242};
  b.set_identity_resolver(AuthSchemeId("sigv4"), second);  // replaces the first
  b.set_identity_resolver(AuthSchemeId::owned("no_auth"), AnonResolver{});
  // Unlike resolvers, schemes form a list: this one joins the existing sigv4 entry, and the list
  // grows to two.
  b.push_auth_scheme(Scheme("sigv4"));
  auto c = std::move(b).build();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->identity_resolver(AuthSchemeId("sigv4")));
  EXPECT_EQ(c->identity_resolver(AuthSchemeId("sigv4"))->cache_partition().id, 4242u);
  EXPECT_TRUE(c->identity_resolver(AuthSchemeId("no_auth")));
  EXPECT_FALSE(c->identity_resolver(AuthSchemeId("never")));
  ASSERT_EQ(c->auth_schemes().size(), 2u);
  // Compares pointers because both schemes have the same id; the lookup returns the earlier one.
  EXPECT_EQ(c->auth_scheme(AuthSchemeId("sigv4"))->ptr(), c->auth_schemes()[0].value.ptr());
  EXPECT_FALSE(c->auth_scheme(AuthSchemeId("nope")));
}

// The status classifier and ranked(0) have equal order, and status was pushed first, so it stays
// ahead of default. The others move by rank: negative, pushed last, comes out first, and
// transient, pushed first, comes out last.
TEST(RuntimeComponentsTest, ClassifiersSortStablyByRank) {
  using P = retries::RetryClassifierPriority;
  RuntimeComponentsBuilder b = complete("test");
  b.push_retry_classifier(Classifier("transient", P::transient_error_classifier()));
  b.push_retry_classifier(Classifier("status", P::http_status_code_classifier()));
  b.push_retry_classifier(Classifier("ranked9", P::ranked(9)));
  b.push_retry_classifier(Classifier("default", P::ranked(0)));
  b.push_retry_classifier(Classifier("modeled", P::modeled_as_retryable_classifier()));
  b.push_retry_classifier(Classifier("negative", P::ranked(-5)));
  auto c = std::move(b).build();
  ASSERT_TRUE(c);
  std::vector<std::string> order;
  for (const auto& t : c->retry_classifiers()) order.emplace_back(t.value->name());
  EXPECT_EQ(order, (std::vector<std::string>{"negative", "status", "default", "ranked9", "modeled",
                                             "transient"}));
}

// Follows one log through three runs: a passing base check, a passing final check on the built
// components, and a base check that is refused. The log is cleared between runs so that each
// expectation shows a single pass.
TEST(RuntimeComponentsTest, ValidationPassesRunInOrderAndStopAtTheFirstError) {
  std::vector<std::string> calls;
  auto static_fn = [](const RuntimeComponentsBuilder&,
                      const ConfigBag&) -> base_error::Result<void, BoxError> { return {}; };
  Cache cache;
  cache.calls = &calls;
  RuntimeComponentsBuilder b = complete("test");
  b.set_identity_cache(identity::SharedIdentityCache::make(cache));
  b.push_config_validator(SharedConfigValidator::base_client_config_fn(static_fn));
  b.push_config_validator(SharedConfigValidator::make(Validator(&calls, false)));
  ConfigBag bag;
  ASSERT_TRUE(b.validate_base_client_config(bag));
  EXPECT_EQ(calls, (std::vector<std::string>{"validator base", "cache base"}));

  calls.clear();
  // Builds from a copy because build() consumes its builder and b is needed again for the refused
  // run.
  auto built = RuntimeComponentsBuilder(b).build();
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->validate_final_config(bag));
  EXPECT_EQ(calls, (std::vector<std::string>{"validator final", "cache final"}));

  calls.clear();
  // Joins behind the function and the passing validator, so the log holds two base entries, one
  // from each validator object, the second of which refuses. The cache would come next and is not
  // asked.
  b.push_config_validator(SharedConfigValidator::make(Validator(&calls, true)));
  auto refused = b.validate_base_client_config(bag);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->to_string(), "refused");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"validator base", "validator base"}));  // no cache check
  EXPECT_EQ(debug_render::to_debug(SharedConfigValidator::base_client_config_fn(static_fn)),
            "SharedConfigValidator { inner: StaticFn }");
}

// Disabling and enabling leave a marker for the interceptor type in the config bag, and the newest
// marker decides; with none at all, the interceptor is enabled.
TEST(SharedInterceptorTest, EnabledCheckFollowsTheNewestMarker) {
  SharedInterceptor no_hooks = SharedInterceptor::make(NoHooks{});
  SharedInterceptor another_no_hooks = SharedInterceptor::make(NoHooks{});
  SharedInterceptor other = SharedInterceptor::make(Other{});
  SharedInterceptor copy = no_hooks;
  // Copying a handle shares the interceptor and does not clone it.
  EXPECT_EQ(&copy.interceptor(), &no_hooks.interceptor());
  EXPECT_EQ(SharedInterceptor::make(copy).name(), "NoHooks");  // a handle stays itself

  struct Case {
    std::vector<int> layers;  // per frozen layer, oldest first: 1 set, -1 unset, 0 nothing
    int head;
    bool enabled;
  };
  // Read each row as layers from old to new, then the head. Row three disables and then enables
  // again, giving enabled; row five enables in a layer but disables in the head, giving disabled;
  // row six ends in a layer without a marker, which does not hide the older one, so it stays
  // disabled.
  const std::vector<Case> cases = {
      {{}, 0, true},       {{1}, 0, false},  {{1, -1}, 0, true},
      {{-1, 1}, 0, false}, {{-1}, 1, false}, {{1, 0}, 0, false},
  };
  for (const auto& c : cases) {
    ConfigBag bag;
    auto apply = [](Layer& l, int what) {
      if (what == 1) interceptors::disable_interceptor<NoHooks>(l);
      if (what == -1) interceptors::enable_interceptor<NoHooks>(l);
    };
    for (int what : c.layers) {
      Layer l("layer");
      apply(l, what);
      bag.push_layer(std::move(l));
    }
    // The head is newer than the pushed layers, so its marker, when there is one, overrides
    // theirs.
    apply(bag.interceptor_state(), c.head);
    EXPECT_EQ(no_hooks.enabled(bag), c.enabled);
    EXPECT_EQ(another_no_hooks.enabled(bag), c.enabled);  // the check depends on the type only
    EXPECT_TRUE(other.enabled(bag));
  }

  // An interceptor without hooks succeeds everywhere and touches nothing.
  interceptors::context::InterceptorContext ctx(interceptors::context::Input::make(1));
  ConfigBag bag;
  interceptors::context::wrappers::InterceptorContextMut view(ctx);
  auto built = complete("t").build();
  ASSERT_TRUE(built);
  EXPECT_TRUE(no_hooks.read_before_execution(
      interceptors::context::wrappers::InterceptorContextRef(ctx), bag));
  EXPECT_TRUE(no_hooks.modify_before_completion(view, *built, bag));
  // An empty head shows that the hooks called above stored nothing in the bag.
  EXPECT_TRUE(bag.head().empty());
  EXPECT_EQ(debug_render::to_debug(no_hooks), "SharedInterceptor { interceptor: NoHooks }");
}

struct OrderedPlugin final : runtime_plugin::RuntimePlugin {
  OrderedPlugin(std::string n, Order o) : label(std::move(n)), ord(o) {}
  std::string label;
  Order ord;
  Order order() const override { return ord; }
  runtime_plugin::ComponentsContribution runtime_components(
      const RuntimeComponentsBuilder&) const override {
    return runtime_plugin::ComponentsContribution::borrowed(EMPTY_RUNTIME_COMPONENTS_BUILDER);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(label); }
};

// Stored in replace mode, so a load yields the newest value and not a list of all of them.
struct Named {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<Named>;
  std::string value;
  friend bool debug_fmt(debug_render::Formatter& f, const Named& n) { return f.debug(n.value); }
};

TEST(RuntimePluginsTest, InsertionKeepsOrderAndApplyLetsTheLaterWin) {
  // Plugins go in as A, B, N, C, D. Defaults come before overrides and nested components come
  // last, with insertion order kept within a group: B and D, then A and C, then N. The empty list
  // at the end adds nothing.
  auto plugins = RuntimePlugins()
                     .with_client_plugin(OrderedPlugin("A", Order::Overrides))
                     .with_client_plugin(OrderedPlugin("B", Order::Defaults))
                     .with_client_plugin(OrderedPlugin("N", Order::NestedComponents))
                     .with_client_plugin(OrderedPlugin("C", Order::Overrides))
                     .with_client_plugin(OrderedPlugin("D", Order::Defaults))
                     .with_client_plugins({});
  std::vector<std::string> order;
  for (const auto& p : plugins.client_plugins()) order.push_back(debug_render::to_debug(*p));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "D", "A", "C", "N"}));

  Layer first("first");
  first.store_put(Named{"first"});
  Layer second("second");
  second.store_put(Named{"second"});
  RuntimeComponentsBuilder first_components("first");
  first_components.set_endpoint_resolver(endpoint::SharedEndpointResolver::make(Endpoints("one")));
  RuntimeComponentsBuilder second_components("second");
  second_components.set_endpoint_resolver(endpoint::SharedEndpointResolver::make(Endpoints("two")));
  // Two plugins set the same config type and the same endpoint resolver, so whatever is read back
  // tells which was applied last.
  auto applied =
      RuntimePlugins()
          .with_operation_plugin(StaticRuntimePlugin()
                                     .with_config(std::move(first).freeze())
                                     .with_runtime_components(std::move(first_components)))
          .with_operation_plugin(StaticRuntimePlugin()
                                     .with_config(std::move(second).freeze())
                                     .with_runtime_components(std::move(second_components)))
          .with_operation_plugin(StaticRuntimePlugin());  // adds nothing

  // Must exist before the two apply calls, whose trace messages it is to pick up.
  tazu_vorlin_types::tracing::CaptureEvents capture;
  ConfigBag bag;
  // No client plugins are registered here, so this call pushes no layer; the operation plugins
  // wait for their own apply call.
  RuntimeComponentsBuilder client = applied.apply_client_configuration(bag);
  EXPECT_EQ(client.builder_name(), "apply_client_configuration");
  EXPECT_TRUE(bag.frozen_layers().empty());
  RuntimeComponentsBuilder op = applied.apply_operation_configuration(bag);
  EXPECT_EQ(op.builder_name(), "apply_operation_configuration");
  // The second plugin's layer lies on top and wins. There are two layers and not three, because
  // the plugin without a config pushes none.
  EXPECT_EQ(bag.load<Named>()->value, "second");
  EXPECT_EQ(bag.frozen_layers().size(), 2u);
  EXPECT_EQ(debug_render::to_debug(op.endpoint_resolver()->value), "SharedEndpointResolver(two)");
  std::vector<std::string> traces;
  for (const auto& e : capture.events()) traces.push_back(e.message);
  EXPECT_EQ(traces, (std::vector<std::string>{"applying client runtime plugins",
                                              "applying operation runtime plugins"}));
}

TEST(IdentityTest, BuilderPropertiesAndRedaction) {
  // An expiration is no substitute for data: the build fails and the error names the missing
  // field.
  auto missing = identity::Builder().expiration(std::chrono::system_clock::time_point{}).build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(debug_render::to_debug(missing.error()),
            "BuildError { kind: MissingRequiredField(\"data\") }");

  // Data holds one value, so the string ousts the integer and asking for an int yields null.
  // Properties are kept per type: 8 replaces 7, while the string sits beside it, which leaves two
  // properties in the debug text.
  auto id = identity::Builder()
                .data(1)
                .data(std::string("second"))
                .property(7)
                .property(8)
                .property(std::string("p"))
                .build();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->data<int>(), nullptr);
  EXPECT_EQ(*id->data<std::string>(), "second");
  EXPECT_FALSE(id->expiration());
  EXPECT_EQ(*id->property<int>(), 8);
  std::string rendered = debug_render::to_debug(*id);
  EXPECT_THAT(rendered,
              ::testing::StartsWith("Identity { data: \"second\", expiration: None, property_"));
  EXPECT_THAT(rendered, ::testing::HasSubstr("property_0: "));
  EXPECT_THAT(rendered, ::testing::HasSubstr("property_1: "));

  // The token is readable through its accessor but must not reach debug output, not even in part,
  // so the negative check looks for its prefix alone.
  identity::http::Token token("s3cr3t-token", std::nullopt);
  Identity bearer = Identity::make(token, std::nullopt);
  EXPECT_EQ(bearer.data<identity::http::Token>()->token(), "s3cr3t-token");
  std::string shown = debug_render::to_debug(bearer);
  EXPECT_THAT(shown, ::testing::HasSubstr("** redacted **"));
  EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("s3cr3t")));

  // Text this long leaves the inline buffer, and the reserve makes the capacity larger than the
  // text, so the check also covers bytes past the string's contents.
  std::string secret = "a token long enough to live on the heap rather than inline";
  secret.reserve(200);
  const std::size_t capacity = secret.capacity();
  identity::http::detail::wipe(secret);
  EXPECT_TRUE(
      std::all_of(secret.data(), secret.data() + capacity + 1, [](char c) { return c == 0; }));
}

TEST(IdentityTest, PartitionsAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // Sized up front with one slot per thread: each thread appends to its own inner vector, and the
  // outer one does not grow while they run, so no lock is needed.
  std::vector<std::vector<std::size_t>> drawn(kThreads);
  {
    // The enclosing braces matter: jthread joins on destruction, so the writers are done before
    // drawn is read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it while earlier threads may still
      // be running.
      threads.emplace_back([&drawn, t] {
        for (int i = 0; i < kEach; ++i) {
          drawn[t].push_back(
              identity::SharedIdentityResolver::make(AnonResolver{}).cache_partition().id);
        }
      });
    }
  }
  std::set<std::size_t> all;
  for (const auto& d : drawn) {
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));  // later draws are larger
    all.insert(d.begin(), d.end());
  }
  // A set drops duplicates, so a single repeated id among the 4 times 500 draws would leave fewer
  // than 2000.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));

  // A resolver that owns a partition keeps it in every handle made from it.
  AnonResolver owner;
  owner.own = identity::IdentityCachePartition::new_partition();
  // Two handles made separately agree because the partition comes from the resolver; without own
  // they would differ, as in the loop above.
  EXPECT_EQ(identity::SharedIdentityResolver::make(owner).cache_partition(),
            identity::SharedIdentityResolver::make(owner).cache_partition());
}

// The resolver returns its fixed ids in the given order, with no properties attached, and the
// future is already complete, so nothing has to be awaited.
TEST(AuthTest, StaticResolverAndIds) {
  auth::static_resolver::StaticAuthSchemeOptionResolver resolver(
      {AuthSchemeId("sigv4"), AuthSchemeId("no_auth")});
  auto params = auth::AuthSchemeOptionResolverParams::make(42);
  ConfigBag bag;
  auto built = complete("t").build();
  ASSERT_TRUE(built);
  auto future = resolver.resolve_auth_scheme_options_v2(params, bag, *built);
  ASSERT_TRUE(future.is_ready());
  // Takes the result out of the future, which works once; a second call ends the process, and the
  // death test at the end checks that in a child process.
  auto options = future.take_ready();
  ASSERT_TRUE(options);
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[0].scheme_id.as_str(), "sigv4");
  EXPECT_EQ((*options)[1].scheme_id.as_str(), "no_auth");
  EXPECT_FALSE((*options)[0].properties);
  EXPECT_TRUE((*options)[0].scheme_id.is_static());
  // An id built from a literal and an owned copy of the same text compare equal, so either can
  // serve as a lookup key.
  EXPECT_EQ(AuthSchemeId("sigv4"), AuthSchemeId::owned(std::string("sigv4")));
  EXPECT_DEATH((void)future.take_ready(), "cannot be called twice");
}

// The text names the kind of error and adds the delay only when the reason carries one: 2 seconds
// gives "after 2s", while a transient error without a delay has no such suffix.
TEST(RetriesTest, ActionTexts) {
  using retries::RetryAction;
  using retries::RetryReason;
  using tazu_vorlin_types::retry::ErrorKind;
  EXPECT_EQ(RetryAction::no_action_indicated().to_string(), "no action indicated");
  EXPECT_EQ(RetryAction::retry_forbidden().to_string(), "retry forbidden");
  EXPECT_EQ(RetryAction::transient_error().to_string(), "retry transient error");
  EXPECT_EQ(
      RetryAction::retry_indicated(RetryReason{ErrorKind::ThrottlingError, std::chrono::seconds(2)})
          .to_string(),
      "retry throttling error after 2s");
  EXPECT_EQ(debug_render::to_debug(RetryAction::transient_error()),
            "RetryIndicated(RetryableError { kind: TransientError, retry_after: None })");
}

}  // namespace
}  // namespace tazu_vorlin_runtime_api::client
