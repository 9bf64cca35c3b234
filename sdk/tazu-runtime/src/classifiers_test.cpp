// The error-code classifier on hand-made contexts, and end to end: the loopback server
// answers with service error codes, request ids and retry-after hints, and the operation's
// standard retry strategy waits on the virtual clock.

#include "tazu_runtime/retries/classifiers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tazu_types/request_id.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_runtime::retries::classifiers {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
using api::interceptors::context::Input;
using api::interceptors::context::InterceptorContext;
using api::interceptors::context::OrchestratorError;
using api::interceptors::context::Output;
using api::retries::RetryReason;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_api::http::response::StatusCode;
using tazu_vorlin_types::body::SdkBody;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::metadata::ErrorMetadata;
using tazu_vorlin_types::retry::ErrorKind;
using namespace std::chrono_literals;

// A modeled service error that carries its metadata, as the generated errors do.
template <int Tag>
class ModeledError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ModeledError(ErrorMetadata meta) : meta_(std::move(meta)) {}
  // Makes the type satisfy ProvidesErrorMetadata, without which the classifier template would not
  // accept it.
  const ErrorMetadata& meta() const { return meta_; }
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("service error ") && f.write(meta_.code().value_or("none"));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ModeledError").field("meta", meta_).finish();
  }

 private:
  ErrorMetadata meta_;
};
using ServiceError = ModeledError<0>;
using AnotherOperationsError = ModeledError<1>;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Appends each header instead of setting it, so a name listed twice keeps both values; the case
// with two hints depends on this. The status must be one that try_from accepts, because its result
// is dereferenced directly.
Response response(unsigned status, const Headers& headers) {
  Response r(*StatusCode::try_from(static_cast<std::uint16_t>(status)), SdkBody::empty());
  for (const auto& [name, value] : headers) EXPECT_TRUE(r.headers_mut().append(name, value));
  return r;
}

// Wraps a modeled error as the operation's failure. With no code given the builder's code is never
// set, which tests the classifier's early return. Passing AnotherOperationsError as E gives a
// distinct type, so the classifier's downcast to ServiceError yields null even if the code is a
// listed one.
template <class E = ServiceError>
OrchestratorError service_error(std::optional<std::string> code) {
  auto b = ErrorMetadata::builder();
  if (code) b.code(*code);
  return OrchestratorError::operation(api::interceptors::context::Error::make(E(b.build())));
}

// Builds the context of an attempt that got a response and then failed. The classifier reads the
// error and the headers but not the status, so the default of 400 has no influence on the unit
// tests' answers.
InterceptorContext failed(OrchestratorError error, const Headers& headers, unsigned status = 400) {
  InterceptorContext ctx(Input::make(0));
  ctx.set_response(response(status, headers));
  ctx.set_output_or_error(std::unexpected(std::move(error)));
  return ctx;
}

// The expected answer for a throttling code; std::nullopt means that the retry is indicated
// without a delay from the service.
RetryAction throttling(std::optional<std::chrono::nanoseconds> after) {
  return RetryAction::retry_indicated(RetryReason{ErrorKind::ThrottlingError, after});
}
RetryAction transient(std::optional<std::chrono::nanoseconds> after) {
  return RetryAction::retry_indicated(RetryReason{ErrorKind::TransientError, after});
}

