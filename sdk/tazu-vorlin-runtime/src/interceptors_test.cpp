/*
 * Checks how a pass of Interceptors walks the list held in the runtime components: order, skipping
 * of disabled entries, which error comes back and what is logged. Probes of distinct types write
 * their label into the config bag, so a test can read afterwards who ran and in what order. A
 * helper fills in the other components so that the builder succeeds, and a capture collects the
 * tracing events for comparison. Interceptors are pushed into the builder before that helper
 * consumes it, and disable marks go into the bag that is handed to the pass.
 */
#include "tazu_vorlin_runtime/client/interceptors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/identity/no_auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::interceptors {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::interceptors::HookResult;
using api::interceptors::Intercept;
using api::interceptors::context::Input;
using api::interceptors::error::ErrorKind;
using api::runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_types::error::box_message;
using namespace api::interceptors::context::wrappers;

// The run order, kept in the config bag as one value. Storing it replaces the former list, so a
// writer has to load, append and store the whole list.
struct Seen {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<Seen>;
  std::vector<std::string> names;
  friend bool debug_fmt(debug_render::Formatter& f, const Seen& s) { return f.debug(s.names); }
};

// Records its turn in the bag; fails when told to.
template <int N>
struct Probe final : Intercept {
  // N makes each probe a type of its own, which matters because disable_interceptor picks its
  // target by type. By default a probe succeeds and counts nothing.
  explicit Probe(bool fail = false, std::atomic<int>* calls = nullptr) : fail(fail), calls(calls) {}
  bool fail;
  // Not owned and may be null. The counter has to outlive the components that hold the probe, so
  // tests declare it before the builder.
  std::atomic<int>* calls;
  // Kept as a member because name() returns a view into it, which stays valid only while the probe
  // lives.
  std::string label = "Probe" + std::to_string(N);

  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(label); }
  std::string_view name() const override { return label; }
  // Shared body of the hooks. It counts, then records, then fails, so a failing probe still shows
  // up in Seen.
  HookResult turn(tazu_vorlin_types::config_bag::ConfigBag& bag) const {
    // Relaxed order is enough: the count guards no other data, and the threaded test reads it
    // after joining its threads.
    if (calls) calls->fetch_add(1, std::memory_order_relaxed);
    // Starts from the list left by earlier probes, or from an empty one when load gives null
    // because nobody has recorded yet.
    Seen seen = bag.load<Seen>() ? *bag.load<Seen>() : Seen{};
    seen.names.push_back(label);
    // The list goes to the same interceptor state that takes the disable marks. Loading through
    // the bag sees it again at the next probe's turn.
    bag.interceptor_state().store_put(std::move(seen));
    if (fail) return std::unexpected(box_message(label + " failed"));
    return {};
  }
  HookResult read_before_execution(const BeforeSerializationInterceptorContextRef&,
                                   tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
    return turn(bag);
  }
  HookResult read_after_attempt(const FinalizerInterceptorContextRef&,
                                const api::runtime_components::RuntimeComponents&,
                                tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
    return turn(bag);
  }
  // Needs an input made from std::string, because the pointer from view_as_mut is used without a
  // check. Contexts built with Input::make(1) can therefore go only through the read hooks.
  HookResult modify_before_retry_loop(
      BeforeTransmitInterceptorContextMut& ctx, const api::runtime_components::RuntimeComponents&,
      tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
    // Each interceptor adds its digit to the input the next one sees.
    auto* value = ctx.input_mut().view_as_mut<std::string>();
    // Appended before turn() runs, so the digit stays in the input even when this probe then
    // reports a failure.
    value->append(std::to_string(N));
    return turn(bag);
  }
};

// Switches Probe<4> off from inside the pass.
struct Switcher final : Intercept {
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Switcher"); }
  std::string_view name() const override { return "Switcher"; }
  HookResult read_after_attempt(const FinalizerInterceptorContextRef&,
                                const api::runtime_components::RuntimeComponents&,
                                tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
    // The mark lands in the bag of the running pass. It takes effect for a Probe<4> that comes
    // later in the list, which shows that the dispatcher looks at the marks before each turn and
    // not once at the start.
    api::interceptors::disable_interceptor<Probe<4>>(bag.interceptor_state());
    return {};
  }
};

