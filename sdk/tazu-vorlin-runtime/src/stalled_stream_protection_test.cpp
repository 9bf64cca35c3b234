// Stalled-stream protection of uploads: the interceptor that wraps the request body, the
// default settings and their validator, and whole operations against the loopback server
// whose reading of the request body is held back.

#include "tazu_vorlin_runtime/client/stalled_stream_protection.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/http/body/minimum_throughput.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support/wait.hpp"

namespace tazu_vorlin_runtime::client::stalled_stream_protection {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
namespace types_body = tazu_vorlin_types::body;
using namespace std::chrono_literals;
using api::interceptors::context::InterceptorContext;
using api::interceptors::context::wrappers::InterceptorContextMut;
using api::runtime_components::RuntimeComponents;
using api::runtime_components::RuntimeComponentsBuilder;
using api::stalled_stream_protection::StalledStreamProtectionConfig;
using http::body::minimum_throughput::UploadThroughput;
using orchestrator::operation::OperationBuilder;
using tazu_vorlin_runtime_api::http::request::Method;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::config_bag::Layer;
using types_body::SdkBody;

// Must match the target string the interceptor traces under; otherwise traces() returns nothing
// and the cases that expect a message fail.
constexpr std::string_view kStalledTarget =
    "tazu_vorlin_runtime::client::stalled_stream_protection";

// Passing nullopt for either argument builds components without it, which is how the failure cases
// are set up. A failed build aborts at once, since no test could go on without components.
RuntimeComponents components(std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source,
                             std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep) {
  auto built = tazu_vorlin_runtime_testing::bare_operation_components(std::move(time_source),
                                                                      std::move(sleep));
  if (!built) tazu_vorlin_types::fatal_assertion("test components build");
  return std::move(*built);
}

// A body of unknown length that is never ready.
struct Silent final : types_body::BodyStream {
  // The hint is chosen by the test, so the same stream can claim a length of zero or no known
  // length at all.
  explicit Silent(types_body::SizeHint hint) : hint(hint) {}
  types_body::SizeHint hint;
  // Pending is returned without keeping the context, so nothing would ever wake a reader. Tests
  // may wrap this body but must not wait for its data.
  types_body::PollData poll_data(types_body::PollContext&) override {
    return types_body::Pending{};
  }
  types_body::PollTrailers poll_trailers(types_body::PollContext&) override {
    return std::optional<types_body::Trailers>{};
  }
  // Stays false even with a hint of exactly 0, so a skip in the hook has to come from the size
  // hint and not from an end-of-stream flag.
  bool is_end_stream() const override { return false; }
  types_body::SizeHint size_hint() const override { return hint; }
};

// Keeps just the trace messages of the interceptor's own target, so events from other modules
// cannot upset the exact comparisons.
std::vector<std::string> traces(const tracing::CaptureEvents& capture) {
  return tazu_vorlin_types_testing::messages(capture, kStalledTarget, tracing::Level::Trace);
}

// The base fixture supplies the virtual `clock` that the tests below hand to the hook.
class InterceptorTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

// Runs the upload hook once per case and checks three results together: whether a log was stored,
// whether the body is now a stream, and exactly which messages were traced.
TEST_F(InterceptorTest, WhenTheRequestBodyIsWrapped) {
  const std::string adding = "adding stalled stream protection to request body";
  const std::string skipping = "skipping stalled stream protection for zero length request body";
  struct Case {
    const char* name;
    // nullopt means no settings are stored at all, which differs from settings that switch uploads
    // off. Both must leave the body alone, and silently.
    std::optional<StalledStreamProtectionConfig> config;
    std::function<SdkBody()> body;
    bool wrapped;
    std::vector<std::string> traces;
  };
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, [] { return SdkBody::from_text("abc"); }, false, {}},
      {"uploads off",
       StalledStreamProtectionConfig{false, true, 5s},
       [] { return SdkBody::from_text("abc"); },
       false,
       {}},
      {"empty in-memory body",
       StalledStreamProtectionConfig::enabled(),
       [] { return SdkBody::empty(); },
       false,
       {skipping}},
      {"taken body",
       StalledStreamProtectionConfig::enabled(),
       [] { return SdkBody::taken(); },
       false,
       {skipping}},
      {"stream known to be empty",
       StalledStreamProtectionConfig::enabled(),
       [] {
         // An exact hint of 0 marks the stream as empty without polling it.
         return SdkBody::from_stream(std::make_unique<Silent>(types_body::SizeHint::exact(0)));
       },
       false,
       {skipping}},
      {"in-memory body",
       StalledStreamProtectionConfig::enabled(),
       [] { return SdkBody::from_text("abc"); },
       true,
       {adding}},
      {"stream of unknown length",
       StalledStreamProtectionConfig::enabled(),
       [] { return SdkBody::from_stream(std::make_unique<Silent>(types_body::SizeHint{})); },
       true,
       {adding}},
  };
  // Clock and sleep are both present, so no case here can fail for lack of a component.
  const auto rc = components(clock.time_source(), clock.sleep_impl());
  for (const auto& c : cases) {
    // A fresh bag for each case, because a log left over from an earlier case would make an
    // unwrapped one look wrapped.
    ConfigBag bag;
    if (c.config) bag.interceptor_state().store_put(*c.config);
    InterceptorContext ctx(api::interceptors::context::Input::make(1));
    ctx.set_request(Request(c.body()));
    InterceptorContextMut view(ctx);
    // Capturing starts just before the hook runs, so each case sees only its own messages.
    tracing::CaptureEvents capture;
    ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(view, rc, bag))
        << c.name;
    EXPECT_EQ(bag.interceptor_state().load<UploadThroughput>() != nullptr, c.wrapped) << c.name;
    // Wrapping turns an in-memory body into a stream, but the cases whose names start with
    // "stream" were streams already. The name prefix is therefore part of the check, and renaming
    // a case can break it.
    EXPECT_EQ(ctx.request()->body().is_streaming(),
              c.wrapped || std::string(c.name).starts_with("stream"))
        << c.name;
    EXPECT_EQ(traces(capture), c.traces) << c.name;
  }
}

