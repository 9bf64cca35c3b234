// The operation loop end to end: hand-built operations against the loopback server, with
// the standard retry strategy on virtual time (back-off waits and time-outs park on a
// VirtualClock that the test advances).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform_async/runtime.hpp"
#include "tazu_vorlin_runtime/client/metrics.hpp"
#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::interceptors::HookResult;
using api::interceptors::Intercept;
using api::orchestrator::OrchestratorError;
using operation::OperationBuilder;
using retries::RetryPartition;
using retries::strategy::StandardRetryStrategy;
using tazu_vorlin_runtime_api::http::request::Method;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using tazu_vorlin_runtime_testing::VirtualClock;
using tazu_vorlin_types::body::SdkBody;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::retry::ErrorKind;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::retry::RetryMode;
using namespace api::interceptors::context::wrappers;
using namespace std::chrono_literals;

// The input of the test operation. The serializer in operation_builder sends it as "name=" plus
// the name, so Ask{"ann"} arrives at the server as the body "name=ann".
struct Ask {
  std::string name;
  friend bool debug_fmt(debug_render::Formatter& f, const Ask& a) {
    return f.debug_struct("Ask").field("name", a.name).finish();
  }
};
// The output of the test operation: the body text of a successful response, or an empty text when
// the body gives no bytes in memory.
struct Answer {
  std::string text;
  friend bool debug_fmt(debug_render::Formatter& f, const Answer& a) {
    return f.debug_struct("Answer").field("text", a.text).finish();
  }
};
// The service's error: its code comes from the "x-error-code" header.
class ServiceError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ServiceError(std::string code) : code_(std::move(code)) {}
  const std::string& code() const { return code_; }
  // Two codes name a retry kind of their own; all others, such as "Unknown" or "ValidationError",
  // give nothing and leave the decision to the other classifiers. The kind changes the price of a
  // retry: a 500 with "Unknown" costs 10 tokens, a 500 with "InternalServerError" costs 5 (see
  // RetriedCase below).
  std::optional<ErrorKind> modeled_retry_kind() const {
    if (code_ == "InternalServerError") return ErrorKind::ServerError;
    if (code_ == "ThrottlingError") return ErrorKind::ThrottlingError;
    return std::nullopt;
  }
  // The tests compare this text literally as the last entry of an error chain, for example
  // "service error ThrottlingError". The second write is skipped when the first one fails.
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("service error ") && f.write(code_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ServiceError").field("code", code_).finish();
  }

 private:
  std::string code_;
};

using AskOperation = operation::Operation<Ask, Answer, ServiceError>;

// Builds an unsuccessful reply. The deserializer turns the header into a ServiceError and does not
// look at the body "no", so the code alone decides which error the caller sees.
Reply failure(unsigned status, std::string code) {
  return Reply{status, {{"x-error-code", std::move(code)}}, "no"};
}

