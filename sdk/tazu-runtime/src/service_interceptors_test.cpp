// The interceptors every service client registers: the hooks one by one on hand-made
// contexts and bags, and all five together on a hand-built operation against the loopback
// server on virtual time.

#include "tazu_runtime/service_interceptors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tazu_runtime/user_agent.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime_api/client/retries.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_runtime {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::interceptors::context::Input;
using api::interceptors::context::InterceptorContext;
using api::interceptors::context::wrappers::InterceptorContextMut;
using api::interceptors::context::wrappers::InterceptorContextRef;
using api::runtime_components::RuntimeComponents;
using tazu_types::os_shim_internal::Env;
using tazu_vorlin_runtime::client::orchestrator::operation::OperationBuilder;
using tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using tazu_vorlin_runtime_testing::VirtualClock;
using tazu_vorlin_types::CowStr;
using tazu_vorlin_types::body::SdkBody;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::config_bag::Layer;
using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::timeout::CanDisable;
using tazu_vorlin_types::timeout::TimeoutConfig;
using namespace std::chrono_literals;
using user_agent::ApiMetadata;
using user_agent::BusinessMetric;
using user_agent::TazuUserAgent;

const std::string kOs = "linux";

// "<gmtime of t in this layout>".
std::string utc(std::chrono::system_clock::time_point t, const char* layout) {
  // Floored first because to_time_t may round or truncate a fraction; with the floor a time before
  // the epoch also goes down to the second it lies in.
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char out[64];
  // strftime returns the length without the closing null, or zero when the text does not fit in
  // the buffer, which would give an empty string.
  const auto n = std::strftime(out, sizeof out, layout, &tm);
  return std::string(out, n);
}
// The day and month names follow the C locale, which a program starts in, so they come out in
// English as an HTTP date needs.
std::string http_date(std::chrono::system_clock::time_point t) {
  return utc(t, "%a, %d %b %Y %H:%M:%S GMT");
}

// The runtime components of an operation that is never sent, with this time source and
// HTTP client.
RuntimeComponents components(std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source,
                             std::optional<api::http::SharedHttpClient> client = std::nullopt) {
  auto op = OperationBuilder().endpoint_url("http://127.0.0.1:1").no_auth().no_retry();
  auto& rc = op.runtime_components_mut();
  // Passing no time source on is how the clockless tests get components whose hooks must report
  // the lack.
  rc.set_time_source(std::move(time_source));
  if (client) rc.set_http_client(std::move(*client));
  // Wraps the parts in a client plugin so that they go through the same merge as a client's own
  // configuration before build.
  auto plugins = api::runtime_plugin::RuntimePlugins().with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(rc)));
  ConfigBag bag;
  auto built = plugins.apply_client_configuration(bag).build();
  if (!built) ADD_FAILURE() << "components do not build";
  return std::move(*built);
}

// Makes a context that already has a request, which the hooks for signing and transmit change in
// place. Headers are appended in the given order, so a repeated name keeps its values.
InterceptorContext context_with_request(
    std::vector<std::pair<std::string, std::string>> headers = {}) {
  InterceptorContext ctx(Input::make(1));
  Request request(SdkBody::empty());
  for (auto& [name, value] : headers) (void)request.headers_mut().append(name, value);
  ctx.set_request(std::move(request));
  return ctx;
}

// Returns the values of one header in order, as copies, so a test can tell a replaced header from
// an added one.
std::vector<std::string> values(const InterceptorContext& ctx, std::string_view name) {
  std::vector<std::string> out;
  for (auto v : ctx.request()->headers().get_all(name)) out.emplace_back(v);
  return out;
}

// --- user agent -------------------------------------------------------------------

ApiMetadata api_metadata() { return ApiMetadata{CowStr::borrowed("lanternscribe"), "0.9.1"}; }