// Follows one body through wrapping, reading, cloning and a second attempt, to show which log each
// read lands in.
TEST_F(InterceptorTest, TheWrappedBodyKeepsItsContentsAndRecordsIntoTheStoredLog) {
  const auto rc = components(clock.time_source(), clock.sleep_impl());
  ConfigBag bag;
  bag.interceptor_state().store_put(StalledStreamProtectionConfig::enabled());
  InterceptorContext ctx(api::interceptors::context::Input::make(1));
  ctx.set_request(Request(SdkBody::from_text("hello")));
  InterceptorContextMut view(ctx);
  ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(view, rc, bag));
  // This copy still refers to the stored log, so bytes recorded later are visible through `first`,
  // even after the bag holds another log.
  const UploadThroughput first = *bag.interceptor_state().load<UploadThroughput>();

  SdkBody& body = ctx.request_mut()->body_mut();
  // Wrapping must not cost the body its retry ability: the contents and the exact length of 5 have
  // to survive it.
  EXPECT_TRUE(body.is_retryable());
  ASSERT_TRUE(body.contents().has_value());
  EXPECT_EQ(body.contents()->view(), "hello");
  EXPECT_EQ(body.size_hint(), types_body::SizeHint::exact(5));
  // The waker does nothing, which is enough here because an in-memory body is ready on the first
  // poll.
  types_body::PollContext cx{[] {}};
  // The clock moves once, by 50ms, and then stands still for both reads. They fall into the same
  // log entry, which therefore goes from 5 bytes to 5 + 5 = 10.
  clock.advance(50ms);
  EXPECT_EQ(std::get<types_body::Bytes>(body.poll_next(cx)).view(), "hello");
  EXPECT_EQ(first.snapshot().buffer().entries()[0].bytes, 5u);

  // A rebuilt body records into the same log.
  auto again = body.try_clone();
  // The clone works only because the wrapper function is kept along with the original contents and
  // can be applied to them again.
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::get<types_body::Bytes>(again->poll_next(cx)).view(), "hello");
  EXPECT_EQ(first.snapshot().buffer().entries()[0].bytes, 10u);

  // The next attempt (its request restored from the checkpoint) gets a log of its own in
  // place of this one.
  ctx.set_request(Request(SdkBody::from_text("hello")));
  // The same bag is used again, so storing the new log has to replace the old one.
  ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(view, rc, bag));
  // Compares the identity of the logs, not their contents: bytes of a new attempt must not be
  // added to those of the previous one.
  EXPECT_FALSE(bag.interceptor_state().load<UploadThroughput>()->same_log(first));
  EXPECT_EQ(StalledStreamProtectionInterceptor().name(), "StalledStreamProtectionInterceptor");
  EXPECT_EQ(debug_render::to_debug(StalledStreamProtectionInterceptor()),
            "StalledStreamProtectionInterceptor");
}