// Every hook of the loop and the attempt, recorded in order; fails the one it is told to.
struct Trail {
  // Guards the two lists while hooks append to them. The tests set `failing` before they start the
  // call that uses the trail, so that write needs no lock.
  std::mutex mutex;
  std::vector<std::string> hooks;
  std::vector<std::string> attempt_outcomes;  // what each attempt left, seen in read_after_attempt
  // Name of the hook that is to fail. Left empty it equals no hook name, and the whole call runs
  // through.
  std::string failing;
  // Returns a copy taken under the lock, so that the caller can compare it at leisure without
  // holding up hooks.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return hooks;
  }
};
struct Tracker final : Intercept {
  explicit Tracker(std::shared_ptr<Trail> t) : trail(std::move(t)) {}
  // Shared with the test, since the tracker itself is moved into the operation's runtime
  // components and the test has to read the records after the call.
  std::shared_ptr<Trail> trail;
  using RC = api::runtime_components::RuntimeComponents;
  using Bag = tazu_vorlin_types::config_bag::ConfigBag;
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Tracker"); }
  std::string_view name() const override { return "Tracker"; }
  // The name is recorded before the check for failure, so a hook that fails still appears in the
  // trail as its last step. The expected lists of the hook order test count on that. The error
  // text "refused in <name>" is what the same test finds at the end of the error chain.
  HookResult hook(const char* name) const {
    std::lock_guard lock(trail->mutex);
    trail->hooks.emplace_back(name);
    if (trail->failing == name)
      return std::unexpected(box_message(std::string("refused in ") + name));
    return {};
  }
// Expands to an override that passes the hook's own name, turned into a string by #h, to hook().
// Read hooks get the context as a const reference; the modify variant below differs in taking a
// mutable one, and a wrong choice would not match the base class and fail to compile because of
// `override`.
#define TRACK_READ(h) \
  HookResult h(const InterceptorContextRef&, const RC&, Bag&) const override { return hook(#h); }
#define TRACK_MODIFY(h) \
  HookResult h(InterceptorContextMut&, const RC&, Bag&) const override { return hook(#h); }
  // The order of this list has no effect on the order in which the hooks run. read_after_attempt
  // is written out below because it also records the outcome. read_before_execution, which
  // EndpointAfterAuth overrides further down, is not tracked, so a trail starts with
  // modify_before_serialization.
  TRACK_MODIFY(modify_before_serialization)
  TRACK_READ(read_before_serialization)
  TRACK_READ(read_after_serialization)
  TRACK_MODIFY(modify_before_retry_loop)
  TRACK_READ(read_before_attempt)
  TRACK_MODIFY(modify_before_signing)
  TRACK_READ(read_before_signing)
  TRACK_READ(read_after_signing)
  TRACK_MODIFY(modify_before_transmit)
  TRACK_READ(read_before_transmit)
  TRACK_READ(read_after_transmit)
  TRACK_MODIFY(modify_before_deserialization)
  TRACK_READ(read_before_deserialization)
  TRACK_READ(read_after_deserialization)
  TRACK_MODIFY(modify_before_attempt_completion)
  TRACK_MODIFY(modify_before_completion)
  TRACK_READ(read_after_execution)
#undef TRACK_READ
#undef TRACK_MODIFY
  HookResult read_after_attempt(const InterceptorContextRef& ctx, const RC&, Bag&) const override {
    // Null means that the attempt has left neither an output nor an error; that is recorded as
    // "none".
    const auto* outcome = ctx.inner().output_or_error();
    std::string text = outcome == nullptr     ? "none"
                       : outcome->has_value() ? "output"
                                              : debug_render::to_debug(outcome->error());
    // An error of the service is recorded by its display text, "service error Unknown" for
    // instance, so that the tests can compare it with the text in the error chain. Other errors
    // keep their debug text from above.
    if (outcome != nullptr && !outcome->has_value()) {
      if (const auto* op = outcome->error().as_operation_error()) text = op->to_string();
    }
    {
      // The lock has to end with this block: hook() below locks the same mutex, and std::mutex
      // must not be locked twice by one thread.
      std::lock_guard lock(trail->mutex);
      trail->attempt_outcomes.push_back(text);
    }
    return hook("read_after_attempt");
  }
};

// What a test can vary about the operation; operation_builder turns it into a configured builder.
// The with_ methods are rvalue-qualified, so they chain on a temporary such as
// options("x").with_retry(c), and each hands the object on by moving it. Fields without such a
// method are set directly on a named Options.
struct Options {
  explicit Options(std::string service) : service(std::move(service)) {}
  Options with_retry(RetryConfig c) && {
    retry = c;
    return std::move(*this);
  }
  Options with_jitter(std::optional<double> j) && {
    jitter = j;
    return std::move(*this);
  }
  // Sets both time-outs at once, so a second call replaces both. Passing nullopt leaves that
  // time-out out, as in with_timeouts(std::nullopt, 2s) for an attempt time-out alone.
  Options with_timeouts(std::optional<std::chrono::nanoseconds> operation,
                        std::optional<std::chrono::nanoseconds> attempt) && {
    operation_timeout = operation;
    attempt_timeout = attempt;
    return std::move(*this);
  }
  Options with_trail(std::shared_ptr<Trail> t) && {
    trail = std::move(t);
    return std::move(*this);
  }
  Options with_metrics(metrics::MetricsRuntimePlugin p) && {
    metrics_plugin = std::move(p);
    return std::move(*this);
  }

  std::string service;  // also the retry partition
  // Retries are off unless a test asks for them, so a test that expects a second request has to
  // call with_retry.
  RetryConfig retry = RetryConfig::disabled();
  // A fixed value makes back-off predictable: with the standard one second start, 0.5 gives waits
  // of 500 ms and then 1 s.
  std::optional<double> jitter = 0.5;  // none: the process-wide jitter source
  std::optional<std::chrono::nanoseconds> operation_timeout;
  std::optional<std::chrono::nanoseconds> attempt_timeout;
  std::shared_ptr<Trail> trail;
  std::optional<metrics::MetricsRuntimePlugin> metrics_plugin;
  std::optional<api::retries::SharedRetryStrategy> strategy;  // none: the standard one
  bool without_sleep = false;  // no sleep implementation (see plugins_without_defaults)
  bool streamed_body = false;  // the request body is a stream that cannot be copied
  bool load_body = false;      // the operation asks for its body in memory
  bool broken_body = false;    // the streamed body fails instead of giving its text
  std::optional<api::http::SharedHttpClient> http_client;  // none: the loopback client
};

// A request body that streams its text once and cannot be copied for a retry; a broken one
// fails instead.
class OnceStream final : public tazu_vorlin_types::body::BodyStream {
 public:
  explicit OnceStream(std::string text, bool broken = false)
      : text_(std::move(text)), broken_(broken) {}
  // Ready on every poll, so the context with its waker is not needed. The first poll gives the
  // whole text, or the error when broken, and the next one gives the end.
  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext&) override {
    if (done_) return tazu_vorlin_types::body::End{};
    // Set before the broken check, so that a failure too is delivered once and is followed by the
    // end of the stream.
    done_ = true;
    if (broken_) return box_message("the body's source went away");
    return tazu_vorlin_types::body::Bytes(text_);
  }
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext&) override {
    // Ready at once with an empty optional: the body has no trailers.
    return std::optional<tazu_vorlin_types::body::Trailers>{};
  }
  bool is_end_stream() const override { return done_; }
  tazu_vorlin_types::body::SizeHint size_hint() const override {
    // The exact number of bytes still to come: 8 for "name=ann" before the first poll, 0 after it.
    // A broken stream announces its text's size as well, although it fails instead of giving the
    // text.
    return tazu_vorlin_types::body::SizeHint::exact(done_ ? 0 : text_.size());
  }

 private:
  std::string text_;
  bool broken_;
  bool done_ = false;
};

// Returns the builder rather than a finished operation, because its two users finish it
// differently: build() makes an Operation of it, while plugins_without_defaults takes its config
// and components apart. The order of the steps matters where a later setter replaces an earlier
// one, as with the retry strategy.
auto operation_builder(const std::string& url, const VirtualClock& clock, const Options& s) {
  auto b =
      OperationBuilder()
          .service_name(s.service)
          .operation_name("Ask")
          .serializer<Ask>([streamed = s.streamed_body, broken = s.broken_body](
                               Ask in) -> base_error::Result<Request, BoxError> {
            // Both forms carry the same bytes; what differs is that the streamed one cannot be
            // copied for a second attempt. The flags are captured by value, so the serializer does
            // not depend on the Options object, which is often a temporary.
            Request r(streamed ? SdkBody::from_stream(
                                     std::make_unique<OnceStream>("name=" + in.name, broken))
                               : SdkBody::from_text("name=" + in.name));
            r.set_method(Method::post());
            // A path alone; the host comes from endpoint_url when the endpoint is applied to the
            // request.
            if (auto set = r.set_uri("/ask"); !set) return std::unexpected(box_message("uri"));
            return r;
          })
          .deserializer(
              [](const Response& r) -> base_error::Result<Answer, OrchestratorError<ServiceError>> {
                // The status alone decides between output and error. By the time a successful body
                // is read here it has to be in memory; a body without bytes in memory gives an
                // empty answer.
                if (r.status().is_success())
                  return Answer{std::string(r.body().bytes().value_or(""))};
                // A failed response without the header is reported under the code "Unknown", which
                // has no modelled retry kind.
                auto code = r.headers().get("x-error-code");
                // Wrapped as an operation error, which is the form that Tracker looks for with
                // as_operation_error() and that keeps the ServiceError type for the classifiers
                // below.
                return std::unexpected(OrchestratorError<ServiceError>::operation(
                    ServiceError(code ? std::string(*code) : "Unknown")));
              })
          .endpoint_url(url)
          .no_auth()
          .standard_retry(s.retry);
  // The builder is moved through the call and assigned back, so this is done before `rc` is taken
  // as a reference from it.
  if (s.metrics_plugin) b = std::move(b).runtime_plugin(*s.metrics_plugin);
  auto& rc = b.runtime_components_mut();
  // With a jitter value the strategy gets a function that returns that constant; without one it is
  // default-constructed and draws its own. The value is copied into the lambda, so the strategy
  // may outlive the Options.
  rc.set_retry_strategy(api::retries::SharedRetryStrategy::make(
      s.jitter ? StandardRetryStrategy([j = *s.jitter] { return j; }) : StandardRetryStrategy()));
  // The three classifiers look at different things: the status code, transient errors, and the
  // kind that ServiceError models. A 400 with "ThrottlingError" shows why the last is needed, as
  // that answer is retried for its code and not for its status, while a 400 with "ValidationError"
  // is not retried.
  rc.push_retry_classifier(retries::classifiers::HttpStatusCodeClassifier{});
  rc.push_retry_classifier(retries::classifiers::TransientErrorClassifier<ServiceError>{});
  rc.push_retry_classifier(retries::classifiers::ModeledAsRetryableClassifier<ServiceError>{});
  // Comes after the standard strategy has been set, so that a test's own strategy takes its place.
  if (s.strategy) rc.set_retry_strategy(*s.strategy);
  // Waits go to the virtual clock, where they are listed in requested_sleeps() and end as soon as
  // the clock is advanced, without real waiting.
  if (!s.without_sleep) rc.set_sleep_impl(clock.sleep_impl());
  if (s.load_body) {
    // A marker without content: it asks the loop to read the request body into memory before the
    // first attempt, which makes the body repeatable.
    b.config_mut().store_put(
        api::orchestrator::LoadedRequestBody{api::orchestrator::LoadedRequestBody::Requested{}});
  }
  // The same clock as for the sleeps, so that measured time and waited time agree.
  rc.set_time_source(clock.time_source());
  rc.set_http_client(s.http_client ? *s.http_client
                                   : api::http::SharedHttpClient::make(
                                         tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  if (s.trail) rc.push_interceptor(Tracker(s.trail));
  // Stored in every case, with absent time-outs passed on as nullopt.
  b.config_mut().store_put(
      tazu_vorlin_runtime_testing::timeout_config(s.operation_timeout, s.attempt_timeout));
  return b;
}

// The operation knows the server by its address alone, so the server object has to live at least
// as long as calls are made.
AskOperation build(const std::string& url, const VirtualClock& clock, const Options& s) {
  return operation_builder(url, clock, s).build();
}

// The operation's own plugin alone, without the default plugins (which would bring back a
// sleep implementation that the test left out).
RuntimePlugins plugins_without_defaults(const std::string& url, const VirtualClock& clock,
                                        const Options& s) {
  // Takes the same steps as build() up to the finished builder, so that these runs differ from the
  // others in the default plugins and not in the operation.
  auto b = operation_builder(url, clock, s);
  // Stored by hand here because the builder is not finished with build() on this path.
  b.config_mut().store_put(api::orchestrator::Metadata{"Ask", s.service});
  // Everything is packed into one static client plugin: the config layer is frozen and the runtime
  // components are moved out, after which the builder is used up.
  return RuntimePlugins().with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin()
          .with_config(std::move(b.config_mut()).freeze())
          .with_runtime_components(std::move(b.runtime_components_mut())));
}

using Result = base_error::Result<Answer, api::result::SdkError<ServiceError, Response>>;

// Flattens an error and its sources into texts, the outermost first. back() is therefore the root
// cause, such as "service error Unknown", and front() the general one, such as "request has timed
// out".
constexpr auto loop_chain = tazu_vorlin_runtime_testing::error_chain;

// Reads the free permits of the process-wide bucket that the standard strategy draws on for this
// partition, which is the operation's service name. If the partition has no bucket yet, the
// initialiser given here makes a default one, and that holds 500. Permits still held by a living
// operation count as taken.
std::size_t bucket_tokens(const std::string& partition) {
  return retries::strategy::standard::TOKEN_BUCKET
      .get_or_init(RetryPartition{partition}, [] { return retries::token_bucket::TokenBucket(); })
      .available_permits();
}

// Adds per-run partition names and a call helper to the shared runtime fixture, from which the
// tests use the virtual `clock`, the runtime `rt` and run().
class OperationLoopTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // The retry partitions' token buckets and rate limiters live for the whole process: every
  // run of a test names partitions of its own, so that repeated runs start from full buckets
  // and fresh limiters. Within one run a name always gives the same partition.
  std::string partition(const std::string& name) const { return name + run_; }
  Options options(const std::string& name) const { return Options(partition(name)); }

  // Runs the call and moves the virtual clock on whenever the call sleeps on it.
  Result call(const AskOperation& op, std::string name = "ann") {
    return run(op.invoke(Ask{std::move(name)}));
  }

 private:
  // GoogleTest makes a new fixture object for each test run, and each object takes the next
  // number. The first one gets "#0", so its partition("drained") is "drained#0"; a repeated run
  // gets another suffix and with it an untouched bucket.
  static inline std::atomic<unsigned> runs_{0};
  std::string run_ = "#" + std::to_string(runs_++);
};

TEST_F(OperationLoopTest, SuccessOnTheFirstAttemptSendsOnceAndWaitsForNothing) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{200, {}, "hello"}; });
  Options s = options("first-time").with_retry(RetryConfig::standard());
  // Created before the call, as it has to be in place when the strategy logs its classification.
  tracing::CaptureEvents capture;
  auto result = call(build(server.url(), clock, s));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->text, "hello");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(clock.requested_sleeps().empty());
  EXPECT_EQ(bucket_tokens(partition("first-time")), 500u);  // full: a success adds nothing
  std::vector<std::string> loop_lines;
  for (const auto& e : capture.events()) {
    // Keeps the lines of the strategy alone, so that the check below cannot be met by a similar
    // text from another module.
    if (e.target == "tazu_vorlin_runtime::client::retries::strategy::standard")
      loop_lines.push_back(e.message);
  }
  EXPECT_THAT(loop_lines, ::testing::Contains(::testing::StartsWith("attempt #1 classified as ")));
}