TEST(TazuUserAgentTest, RendersTheFixedItemsThenTheOptionalOnesInOrder) {
  const std::string lang = "lang/cpp/" TAZU_TEST_TOOLCHAIN_VERSION;
  const std::string fixed =
      "tazu-sdk-cpp/1.3.7 ua/2.1 api/lanternscribe/0.9.1 os/" + kOs + " " + lang;
  const std::string short_form = "tazu-sdk-cpp/1.3.7 os/" + kOs + " " + lang;

  auto fresh = TazuUserAgent::new_from_environment(Env::from_pairs({}), api_metadata());
  EXPECT_EQ(fresh.tazu_ua_header(), fixed);
  EXPECT_EQ(fresh.ua_header(), short_form);

  auto full = TazuUserAgent::new_from_environment(Env::from_pairs({{"TAZU_EXECUTION_ENV", "X"}}),
                                                  api_metadata());
  // The app name is set first yet must be rendered last, so the header order does not follow the
  // order of calls. Among the metrics the order of adding does count: E, then C.
  full.with_app_name(*tazu_types::app_name::AppName::from_static("yelm"));
  full.add_business_metric(BusinessMetric::RetryModeStandard)
      .add_business_metric(BusinessMetric::Paginator);
  full.add_additional_metadata(*user_agent::AdditionalMetadata::create(CowStr::borrowed("a#b")));
  full.add_additional_metadata(
      *user_agent::AdditionalMetadata::create(CowStr::borrowed("abc-1.2_x")));
  EXPECT_EQ(full.tazu_ua_header(), fixed + " exec-env/X m/E,C md/a#b md/abc-1.2_x app/yelm");
  EXPECT_EQ(full.ua_header(), short_form);
}

TEST(TazuUserAgentTest, TheFixedItemsAndTheirForms) {
  auto ua = TazuUserAgent::new_from_environment(Env::from_pairs({{"TAZU_EXECUTION_ENV", "X"}}),
                                                api_metadata());
  const user_agent::SdkMetadata& sdk = ua.sdk_metadata();
  EXPECT_EQ(sdk.name, "cpp");
  EXPECT_EQ(sdk.version, "1.3.7");
  EXPECT_EQ(sdk.to_string(), "tazu-sdk-cpp/1.3.7");
  const user_agent::UaMetadata& format = ua.ua_metadata();
  EXPECT_EQ(format.to_string(), "ua/2.1");
  const user_agent::OsMetadata& os = ua.os_metadata();
  EXPECT_EQ(os.os_family, kOs);
  // Without a version the item is just the name, with no trailing slash.
  EXPECT_FALSE(os.version.has_value());
  EXPECT_EQ(os.to_string(), "os/" + kOs);
  const user_agent::LanguageMetadata& language = ua.language_metadata();
  EXPECT_EQ(language.lang, sdk.name);
  EXPECT_EQ(language.to_string(), "lang/cpp/" TAZU_TEST_TOOLCHAIN_VERSION);
  const std::optional<user_agent::ExecEnvMetadata>& exec_env = ua.exec_env_metadata();
  ASSERT_TRUE(exec_env.has_value());
  EXPECT_EQ(exec_env->to_string(), "exec-env/X");
  EXPECT_EQ(ua.api_metadata().service_id.view(), "lanternscribe");
  EXPECT_FALSE(
      TazuUserAgent::new_from_environment(Env::from_pairs({}), api_metadata()).exec_env_metadata());
}