// A missing component is reported as an error from the hook and not as a fatal assertion. With
// both missing, the message names the sleep, because that is looked up first.
TEST_F(InterceptorTest, MissingClockOrSleepFailsTheHook) {
  struct Case {
    bool time_source;
    bool sleep;
    std::string error;
  };
  const std::vector<Case> cases = {
      {false, true, "A time source is required when stalled stream protection is enabled"},
      {true, false,
       "An async sleep implementation is required when stalled stream protection is enabled"},
      {false, false,
       "An async sleep implementation is required when stalled stream protection is enabled"},
  };
  for (const auto& c : cases) {
    // The explicit optional on one side gives both branches of the conditional a common type with
    // nullopt.
    const auto rc = components(c.time_source ? std::optional(clock.time_source()) : std::nullopt,
                               c.sleep ? std::optional(clock.sleep_impl()) : std::nullopt);
    ConfigBag bag;
    bag.interceptor_state().store_put(StalledStreamProtectionConfig::enabled());
    InterceptorContext ctx(api::interceptors::context::Input::make(1));
    ctx.set_request(Request(SdkBody::from_text("abc")));
    InterceptorContextMut view(ctx);
    auto hooked = StalledStreamProtectionInterceptor().modify_before_transmit(view, rc, bag);
    ASSERT_FALSE(hooked);
    EXPECT_EQ(hooked.error()->to_string(), c.error);
    // A failed hook must leave nothing half done: no log in the bag, and the original body still
    // in memory and readable as "abc".
    EXPECT_EQ(bag.interceptor_state().load<UploadThroughput>(), nullptr);
    EXPECT_EQ(ctx.request()->body().bytes(), std::optional<std::string_view>("abc"));
  }
}

