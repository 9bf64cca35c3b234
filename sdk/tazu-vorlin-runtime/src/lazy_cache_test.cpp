// The lazy identity cache on a virtual clock: hits and refreshes around the buffer and the
// jitter, the default lifetime, independent partitions, the load time-out, failed loads,
// single-flight loading, and the validators' texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform_async/oneshot.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/identity/lazy.hpp"
#include "tazu_vorlin_runtime/client/identity/no_auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support/wait.hpp"

namespace tazu_vorlin_runtime::client::identity::cache::lazy {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::identity::ResolveIdentity;
using tazu_vorlin_types::error::box_message;
using namespace std::chrono_literals;
using Outcome = base_error::Result<Identity, BoxError>;
using SystemTime = std::chrono::system_clock::time_point;

// The identity data used by these tests. A short string is enough to tell which resolver and which
// call produced it.
struct Token {
  std::string value;
  friend bool debug_fmt(debug_render::Formatter& f, const Token& t) { return f.write(t.value); }
};

// A resolver whose answers the test scripts; it counts its calls.
class ScriptedResolver final : public ResolveIdentity {
 public:
  using Script = std::function<IdentityFuture(int call)>;
  // Script and counter sit behind shared pointers, so a copy kept by the test and the one inside a
  // SharedIdentityResolver count together.
  explicit ScriptedResolver(Script script) : script_(std::make_shared<Script>(std::move(script))) {}
  IdentityFuture resolve_identity(const api::runtime_components::RuntimeComponents&,
                                  const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    // Counts before calling, so the first script call sees 1. The counter is atomic because
    // runtime tasks raise it while the test thread polls calls().
    return (*script_)(++*calls_);
  }
  // Present so that the time-out test can tell a real error from a silent switch to this identity.
  std::optional<Identity> fallback_on_interrupt() const override {
    return Identity::make(Token{"fallback"}, std::nullopt);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("ScriptedResolver"); }
  int calls() const { return *calls_; }

 private:
  std::shared_ptr<Script> script_;
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

// Tokens "<name>-<call>" with the given own expiry.
ScriptedResolver tokens(std::string name, std::optional<std::chrono::nanoseconds> lifetime,
                        const tazu_vorlin_runtime_testing::VirtualClock& clock) {
  // The expiry is worked out at each call, so a reloaded token gets a fresh lifetime. Without a
  // lifetime the identity has no expiry and the cache applies its default.
  return ScriptedResolver([name, lifetime, clock](int call) {
    std::optional<SystemTime> expiry;
    if (lifetime) expiry = clock.now() + *lifetime;
    return IdentityFuture::ready(Identity::make(Token{name + "-" + std::to_string(call)}, expiry));
  });
}

// Folds success, failure and a wrong data type into one string, so a failed comparison shows the
// error text directly.
std::string token_of(const Outcome& o) {
  if (!o) return "error: " + o.error()->to_string();
  const Token* t = o->data<Token>();
  return t ? t->value : "?";
}

// Supplies complete components whose time source and sleep come from one virtual clock, so expiry
// and time-out can be tested to the nanosecond without real waiting. The tests call the cache
// under test directly; the no_cache() entry just completes the components.
class LazyCacheTest : public ::testing::Test {
 protected:
  LazyCacheTest() {
    api::runtime_components::RuntimeComponentsBuilder b("test");
    b.set_time_source(clock.time_source());
    b.set_sleep_impl(clock.sleep_impl());
    b.set_retry_strategy(
        api::retries::SharedRetryStrategy::make(retries::strategy::NeverRetryStrategy{}));
    b.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
        api::auth::static_resolver::StaticAuthSchemeOptionResolver(
            {api::auth::AuthSchemeId("no_auth")})));
    b.set_endpoint_resolver(api::endpoint::SharedEndpointResolver::make(
        orchestrator::endpoints::StaticUriEndpointResolver("http://localhost")));
    b.push_auth_scheme(auth::no_auth::NoAuthScheme{});
    b.set_identity_cache(IdentityCache::no_cache());
    b.set_identity_resolver(api::auth::AuthSchemeId("no_auth"),
                            identity::no_auth::NoAuthIdentityResolver{});
    auto built = std::move(b).build();
    if (!built) ADD_FAILURE() << built.error().to_string();
    components.emplace(std::move(*built));
  }