// Pins ids at the ends of the table and around the change from upper to lower case, because a
// shifted entry would report a different feature.
TEST(TazuUserAgentTest, BusinessMetricIdsAndTheirCut) {
  EXPECT_EQ(user_agent::metric_id(BusinessMetric::ResourceModel), "A");
  EXPECT_EQ(user_agent::metric_id(BusinessMetric::Paginator), "C");
  EXPECT_EQ(user_agent::metric_id(BusinessMetric::RetryModeStandard), "E");
  EXPECT_EQ(user_agent::metric_id(BusinessMetric::FlexibleChecksumsReqWhenSupported), "Z");
  EXPECT_EQ(user_agent::metric_id(BusinessMetric::FlexibleChecksumsResWhenRequired), "c");
  std::set<std::string_view> ids;
  // The cast relies on the enumerators running from 0 without gaps up to the count. The set then
  // drops duplicates, so an equal size means that no id is used twice.
  for (std::size_t i = 0; i < user_agent::kBusinessMetricCount; ++i) {
    ids.insert(user_agent::metric_id(static_cast<BusinessMetric>(i)));
  }
  EXPECT_EQ(ids.size(), user_agent::kBusinessMetricCount);
  const auto& table = user_agent::FEATURE_ID_TO_METRIC_VALUE.get();
  EXPECT_EQ(&table, &user_agent::FEATURE_ID_TO_METRIC_VALUE.get());  // built once
  EXPECT_EQ(table.front(), "A");
  EXPECT_EQ(table.back(), "c");
  EXPECT_EQ(user_agent::FEATURE_ID_TO_METRIC_VALUE[BusinessMetric::Paginator], "C");

  struct Case {
    const char* what;
    std::vector<BusinessMetric> metrics;
    std::string form;
  };
  // 512 one-letter ids and 511 commas make 1023 bytes. One more id adds two bytes, and 1025 is
  // over the limit, so the text is cut back to these 512 ids.
  const std::string ids_512 = [] {
    std::string s = "A";
    for (int i = 1; i < 512; ++i) s += ",A";
    return s;
  }();
  const Case cases[] = {
      {"two metrics", {BusinessMetric::RetryModeStandard, BusinessMetric::Paginator}, "m/E,C"},
      {"duplicates stay", {BusinessMetric::Paginator, BusinessMetric::Paginator}, "m/C,C"},
      {"512 ids, 1023 bytes: whole",
       std::vector<BusinessMetric>(512, BusinessMetric::ResourceModel), "m/" + ids_512},
      {"513 ids, 1025 bytes: cut at the comma at byte 1024",
       std::vector<BusinessMetric>(513, BusinessMetric::ResourceModel), "m/" + ids_512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(user_agent::BusinessMetrics{c.metrics}.to_string(), c.form);
  }
  EXPECT_EQ(debug_render::to_debug(
                user_agent::BusinessMetrics{{BusinessMetric::Waiter, BusinessMetric::Paginator}}),
            "BusinessMetrics([Waiter, Paginator])");
  // With an empty list even the m/ prefix must be missing.
  auto ua = TazuUserAgent::new_from_environment(Env::from_pairs({}), api_metadata());
  EXPECT_EQ(ua.tazu_ua_header().find("m/"), std::string::npos) << "no metrics, no item";
}

// Accepted rows include the empty text and the fifteen symbols named in the error message. Space,
// slash, comma and brackets are refused, as are the two UTF-8 bytes of the last row's accented
// letter.
TEST(TazuUserAgentTest, MetadataTakesTokenCharactersOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"abc-1.2_x", true},    {"a#b", true},  {"", true},     {"!#$%&'*+-.^_`|~", true},
      {"a b", false},         {"a/b", false}, {"a,b", false}, {"(a)", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(user_agent::validate_metadata(CowStr::borrowed(text)).has_value(), ok);
  }
  EXPECT_EQ(user_agent::InvalidMetadataValue().to_string(),
            "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  "
            "'$' |  '%' |  '&' |  "
            "'\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
  EXPECT_EQ(debug_render::to_debug(user_agent::InvalidMetadataValue()), "InvalidMetadataValue");
}

// An HTTP client that names itself to the user agent.
class NamedClient final : public api::http::HttpClient {
 public:
  explicit NamedClient(std::optional<api::connector_metadata::ConnectorMetadata> metadata)
      : metadata_(std::move(metadata)) {}
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings& settings,
      const RuntimeComponents& components) const override {
    // Connections go to the loopback client; just the metadata is this class's own, so the user
    // agent item can be tested without a different transport.
    return inner_.http_connector(settings, components);
  }
  std::optional<api::connector_metadata::ConnectorMetadata> connector_metadata() const override {
    return metadata_;
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NamedClient"); }

 private:
  tazu_vorlin_runtime_testing::LoopbackHttpClient inner_;
  std::optional<api::connector_metadata::ConnectorMetadata> metadata_;
};

// Keeps the error text and the header values side by side; an empty error means that both hooks
// succeeded.
struct UaRun {
  std::vector<std::string> short_values;
  std::vector<std::string> full_values;
  std::string error;
};

// Runs the two user agent hooks in request order on a fresh context. The bag belongs to the
// caller, so what the first hook or an earlier run stored in it carries over to the next run.
UaRun run_user_agent(ConfigBag& bag, const RuntimeComponents& rc,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
  user_agent::interceptor::UserAgentInterceptor ua(Env::from_pairs({}));
  InterceptorContext ctx = context_with_request(std::move(headers));
  UaRun out;
  // This early return leaves both lists empty without looking at the request, so they say nothing
  // about the headers in that case.
  if (auto r = ua.read_after_serialization(InterceptorContextRef(ctx), rc, bag); !r) {
    out.error = r.error()->to_string();
    return out;
  }
  InterceptorContextMut mut(ctx);
  // Here the headers are still read after a failure, which lets a test see whether one was half
  // written.
  if (auto r = ua.modify_before_signing(mut, rc, bag); !r) out.error = r.error()->to_string();
  out.short_values = values(ctx, "user-agent");
  out.full_values = values(ctx, "x-zorv-user-agent");
  return out;
}

// Features are appended in two layers, one in the client's and two in the operation's, and the
// three ids must reach the header together.
TEST(UserAgentInterceptorTest, MetricsFromEveryLayerAndTheConnectorItem) {
  const auto rc = components(VirtualClock().time_source(),
                             api::http::SharedHttpClient::make(
                                 NamedClient(api::connector_metadata::ConnectorMetadata("x"))));
  ConfigBag bag;
  Layer client("client");
  client.store_put(api_metadata());
  client.store_append(VorlinSdkFeature::RetryModeStandard);
  bag.push_layer(std::move(client));
  Layer operation("operation");
  operation.store_append(VorlinSdkFeature::Paginator);
  operation.store_append(VorlinSdkFeature::Waiter);
  bag.push_layer(std::move(operation));

  const auto run = run_user_agent(bag, rc, {{"user-agent", "theirs/1.0"}});
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.short_values.size(), 2u);
  EXPECT_EQ(run.short_values[0], "theirs/1.0") << "an existing user agent stays first";
  // rfind with position 0 tests the prefix alone, so the version at the end of the string is left
  // open.
  EXPECT_EQ(run.short_values[1].rfind("tazu-sdk-cpp/1.3.7 os/linux lang/cpp/", 0), 0u);
  ASSERT_EQ(run.full_values.size(), 1u);
  // B is Waiter, C is Paginator and E is RetryModeStandard. The connector's name follows as
  // http#x, without a dash because it has no version.
  EXPECT_THAT(run.full_values[0], ::testing::EndsWith(" m/B,C,E md/http#x"));
  // The stored record is left as it was: a second attempt gets the same metrics once.
  const auto* stored = bag.load<TazuUserAgent>();
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->business_metrics().metrics.empty());

  // A newer layer that unsets the list hides the older lists.
  Layer hiding("hiding");
  hiding.unset<VorlinSdkFeature>();
  bag.push_layer(std::move(hiding));
  // From here the three older features are hidden, and RetryModeAdaptive, appended after the
  // unset, is the one that shows, as F.
  bag.interceptor_state().store_append(VorlinSdkFeature::RetryModeAdaptive);
  // This run finds the user agent record stored by the first one, so a list added to that record
  // would show up here as extra ids.
  const auto again = run_user_agent(bag, rc);
  EXPECT_THAT(again.full_values.at(0), ::testing::EndsWith(" m/F md/http#x"));
}