// Checks first which settings each behaviour version gets by default, then which combinations of
// settings and components the validator accepts.
TEST(StalledStreamDefaultsTest, SettingsByBehaviourVersionAndTheValidator) {
  using api::behavior_version::BehaviorVersion;
  struct VersionCase {
    // nullopt stands for a caller who names no version; it is expected to get upload protection,
    // as the two later versions do.
    std::optional<BehaviorVersion> version;
    bool upload;
  };
  const std::vector<VersionCase> versions = {{std::nullopt, true},
                                             {BehaviorVersion::v2023_11_09(), false},
                                             {BehaviorVersion::v2024_03_28(), true},
                                             {BehaviorVersion::v2025_01_17(), true}};
  for (const auto& v : versions) {
    const auto plugins =
        defaults::default_plugins(defaults::DefaultPluginSettings{"svc", v.version});
    ASSERT_FALSE(plugins.empty());
    // The test finds the plugin by its place at the end of the list, so a default plugin added
    // after it would break the checks below.
    const auto& last = plugins.back();
    auto layer = last->config();
    ASSERT_TRUE(layer.has_value());
    EXPECT_EQ((*layer)->name(), "default_stalled_stream_protection_config");
    const auto* config = (*layer)->load<StalledStreamProtectionConfig>();
    ASSERT_NE(config, nullptr);
    // Only the upload flag varies with the version; download protection and the 5s grace period
    // are the same in each row.
    EXPECT_EQ(*config, (StalledStreamProtectionConfig{v.upload, true, 5s}));
    const auto contribution = last->runtime_components(RuntimeComponentsBuilder("current"));
    EXPECT_EQ(contribution.get().builder_name(), "default_stalled_stream_protection_config_plugin");
    // The plugin itself registers one validator. The second half of this test calls the validating
    // function directly instead.
    EXPECT_EQ(contribution.get().config_validators().size(), 1u);
  }
  EXPECT_EQ(debug_render::to_debug(StalledStreamProtectionConfig{true, false, 5s}),
            "StalledStreamProtectionConfig { upload_enabled: true, download_enabled: false, "
            "grace_period: 5s }");

  // This is a plain TEST without the runtime fixture, so it needs a clock of its own.
  tazu_vorlin_runtime_testing::VirtualClock clock;
  struct Case {
    const char* name;
    std::optional<StalledStreamProtectionConfig> config;
    // When set, the settings exist in the base layer but are unset in the interceptor state above
    // it. The validator must treat that like settings that were never there.
    bool unset;
    bool sleep;
    bool time_source;
    std::string error;  // empty: passes
  };
  // Settings with both directions off pass without any component, while one enabled direction is
  // enough to require them. The "no sleep" case lacks the time source too, so it also fixes the
  // order: the sleep is reported first.
  const std::vector<Case> cases = {
      {"removed", std::nullopt, false, true, true,
       "The default stalled stream protection config was removed, and no other config was put in "
       "its place."},
      {"explicitly unset", StalledStreamProtectionConfig::enabled(), true, true, true,
       "The default stalled stream protection config was removed, and no other config was put in "
       "its place."},
      {"both off, nothing needed", StalledStreamProtectionConfig::disabled(), false, false, false,
       ""},
      {"no sleep", StalledStreamProtectionConfig::enabled(), false, false, false,
       "An async sleep implementation is required for stalled stream protection to work. Please "
       "provide a "
       "`sleep_impl` on the config, or disable stalled stream protection."},
      {"no time source", StalledStreamProtectionConfig{false, true, 5s}, false, true, false,
       "A time source is required for stalled stream protection to work.Please provide a "
       "`time_source` on the "
       "config, or disable stalled stream protection."},
      {"all there", StalledStreamProtectionConfig::enabled(), false, true, true, ""},
  };
  for (const auto& c : cases) {
    ConfigBag bag;
    Layer base("defaults");
    if (c.config) base.store_put(*c.config);
    // The defaults go into a frozen shared layer, so the unset below hides them from lookups and
    // does not erase them.
    bag.push_shared_layer(std::move(base).freeze());
    if (c.unset) bag.interceptor_state().unset<StalledStreamProtectionConfig>();
    RuntimeComponentsBuilder builder("client");
    if (c.sleep) builder.set_sleep_impl(clock.sleep_impl());
    if (c.time_source) builder.set_time_source(clock.time_source());
    // The validator gets the unbuilt builder, so missing components are reported before anything
    // is built from it.
    auto checked = defaults::validate_stalled_stream_protection_config(builder, bag);
    // An empty expected text means the validator must succeed; otherwise the whole message has to
    // match.
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error()->to_string(), c.error) << c.name;
    }
  }
}

// A request body of `total` bytes handed out 64 KiB a poll, its length known up front.
struct Chunks final : types_body::BodyStream {
  // `left` counts down as chunks are handed out, while `total` keeps the full length for the size
  // hint.
  explicit Chunks(std::size_t total) : left(total), total(total) {}
  std::size_t left;
  std::size_t total;
  types_body::PollData poll_data(types_body::PollContext&) override {
    if (left == 0) return types_body::End{};
    // 64u << 10 is 65536. A total of 100000 bytes is handed out as 65536 and then 34464, after
    // which `left` is 0 and the next poll returns End.
    const std::size_t n = std::min<std::size_t>(left, 64u << 10);
    left -= n;
    return types_body::Bytes(std::string(n, 'u'));
  }
  types_body::PollTrailers poll_trailers(types_body::PollContext&) override {
    return std::optional<types_body::Trailers>{};
  }
  // The end is signalled only by End from poll_data, so a reader has to poll once more after the
  // last chunk.
  bool is_end_stream() const override { return false; }
  // Reports the full length even after part of it was read, not the number of bytes left.
  types_body::SizeHint size_hint() const override { return types_body::SizeHint::exact(total); }
};