  // A constant fraction replaces the random default, which makes the moment of refresh exact.
  static SharedIdentityCache cache_with_jitter(double fraction) {
    return LazyCacheBuilder().buffer_time_jitter_fraction([fraction] { return fraction; }).build();
  }
  // Starts a resolution; the clock moves only when the test moves it.
  platform_async::JoinHandle<Outcome> start(const SharedIdentityCache& cache,
                                            const SharedIdentityResolver& resolver) {
    // resolve_cached_identity runs here on the test thread, so the time is read and the timer
    // created before the task is spawned. Only the awaiting happens on the runtime.
    return rt.spawn(cache->resolve_cached_identity(resolver, *components, bag).await());
  }
  // Blocks until the task ends, so it suits resolvers that answer without the clock moving. One
  // that waits for time would hang here, since nobody could advance it.
  Outcome resolve(const SharedIdentityCache& cache, const SharedIdentityResolver& resolver) {
    auto joined = start(cache, resolver).wait();
    EXPECT_TRUE(joined);
    return joined ? std::move(*joined) : Outcome(std::unexpected(box_message("task failed")));
  }

  tazu_vorlin_runtime_testing::VirtualClock clock;
  std::optional<api::runtime_components::RuntimeComponents> components;
  tazu_vorlin_types::config_bag::ConfigBag bag;
  // Declared last and so destroyed first: tasks refer to the components and the bag by pointer,
  // and those members have to outlast the runtime.
  platform_async::Runtime rt{platform_async::RuntimeOptions{2}};
};

TEST_F(LazyCacheTest, AnIdentityWithoutExpiryLivesTheDefaultLifetimeShortenedByTheBuffer) {
  // Served until 900 s + 0.5 x 10 s - 10 s after its load: 895 s.
  const auto cache = cache_with_jitter(0.5);
  const auto resolver = SharedIdentityResolver::make(tokens("t", std::nullopt, clock));
  tracing::CaptureEvents capture;
  EXPECT_EQ(token_of(resolve(cache, resolver)), "t-1");
  // One nanosecond before the limit the entry is still served; at exactly 895 s it is not.
  clock.advance(895s - 1ns);
  EXPECT_EQ(token_of(resolve(cache, resolver)), "t-1");
  clock.advance(1ns);
  EXPECT_EQ(token_of(resolve(cache, resolver)), "t-2");

  std::vector<std::string> lines;
  for (const auto& e : capture.events()) {
    if (e.target == "tazu_vorlin_runtime::client::identity::cache::lazy") {
      const std::string* span = e.field("span");
      // Entered at every resumption of the load: only its life and the events inside count.
      if (span && (*span == "enter" || *span == "exit")) continue;
      // Span events carry their phase in a "span" field and are listed as message:phase, while
      // ordinary events are listed by message alone.
      lines.push_back(span ? e.message + ":" + *span : e.message);
      if (e.message.starts_with("identity cache miss occurred")) {
        EXPECT_EQ(e.spans, std::vector<std::string>{"lazy_load_identity"})
            << "the loader's events name its span";
      }
    }
  }
  // A miss gives four lines and a hit gives one, so miss, hit, miss make nine. Each load took 0ns
  // because the clock stands still while it runs.
  const std::vector<std::string> expected = {
      "lazy_load_identity:new",
      "identity cache miss occurred; added new identity (took 0ns)",
      "lazy_load_identity:close",
      "loaded identity",
      "loaded identity from cache",
      "lazy_load_identity:new",
      "identity cache miss occurred; added new identity (took 0ns)",
      "lazy_load_identity:close",
      "loaded identity"};
  EXPECT_EQ(lines, expected);
  for (const auto& e : capture.events()) {
    if (e.message.starts_with("identity cache miss occurred")) {
      // The full 900 s, not 895 s: the log reports the lifetime without jitter or buffer.
      EXPECT_EQ(*e.field("valid_for"), "900s");
      EXPECT_THAT(*e.field("partition"), ::testing::StartsWith("IdentityCachePartition("));
    }
    if (e.message == "loaded identity from cache") {
      EXPECT_EQ(*e.field("buffer_time"), "10s");
      EXPECT_EQ(*e.field("cached_expiration"), "None");
    }
  }
}