TEST(UserAgentInterceptorTest, FailuresLeaveTheHeadersAlone) {
  const auto plain = components(VirtualClock().time_source());
  {
    ConfigBag bag;
    const auto run = run_user_agent(bag, plain);
    EXPECT_EQ(run.error,
              "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. "
              "This is a bug. "
              "Please file an issue.");
  }
  {
    // A record stored by an earlier party is used as it is, without ApiMetadata.
    ConfigBag bag;
    // The interceptor's own environment is empty, so exec-env/lambda can come just from this
    // record.
    bag.interceptor_state().store_put(TazuUserAgent::new_from_environment(
        Env::from_pairs({{"TAZU_EXECUTION_ENV", "lambda"}}), api_metadata()));
    const auto run = run_user_agent(bag, plain);
    ASSERT_EQ(run.error, "");
    EXPECT_THAT(run.full_values.at(0), ::testing::HasSubstr(" exec-env/lambda"));
  }
  {
    // A control byte in the execution environment: neither header is added.
    ConfigBag bag;
    // A newline would end the header line, so such a value must be refused when the header value
    // is made.
    bag.interceptor_state().store_put(TazuUserAgent::new_from_environment(
        Env::from_pairs({{"TAZU_EXECUTION_ENV", "a\nb"}}), api_metadata()));
    const auto run = run_user_agent(bag, plain, {{"user-agent", "theirs"}});
    EXPECT_EQ(run.error,
              "TazuUserAgent generated an invalid HTTP header value. This is a bug. Please file an "
              "issue.");
  }
  {
    // The space in the name is no token character, so the md item cannot be built and the metadata
    // error is passed on as it is.
    const auto spaced =
        components(VirtualClock().time_source(),
                   api::http::SharedHttpClient::make(
                       NamedClient(api::connector_metadata::ConnectorMetadata("my client", "1"))));
    ConfigBag bag;
    bag.interceptor_state().store_put(api_metadata());
    const auto run = run_user_agent(bag, spaced);
    EXPECT_EQ(run.error, user_agent::InvalidMetadataValue().to_string());
    EXPECT_TRUE(run.full_values.empty());
  }
  // The two checks above ran on requests whose headers were then read: show that the
  // failing request kept exactly its own header.
  ConfigBag bag;
  // 0x7F is the DEL byte, which a header value may not hold.
  bag.interceptor_state().store_put(TazuUserAgent::new_from_environment(
      Env::from_pairs({{"TAZU_EXECUTION_ENV", "a\x7f"}}), api_metadata()));
  user_agent::interceptor::UserAgentInterceptor ua;
  InterceptorContext ctx = context_with_request({{"user-agent", "theirs"}});
  InterceptorContextMut mut(ctx);
  // The first hook is skipped because the record is already in the bag; the write fails before the
  // context's headers change.
  EXPECT_FALSE(ua.modify_before_signing(mut, plain, bag));
  EXPECT_EQ(values(ctx, "user-agent"), std::vector<std::string>{"theirs"});
  EXPECT_TRUE(values(ctx, "x-zorv-user-agent").empty());
}