// One kind of failing answer, sent for all three attempts, with the error that must surface and
// the tokens that must remain.
struct RetriedCase {
  const char* what;
  Reply reply;
  const char* final_error;
  std::size_t tokens_left;  // 500 less two retries' cost (the first retry's permit is forfeited,
                            // the second held)
};

TEST_F(OperationLoopTest, RetryableAnswersAreRetriedWithBackOffAndThenSurfaced) {
  // The tokens follow from the kind of error: two retries at 10 leave 500 - 20 = 480, two at 5
  // leave 500 - 10 = 490. The last case has the status of the first but a modelled code, and the
  // lower price shows that the code wins over the status.
  const RetriedCase cases[] = {
      {"500", failure(500, "Unknown"), "service error Unknown", 480},  // transient: 10 a retry
      {"503", failure(503, "Unknown"), "service error Unknown", 480},
      {"throttling", failure(400, "ThrottlingError"), "service error ThrottlingError",
       490},  // 5 a retry
      {"server error modeled", failure(500, "InternalServerError"),
       "service error InternalServerError", 490},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh clock for each case, so that requested_sleeps() lists this case's waits alone. It
    // has to be replaced before build(), which takes the sleep implementation and the time source
    // from it.
    clock = VirtualClock();
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto trail = std::make_shared<Trail>();
    Options s = options(std::string("retried-") + c.what)
                    .with_retry(RetryConfig::standard())
                    .with_jitter(0.5)
                    .with_trail(trail);
    // Kept in a named variable so that the strategy, and the permit it holds, are still there when
    // the tokens are counted below.
    const AskOperation op =
        build(server.url(), clock, s);  // its strategy holds the last retry's permit
    auto result = call(op);
    ASSERT_FALSE(result);
    EXPECT_EQ(loop_chain(result.error()).back(), c.final_error);
    // Three is the standard limit of attempts: the first request and two retries.
    EXPECT_EQ(server.requests().size(), 3u);
    // Back-off: jitter 0.5 times 2^(n-1) seconds, below the 20 s cap.
    EXPECT_EQ(clock.requested_sleeps(), (std::vector<std::chrono::nanoseconds>{500ms, 1s}));
    // The hook after the attempt sees the service's error on all three attempts, not just on the
    // last one that surfaces.
    EXPECT_EQ(trail->attempt_outcomes, std::vector<std::string>(3, c.final_error));
    EXPECT_EQ(bucket_tokens(s.service), c.tokens_left);
  }
}

// Here the jitter is drawn at random, so the exact waits cannot be known and the test checks the
// range from zero to the cap instead.
TEST_F(OperationLoopTest, JitteredBackOffStaysWithinItsBounds) {
  LoopbackServer server([](const RecordedRequest&) { return failure(503, "Unknown"); });
  RetryConfig config = RetryConfig::standard();
  // Five attempts have four waits between them, which is the number of entries in the table of
  // caps below.
  config.max_attempts = 5;
  config.initial_backoff = 1s;
  config.max_backoff = 3s;
  auto result = call(
      build(server.url(), clock, options("jitter").with_retry(config).with_jitter(std::nullopt)));
  ASSERT_FALSE(result);
  const auto sleeps = clock.requested_sleeps();
  // Has to stop the test on failure, since the loop below uses the position of a sleep as an index
  // into the four caps.
  ASSERT_EQ(sleeps.size(), 4u);
  // The largest wait for each retry, with jitter taken as 1: one second doubled each time gives 1,
  // 2, 4 and 8 s, and the last two are cut to the 3 s maximum.
  const std::chrono::nanoseconds caps[] = {1s, 2s, 3s, 3s};
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    EXPECT_GE(sleeps[i].count(), 0);
    EXPECT_LE(sleeps[i], caps[i]) << i;
  }
}

// Neither the status 400 nor the code "ValidationError" is seen as retryable, so the call ends
// with one request, no wait and an untouched bucket, even though the retry config would allow more
// attempts.
TEST_F(OperationLoopTest, NonRetryableAnswerIsSurfacedAtOnce) {
  LoopbackServer server([](const RecordedRequest&) { return failure(400, "ValidationError"); });
  auto result =
      call(build(server.url(), clock, options("bad-request").with_retry(RetryConfig::standard())));
  ASSERT_FALSE(result);
  EXPECT_EQ(loop_chain(result.error()).back(), "service error ValidationError");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(clock.requested_sleeps().empty());
  EXPECT_EQ(bucket_tokens(partition("bad-request")), 500u);
}

TEST_F(OperationLoopTest, AnEmptiedTokenBucketRefusesRetriesUntilSuccessesRefillIt) {
  // Atomic because the server's handler reads it while the test switches it between calls.
  std::atomic<bool> healthy{false};
  LoopbackServer server([&](const RecordedRequest&) {
    return healthy ? Reply{200, {}, "ok"} : failure(500, "Unknown");
  });
  RetryConfig config = RetryConfig::standard();
  // Allows a single retry, so that one call can spend 10 tokens at the most and the counts below
  // stay exact.
  config.max_attempts = 2;
  const AskOperation op = build(server.url(), clock, options("drained").with_retry(config));
  // The test takes all but 9 of the partition's tokens: less than the 10 a transient retry costs.
  auto bucket = retries::strategy::standard::TOKEN_BUCKET.get_or_init(
      RetryPartition{partition("drained")}, [] { return retries::token_bucket::TokenBucket(); });
  // Takes 500 - 491 = 9 tokens as the remainder. The bucket is the one the operation uses, because
  // both are looked up by the same partition name.
  auto taken = bucket.try_acquire(491);
  ASSERT_TRUE(taken);
  // Gives the permit up without returning its tokens. Otherwise they would go back when the permit
  // ends, and the bucket would be full again.
  std::move(*taken).forget();
  ASSERT_EQ(bucket_tokens(partition("drained")), 9u);

  tracing::CaptureEvents capture;
  const auto before = server.requests().size();
  (void)call(op);
  EXPECT_EQ(server.requests().size(), before + 1);  // no retry
  bool refused = false;
  for (const auto& e : capture.events()) {
    // The single request alone could also mean that the error was not seen as retryable; this
    // message shows that the retry was wanted and the bucket refused it.
    refused |= e.message.find("not enough retry quota is available") != std::string::npos;
  }
  EXPECT_TRUE(refused);

  // One success gives one token back: the bucket pays for a retry again.
  healthy = true;
  ASSERT_TRUE(call(op));
  // 9 tokens plus the one for the success make 10, exactly the price of a transient retry.
  EXPECT_EQ(bucket_tokens(partition("drained")), 10u);
  healthy = false;
  const auto before_retry = server.requests().size();
  (void)call(op);
  // The first request and one retry, paid with the last 10 tokens.
  EXPECT_EQ(server.requests().size(), before_retry + 2);
  // 10 - 10 = 0. The failed retry brings nothing back, and `op` is still alive here.
  EXPECT_EQ(bucket_tokens(partition("drained")), 0u);
}