// A whole operation whose request body streams as many bytes as its input says, against a
// loopback server, with the fixture's virtual clock as the operation's time source and sleep.
auto upload_operation(const std::string& url, const StalledStreamProtectionConfig& config,
                      const tazu_vorlin_runtime_testing::VirtualClock& clock) {
  // The operation's input is a plain byte count, which the serializer turns into a streaming PUT
  // of that size. Retries are off, so one stalled attempt decides the result.
  auto b =
      OperationBuilder()
          .service_name("uploader")
          .operation_name("Put")
          .serializer<std::size_t>(
              [](std::size_t n) -> base_error::Result<Request, tazu_vorlin_types::error::BoxError> {
                Request r(SdkBody::from_stream(std::make_unique<Chunks>(n)));
                r.set_method(Method::put());
                if (auto set = r.set_uri("/put"); !set)
                  return std::unexpected(tazu_vorlin_types::error::box_message("uri"));
                return r;
              })
          .deserializer(
              [](const Response& r)
                  -> base_error::Result<std::string, api::orchestrator::OrchestratorError<
                                                         tazu_vorlin_types::error::MessageError>> {
                // Hands the server's answer back as text, so a test can compare the byte count the
                // server reports with the one it sent.
                return std::string(r.body().bytes().value_or(""));
              })
          .endpoint_url(url)
          .no_auth()
          .no_retry()
          .interceptor(StalledStreamProtectionInterceptor{});
  // The interceptor loads its settings from the config bag, so storing them here is what switches
  // protection on or off for the operation.
  b.config_mut().store_put(config);
  b.runtime_components_mut()
      .set_time_source(clock.time_source())
      .set_sleep_impl(clock.sleep_impl());
  // The requests travel over real loopback sockets, so back-pressure from an unread body is
  // genuine even though time is virtual.
  b.runtime_components_mut().set_http_client(
      api::http::SharedHttpClient::make(tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  return std::move(b).build();
}

// Far more than the loopback sockets take in while the server reads nothing (the receive
// window of a socket that is not read stays small).
constexpr std::size_t kLargeBody = 8u << 20;

// Adds the `rt` runtime to the clock: operations run there while the test thread drives the time.
class StalledUploadTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

// The loopback server's answer once it has the whole upload: how many bytes came.
tazu_vorlin_runtime_testing::Reply answer_with_body_size(
    const tazu_vorlin_runtime_testing::RecordedRequest& r) {
  // Sending the size back proves that the whole body arrived and not just the head of the request.
  return tazu_vorlin_runtime_testing::Reply{200, {}, std::to_string(r.body.size())};
}

// The server takes the request head but not the body, and the operation has to end by itself with
// a timeout while the server is still waiting.
TEST_F(StalledUploadTest, AStalledUploadEndsTheAttemptWhileTheServerStillWaits) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const auto&) {
    return tazu_vorlin_runtime_testing::Reply{200, {}, "stored"};
  });
  // Has to come before the operation is spawned, or the server could begin to read the body and no
  // stall would occur.
  server.hold_bodies();
  const auto op = upload_operation(server.url(), StalledStreamProtectionConfig::enabled(), clock);
  const auto start = clock.now();
  tracing::CaptureEvents capture;
  // Runs in the background, because this thread has to keep advancing the clock for the checks to
  // make progress.
  auto handle = rt.spawn(op.invoke(kLargeBody));
  ASSERT_TRUE(server.wait_for_heads(1, 30s));
  // Virtual time moves only once the server holds the body: from then on the client's
  // writes stall and the body is no longer read.
  while (!handle.is_finished()) {
    // Advancing makes sense only once a task is parked on the clock. The finished operation is the
    // other way out, since then no sleeper may ever appear.
    ASSERT_TRUE(
        test_support::wait_until([&] { return handle.is_finished() || clock.sleepers() > 0; }));
    // The wait may have ended because the operation finished, and then there is nothing left to
    // advance.
    if (handle.is_finished()) break;
    // Gives up after an hour of virtual time or when no sleeper is left to wake. The bodies are
    // released before leaving the loop so that the wait below can return instead of hanging.
    if (clock.now() - start > 1h || !clock.advance_to_next_sleeper()) {
      ADD_FAILURE() << "no stall seen after " << debug_render::to_debug(clock.now() - start)
                    << " of virtual time";
      server.release_bodies();
      break;
    }
  }
  auto joined = handle.wait();
  ASSERT_TRUE(joined.has_value());
  // The outer result says that the task ran to its end; the inner one holds the outcome of the
  // operation and must be an error.
  ASSERT_FALSE(joined->has_value());
  // The chain runs from the outer error to its cause, so the measured throughput comes last.
  EXPECT_EQ(tazu_vorlin_runtime_testing::error_chain(joined->error()),
            (std::vector<std::string>{
                "dispatch failure", "timeout",
                "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was "
                "observed"}));
  // One window of stall, then the whole grace period.
  EXPECT_GE(clock.now() - start, 6s);
  // One head shows that there was no second attempt, and the empty request list shows that the
  // server never received a complete upload.
  EXPECT_EQ(server.request_heads(), 1u);
  EXPECT_TRUE(server.requests().empty());

  const std::vector<std::string> checks = tazu_vorlin_types_testing::messages(
      capture, "tazu_vorlin_runtime::client::http::body::minimum_throughput",
      tracing::Level::Debug);
  // The number of checks depends on how the polls fall, so only a minimum and the first and last
  // messages are fixed.
  ASSERT_GE(checks.size(), 3u);
  EXPECT_EQ(checks.front(), "applying minimum upload throughput check future");
  EXPECT_EQ(checks.back(), "grace period ended; timing out request");
}