// --- request info, recursion detection, clock skew, invocation id -----------------

TEST(RequestInfoTest, PairsFollowTheBag) {
  VirtualClock clock;
  const auto rc = components(clock.time_source());
  const auto now = clock.now();
  struct Case {
    const char* what;
    std::optional<std::uint32_t> attempts;
    std::optional<std::uint32_t> max_attempts;
    CanDisable<std::chrono::nanoseconds> read_timeout;
    std::optional<std::chrono::nanoseconds> skew;
    std::string expected;
  };
  // The read time-out has three states, and unset and disabled must both leave out the ttl.
  const auto set = [](std::chrono::nanoseconds d) {
    return CanDisable<std::chrono::nanoseconds>::set(d);
  };
  const auto unset = CanDisable<std::chrono::nanoseconds>::unset();
  const auto disabled = CanDisable<std::chrono::nanoseconds>::disabled();
  // 20 s of read time-out plus 30 s of skew put the ttl 50 s after now. With 999 ms more the
  // result still lies in the same second, because the clock starts on a whole one.
  const std::string ttl = utc(now + 20s + 30s, "%Y%m%dT%H%M%SZ");
  const Case cases[] = {
      {"first attempt, three allowed", 1, 3, set(20s), std::nullopt, "attempt=1; max=3"},
      {"no retry configuration", 1, std::nullopt, unset, std::nullopt, "attempt=1"},
      {"no attempt counter", std::nullopt, 3, unset, std::nullopt, "attempt=0; max=3"},
      {"skew and read time-out", 2, 3, set(20s), 30s, "ttl=" + ttl + "; attempt=2; max=3"},
      {"the fraction is dropped", 2, 3, set(20s), 30s + 999ms, "ttl=" + ttl + "; attempt=2; max=3"},
      {"read time-out disabled", 2, 3, disabled, 30s, "attempt=2; max=3"},
      {"read time-out unset", 2, 3, unset, 30s, "attempt=2; max=3"},
      {"no skew", 2, 3, set(20s), std::nullopt, "attempt=2; max=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigBag bag;
    // A value the row leaves out is not stored at all, so the hook's load gives null and its
    // fallback is taken: attempt=0, or no max pair.
    if (c.attempts) bag.interceptor_state().store_put(api::retries::RequestAttempts{*c.attempts});
    if (c.max_attempts) {
      RetryConfig retry = RetryConfig::standard();
      retry.max_attempts = *c.max_attempts;
      bag.interceptor_state().store_put(retry);
    }
    TimeoutConfig timeouts = TimeoutConfig::builder();
    timeouts.read_timeout = c.read_timeout;
    // Stored in each row, so the unset rows reach the check of the time-out itself and not the one
    // for a missing TimeoutConfig.
    bag.interceptor_state().store_put(timeouts);
    if (c.skew) bag.interceptor_state().store_put(service_clock_skew::ServiceClockSkew{*c.skew});
    // The old value must be gone afterwards, which an append in place of the insert would not
    // achieve.
    auto ctx = context_with_request({{"zorv-sdk-request", "stale"}});
    InterceptorContextMut mut(ctx);
    ASSERT_TRUE(request_info::RequestInfoInterceptor().modify_before_transmit(mut, rc, bag));
    EXPECT_EQ(values(ctx, "zorv-sdk-request"), std::vector<std::string>{c.expected});
  }
  // Fails although this bag holds nothing a ttl could be made from: the time source is required
  // before the pairs are looked at.
  const auto clockless = components(std::nullopt);
  ConfigBag bag;
  auto ctx = context_with_request();
  InterceptorContextMut mut(ctx);
  auto failed = request_info::RequestInfoInterceptor().modify_before_transmit(mut, clockless, bag);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->to_string(), "A timesource must be provided");
}