TEST_F(OperationLoopTest, AttemptAndOperationTimeOutsEndTheCallWhileTheServerSleeps) {
  // One kind of time-out per case. `advance` is the exact moment at which it must strike, and
  // `text` is the inner error that tells the two kinds apart.
  struct Case {
    const char* what;
    std::optional<std::chrono::nanoseconds> operation;
    std::optional<std::chrono::nanoseconds> attempt;
    std::chrono::nanoseconds advance;
    const char* text;
  };
  const Case cases[] = {
      {"attempt", std::nullopt, 2s, 2s,
       "operation attempt timeout (single attempt) occurred after 2s"},
      {"operation", 5s, std::nullopt, 5s,
       "operation timeout (all attempts including retries) occurred after 5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The reply is held back for 60 s, far beyond both time-outs, so the answer cannot win the
    // race.
    LoopbackServer server([](const RecordedRequest&) { return Reply{200, {}, "late", 60s}; });
    const AskOperation op =
        build(server.url(), clock,
              options(std::string("timeouts-") + c.what).with_timeouts(c.operation, c.attempt));
    // Spawned instead of passed to call(), which would move the clock on by itself; this test has
    // to control the time to the nanosecond.
    auto handle = rt.spawn(op.invoke(Ask{"ann"}));
    // Once the request has reached the server the attempt is under way, so advancing the clock
    // from here on counts against its time-out.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    EXPECT_FALSE(handle.is_finished());
    // One nanosecond short of the time-out: 1.999999999 s in the 2 s case. The call must still be
    // running, and the next step of 1 ns must end it.
    clock.advance(c.advance - 1ns);
    EXPECT_FALSE(handle.is_finished());
    clock.advance(1ns);
    auto joined = handle.wait();
    // The outer result tells whether the spawned task ended normally; the inner one, checked next,
    // is the result of the call.
    ASSERT_TRUE(joined);
    ASSERT_FALSE(*joined);
    // Both cases share the outer text, so the whole chain is compared in order to see which
    // time-out ended the call.
    EXPECT_EQ(loop_chain(joined->error()),
              (std::vector<std::string>{"request has timed out", c.text}));
  }
}

// A retry strategy that answers from a script: the first request's answer, and one answer
// per retry decision (the last one repeats).
struct ScriptedStrategy final : api::retries::RetryStrategy {
  using Answer = base_error::Result<api::retries::ShouldAttempt, BoxError>;
  // Both functions have to be set before use, because calling an empty std::function throws. They
  // take no arguments: the script does not depend on the context, the components or the config.
  std::function<Answer()> initial;
  std::function<Answer()> retry;
  Answer should_attempt_initial_request(
      const api::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    // Asked before anything is sent. An answer other than yes, or yes after a delay, ends the call
    // with no request made.
    return initial();
  }
  Answer should_attempt_retry(const api::interceptors::context::InterceptorContext&,
                              const api::runtime_components::RuntimeComponents&,
                              const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    // Asked after an attempt, whether it failed or not; the table below uses it with a server that
    // always answers 200.
    return retry();
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("ScriptedStrategy"); }
};

api::retries::SharedRetryStrategy scripted(std::function<ScriptedStrategy::Answer()> initial,
                                           std::function<ScriptedStrategy::Answer()> retry) {
  // Filled field by field and then moved into the shared handle, so the strategy keeps its own
  // copies of the two functions.
  ScriptedStrategy s;
  s.initial = std::move(initial);
  s.retry = std::move(retry);
  return api::retries::SharedRetryStrategy::make(std::move(s));
}

// These are plain functions so that the table below can name them directly as scripted answers;
// `after` needs an argument and is therefore wrapped in a lambda there.
ScriptedStrategy::Answer yes() { return api::retries::ShouldAttempt::yes(); }
ScriptedStrategy::Answer no() { return api::retries::ShouldAttempt::no(); }
ScriptedStrategy::Answer after(std::chrono::nanoseconds d) {
  return api::retries::ShouldAttempt::yes_after_delay(d);
}
// An error of the strategy itself, unlike no(), which is a regular answer. Its text must appear in
// the call's error chain, whereas a no() before the first request gives the loop's own message.
ScriptedStrategy::Answer refused() { return std::unexpected(box_message("quota lookup failed")); }

// The strategy's word before the first request and after each attempt, and what the loop
// does with it: a refusal or an error ends the call before anything is sent; a delay needs
// a sleep implementation, before the first request and before a retry alike.
TEST_F(OperationLoopTest, TheRetryStrategysAnswersAndWhatTheLoopDoesWithThem) {
  // The fields in the order of the table: the two scripted answers, whether to run without a sleep
  // implementation, and then the expected number of requests, error and waits.
  struct Case {
    const char* what;
    std::function<ScriptedStrategy::Answer()> initial;
    std::function<ScriptedStrategy::Answer()> retry;
    bool without_sleep;
    std::size_t requests;
    std::string error;  // in the failure's chain; empty: the call succeeds
    std::vector<std::chrono::nanoseconds> sleeps;
  };
  // Requests tell where a call stopped: 0 means before the first transmission, 1 after it. In the
  // two rows of attempts that end in an error the server has answered 200, and the call fails all
  // the same, because the strategy's word comes after the attempt.
  const Case cases[] = {
      {"refused first request",
       no,
       no,
       false,
       0,
       "the retry strategy indicates that an initial request shouldn't be made, but it didn't "
       "specify why",
       {}},
      {"error before the first request", refused, no, false, 0, "quota lookup failed", {}},
      {"delayed first request", [] { return after(3s); }, no, false, 1, "", {3s}},
      {"delayed first request without sleep",
       [] { return after(3s); },
       no,
       true,
       0,
       "the retry strategy requested a delay before sending the initial request, but no 'async "
       "sleep' implementation was set",
       {}},
      {"error after an attempt", yes, refused, false, 1, "quota lookup failed", {}},
      {"delayed retry without sleep",
       yes,
       [] { return after(1s); },
       true,
       1,
       "the retry strategy requested a delay before sending the retry request, but no 'async "
       "sleep' implementation was set",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server([](const RecordedRequest&) { return Reply{200, {}, "fine"}; });
    Options s = options(std::string("strategy-") + c.what);
    s.strategy = scripted(c.initial, c.retry);
    s.without_sleep = c.without_sleep;
    // The clock is shared by all cases of this test, so its list of sleeps grows; the position
    // reached so far marks where this case's part begins.
    const std::size_t slept_before = clock.requested_sleeps().size();
    std::vector<std::string> failure;  // the chain of the call's failure; empty: success
    // This branch calls the untyped invoke() with the plugin alone, since building an Operation
    // would add the defaults and with them a sleep implementation. Both branches end with the same
    // list of error texts, so one set of checks serves both.
    if (c.without_sleep) {
      const auto plugins = plugins_without_defaults(server.url(), clock, s);
      auto result = run(invoke("svc", "Ask", Input::make(Ask{"ann"}), plugins));
      if (!result) failure = loop_chain(result.error());
    } else {
      auto result = call(build(server.url(), clock, s));
      if (result) {
        EXPECT_EQ(result->text, "fine");
      } else {
        failure = loop_chain(result.error());
      }
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    if (c.error.empty()) {
      EXPECT_EQ(failure, std::vector<std::string>{});
    } else {
      // The chain also holds the more general outer texts, so the expected one is looked for
      // anywhere in it.
      EXPECT_THAT(failure, ::testing::Contains(c.error));
    }
    const auto slept = clock.requested_sleeps();
    // Compares the part of the list that was added by this case, for example {3s} for the delayed
    // first request and nothing where the delay could not be carried out.
    EXPECT_EQ(std::vector<std::chrono::nanoseconds>(
                  slept.begin() + static_cast<std::ptrdiff_t>(slept_before), slept.end()),
              c.sleeps);
  }
}

// A request body that streams cannot be copied for a retry: the loop stops after the
// first attempt and surfaces its answer. An operation that asks for its body in memory
// reads the stream once before the first attempt, and every retry sends it whole.
TEST_F(OperationLoopTest, AStreamedBodyIsRetriedOnlyOnceLoadedIntoMemory) {
  for (const bool load : {false, true}) {
    SCOPED_TRACE(load ? "loaded" : "streamed");
    // Counts answers across attempts: the first request fails with a retryable error and later
    // ones succeed, so success is a sign that a retry took place.
    std::atomic<int> answered{0};
    LoopbackServer server([&](const RecordedRequest&) {
      return answered++ == 0 ? failure(500, "InternalServerError") : Reply{200, {}, "second"};
    });
    RetryConfig retry = RetryConfig::standard();
    // Leaves room for two retries, so that in the streamed case the limit of attempts cannot be
    // the reason for stopping.
    retry.max_attempts = 3;
    Options s = options(load ? "body-loaded" : "body-streamed").with_retry(retry);
    s.streamed_body = true;
    s.load_body = load;
    tracing::CaptureEvents capture;
    auto result = call(build(server.url(), clock, s));
    std::vector<std::string> bodies;
    for (const auto& r : server.requests()) bodies.push_back(r.body);
    std::vector<std::string> loop;
    for (const auto& e : capture.events()) {
      // Picks the two messages about the body out of the loop's events. Exactly one of them is
      // expected per run, which shows the reason for the outcome and not just the outcome.
      if (e.target == kTracingTarget &&
          (e.message == "request cannot be retried since the request body cannot be cloned" ||
           e.message == "loading request body into memory"))
        loop.push_back(e.message);
    }
    if (load) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(result->text, "second");
      // The retry carries the same full text as the first request; a stream read a second time
      // would have had nothing left to give.
      EXPECT_EQ(bodies, (std::vector<std::string>{"name=ann", "name=ann"}));
      EXPECT_EQ(loop, std::vector<std::string>{"loading request body into memory"});
    } else {
      ASSERT_FALSE(result);
      EXPECT_THAT(loop_chain(result.error()),
                  ::testing::Contains("service error InternalServerError"));
      // One request, which did get the whole body: the stream is good for the first attempt and
      // fails to be copied only for a second.
      EXPECT_EQ(bodies, std::vector<std::string>{"name=ann"});
      EXPECT_EQ(loop, std::vector<std::string>{
                          "request cannot be retried since the request body cannot be cloned"});
    }
  }
}

// A body that fails while it is loaded ends the operation before any attempt, with the
// stream's error as the source of a streaming error.
TEST_F(OperationLoopTest, ABodyThatFailsWhileItIsLoadedEndsTheOperationBeforeAnAttempt) {
  // The server would answer with success, so a failure of the call must come from the body.
  LoopbackServer server([&](const RecordedRequest&) { return Reply{200, {}, "unused"}; });
  Options s = options("body-broken");
  s.streamed_body = true;
  s.load_body = true;
  s.broken_body = true;
  auto result = call(build(server.url(), clock, s));
  ASSERT_FALSE(result);
  EXPECT_THAT(loop_chain(result.error()), ::testing::Contains("streaming error"));
  EXPECT_THAT(loop_chain(result.error()), ::testing::Contains("the body's source went away"));
  // The failure came before transmission, not as a broken upload in the middle of a request.
  EXPECT_TRUE(server.requests().empty());
}

// Every event of the loop names the statement that logged it: two different messages never
// share a source line, and all of them come from the loop's own file.
TEST_F(OperationLoopTest, LoopEventsNameTheStatementsThatLogThem) {
  std::atomic<int> answered{0};
  LoopbackServer server([&](const RecordedRequest&) {
    return answered++ == 0 ? failure(500, "InternalServerError") : Reply{200, {}, "ok"};
  });
  RetryConfig retry = RetryConfig::standard();
  retry.max_attempts = 2;
  auto trail = std::make_shared<Trail>();
  // Covers both calls below. The first goes through a retry and the second halts early, and
  // together they log the statements listed further down.
  tracing::CaptureEvents capture;
  ASSERT_TRUE(call(build(server.url(), clock, options("lines").with_retry(retry))));
  // Fails right after serialization, before the retry loop starts, to bring about the "halting"
  // message.
  trail->failing = "read_after_serialization";
  ASSERT_FALSE(call(build(server.url(), clock, options("lines-halt").with_trail(trail))));
  std::map<std::string, std::uint32_t> lines;
  for (const auto& e : capture.events()) {
    if (e.target != kTracingTarget || e.message.empty()) continue;
    if (!e.file.ends_with("operation_loop.cpp")) continue;
    // Keyed by message, so a message logged several times keeps the line of its last event.
    lines[e.message] = e.line;
  }
  // Makes sure that the statements were reached at all, as the check by line below would also pass
  // with no events. "delaying for 500ms" is the standard 1 s back-off times the default jitter of
  // 0.5.
  for (const char* message :
       {"beginning attempt #1", "beginning attempt #2", "retry strategy has OKed initial request",
        "delaying for 500ms", "a retry is either unnecessary or not possible, exiting attempt loop",
        "encountered orchestrator error; halting"}) {
    EXPECT_TRUE(lines.contains(message)) << message;
  }
  // One statement may log several messages that differ only in an attempt number.
  std::map<std::uint32_t, std::set<std::string>> by_line;
  // Turns the map round, from line to messages, and cuts digits off the end. "beginning attempt
  // #1" and "beginning attempt #2" both become "beginning attempt #" and count as one, while
  // "delaying for 500ms" ends in letters and stays as it is. For a message of digits alone npos +
  // 1 is 0, which gives an empty text.
  for (const auto& [message, line] : lines)
    by_line[line].insert(message.substr(0, message.find_last_not_of("0123456789") + 1));
  for (const auto& [line, messages] : by_line)
    EXPECT_EQ(messages.size(), 1u) << "line " << line << ": " << ::testing::PrintToString(messages);
}

// A response whose body holds back its data until the test lets it go.
struct HeldBody {
  std::mutex mutex;
  bool released = false;
  bool sent = false;
  int polls = 0;
  // Wakes the reader that last found the body not ready; empty until a poll has been turned away.
  std::function<void()> waker;
  // Copies the waker under the lock and calls it after unlocking. Waking may lead straight to
  // another poll_data(), which takes the same mutex and would block if it were still held here.
  void release() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      released = true;
      wake = waker;
    }
    // Without an earlier poll there is nobody to wake; the next poll finds `released` set and gets
    // the data directly.
    if (wake) wake();
  }
  int polled() {
    std::lock_guard lock(mutex);
    return polls;
  }
};