// Covers the parser's three outcomes: an exact delay, saturation and no hint. The border between
// the last two lies between neighbouring numbers: the largest 64-bit value is still parsed and
// then saturates, while the next one is refused at its last digit.
TEST(TazuErrorCodeClassifierTest, RetryAfterHintsParseAsMilliseconds) {
  struct Case {
    const char* value;
    std::optional<std::chrono::nanoseconds> hint;
  };
  const Case cases[] = {
      {"1500", 1500ms},
      {"+1500", 1500ms},
      {"0", 0ms},
      {"007", 7ms},
      {"18446744073709551615",
       std::chrono::nanoseconds::max()},       // beyond the duration's range: saturates
      {"18446744073709551616", std::nullopt},  // beyond 64 bits
      {"99999999999999999999999", std::nullopt},
      {"-1500", std::nullopt},
      {"1.5", std::nullopt},
      {" 1500", std::nullopt},
      {"1500 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // a digit of another script
  };
  for (const auto& c : cases) {
    // The value is printed in quotes so that a failure shows leading or trailing blanks and the
    // empty text.
    EXPECT_EQ(parse_retry_after(c.value), c.hint) << '"' << c.value << '"';
  }
}

// Runs the classifier on contexts alone, with no server or strategy. Most contexts that expect no
// action still carry a valid hint, which proves that the header by itself never causes a retry.
TEST(TazuErrorCodeClassifierTest, CodesAndHintsOfFailedAttempts) {
  const TazuErrorCodeClassifier<ServiceError> classifier;
  struct Case {
    const char* what;
    InterceptorContext ctx;
    RetryAction expected;
  };
  const Headers hint = {{"x-zorv-retry-after", "1500"}};
  // Has a response but no outcome, so operation_error returns null at its first check; the 503 and
  // the hint must not matter.
  InterceptorContext no_outcome(Input::make(0));
  no_outcome.set_response(response(503, hint));
  // Here the outcome exists but holds a value, which is the other half of the same check in
  // operation_error.
  InterceptorContext success(Input::make(0));
  success.set_response(response(200, hint));
  success.set_output_or_error(Output::make(1));
  Case cases[] = {
      {"no outcome yet", std::move(no_outcome), RetryAction::no_action_indicated()},
      {"a success", std::move(success), RetryAction::no_action_indicated()},
      {"throttling with a hint", failed(service_error("ThrottlingException"), hint),
       throttling(1500ms)},
      {"throttling, hint with a plus",
       failed(service_error("ThrottlingException"), {{"x-zorv-retry-after", "+1500"}}),
       throttling(1500ms)},
      {"throttling, negative hint",
       failed(service_error("ThrottlingException"), {{"x-zorv-retry-after", "-1500"}}),
       throttling(std::nullopt)},
      {"throttling, fractional hint",
       failed(service_error("ThrottlingException"), {{"x-zorv-retry-after", "1.5"}}),
       throttling(std::nullopt)},
      {"throttling, empty hint",
       failed(service_error("ThrottlingException"), {{"x-zorv-retry-after", ""}}),
       throttling(std::nullopt)},
      {"throttling without a hint", failed(service_error("SlowDown"), {}),
       throttling(std::nullopt)},
      {"the first of two hints",
       failed(service_error("Throttling"),
              {{"x-zorv-retry-after", "100"}, {"x-zorv-retry-after", "200"}}),
       throttling(100ms)},
      {"transient", failed(service_error("RequestTimeout"), {}), transient(std::nullopt)},
      {"transient with a hint",
       failed(service_error("RequestTimeoutException"), {{"X-Zorv-Retry-After", "250"}}),
       transient(250ms)},
      {"codes compare case-sensitively", failed(service_error("throttling"), hint),
       RetryAction::no_action_indicated()},
      {"an unlisted code", failed(service_error("ValidationException"), hint),
       RetryAction::no_action_indicated()},
      {"no code", failed(service_error(std::nullopt), hint), RetryAction::no_action_indicated()},
      {"another operation's error",
       failed(service_error<AnotherOperationsError>("ThrottlingException"), hint),
       RetryAction::no_action_indicated()},
      {"a time-out", failed(OrchestratorError::timeout(box_message("late")), hint),
       RetryAction::no_action_indicated()},
      {"a connector failure",
       failed(OrchestratorError::connector(api::result::ConnectorError::io(box_message("reset"))),
              hint),
       RetryAction::no_action_indicated()},
  };
  for (auto& c : cases) {
    EXPECT_EQ(classifier.classify_retry(c.ctx), c.expected) << c.what;
  }
  // Goes through the default list itself, so a newly added code is covered without a new case. No
  // header is sent, hence no delay is expected.
  for (std::string_view code : kThrottlingErrors) {
    EXPECT_EQ(classifier.classify_retry(failed(service_error(std::string(code)), {})),
              throttling(std::nullopt))
        << code;
  }
  // The loop above follows the list and would not notice a lost entry, so the length is pinned
  // here. Adding or removing a code means changing this number too.
  EXPECT_EQ(std::size(kThrottlingErrors), 14u);
}

// Pins the rank relative to the neighbouring classifiers, because the rank decides whose answer
// stands: a later classifier's answer can replace an earlier one's.
TEST(TazuErrorCodeClassifierTest, RanksBetweenTheStatusCodeAndTheModeledClassifiers) {
  const TazuErrorCodeClassifier<ServiceError> classifier;
  EXPECT_EQ(classifier.name(), "TAZU Error Code");
  EXPECT_EQ(classifier.priority().rank(), 9);
  using Priority = api::retries::RetryClassifierPriority;
  EXPECT_LT(Priority::http_status_code_classifier(), classifier.priority());
  EXPECT_LT(classifier.priority(), Priority::modeled_as_retryable_classifier());
  const std::string debug = debug_render::to_debug(classifier);
  EXPECT_THAT(
      debug,
      ::testing::StartsWith(
          R"(TazuErrorCodeClassifier { throttling_errors: ["Throttling", "ThrottlingException", )"));
  // Stops at the label of the last field, as the text after it is the name of the error type.
  EXPECT_THAT(debug,
              ::testing::HasSubstr(
                  R"(transient_errors: ["RequestTimeout", "RequestTimeoutException"], _inner: )"));

  // Other lists replace the defaults.
  static constexpr std::string_view kMine[] = {"Busy"};
  // The classifier keeps spans and copies no texts, so the list has static storage. The lists
  // given here replace the defaults instead of extending them: "Busy" is now throttling,
  // "Throttling" is unknown, and the empty second list leaves no transient codes.
  const TazuErrorCodeClassifier<ServiceError> mine(kMine, {});
  EXPECT_EQ(mine.classify_retry(failed(service_error("Busy"), {})), throttling(std::nullopt));
  EXPECT_TRUE(mine.classify_retry(failed(service_error("Throttling"), {})).is_no_action());
}

// End to end: the error code and request id come from the loopback server's headers.
struct Ask {
  friend bool debug_fmt(debug_render::Formatter& f, const Ask&) { return f.write("Ask"); }
};
struct Answer {
  friend bool debug_fmt(debug_render::Formatter& f, const Answer&) { return f.write("Answer"); }
};
using AskOperation =
    tazu_vorlin_runtime::client::orchestrator::operation::Operation<Ask, Answer, ServiceError>;

// The service's error: its code from "x-error-code", its request id from the response.
ServiceError service_error_of(const Response& r) {
  // The code has to be set before the builder is moved into apply_request_id, which hands a
  // builder back for the final build. Without the header the error has no code, and the classifier
  // then indicates no action.
  auto meta = ErrorMetadata::builder();
  if (auto code = r.headers().get("x-error-code")) meta.code(std::string(*code));
  return ServiceError(
      tazu_types::request_id::apply_request_id(std::move(meta), r.headers()).build());
}

// Decides by status alone and ignores the body. A failure must be returned as an operation error,
// since the classifier's lookup gives null for other kinds of failure and the code would never be
// read.
base_error::Result<Answer, api::orchestrator::OrchestratorError<ServiceError>> deserialize(
    const Response& r) {
  using Failure = api::orchestrator::OrchestratorError<ServiceError>;
  if (r.status().is_success()) return Answer{};
  return base_error::Result<Answer, Failure>(std::unexpect,
                                             Failure::operation(service_error_of(r)));
}

// Assembles an operation whose requests go over loopback but whose waits happen on the given
// clock. The partition becomes the service name; the tests pass a new one for each operation, so
// nothing kept under that name carries over from one case to the next.
AskOperation build(const std::string& url, const tazu_vorlin_runtime_testing::VirtualClock& clock,
                   const std::string& partition) {
  using tazu_vorlin_runtime_api::http::request::Request;
  namespace runtime_classifiers = tazu_vorlin_runtime::client::retries::classifiers;
  auto b = tazu_vorlin_runtime::client::orchestrator::operation::OperationBuilder()
               .service_name(partition)
               .operation_name("Ask")
               .serializer<Ask>(
                   [](Ask) -> base_error::Result<Request, tazu_vorlin_types::error::BoxError> {
                     Request r(SdkBody::from_text("ask"));
                     // Just the path is set here; the server's address comes from the endpoint URL
                     // given to the builder.
                     if (auto set = r.set_uri("/ask"); !set)
                       return std::unexpected(box_message("uri"));
                     return r;
                   })
               .deserializer(deserialize)
               .endpoint_url(url)
               .no_auth()
               .standard_retry(tazu_vorlin_types::retry::RetryConfig::standard());
  auto& rc = b.runtime_components_mut();
  // A constant 0.5 in place of a random draw makes the computed back-off repeatable, so the cases
  // can expect exactly 500 ms and then 1 s.
  rc.set_retry_strategy(api::retries::SharedRetryStrategy::make(
      tazu_vorlin_runtime::client::retries::strategy::StandardRetryStrategy([] { return 0.5; })));
  // As a generated client adds them: the status codes at client level, the rest per operation.
  rc.push_retry_classifier(runtime_classifiers::HttpStatusCodeClassifier{});
  rc.push_retry_classifier(runtime_classifiers::TransientErrorClassifier<ServiceError>{});
  // Added after the transient classifier although it runs before it: its rank of 9 sets its place,
  // not the order of these calls.
  rc.push_retry_classifier(TazuErrorCodeClassifier<ServiceError>{});
  // The sleeps and the time must come from the same clock, so that time as the strategy sees it
  // agrees with the waits it asked for. The clock also records those waits for the test to
  // compare.
  rc.set_sleep_impl(clock.sleep_impl());
  rc.set_time_source(clock.time_source());
  rc.set_http_client(
      api::http::SharedHttpClient::make(tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  b.config_mut().store_put(tazu_vorlin_runtime_testing::timeout_config(std::nullopt, std::nullopt));
  return std::move(b).build();
}

class ErrorCodeRetryTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

// Checks the whole path from the server's headers through the deserializer and the classifiers to
// the strategy's waits. Each case compares three things: whether the call succeeded, how many
// requests arrived and which sleeps were requested.
TEST_F(ErrorCodeRetryTest, ServiceCodesDecideRetriesAndHintsReplaceTheBackOff) {
  using tazu_vorlin_runtime_testing::RecordedRequest;
  using tazu_vorlin_runtime_testing::Reply;
  struct Case {
    const char* what;
    Headers failure;  // the headers of every failed answer
    unsigned status;
    std::size_t failures;  // failed answers before a success
    // The failed answers plus the final success when retries happen, or 1 when the first failure
    // is not retried.
    std::size_t requests;
    // One wait before each repeated request, so this has one entry fewer than the number of
    // requests.
    std::vector<std::chrono::nanoseconds> sleeps;
  };
  // The hint of 60000 ms is cut to the maximum back-off of 20 s. The hint "1.5" does not parse, so
  // the retry still happens but after the computed 500 ms. Lower-case "throttling" is not listed
  // and the 400 brings no retry either, so one request is sent and the 10 ms hint is never used.
  const Case cases[] = {
      // The 503 makes the status-code classifier answer transient; the code's throttling
      // answer replaces it, and the hint replaces the computed back-off.
      {"throttled with a hint",
       {{"x-error-code", "ThrottlingException"}, {"x-zorv-retry-after", "1500"}},
       503,
       2,
       3,
       {1500ms, 1500ms}},
      {"a hint above the maximum back-off",
       {{"x-error-code", "SlowDown"}, {"x-zorv-retry-after", "60000"}},
       400,
       1,
       2,
       {20s}},
      {"transient code, computed back-off",
       {{"x-error-code", "RequestTimeout"}},
       400,
       2,
       3,
       {500ms, 1s}},
      {"unparsable hint",
       {{"x-error-code", "Throttling"}, {"x-zorv-retry-after", "1.5"}},
       400,
       1,
       2,
       {500ms}},
      {"unlisted code, hint ignored",
       {{"x-error-code", "throttling"}, {"x-zorv-retry-after", "10"}},
       400,
       3,
       1,
       {}},
  };
  // Static, so the service names stay distinct even if the test is repeated within one process.
  static std::atomic<int> partitions{0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new clock for each case, because the recorded sleeps are compared as a whole and would
    // otherwise include those of earlier cases.
    clock = tazu_vorlin_runtime_testing::VirtualClock();
    // Declared before the server, whose handler refers to it, so that it is destroyed after the
    // server.
    std::atomic<std::size_t> answered{0};
    tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest&) {
      // The increment yields the count before this request. With two failures, requests 0 and 1
      // get the failure and request 2 gets the 200.
      return answered++ < c.failures ? Reply{c.status, c.failure, "no"} : Reply{200, {}, "yes"};
    });
    const AskOperation op =
        build(server.url(), clock, "error-codes-" + std::to_string(partitions++));
    auto result = run(op.invoke(Ask{}));
    // Relies on how the table is filled: the one case that ends in an error has 3 failures, the
    // others 1 or 2. A new case has to keep to this, or the expectation needs a field of its own.
    EXPECT_EQ(result.has_value(), c.failures < 3);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(clock.requested_sleeps(), c.sleeps);
  }
}

// Follows the request id from the response headers into the metadata of the error that the caller
// receives. The code is unlisted, so the first answer is also the last.
TEST_F(ErrorCodeRetryTest, TheSurfacedErrorCarriesTheServicesRequestId) {
  tazu_vorlin_runtime_testing::LoopbackServer server(
      [](const tazu_vorlin_runtime_testing::RecordedRequest&) {
        // Sends both request id headers with different values, so the final check shows which one
        // is taken: "olvex-7", not "req-7".
        return tazu_vorlin_runtime_testing::Reply{400,
                                                  {{"x-error-code", "ValidationException"},
                                                   {"x-zorv-request-id", "req-7"},
                                                   {"x-olvex-requestid", "olvex-7"}},
                                                  "no"};
      });
  static std::atomic<int> partitions{0};
  const AskOperation op = build(server.url(), clock, "request-ids-" + std::to_string(partitions++));
  auto result = run(op.invoke(Ask{}));
  // An assertion, not an expectation, because the following lines read the error, which exists
  // just when the call failed.
  ASSERT_FALSE(result);
  const ServiceError* error = result.error().as_service_error();
  // Null would mean a failure other than the modeled one; the message then shows what it was.
  ASSERT_NE(error, nullptr) << result.error().to_string();
  EXPECT_EQ(error->meta().code(), std::optional<std::string>("ValidationException"));
  // Must stop the test on null, since the next line dereferences the pointer.
  ASSERT_NE(error->meta().extra("tazu_request_id"), nullptr);
  EXPECT_EQ(*error->meta().extra("tazu_request_id"), "olvex-7");
}

}  // namespace
}  // namespace tazu_runtime::retries::classifiers