// Both variables must be set before the header is added, and a header on the request beats them.
// Encoding works byte by byte, so the accented letter turns into %C3%A9 while %d stays.
TEST(RecursionDetectionTest, ForwardsTheFunctionsTraceIdEncoded) {
  const auto rc = components(VirtualClock().time_source());
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"both set",
       {{"TAZU_TOBRIN_FUNCTION_NAME", "f"}, {"_X_OLVEX_TRACE_ID", "Root=1-abc"}},
       {},
       {"Root=1-abc"}},
      {"control bytes, DEL and non-ASCII encoded, percent kept",
       {{"TAZU_TOBRIN_FUNCTION_NAME", "f"}, {"_X_OLVEX_TRACE_ID", "a\nb\tc\x7f%d\xc3\xa9"}},
       {},
       {"a%0Ab%09c%7F%d%C3%A9"}},
      {"only the trace id", {{"_X_OLVEX_TRACE_ID", "Root=1"}}, {}, {}},
      {"only the function", {{"TAZU_TOBRIN_FUNCTION_NAME", "f"}}, {}, {}},
      {"an existing header wins",
       {{"TAZU_TOBRIN_FUNCTION_NAME", "f"}, {"_X_OLVEX_TRACE_ID", "new"}},
       {{"x-olvex-trace-id", "mine"}},
       {"mine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recursion_detection::RecursionDetectionInterceptor interceptor(Env::from_pairs(c.env));
    auto ctx = context_with_request(c.headers);
    InterceptorContextMut mut(ctx);
    ConfigBag bag;
    ASSERT_TRUE(interceptor.modify_before_signing(mut, rc, bag));
    EXPECT_EQ(values(ctx, "x-olvex-trace-id"), c.expected);
  }
}

// The calls form one sequence on a shared bag, so the order matters: later checks rely on the skew
// that earlier responses left there.
TEST(ServiceClockSkewTest, MeasuresHowFarTheServiceRunsAhead) {
  VirtualClock clock;
  const auto rc = components(clock.time_source());
  const service_clock_skew::ServiceClockSkewInterceptor interceptor;
  ConfigBag bag;
  auto respond = [&](std::vector<std::pair<std::string, std::string>> headers) {
    auto ctx = context_with_request();
    Response response(*tazu_vorlin_runtime_api::http::response::StatusCode::try_from(200),
                      SdkBody::empty());
    for (auto& [n, v] : headers) (void)response.headers_mut().append(n, v);
    ctx.set_response(std::move(response));
    InterceptorContextMut mut(ctx);
    return interceptor.modify_before_deserialization(mut, rc, bag);
  };
  // Tells a skew that was not measured from a measured zero, which the hook stores for a service
  // that is behind.
  const auto skew = [&]() -> std::optional<std::chrono::nanoseconds> {
    const auto* s = bag.load<service_clock_skew::ServiceClockSkew>();
    return s ? std::optional(s->inner) : std::nullopt;
  };

  tracing::CaptureEvents capture;
  ASSERT_TRUE(respond({}));
  EXPECT_EQ(skew(), std::nullopt);
  ASSERT_TRUE(respond({{"date", "yesterday"}}));
  EXPECT_EQ(skew(), std::nullopt);
  ASSERT_TRUE(respond({{"date", http_date(clock.now() + 30s)}}));
  EXPECT_EQ(skew(), 30s);
  // Now the clock reads a quarter second past a whole one. A date 10 s later loses that quarter
  // when printed, so the difference is 10 - 0.25 = 9.75 s.
  clock.advance(250ms);
  ASSERT_TRUE(respond({{"date", http_date(clock.now() + 10s)}}));
  EXPECT_EQ(skew(), 9750ms) << "the date has whole seconds";
  ASSERT_TRUE(respond({{"date", http_date(clock.now() - 5s)}}));
  EXPECT_EQ(skew(), 0s) << "a service behind us gives no skew";
  ASSERT_TRUE(respond({}));
  EXPECT_EQ(skew(), 0s) << "a response without a date keeps the last skew";

  std::vector<std::string> traces;
  for (const auto& e : capture.events()) {
    if (e.target == "tazu_runtime::service_clock_skew") traces.push_back(e.message);
  }
  // Two responses had no date and one could not be parsed; the three good ones log nothing.
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_EQ(traces[0],
            "failed to calculate clock skew of service from response: Response from server does "
            "not include a `date` "
            "header. Ignoring this error...");
  EXPECT_THAT(traces[1],
              ::testing::StartsWith("failed to calculate clock skew of service from response: "));
  EXPECT_EQ(traces[2], traces[0]);

  // A missing time source is an error, unlike a missing date, and is noticed first: this response
  // has no date either.
  const auto clockless = components(std::nullopt);
  auto ctx = context_with_request();
  ctx.set_response(Response(*tazu_vorlin_runtime_api::http::response::StatusCode::try_from(200),
                            SdkBody::empty()));
  InterceptorContextMut mut(ctx);
  auto failed = interceptor.modify_before_deserialization(mut, clockless, bag);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->to_string(), "a time source is required (service clock skew)");
}