// A lifetime of 8 s is shorter than the 10 s buffer, so the entry is stale as soon as it is
// stored. The loading caller still gets its token, and the next call reloads although the clock
// has not moved.
TEST_F(LazyCacheTest, AnIdentityExpiringInsideTheBufferIsReturnedOnceThenReloaded) {
  const auto cache = cache_with_jitter(0.0);
  const auto resolver = SharedIdentityResolver::make(tokens("short", 8s, clock));
  EXPECT_EQ(token_of(resolve(cache, resolver)), "short-1");
  EXPECT_EQ(token_of(resolve(cache, resolver)), "short-2");
  // An identity with an hour to live is served until 10 s before its expiry.
  const auto hourly = SharedIdentityResolver::make(tokens("hour", 3600s, clock));
  EXPECT_EQ(token_of(resolve(cache, hourly)), "hour-1");
  // The limit is 3600 s - 10 s = 3590 s, with no jitter added, and both sides of it are checked.
  clock.advance(3590s - 1ns);
  EXPECT_EQ(token_of(resolve(cache, hourly)), "hour-1");
  clock.advance(1ns);
  EXPECT_EQ(token_of(resolve(cache, hourly)), "hour-2");
}

// The calls to a and b alternate on one cache. Both stay at their first token, so neither pushes
// out the other's entry or receives its identity.
TEST_F(LazyCacheTest, ResolversHaveTheirOwnPartitions) {
  const auto cache = cache_with_jitter(0.0);
  const auto a = SharedIdentityResolver::make(tokens("a", std::nullopt, clock));
  const auto b = SharedIdentityResolver::make(tokens("b", std::nullopt, clock));
  EXPECT_EQ(token_of(resolve(cache, a)), "a-1");
  EXPECT_EQ(token_of(resolve(cache, b)), "b-1");
  EXPECT_EQ(token_of(resolve(cache, a)), "a-1");
  EXPECT_EQ(token_of(resolve(cache, b)), "b-1");
  // A copy of a resolver handle keeps its partition.
  const SharedIdentityResolver a_again = a;
  EXPECT_EQ(token_of(resolve(cache, a_again)), "a-1");
}