// The counterpart to the stall test: the same held-back upload, with protection off, must survive
// the wait and then complete.
TEST_F(StalledUploadTest, WithoutProtectionTheSameUploadWaitsForTheServer) {
  tazu_vorlin_runtime_testing::LoopbackServer server(answer_with_body_size);
  server.hold_bodies();
  const auto op = upload_operation(server.url(), StalledStreamProtectionConfig::disabled(), clock);
  tracing::CaptureEvents capture;
  auto handle = rt.spawn(op.invoke(kLargeBody));
  ASSERT_TRUE(server.wait_for_heads(1, 30s));
  // Nothing is parked on the clock, so no throughput check is running that the advance below could
  // trigger.
  EXPECT_EQ(clock.sleepers(), 0u);
  // 60s is ten times the 6s after which the protected upload may time out, yet the operation must
  // still be pending.
  clock.advance(60s);
  EXPECT_FALSE(handle.is_finished());
  // The operation can finish only after the server reads the body, so the release must come before
  // the wait.
  server.release_bodies();
  auto joined = handle.wait();
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->has_value()) << joined->error().to_string();
  EXPECT_EQ(**joined, std::to_string(kLargeBody));
  // Looks for the message among all captured events, whatever their target or level.
  bool no_checks = false;
  for (const auto& e : capture.events())
    no_checks |= e.message == "no minimum upload throughput checks";
  EXPECT_TRUE(no_checks);
}

// A healthy upload must not be disturbed by the wrapping: every byte arrives and the operation
// succeeds.
TEST_F(StalledUploadTest, AnUploadTheServerTakesCompletesUnderProtection) {
  tazu_vorlin_runtime_testing::LoopbackServer server(answer_with_body_size);
  const auto op = upload_operation(server.url(), StalledStreamProtectionConfig::enabled(), clock);
  // Virtual time stands still: the checks run (parked on the clock) but find no window to judge.
  auto joined = rt.spawn(op.invoke(kLargeBody)).wait();
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->has_value()) << joined->error().to_string();
  EXPECT_EQ(**joined, std::to_string(kLargeBody));
  ASSERT_EQ(server.requests().size(), 1u);
  // The header can match only if the wrapped stream still reports its exact length of 8388608
  // bytes.
  EXPECT_EQ(server.requests()[0].header("content-length"), std::to_string(kLargeBody));
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::stalled_stream_protection