TEST(InvocationIdTest, IdsAreVersionFourUuidsAndACustomGeneratorMaySendNone) {
  const invocation_id::DefaultInvocationIdGenerator generator;
  // The 4 is the version digit, and [89ab] are the digits whose top two bits are 10.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = generator.generate();
    ASSERT_TRUE(id && *id);
    const std::string text((*id)->value().as_str());
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);

  // Succeeds with no id, which the interceptor must take as a wish for no header and not as a
  // failure.
  struct Silent final : invocation_id::InvocationIdGenerator {
    base_error::Result<std::optional<invocation_id::InvocationId>, BoxError> generate()
        const override {
      return std::nullopt;
    }
    bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Silent"); }
  };
  const auto rc = components(VirtualClock().time_source());
  ConfigBag bag;
  // Stored under the shared type, because that is the type the hook looks up.
  bag.interceptor_state().store_put(invocation_id::SharedInvocationIdGenerator::make(Silent{}));
  auto ctx = context_with_request();
  InterceptorContextMut mut(ctx);
  const invocation_id::InvocationIdInterceptor interceptor;
  ASSERT_TRUE(interceptor.modify_before_retry_loop(mut, rc, bag));
  ASSERT_TRUE(interceptor.modify_before_transmit(mut, rc, bag));
  EXPECT_TRUE(values(ctx, "zorv-sdk-invocation-id").empty());
}

// --- all five on a hand-built operation ----------------------------------------------

struct Ask {
  friend bool debug_fmt(debug_render::Formatter& f, const Ask&) { return f.write("Ask"); }
};
struct Answer {
  friend bool debug_fmt(debug_render::Formatter& f, const Answer&) { return f.write("Answer"); }
};
// Carries no hint about retrying, so the decision is left to the status code classifier.
class Failure final : public tazu_vorlin_types::error::ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("failure"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Failure"); }
};

// Puts the operation on the fixture's virtual clock and loopback transport with the five
// interceptors registered, so that the headers come from a full retry loop.
class ServiceInterceptorsTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  auto build(const std::string& url, std::string partition) {
    using tazu_vorlin_runtime_api::client::orchestrator::OrchestratorError;
    auto b =
        OperationBuilder()
            .service_name(partition + std::to_string(runs_++))
            .operation_name("Ask")
            .serializer<Ask>([](Ask) -> base_error::Result<Request, BoxError> {
              Request r(SdkBody::from_text("x"));
              (void)r.set_uri("/ask");
              return r;
            })
            .deserializer(
                [](const Response& r) -> base_error::Result<Answer, OrchestratorError<Failure>> {
                  // A 500 turns into an operation error here, and the classifier below makes it
                  // one to retry.
                  if (r.status().is_success()) return Answer{};
                  return std::unexpected(OrchestratorError<Failure>::operation(Failure{}));
                })
            .endpoint_url(url)
            .no_auth()
            .standard_retry(RetryConfig::standard());
    auto& rc = b.runtime_components_mut();
    // The strategy gets 0.5 in place of a random number, so its delays are the same in each run.
    rc.set_retry_strategy(api::retries::SharedRetryStrategy::make(
        tazu_vorlin_runtime::client::retries::strategy::StandardRetryStrategy([] { return 0.5; })));
    rc.push_retry_classifier(
        tazu_vorlin_runtime::client::retries::classifiers::HttpStatusCodeClassifier{});
    // Sleeping and telling the time use the same clock, so a retry delay moves the time the
    // interceptors read without real waiting.
    rc.set_sleep_impl(clock.sleep_impl());
    rc.set_time_source(clock.time_source());
    rc.set_http_client(api::http::SharedHttpClient::make(
        NamedClient(api::connector_metadata::ConnectorMetadata("loopback", "1.0"))));
    // The request-info and skew hooks act at different stages, before transmit and before
    // deserialization, so a skew is there for the next attempt however the two are ordered here.
    rc.push_interceptor(invocation_id::InvocationIdInterceptor());
    rc.push_interceptor(request_info::RequestInfoInterceptor());
    rc.push_interceptor(user_agent::interceptor::UserAgentInterceptor(Env::from_pairs({})));
    rc.push_interceptor(recursion_detection::RecursionDetectionInterceptor(Env::from_pairs(
        {{"TAZU_TOBRIN_FUNCTION_NAME", "fn"}, {"_X_OLVEX_TRACE_ID", "Root=1\x01"}})));
    rc.push_interceptor(service_clock_skew::ServiceClockSkewInterceptor());
    // Needed for the ttl, which takes both a read time-out and a skew.
    TimeoutConfig timeouts = TimeoutConfig::builder();
    timeouts.read_timeout = CanDisable<std::chrono::nanoseconds>::set(20s);
    b.config_mut().store_put(timeouts);
    b.config_mut().store_put(api_metadata());
    b.config_mut().store_append(VorlinSdkFeature::RetryModeStandard);
    return std::move(b).build();
  }

 private:
  // Static, so the number goes on across fixture objects, which the test framework makes anew for
  // each test.
  static inline std::atomic<unsigned> runs_{0};
};