// Takes a builder that may already hold interceptors and adds the auth, endpoint, identity and
// retry parts. Passing by value lets callers move their builder in.
api::runtime_components::RuntimeComponents components_with(RuntimeComponentsBuilder b) {
  b.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
      api::auth::static_resolver::StaticAuthSchemeOptionResolver(
          {api::auth::AuthSchemeId("no_auth")})));
  b.set_endpoint_resolver(api::endpoint::SharedEndpointResolver::make(
      orchestrator::endpoints::StaticUriEndpointResolver("http://localhost")));
  b.push_auth_scheme(auth::no_auth::NoAuthScheme{});
  b.set_identity_cache(identity::cache::IdentityCache::no_cache());
  b.set_identity_resolver(api::auth::AuthSchemeId("no_auth"),
                          identity::no_auth::NoAuthIdentityResolver{});
  // NeverRetryStrategy is a plain filler here, since these tests call the hooks directly and run
  // no request.
  b.set_retry_strategy(
      api::retries::SharedRetryStrategy::make(retries::strategy::NeverRetryStrategy{}));
  // Dereferences the build result unchecked, so the parts set above have to be enough for build()
  // to succeed.
  return *std::move(b).build();
}

// Keeps the dispatcher's own events in their order and drops those of other targets, so that tests
// can check exact counts and positions.
std::vector<tracing::Event> of_target(const tracing::CaptureEvents& capture) {
  std::vector<tracing::Event> out;
  for (const auto& e : capture.events()) {
    if (e.target == "tazu_vorlin_runtime::client::interceptors") out.push_back(e);
  }
  return out;
}

// With no interceptors a pass succeeds and still logs its one trace line. Three passes therefore
// give exactly three events.
TEST(InterceptorDispatchTest, EmptyListSucceedsWithTheTraceLineOnly) {
  tracing::CaptureEvents capture;
  auto rc = components_with(RuntimeComponentsBuilder("t"));
  InterceptorContext ctx(Input::make(1));
  tazu_vorlin_types::config_bag::ConfigBag bag;
  EXPECT_TRUE(Interceptors(rc.interceptors()).read_after_attempt(ctx, rc, bag));
  // The flag selects the wording of the trace line: false says "client", true says "operation".
  EXPECT_TRUE(Interceptors(rc.interceptors()).read_before_execution(false, ctx, bag));
  EXPECT_TRUE(Interceptors(rc.interceptors()).read_before_execution(true, ctx, bag));
  auto events = of_target(capture);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, tracing::Level::Trace);
  EXPECT_EQ(events[0].message, "running `read_after_attempt` interceptors");
  EXPECT_EQ(events[1].message, "running client `read_before_execution` interceptors");
  EXPECT_EQ(events[2].message, "running operation `read_before_execution` interceptors");
}

// A failure does not stop the pass. Probes 1, 3 and 5 fail, all five run, the error of Probe5 is
// returned and those of Probe1 and Probe3 end up in the debug log.
TEST(InterceptorDispatchTest, ThreeOfFiveFailingLogsTheEarlierAndReturnsTheLast) {
  RuntimeComponentsBuilder b("t");
  b.push_interceptor(Probe<1>(true));
  b.push_interceptor(Probe<2>());
  b.push_interceptor(Probe<3>(true));
  b.push_interceptor(Probe<4>());
  b.push_interceptor(Probe<5>(true));
  auto rc = components_with(std::move(b));

  tracing::CaptureEvents capture;
  InterceptorContext ctx(Input::make(1));
  tazu_vorlin_types::config_bag::ConfigBag bag;
  auto result = Interceptors(rc.interceptors()).read_after_attempt(ctx, rc, bag);
  ASSERT_FALSE(result);
  // The kind and the outer text come from the hook and the interceptor's name; the probe's own
  // message is kept as the source.
  EXPECT_EQ(result.error().kind(), ErrorKind::ReadAfterAttempt);
  EXPECT_EQ(result.error().to_string(),
            "Probe5 read_after_attempt interceptor encountered an error");
  EXPECT_EQ(result.error().source()->to_string(), "Probe5 failed");
  EXPECT_EQ(bag.load<Seen>()->names,
            (std::vector<std::string>{"Probe1", "Probe2", "Probe3", "Probe4", "Probe5"}));

  auto events = of_target(capture);
  // One trace line plus two debug lines. The failure of Probe5 is not logged, because the caller
  // receives it.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "running `read_after_attempt` interceptors");
  EXPECT_EQ(events[1].level, tracing::Level::Debug);
  EXPECT_EQ(events[1].message, "Probe1::read_after_attempt: Probe1 failed (\"Probe1 failed\")");
  EXPECT_EQ(events[2].level, tracing::Level::Debug);
  EXPECT_EQ(events[2].message, "Probe3::read_after_attempt: Probe3 failed (\"Probe3 failed\")");
}