TEST_F(LazyCacheTest, AResolverThatNeverAnswersTimesOutWithoutItsFallback) {
  // The random default jitter does no harm in this test, because no load succeeds and no expiry is
  // ever computed.
  const auto cache = LazyCacheBuilder().build();
  // The sender has to stay alive for the whole test, since dropping it would end the wait and let
  // the resolver answer.
  auto [keep_open, never] = platform_async::oneshot<int>();
  auto held = std::make_shared<platform_async::OneshotReceiver<int>>(std::move(never));
  ScriptedResolver silent([held](int) {
    // The receiver is passed as a parameter, which is copied into the coroutine's frame. A capture
    // would live in the temporary lambda, which is gone before the coroutine resumes.
    return IdentityFuture::later([](std::shared_ptr<platform_async::OneshotReceiver<int>> r)
                                     -> boost::asio::awaitable<Outcome> {
      auto receiving = r->recv();
      (void)co_await std::move(receiving);
      co_return std::unexpected(box_message("answered after all"));
    }(held));
  });
  const auto resolver = SharedIdentityResolver::make(silent);
  auto handle = start(cache, resolver);
  // Time may move only when the load is really under way: the resolver has been asked and one task
  // sleeps on the timer.
  ASSERT_TRUE(
      test_support::wait_until([&] { return silent.calls() == 1 && clock.sleepers() == 1; }));
  clock.advance(5s - 1ns);
  // One nanosecond short of the default 5 s limit the task is still pending; the next advance
  // reaches the limit.
  EXPECT_FALSE(handle.is_finished());
  clock.advance(1ns);
  auto joined = handle.wait();
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  // An error and not the token "fallback", so the cache itself does not turn to the resolver's
  // fallback.
  EXPECT_EQ(joined->error()->to_string(), "identity resolver timed out after 5s");
  EXPECT_EQ(debug_render::to_debug(*joined->error()), "TimedOutError(5s)");
  // Nothing was stored: the next resolution asks the resolver again.
  auto again = start(cache, resolver);
  // A second call to the resolver shows that the time-out was not cached.
  ASSERT_TRUE(test_support::wait_until([&] { return silent.calls() == 2; }));
  clock.advance(5s);
  ASSERT_TRUE(again.wait());
  // Using the sender last keeps the channel open through both loads. The receiver still exists
  // through `held`, so the send succeeds.
  std::move(keep_open).send(1).value();
}

// The call number in each message tells the errors apart: had one been cached, its number would
// repeat and the count would stay below 10.
TEST_F(LazyCacheTest, FailedLoadsStoreNothing) {
  const auto cache = LazyCacheBuilder().build();
  // Kept as a named object because its copy inside the shared resolver raises the same counter,
  // which is read at the end.
  ScriptedResolver failing([](int call) {
    return IdentityFuture::ready(
        std::unexpected(box_message("no credentials (" + std::to_string(call) + ")")));
  });
  const auto resolver = SharedIdentityResolver::make(failing);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(token_of(resolve(cache, resolver)),
              "error: no credentials (" + std::to_string(i) + ")");
  }
  EXPECT_EQ(failing.calls(), 10);
}

TEST_F(LazyCacheTest, ConcurrentMissesShareOneLoad) {
  const auto cache = cache_with_jitter(0.0);
  // The test holds the sending end and so decides when the load finishes, which leaves time for
  // callers to pile up behind it.
  auto [answer, answered] = platform_async::oneshot<Identity>();
  auto held = std::make_shared<platform_async::OneshotReceiver<Identity>>(std::move(answered));
  ScriptedResolver slow([held](int) {
    return IdentityFuture::later([](std::shared_ptr<platform_async::OneshotReceiver<Identity>> r)
                                     -> boost::asio::awaitable<Outcome> {
      auto receiving = r->recv();
      std::optional<Identity> id = co_await std::move(receiving);
      // An empty result means the sender went away without an answer; it becomes an error, so the
      // test would fail instead of hanging.
      if (!id) co_return std::unexpected(box_message("dropped"));
      co_return std::move(*id);
    }(held));
  });
  const auto resolver = SharedIdentityResolver::make(slow);
  std::vector<platform_async::JoinHandle<Outcome>> callers;
  // Only the loading caller waits on its timer; the others wait for its outcome (the
  // expiring cache's own tests show the queue).
  for (int i = 0; i < 5; ++i) callers.push_back(start(cache, resolver));
  // Waits until the load is in progress before answering. A caller that arrives after the answer
  // finds it in the cache, valid for another 890 s, so a single call is expected either way.
  ASSERT_TRUE(test_support::wait_until([&] { return slow.calls() == 1 && clock.sleepers() == 1; }));
  ASSERT_TRUE(std::move(answer).send(Identity::make(Token{"once"}, std::nullopt)));
  for (auto& c : callers) {
    auto joined = c.wait();
    ASSERT_TRUE(joined);
    EXPECT_EQ(token_of(*joined), "once");
  }
  EXPECT_EQ(slow.calls(), 1);
}