class HeldStream final : public tazu_vorlin_types::body::BodyStream {
 public:
  explicit HeldStream(std::shared_ptr<HeldBody> held) : held_(std::move(held)) {}
  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext& cx) override {
    // Held for the whole poll, so that testing `released` and storing the waker are one step. A
    // release() in between would otherwise find no waker, and the reader would sleep on.
    std::lock_guard lock(held_->mutex);
    ++held_->polls;
    if (!held_->released) {
      held_->waker = cx.waker;
      return tazu_vorlin_types::body::Pending{};
    }
    // The text is given once after the release; the poll after that ends the stream.
    if (held_->sent) return tazu_vorlin_types::body::End{};
    held_->sent = true;
    return tazu_vorlin_types::body::Bytes(std::string("late"));
  }
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext&) override {
    return std::optional<tazu_vorlin_types::body::Trailers>{};
  }
  // Never claims to be finished, so a reader has to poll to find the end. The size hint below
  // likewise promises nothing.
  bool is_end_stream() const override { return false; }
  tazu_vorlin_types::body::SizeHint size_hint() const override { return {}; }

 private:
  std::shared_ptr<HeldBody> held_;
};

// Stands in for the network: it drops the request and answers 200 at once, with a body that waits.
// The attempt thus gets past transmission and hangs where the test wants it, in the reading of the
// body.
class HeldConnector final : public api::http::HttpConnector {
 public:
  explicit HeldConnector(std::shared_ptr<HeldBody> held) : held_(std::move(held)) {}
  api::http::HttpConnectorFuture call(Request) const override {
    return api::http::HttpConnectorFuture::ready(
        Response(*tazu_vorlin_runtime_api::http::response::StatusCode::try_from(200),
                 SdkBody::from_stream(std::make_unique<HeldStream>(held_))));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("HeldConnector"); }

 private:
  std::shared_ptr<HeldBody> held_;
};