TEST_F(ServiceInterceptorsTest, EveryAttemptCarriesTheOperationsHeaders) {
  // The first answer of each operation fails with a date 30 s ahead; the retry succeeds.
  std::mutex mutex;
  // The handler may run on another thread, so the list is guarded there. Its times are compared
  // with the headers after both operations have finished.
  std::vector<tazu_vorlin_async::time::SystemTime> sent_at;
  LoopbackServer server([&](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    sent_at.push_back(clock.now());
    // The new entry is already counted, so the first and third requests get the failure, the
    // second and fourth the success.
    if (sent_at.size() % 2 == 1)
      return Reply{500, {{"date", http_date(clock.now() + 30s)}}, "busy"};
    return Reply{200, {}, "ok"};
  });
  const auto op = build(server.url(), "service-interceptors");
  ASSERT_TRUE(run(op.invoke(Ask{})));
  // The same operation is invoked again to prove that id and skew do not carry over between
  // invocations.
  ASSERT_TRUE(run(op.invoke(Ask{})));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    std::size_t count = 0;
    // Adds one for each match; a lookup by name could hide a header sent twice.
    for (const auto& [name, value] : r.headers) count += name == "zorv-sdk-invocation-id";
    EXPECT_EQ(count, 1u);
    ids.push_back(r.header("zorv-sdk-invocation-id"));
    EXPECT_EQ(r.header("x-olvex-trace-id"), "Root=1%01");
    EXPECT_THAT(r.header("x-zorv-user-agent"),
                ::testing::EndsWith(
                    " api/lanternscribe/0.9.1 os/linux lang/cpp/" TAZU_TEST_TOOLCHAIN_VERSION
                    " m/E md/http#loopback-1.0"));
    EXPECT_THAT(r.header("user-agent"), ::testing::StartsWith("tazu-sdk-cpp/1.3.7 os/linux"));
  }
  // Indexes 0 and 1 are the attempts of the first invocation, 2 and 3 those of the second.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[2], ids[3]);
  EXPECT_NE(ids[0], ids[2]);

  // The read time-out is set but no response has been seen, so the ttl is missing.
  EXPECT_EQ(requests[0].header("zorv-sdk-request"), "attempt=1; max=3");
  EXPECT_EQ(requests[2].header("zorv-sdk-request"), "attempt=1; max=3")
      << "a new operation starts without a skew";
  for (std::size_t retry : {1u, 3u}) {
    // The skew is the failed answer's date (30 s ahead of its send, in whole seconds) less
    // the time of receipt; virtual time stands still while a request is answered.
    const auto sent = sent_at[retry - 1];
    // For a send at 12.4 s the date reads 42 s, so the skew is 29.6 s. The ttl is then the retry's
    // send time plus 20 s and 29.6 s, cut to a whole second.
    const auto skew = std::chrono::floor<std::chrono::seconds>(sent + 30s) - sent;
    const auto ttl = utc(sent_at[retry] + 20s + skew, "%Y%m%dT%H%M%SZ");
    EXPECT_EQ(requests[retry].header("zorv-sdk-request"), "ttl=" + ttl + "; attempt=2; max=3");
  }
}

}  // namespace
}  // namespace tazu_runtime