// The counter in the token rises with each resolution, so nothing is kept. The capture is checked
// without a target filter, so an event from any source would fail the test.
TEST_F(LazyCacheTest, NoCacheAsksTheResolverEveryTimeAndLogsNothing) {
  const auto cache = IdentityCache::no_cache();
  const auto resolver = SharedIdentityResolver::make(tokens("n", std::nullopt, clock));
  tracing::CaptureEvents capture;
  EXPECT_EQ(token_of(resolve(cache, resolver)), "n-1");
  EXPECT_EQ(token_of(resolve(cache, resolver)), "n-2");
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(debug_render::to_debug(*cache), "NoCache");
}

TEST_F(LazyCacheTest, ValidatorsNeedATimeSourceAndASleep) {
  const auto cache = LazyCacheBuilder().build();
  // Starts empty and gains one component at a time, so each check in turn becomes the one that
  // fails.
  api::runtime_components::RuntimeComponentsBuilder none("test");
  auto refused = cache->validate_base_client_config(none, bag);
  ASSERT_FALSE(refused);
  EXPECT_THAT(
      refused.error()->to_string(),
      ::testing::StartsWith("Lazy identity caching requires a time source to be configured."));
  none.set_time_source(clock.time_source());
  // With the time source in place, the sleep is now what is reported.
  refused = cache->validate_base_client_config(none, bag);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->to_string(),
            "Lazy identity caching requires an async sleep implementation to be configured. Set a "
            "sleep impl using the "
            "`sleep_impl` method on config. If this isn't possible, then disable identity caching "
            "by calling the "
            "`identity_cache` method on config with `IdentityCache::no_cache()`");
  none.set_sleep_impl(clock.sleep_impl());
  EXPECT_TRUE(cache->validate_base_client_config(none, bag));
  EXPECT_TRUE(cache->validate_final_config(*components, bag));
  // Validation creates no partition, hence the count of 0. The comparison stops before the jitter
  // fraction because an address follows there.
  EXPECT_THAT(
      debug_render::to_debug(*cache),
      ::testing::StartsWith("LazyCache { partitions: CachePartitions { partitions: {.. 0 "
                            "partitions ..}, buffer_time: 10s }, "
                            "load_timeout: 5s, buffer_time: 10s, buffer_time_jitter_fraction: "));
}

// Checks the cache that the default plugins contribute, not one built by the test, so a change to
// the defaults or to the plugin order shows up here.
TEST(DefaultIdentityCacheTest, TheDefaultPluginsInstallALazyCacheWithTheDefaultSettings) {
  const auto plugins =
      defaults::default_plugins(defaults::DefaultPluginSettings{"svc", std::nullopt});
  ASSERT_FALSE(plugins.empty());
  api::runtime_components::RuntimeComponentsBuilder current("test");
  // Row 1 is the HTTP client, row 2 the identity cache.
  const auto contribution = plugins[1]->runtime_components(current);
  // A reference into `contribution`, which has to stay alive for the checks below.
  const auto& cache = contribution.get().identity_cache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->_origin, "default_identity_cache_plugin");
  EXPECT_THAT(debug_render::to_debug(*cache->value), ::testing::StartsWith("LazyCache { "));
  EXPECT_THAT(debug_render::to_debug(*cache->value),
              ::testing::HasSubstr("load_timeout: 5s, buffer_time: 10s"));
  EXPECT_THAT(debug_render::to_debug(*cache->value),
              ::testing::HasSubstr("default_expiration: 900s"));
}

// The build is expected to end the process, so it runs in a death test. 899 s is refused and 900
// s, the smallest lifetime allowed, is accepted.
TEST(LazyCacheBuilderDeathTest, TheDefaultLifetimeIsAtLeastFifteenMinutes) {
  EXPECT_DEATH((void)LazyCacheBuilder().default_expiration(899s).build(),
               "default_expiration must be at least 15 minutes");
  EXPECT_EQ(debug_render::to_debug(*LazyCacheBuilder().default_expiration(900s).build())
                    .find("default_expiration: 900s") != std::string::npos,
            true);
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::identity::cache::lazy