// Makes its connector once and hands the same one out for whatever settings are asked for, so all
// connections share the test's HeldBody.
class HeldClient final : public api::http::HttpClient {
 public:
  explicit HeldClient(std::shared_ptr<HeldBody> held)
      : connector_(api::http::SharedHttpConnector::make(HeldConnector(std::move(held)))) {}
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings&,
      const api::runtime_components::RuntimeComponents&) const override {
    return connector_;
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("HeldClient"); }

 private:
  api::http::SharedHttpConnector connector_;
};

// The attempt time-out ends the reading of a response body that is waiting for data: the
// call fails with the time-out at once, and nothing of the attempt runs afterwards, no
// deserialisation and no completion hook, even when the data comes in later.
TEST_F(OperationLoopTest, AnAttemptTimeOutEndsTheBodyReadAndNothingOfTheAttemptRunsAfter) {
  auto held = std::make_shared<HeldBody>();
  auto trail = std::make_shared<Trail>();
  Options s = options("held-body").with_timeouts(std::nullopt, 2s).with_trail(trail);
  s.http_client = api::http::SharedHttpClient::make(HeldClient(held));
  // No connection is made to this URL, as HeldClient replaces the loopback client; it only has to
  // be a valid endpoint.
  const AskOperation op = build("http://127.0.0.1:1", clock, s);
  auto handle = rt.spawn(op.invoke(Ask{"ann"}));
  // Measured on the real clock, since the operation runs on the runtime's threads and the virtual
  // clock stands still until the test moves it. The limit keeps a broken run from hanging.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (held->polled() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_GT(held->polled(), 0);  // the reader waits for the body
  clock.advance(2s);
  // The time-out ends the call without the body; only then does the data come.
  const auto ended_by = std::chrono::steady_clock::now() + 5s;
  while (!handle.is_finished() && std::chrono::steady_clock::now() < ended_by)
    std::this_thread::sleep_for(1ms);
  // Taken before release(), so it says whether the time-out alone ended the call. Asked
  // afterwards, it could also be true because the data had arrived.
  const bool ended_before_the_data = handle.is_finished();
  // Done even if the call has not ended, so that wait() below can return and the test reports a
  // failure instead of hanging.
  held->release();
  auto joined = handle.wait();
  EXPECT_TRUE(ended_before_the_data);
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined) << "answered " << (*joined)->text;
  EXPECT_EQ(
      loop_chain(joined->error()),
      (std::vector<std::string>{"request has timed out",
                                "operation attempt timeout (single attempt) occurred after 2s"}));
  // The trail is read after the call is over and the data has been let go, so a late step of the
  // attempt would have had its chance to be recorded.
  const auto hooks = trail->seen();
  for (const char* after :
       {"read_after_deserialization", "modify_before_attempt_completion", "read_after_attempt"}) {
    EXPECT_THAT(hooks, ::testing::Not(::testing::Contains(after))) << after;
  }
  // The attempt had reached the reading of the body when it was cut off, and the operation's last
  // hook still runs after the time-out.
  EXPECT_THAT(hooks, ::testing::Contains("read_before_deserialization"));
  EXPECT_THAT(hooks, ::testing::Contains("read_after_execution"));
}

TEST_F(OperationLoopTest, AdaptiveModeSlowsSendsAfterThrottlingAnswers) {
  std::atomic<int> answered{0};
  LoopbackServer server([&](const RecordedRequest&) {
    // The first two answers are throttled and the rest succeed, which makes three requests within
    // the standard limit of three attempts.
    return answered++ < 2 ? failure(400, "ThrottlingError") : Reply{200, {}, "ok"};
  });
  RetryConfig config = RetryConfig::standard();
  config.mode = RetryMode::Adaptive;
  tracing::CaptureEvents capture;
  auto result = call(build(server.url(), clock, options("adaptive").with_retry(config)));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(server.requests().size(), 3u);
  // Standard mode would wait 0.5 s and 1 s; the throttled limiter makes the client wait
  // until its refill covers a throttled retry's cost (capped at the 20 s maximum).
  const auto sleeps = clock.requested_sleeps();
  // Stops the test here on a different count, as the next lines access both entries.
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_GT(sleeps[0], 1s);
  EXPECT_GT(sleeps[1], 1s);
  int limiter_delays = 0;
  for (const auto& e : capture.events()) {
    // Ties the longer waits to the rate limiter and not to some other cause of delay.
    if (e.message.starts_with("rate limiter has requested a ")) ++limiter_delays;
  }
  EXPECT_EQ(limiter_delays, 2);
  // A later call's first request waits for the limiter too.
  (void)call(build(server.url(), clock, options("adaptive").with_retry(config)));
  // Built anew, yet still slowed down: the limiter belongs to the partition and not to the
  // operation. The two earlier waits and one more make three.
  EXPECT_EQ(clock.requested_sleeps().size(), 3u);
}

// The position in this list has a meaning for the test below: entries 0 to 5 run before the
// request is sent, entries 6 to 9 after it.
const std::vector<std::string> kAttemptHooks = {
    "read_before_attempt",       "modify_before_signing",         "read_before_signing",
    "read_after_signing",        "modify_before_transmit",        "read_before_transmit",
    "read_after_transmit",       "modify_before_deserialization", "read_before_deserialization",
    "read_after_deserialization"};

TEST_F(OperationLoopTest, TheTenHooksOfAnAttemptRunInOrderAndAFailingOneHaltsTheAttempt) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{200, {}, "ok"}; });
  const std::vector<std::string> before = {"modify_before_serialization",
                                           "read_before_serialization", "read_after_serialization",
                                           "modify_before_retry_loop"};
  const std::vector<std::string> after = {"modify_before_attempt_completion", "read_after_attempt",
                                          "modify_before_completion", "read_after_execution"};
  {
    auto trail = std::make_shared<Trail>();
    // The full run has 4 hooks before the attempt, 10 inside it and 4 after it, 18 in all,
    // compared in order.
    ASSERT_TRUE(call(build(server.url(), clock, options("hooks").with_trail(trail))));
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), kAttemptHooks.begin(), kAttemptHooks.end());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(trail->seen(), expected);
  }
  for (std::size_t i = 0; i < kAttemptHooks.size(); ++i) {
    SCOPED_TRACE(kAttemptHooks[i]);
    auto trail = std::make_shared<Trail>();
    trail->failing = kAttemptHooks[i];
    // The server is shared by all rounds, so its count is compared with the one before the call.
    const auto sent_before = server.requests().size();
    auto result = call(build(server.url(), clock, options("hooks").with_trail(trail)));
    ASSERT_FALSE(result);
    std::vector<std::string> expected = before;
    // The + 1 includes the failing hook itself, which is recorded before it fails. With i = 2 the
    // list holds the first three attempt hooks, ending with read_before_signing.
    expected.insert(expected.end(), kAttemptHooks.begin(),
                    kAttemptHooks.begin() + static_cast<long>(i) + 1);
    // The four closing hooks run after a failed attempt just as after a good one, which is why the
    // same list is added here.
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(trail->seen(), expected);
    const auto texts = loop_chain(result.error());
    EXPECT_THAT(texts, ::testing::Contains(::testing::HasSubstr(kAttemptHooks[i])));
    EXPECT_EQ(texts.back(), "refused in " + kAttemptHooks[i]);
    // Hooks before transmission halt before anything is sent.
    EXPECT_EQ(server.requests().size() - sent_before, i < 6 ? 0u : 1u);
  }
}

// The records of the operation (events and spans of the orchestrator and its auth and
// endpoints modules), one line each: "span:<name>:<new|close>", or the message followed by
// "@<span>" when a span was current. Entering and leaving spans is checked apart
// (check_entries), as the number of suspensions depends on the transport.
std::vector<std::string> attempt_records(const tracing::CaptureEvents& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (e.target != "tazu_vorlin_runtime::client::orchestrator" &&
        e.target != "tazu_vorlin_runtime::client::orchestrator::auth" &&
        e.target != "tazu_vorlin_runtime::client::orchestrator::endpoints") {
      continue;
    }
    // The spans are listed from the outside in, so the last one is the innermost span at the time
    // of the event.
    const std::string at = e.spans.empty() ? "" : " @" + e.spans.back();
    // A "span" field marks a record about a span itself, with the span's name as the message.
    // Enter and exit are dropped here, and new and close are kept.
    if (const auto* span = e.field("span")) {
      if (*span == "enter" || *span == "exit") continue;
      out.push_back("span:" + e.message + ":" + *span);
    } else if (e.message.empty() && e.field("output_or_error") != nullptr) {
      out.push_back("<output_or_error>" + at);
    } else if (e.message.empty() && e.field("attempt_timeout_config") != nullptr) {
      out.push_back("<attempt_timeout_config>" + at);
    } else if (e.message.empty() &&
               (e.field("runtime_components") || e.field("operation_timeout_config"))) {
      continue;  // the entry's own records
    } else if (e.message.starts_with("entering '") || e.message.starts_with("timeout settings") ||
               e.message.starts_with("checking if context")) {
      continue;
    } else if (e.message.starts_with("will apply endpoint ")) {
      // The rest of this message is cut off, since it describes the endpoint, and the loopback
      // server's address is not a fixed text to compare with.
      out.push_back("will apply endpoint" + at);
    } else {
      out.push_back(e.message + at);
    }
  }
  return out;
}