// Covers a mark set before the pass (Probe<2>) and one set during it (Probe<4>). What is left to
// run is Probe1, the Switcher and Probe3.
TEST(InterceptorDispatchTest, DisabledInterceptorsAreSkippedEvenWhenSwitchedOffMidPass) {
  std::atomic<int> calls4{0};
  RuntimeComponentsBuilder b("t");
  b.push_interceptor(Probe<1>(true));
  b.push_interceptor(Probe<2>());
  b.push_interceptor(Switcher{});
  b.push_interceptor(Probe<4>(true, &calls4));  // switched off by the Switcher before its turn
  // Placed after the disabled Probe<4> to show that the pass carries on past a skipped entry.
  b.push_interceptor(Probe<3>(true));
  auto rc = components_with(std::move(b));
  InterceptorContext ctx(Input::make(1));
  tazu_vorlin_types::config_bag::ConfigBag bag;
  api::interceptors::disable_interceptor<Probe<2>>(bag.interceptor_state());
  auto result = Interceptors(rc.interceptors()).read_after_attempt(ctx, rc, bag);
  ASSERT_FALSE(result);
  // Probe1 failed too, but Probe3 failed later and so supplies the returned error.
  EXPECT_EQ(*result.error().interceptor_name(), "Probe3");
  // Probe<4> was set to fail and to count. A zero count proves that its hook was not even called,
  // rather than called with its result dropped.
  EXPECT_EQ(calls4.load(), 0);
  EXPECT_EQ(bag.load<Seen>()->names, (std::vector<std::string>{"Probe1", "Probe3"}));

  // Every interceptor switched off: nothing runs and the pass succeeds.
  tazu_vorlin_types::config_bag::ConfigBag quiet;
  api::interceptors::disable_interceptor<Probe<1>>(quiet.interceptor_state());
  api::interceptors::disable_interceptor<Probe<3>>(quiet.interceptor_state());
  // No Probe<4> is in the list below; a mark for an absent interceptor changes nothing.
  api::interceptors::disable_interceptor<Probe<4>>(quiet.interceptor_state());
  RuntimeComponentsBuilder only("t");
  only.push_interceptor(Probe<1>(true));
  only.push_interceptor(Probe<3>(true));
  auto rc2 = components_with(std::move(only));
  EXPECT_TRUE(Interceptors(rc2.interceptors()).read_after_attempt(ctx, rc2, quiet));
  // Null, not an empty list: no probe had a turn, so Seen was never stored.
  EXPECT_EQ(quiet.load<Seen>(), nullptr);
}

// The input grows from "x" through "x1" and "x12" to "x123". Probe2 fails after appending its
// digit, and Probe3 still runs on the changed input.
TEST(InterceptorDispatchTest, ModifyHooksSeeEarlierChangesAndTheKindIsTheHooks) {
  RuntimeComponentsBuilder b("t");
  b.push_interceptor(Probe<1>());
  b.push_interceptor(Probe<2>(true));
  b.push_interceptor(Probe<3>());
  auto rc = components_with(std::move(b));
  InterceptorContext ctx(Input::make(std::string("x")));
  tazu_vorlin_types::config_bag::ConfigBag bag;
  auto result = Interceptors(rc.interceptors()).modify_before_retry_loop(ctx, rc, bag);
  EXPECT_EQ(*ctx.input()->view_as<std::string>(), "x123");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::ModifyBeforeRetryLoop);
  EXPECT_EQ(*result.error().interceptor_name(), "Probe2");

  // Reuses the same interceptors and bag. Probe2 fails again, and the different kind shows that it
  // follows the hook and not the interceptor.
  auto before = Interceptors(rc.interceptors()).read_before_execution(true, ctx, bag);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), ErrorKind::ReadBeforeExecution);
}

// The components and their interceptors are shared by all threads, while each pass has its own
// context and bag, so the counters are the only state the passes write in common.
TEST(InterceptorDispatchTest, SharedInterceptorsServePassesOnManyThreads) {
  std::atomic<int> calls{0};
  RuntimeComponentsBuilder b("t");
  b.push_interceptor(Probe<1>(false, &calls));
  b.push_interceptor(Probe<2>(true, &calls));
  auto rc = components_with(std::move(b));
  constexpr int kThreads = 4;
  constexpr int kPasses = 500;
  std::atomic<int> failures{0};
  {
    // The jthreads join when this vector goes out of scope, so the inner block has to end before
    // the counters are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPasses; ++i) {
          InterceptorContext ctx(Input::make(1));
          tazu_vorlin_types::config_bag::ConfigBag bag;
          if (!Interceptors(rc.interceptors()).read_after_attempt(ctx, rc, bag))
            failures.fetch_add(1);
        }
      });
    }
  }
  // Two probes, 4 threads and 500 passes give 4000 calls. Probe2 fails once in each pass, which
  // makes 2000 failures.
  EXPECT_EQ(calls.load(), 2 * kThreads * kPasses);
  EXPECT_EQ(failures.load(), kThreads * kPasses);
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::interceptors