// Spans are entered and left in pairs, nested: a span is left before its parent, entered
// after it, and never entered twice at once; every span has been left when it closes.
void check_entries(const tracing::CaptureEvents& capture) {
  std::vector<std::string> entered;
  for (const auto& e : capture.events()) {
    const auto* what = e.field("span");
    if (what == nullptr) continue;
    if (*what == "enter") {
      // At the moment of entering, the spans around the record must be exactly those entered so
      // far, which rules out a parent that was left early. The span itself is added after the
      // comparison.
      EXPECT_EQ(e.spans, entered) << "entering " << e.message;
      entered.push_back(e.message);
    } else if (*what == "exit") {
      // Has to stop here, as back() and pop_back() on an empty vector are undefined.
      ASSERT_FALSE(entered.empty()) << "leaving " << e.message;
      EXPECT_EQ(entered.back(), e.message);
      entered.pop_back();
    } else if (*what == "close") {
      // A span that closes while still on the stack was not left first.
      EXPECT_EQ(std::count(entered.begin(), entered.end(), e.message), 0)
          << "closing " << e.message;
    }
  }
  EXPECT_TRUE(entered.empty());
}

// Puts the endpoint parameters into the head layer and asks for endpoint-after-auth.
struct EndpointAfterAuth final : Intercept {
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("EndpointAfterAuth"); }
  std::string_view name() const override { return "EndpointAfterAuth"; }
  HookResult read_before_execution(const InterceptorContextRef&,
                                   tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
    // Placed in the interceptor state before execution starts, so both entries are there when the
    // attempt picks its way of orchestrating auth and endpoint. The second has no content; its
    // presence is the request.
    bag.interceptor_state().store_put(
        api::endpoint::EndpointResolverParams::make(operation::UnitParams{}));
    bag.interceptor_state().store_put(auth::AuthSchemeAndEndpointOrchestrationV2{});
    return {};
  }
};

TEST_F(OperationLoopTest, AnAttemptReportsItsEventsAndSpansInOrder) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{200, {}, "ok"}; });
  // The records before and after the middle part are the same for both ways of resolving the
  // endpoint. The expected list of a run is this head, one of the two middles, and the tail.
  const std::vector<std::string> head = {"span:invoke:new",
                                         "span:apply_configuration:new",
                                         "span:apply_configuration:close",
                                         "span:try_op:new",
                                         "span:serialization:new",
                                         "span:serialization:close",
                                         "retry strategy has OKed initial request @try_op",
                                         "<attempt_timeout_config> @try_op",
                                         "beginning attempt #1 @try_op",
                                         "span:try_attempt:new",
                                         "orchestrating auth @try_attempt"};
  const std::vector<std::string> tail = {
      "signing request @try_attempt",
      "signing implementation @try_attempt",
      "transmitting request @try_attempt",
      "received response from service @try_attempt",
      "span:deserialization:new",
      "span:deserialize_streaming:new",
      "span:deserialize_streaming:close",
      "span:read_body:new",
      "span:read_body:close",
      "span:deserialize_nonstreaming:new",
      "span:deserialize_nonstreaming:close",
      "span:deserialization:close",
      "<output_or_error> @try_attempt",
      "span:try_attempt:close",
      "span:finally_attempt:new",
      "span:finally_attempt:close",
      "a retry is either unnecessary or not possible, exiting attempt loop @try_op",
      "span:try_op:close",
      "span:finally_op:new",
      "span:finally_op:close",
      "span:invoke:close"};
  // The endpoint is looked up first, for the choice of the auth scheme, and applied at the end of
  // the middle part, all within the attempt's own span.
  const std::vector<std::string> legacy = {
      "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme selection "
      "@try_attempt",
      "resolving identity @try_attempt", "resolved identity @try_attempt",
      "will apply endpoint @try_attempt"};
  // The identity comes first here, and the endpoint is resolved and applied afterwards in a span
  // of its own.
  const std::vector<std::string> after_auth = {
      "resolving identity @try_attempt",
      "resolved identity @try_attempt",
      "span:orchestrate_endpoint:new",
      "orchestrating endpoint resolution @orchestrate_endpoint",
      "resolving endpoint @orchestrate_endpoint",
      "will apply endpoint @orchestrate_endpoint",
      "span:orchestrate_endpoint:close"};
  for (bool v2 : {false, true}) {
    SCOPED_TRACE(v2 ? "endpoint after auth" : "legacy");
    auto b = build(server.url(), clock, Options("records"));
    std::optional<AskOperation> op;
    if (v2) {
      // A second operation of the same shape, with the endpoint-after-auth interceptor.
      auto ob =
          OperationBuilder()
              .service_name("records")
              .operation_name("Ask")
              .serializer<Ask>([](Ask in) -> base_error::Result<Request, BoxError> {
                Request r(SdkBody::from_text(in.name));
                if (auto set = r.set_uri("/ask"); !set) return std::unexpected(box_message("uri"));
                return r;
              })
              .deserializer([](const Response& r)
                                -> base_error::Result<Answer, OrchestratorError<ServiceError>> {
                return Answer{std::string(r.body().bytes().value_or(""))};
              })
              .endpoint_url(server.url())
              .no_auth()
              .interceptor(EndpointAfterAuth{});
      // This builder does not go through operation_builder, so the loopback client and the virtual
      // sleep have to be set here as well.
      ob.runtime_components_mut().set_http_client(
          api::http::SharedHttpClient::make(tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
      ob.runtime_components_mut().set_sleep_impl(clock.sleep_impl());
      op.emplace(std::move(ob).build());
    }
    // Started after both operations have been built, so that it holds the records of the call
    // alone.
    tracing::CaptureEvents capture;
    ASSERT_TRUE(call(v2 ? *op : b));
    std::vector<std::string> expected = head;
    const auto& middle = v2 ? after_auth : legacy;
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(attempt_records(capture), expected);
    check_entries(capture);
  }
}

// With no subscriber, the fallback logger gets the events of the statements that ran, each
// with its level, target and source location; at its debug level none of the TRACE ones.
TEST_F(OperationLoopTest, WithoutASubscriberTheFallbackLoggerGetsTheEvents) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{200, {}, "ok"}; });
  for (auto max : {tracing::Level::Trace, tracing::Level::Debug}) {
    SCOPED_TRACE(std::string(tracing::level_name(max)));
    // Shared with the logger's sink, which gets its own reference and may be kept by the logger
    // after this scope has let go.
    auto records = std::make_shared<std::vector<tracing::FallbackRecord>>();
    // The logger is set for the whole process, so the previous one is kept and put back after the
    // call.
    auto previous = tracing::set_fallback_logger(
        std::make_shared<const tracing::FallbackLogger>(tracing::FallbackLogger{
            max,
            [](tracing::Level, std::string_view target) {
              return target.starts_with("tazu_vorlin_runtime::client::orchestrator");
            },
            [records](const tracing::FallbackRecord& r) { records->push_back(r); }}));
    auto b = build(server.url(), clock, Options("records"));
    ASSERT_TRUE(call(b));
    tracing::set_fallback_logger(previous);

    // These point into the vector of records, which is no longer added to once the previous logger
    // is back in place.
    const tracing::FallbackRecord* transmit = nullptr;
    const tracing::FallbackRecord* done = nullptr;
    for (const auto& r : *records) {
      // Levels compare by severity, with Trace below Debug. At Trace everything passes, and at
      // Debug a Trace record would break the check.
      EXPECT_TRUE(r.level >= max) << r.text;
      EXPECT_EQ(r.module_path, r.target);
      EXPECT_FALSE(r.file.empty());
      EXPECT_GT(r.line, 0u);
      if (r.text.starts_with("transmitting request request=")) transmit = &r;
      if (r.text.starts_with("a retry is either unnecessary")) done = &r;
    }
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->level, tracing::Level::Debug);
    EXPECT_EQ(done->target, "tazu_vorlin_runtime::client::orchestrator");
    // The transmission is logged at Trace, so it must be present in the first round and absent in
    // the second, while the Debug line checked above appears in both.
    if (max == tracing::Level::Trace) {
      ASSERT_NE(transmit, nullptr);
      EXPECT_TRUE(transmit->file.ends_with("attempt.cpp")) << transmit->file;
      EXPECT_EQ(transmit->level, tracing::Level::Trace);
    } else {
      EXPECT_EQ(transmit, nullptr);
    }
  }
}

// A telemetry provider whose histograms keep what they are given.
struct Recorded {
  std::string histogram;
  double value;
  std::string service, method;
  std::optional<std::int64_t> attempt;
};
// Plays two roles at once, the provider that hands out meters and the meter that makes
// instruments, so one object collects everything in `out`.
struct RecordingMeter final : tazu_vorlin_observability::ProvideMeter,
                              tazu_vorlin_observability::ProvideInstrument {
  struct Hist final : tazu_vorlin_observability::Histogram {
    std::string name;
    std::shared_ptr<std::vector<Recorded>> out;
    // Attributes may be null or lack a name, and the matching fields then stay empty. One that is
    // present must have the expected type, since std::get throws on another.
    void record(double value, const tazu_vorlin_observability::Attributes* attrs,
                const tazu_vorlin_observability::Context*) override {
      Recorded r{name, value, {}, {}, {}};
      if (attrs) {
        if (const auto* v = attrs->get("rpc.service")) r.service = std::get<std::string>(*v);
        if (const auto* v = attrs->get("rpc.method")) r.method = std::get<std::string>(*v);
        if (const auto* v = attrs->get("attempt")) r.attempt = std::get<std::int64_t>(*v);
      }
      out->push_back(r);
    }
  };
  // Shared with every histogram made below, so the values of all of them land in one list in the
  // order in which they were recorded.
  std::shared_ptr<std::vector<Recorded>> out = std::make_shared<std::vector<Recorded>>();
  std::shared_ptr<tazu_vorlin_observability::ProvideInstrument> get_meter(
      std::string_view, const tazu_vorlin_observability::Attributes*) const override {
    // The aliasing constructor of shared_ptr: the result points at this object under another base
    // type and shares ownership with the test's pointer. It takes `self` to be set; with an empty
    // one it would point here without keeping the object alive. The cast is needed because
    // get_meter is const.
    return std::shared_ptr<tazu_vorlin_observability::ProvideInstrument>(
        self.lock(), const_cast<RecordingMeter*>(this));
  }
  std::shared_ptr<tazu_vorlin_observability::Histogram> create_histogram(
      tazu_vorlin_observability::InstrumentBuilder b) const override {
    auto h = std::make_shared<Hist>();
    h->name = b.name;
    h->out = out;
    return h;
  }
  std::shared_ptr<tazu_vorlin_observability::AsyncMeasure<double>> create_gauge(
      tazu_vorlin_observability::AsyncInstrumentBuilder<double>) const override {
    // The test deals with histograms alone, so the other kinds of instrument are not provided.
    return nullptr;
  }
  std::shared_ptr<tazu_vorlin_observability::UpDownCounter> create_up_down_counter(
      tazu_vorlin_observability::InstrumentBuilder) const override {
    return nullptr;
  }
  std::shared_ptr<tazu_vorlin_observability::AsyncMeasure<std::int64_t>>
  create_async_up_down_counter(
      tazu_vorlin_observability::AsyncInstrumentBuilder<std::int64_t>) const override {
    return nullptr;
  }
  std::shared_ptr<tazu_vorlin_observability::MonotonicCounter> create_monotonic_counter(
      tazu_vorlin_observability::InstrumentBuilder) const override {
    return nullptr;
  }
  std::shared_ptr<tazu_vorlin_observability::AsyncMeasure<std::uint64_t>>
  create_async_monotonic_counter(
      tazu_vorlin_observability::AsyncInstrumentBuilder<std::uint64_t>) const override {
    return nullptr;
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("RecordingMeter"); }
  // Set by the test right after construction. It is weak because a shared pointer to itself would
  // keep the object alive for ever.
  std::weak_ptr<RecordingMeter> self;
};

// Three attempts with back-off waits of 0.5 s and 1 s on the virtual clock: the metrics
// read the clock handed to `with_time_source`, so the attempts (which take no virtual
// time) last 0 s and the call lasts the 1.5 s of waiting.
TEST_F(OperationLoopTest, MetricsTimeCallsAndAttemptsWithTheirOwnClock) {
  auto meter = std::make_shared<RecordingMeter>();
  // Needed before the provider is used, as get_meter locks this pointer to share ownership.
  meter->self = meter;
  // The provider is global to the process; the test puts the no-op one in its place right after
  // the call, before its checks can end the test early.
  tazu_vorlin_observability::set_telemetry_provider(
      std::make_shared<const tazu_vorlin_observability::TelemetryProvider>(meter));
  LoopbackServer server([](const RecordedRequest&) { return failure(500, "Unknown"); });
  // The time source is given twice on purpose: the later call must replace the earlier one, which
  // the comparison of the debug texts below confirms. With the system clock the durations would
  // not be exact.
  auto plugin = metrics::MetricsRuntimePluginBuilder()
                    .with_scope("records")
                    .with_time_source(tazu_vorlin_async::time::SystemTimeSource{})
                    .with_time_source(clock.time_source())
                    .with_metadata(api::orchestrator::Metadata{"Ask", "records"})
                    .build();
  ASSERT_TRUE(plugin);
  EXPECT_EQ(debug_render::to_debug(plugin->time_source()),
            debug_render::to_debug(clock.time_source()));
  Options s =
      options("metrics").with_retry(RetryConfig::standard()).with_jitter(0.5).with_metrics(*plugin);
  auto result = call(build(server.url(), clock, s));
  tazu_vorlin_observability::set_telemetry_provider(
      std::make_shared<const tazu_vorlin_observability::TelemetryProvider>(
          tazu_vorlin_observability::TelemetryProvider::noop()));
  ASSERT_FALSE(result);
  EXPECT_EQ(clock.requested_sleeps(), (std::vector<std::chrono::nanoseconds>{500ms, 1s}));
  // Three attempts and one call make four values. The attempts are recorded as they end, so the
  // call's own duration comes last.
  ASSERT_EQ(meter->out->size(), 4u);
  for (std::int64_t n = 1; n <= 3; ++n) {
    const auto& r = (*meter->out)[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(r.histogram, "vorlin.client.call.attempt.duration");
    EXPECT_EQ(r.attempt, n);
    // Comparing doubles for equality works here because the virtual clock does not move during an
    // attempt and the difference is exactly zero.
    EXPECT_EQ(r.value, 0.0);
    EXPECT_EQ(r.service, "records");
    EXPECT_EQ(r.method, "Ask");
  }
  const auto& call_duration = meter->out->back();
  EXPECT_EQ(call_duration.histogram, "vorlin.client.call.duration");
  // 0.5 s and 1 s of back-off add up to 1.5, which a double holds exactly.
  EXPECT_EQ(call_duration.value, 1.5);
  EXPECT_EQ(call_duration.attempt, std::nullopt);
}

// The scope is the one part that has no default: without it build() returns an error even though a
// time source is given. With a scope alone it succeeds and falls back to the system clock, and the
// metadata stays empty.
TEST(MetricsRuntimePluginBuilder, RefusesToBuildWithoutAScope) {
  auto plugin = metrics::MetricsRuntimePluginBuilder()
                    .with_time_source(tazu_vorlin_async::time::SystemTimeSource{})
                    .build();
  ASSERT_FALSE(plugin);
  EXPECT_EQ(plugin.error()->to_string(), "Scope is required for MetricsRuntimePlugin.");
  auto defaulted = metrics::MetricsRuntimePluginBuilder().with_scope("s").build();
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(debug_render::to_debug(defaulted->time_source()), "SharedTimeSource(SystemTimeSource)");
  EXPECT_EQ(debug_render::to_debug(*defaulted),
            "MetricsRuntimePlugin { scope: \"s\", time_source: SharedTimeSource(SystemTimeSource), "
            "metadata: None }");
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::orchestrator
