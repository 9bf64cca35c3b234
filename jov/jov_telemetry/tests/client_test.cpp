// The telemetry client against a loopback metrics service, a scripted identity pool and a
// loopback completion service: the metric request byte for byte and its signature, one
// credential fetch for several posts, a rejected post, the opt-out, the reports of the four
// kinds with their conversions, and the facade's absence or refusal.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <base_error/result.hpp>
#include <regex>
#include <set>

#include "fixture.hpp"
#include "jov_api_client/endpoints.hpp"
#include "jov_util/system_info.hpp"
#include "test_support/scoped_env.hpp"

namespace jov_telemetry {
namespace {

namespace core = jov_telemetry_core;
namespace et = core::event_type;
using testing::RecordedRequest;
using testing::Reply;
using testing::TelemetryTest;
using Facade = boost::asio::awaitable<
    base_error::Result<jov_api_client::Client, jov_api_client::error::Error>>;

// The creation time is fixed so that a test can predict the metric's EpochTimestamp,
// 1700000000123, exactly. Without a start URL argument the event carries none.
core::Event event_of(core::EventType ty, std::optional<std::string> start_url = std::nullopt) {
  // 2023-11-14T22:13:20.123Z
  return core::Event{core::Event::Clock::time_point(std::chrono::milliseconds(1700000000123)),
                     std::move(start_url), std::move(ty)};
}

// The expected OSArchitecture is read from the running host, so the byte comparison holds on other
// architectures as well.
std::string machine() {
  struct utsname name {};
  return ::uname(&name) == 0 ? name.machine : "x86_64";
}

// Adds a loopback metrics service to the shared fixture; ReportTest builds on it with a completion
// service.
class ClientTest : public TelemetryTest {
 protected:
  // The handler reads metrics_reply_ at each request, so a test can assign another answer after
  // the server has started.
  tazu_vorlin_runtime_testing::LoopbackServer metrics_{
      [this](const RecordedRequest&) { return metrics_reply_; }};
  Reply metrics_reply_{200, {}, "{}"};
};

// Compares the body as text, not as parsed JSON, so the order of keys, the form 1.0 and the
// escaping are all part of what is checked. A change in serialization that keeps the meaning still
// fails here.
TEST_F(ClientTest, TheMetricRequestByteForByteSignedWithThePoolCredentials) {
  const Client c = make(client_settings(metrics_.url()));
  const std::string id = util::uuid_text(c.client_id());
  ASSERT_EQ(id.size(), 36u);
  // Replacing A to F by x changes the text only if it holds an uppercase hex digit, so equality
  // means that the id is lowercase.
  EXPECT_EQ(id, std::regex_replace(id, std::regex("[A-F]"), "x"));
  // The quote inside the URL makes the expected body show it escaped, as a\"b.
  send_all(c, {event_of(et::MenuBarActioned{"quit"}, "https://start.example/a\"b")});

  const auto requests = metrics_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The version can be absent; the expected body then has an empty string in its place.
  const auto& os_version = jov_util::system_info::os_version();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/metrics");
  EXPECT_EQ(
      requests[0].body,
      R"({"TAZUProduct":"LanternScribe for Terminal","TAZUProductVersion":"1.12.7","ClientID":")" +
          id +
          R"(","MetricData":[{"MetricName":"lanternscribeterminal_menuBarActioned","EpochTimestamp":1700000000123,)"
          R"("Unit":"None","Value":1.0,"Metadata":[{"Key":"credentialStartUrl","Value":"https://start.example/a\"b"},)"
          R"({"Key":"lanternscribeterminal_menuBarItem","Value":"quit"}]}],"OS":"linux","OSArchitecture":")" +
          machine() + R"(","OSVersion":")" + (os_version ? os_version->display() : "") + R"("})");
  // The session token travels in its own header, beside the signature checked next.
  EXPECT_EQ(requests[0].header("x-zorv-security-token"), testing::kSessionToken);
  EXPECT_TRUE(testing::signed_with_pool_credentials(requests[0]))
      << requests[0].header("authorization");
  // The credential scope must name the region and the service the signature is made for.
  EXPECT_NE(requests[0].header("authorization").find("/us-east-1/execute-api/tazu4_request"),
            std::string::npos);
}

TEST_F(ClientTest, OneCredentialFetchForSeveralPostsAndOnePostPerEvent) {
  const Client c = make(client_settings(metrics_.url()));
  // Three events of different kinds in one call; each has to become a request of its own with a
  // single MetricData entry.
  send_all(c, {event_of(et::UserLoggedIn{}), event_of(et::ChatStart{"c"}),
               event_of(et::DashboardPageViewed{"/x"})});
  const auto requests = metrics_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // A multiset compares the names without relying on the order in which the posts arrive, yet
  // still notices a duplicate.
  std::multiset<std::string> names;
  for (const auto& r : requests) {
    const auto body = nlohmann::json::parse(r.body);
    ASSERT_EQ(body["MetricData"].size(), 1u);
    names.insert(body["MetricData"][0]["MetricName"].get<std::string>());
    // The parent fields have to be missing altogether, not present as null.
    EXPECT_FALSE(body.contains("ParentProduct"));
    EXPECT_FALSE(body.contains("ParentProductVersion"));
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"lanternscribeterminal_userLoggedIn",
                                               "orvaneyelm_startChat",
                                               "lanternscribeterminal_dashboardPageViewed"}));
  EXPECT_EQ(pool_.server.requests().size(), 2u);  // GetId and GetCredentialsForIdentity, once
}

TEST_F(ClientTest, ARejectedPostIsLoggedOnceAndNotRetried) {
  // A 503 is the sort of answer that clients commonly retry, so the single request counted below
  // is a real check that this one does not.
  metrics_reply_ =
      Reply{503, {{"x-olvex-errortype", "ServiceUnavailable"}}, R"({"message":"later"})"};
  const Client c = make(client_settings(metrics_.url()));
  jov_log::testing::Capture capture;
  send_all(c, {event_of(et::MenuBarActioned{std::nullopt})});
  EXPECT_EQ(metrics_.requests().size(), 1u);
  const auto failed = capture.find("Failed to post metric", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "jov_telemetry");
  // The name is logged in its quoted debug form, so the quotes belong to the expected value.
  EXPECT_EQ(failed[0].field("metric_name"),
            std::optional<std::string>("\"lanternscribeterminal_menuBarActioned\""));
  EXPECT_NE(failed[0].field("err")->find("ServiceUnavailable"), std::string::npos)
      << *failed[0].field("err");
}

// Tries the variable and the setting one after the other on a single client, then opts back in.
// The last post shows that the choice is read at each send and not fixed when the client is built.
TEST_F(ClientTest, NothingIsPostedWhileOptedOut) {
  const Client c = make(client_settings(metrics_.url()));
  // Listens down to trace level, so that a quiet "Posting metrics" line would be caught as well.
  jov_log::testing::Capture capture("jov_telemetry=trace");
  {
    // The inner scope ends the override before the settings case, which must work without the
    // variable.
    test_support::ScopedEnv env;
    // Set but empty: presence is what counts, not the value.
    env.set("YELM_DISABLE_TELEMETRY", "");
    send_all(c, {event_of(et::UserLoggedIn{})});
  }
  settings_file({{"telemetry.enabled", false}});
  send_all(c, {event_of(et::UserLoggedIn{})});
  EXPECT_TRUE(metrics_.requests().empty());
  // Opting out also has to prevent the credential fetch, not just the post that would follow it.
  EXPECT_TRUE(pool_.server.requests().empty());
  EXPECT_TRUE(capture.find("Posting metrics").empty());
  EXPECT_TRUE(capture.find("Failed").empty());
  settings_file({{"telemetry.enabled", true}});
  send_all(c, {event_of(et::UserLoggedIn{})});
  // Exactly one request in total, so neither opted-out event was held back and sent later.
  EXPECT_EQ(metrics_.requests().size(), 1u);
}

// Reports go to a completion service on loopback through the facade.
class ReportTest : public ClientTest {
 protected:
  // Runs before any test body, so the sign-in is in place when the facade is made.
  ReportTest() { jov_auth::install_sign_in(testing::sign_in_with("https://start.example")); }

  ClientSettings with_facade() {
    auto s = client_settings(metrics_.url());
    // The URL is captured by value because the settings, and this closure with them, outlive the
    // call to with_facade.
    s.make_facade = [url = completion_.url()]() -> Facade {
      // The facade's constructors take the endpoint by reference: it lives in this frame.
      const jov_api_client::endpoints::Endpoint endpoint{url, "us-east-1"};
      auto making = jov_api_client::Client::new_lanternscribe_client(endpoint);
      auto made = co_await std::move(making);
      co_return made;
    };
    return s;
  }
  // The report's telemetry event, opt-out and user context: the body from "telemetryEvent" on,
  // its time stamp replaced by "T".
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& r : completion_.requests()) {
      // A body without the member is kept whole: substr(npos) would throw, while the full text
      // makes the failed comparison readable.
      const auto at = r.body.find("\"telemetryEvent\"");
      out.push_back(std::regex_replace(at == std::string::npos ? r.body : r.body.substr(at),
                                       std::regex("\"timestamp\":[0-9.]+"), "\"timestamp\":T"));
    }
    return out;
  }

  tazu_vorlin_runtime_testing::LoopbackServer completion_{[](const RecordedRequest&) {
    return Reply{200, {}, "{}"};
  }};
};

// Sends one event per row and compares the report from "telemetryEvent" to the end of the body:
// the row's member followed by the context that all rows share. The context's last brace closes
// the request object.
TEST_F(ReportTest, EachKindItsMemberWithTheConversionsAndTheUserContext) {
  const Client c = make(with_facade());
  ASSERT_TRUE(c.service_client());
  const std::string context =
      R"(,"optOutPreference":"OPTIN","userContext":{"ideCategory":"CLI","operatingSystem":"LINUX",)"
      R"("product":"LanternScribe","clientId":")" +
      util::uuid_text(c.client_id()) + R"(","ideVersion":"1.12.7"}})";
  // Durations are seconds and nanoseconds. A translation's time is cut to whole milliseconds: {2,
  // 999'999} gives 2000 and {0, 1'500'000} gives 1. An inline completion keeps the fraction: {1,
  // 500'000} gives 1000.5.
  struct Case {
    const char* what;
    // State and counts are converted as well. Empty is reported as REJECT, and its 12 characters
    // give no acceptedCharacterCount, while Accept reports them. Zero recommendations leave
    // numberOfRecommendations out. The 5 in the chat message does not appear in the report at all.
    core::EventType event;
    std::optional<std::string> member;  // none: no report
  } cases[] = {
      {"completion inserted without terminal and shell",
       et::CompletionInserted{"git status", std::nullopt, std::nullopt},
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"LANTERNSCRIBE_TERMINAL_COMPLETION_INSERTED",)"
       R"("cliToolCommand":"git status"}})"},
      {"completion inserted", et::CompletionInserted{"ls", "kitty", "zsh"},
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"LANTERNSCRIBE_TERMINAL_COMPLETION_INSERTED",)"
       R"("terminal":"kitty","shell":"zsh","cliToolCommand":"ls"}})"},
      {"translation discarded: whole milliseconds",
       et::TranslationActioned{
           {2, 999'999}, core::SuggestionState::Discard, "kitty", "0.26", "zsh", "5.9"},
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"LANTERNSCRIBE_TERMINAL_TRANSLATION_ACTION",)"
       R"("terminal":"kitty","terminalVersion":"0.26","shell":"zsh","shellVersion":"5.9","timeToSuggestion":2000,"isCompletionAccepted":false}})"},
      {"translation accepted",
       et::TranslationActioned{{0, 1'500'000},
                               core::SuggestionState::Accept,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt},
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"LANTERNSCRIBE_TERMINAL_TRANSLATION_ACTION",)"
       R"("timeToSuggestion":1,"isCompletionAccepted":true}})"},
      {"inline completion accepted",
       et::InlineShellCompletionActioned{"s",
                                         "r",
                                         core::SuggestionState::Accept,
                                         4,
                                         12,
                                         3,
                                         {1, 500'000},
                                         "kitty",
                                         "0.26",
                                         "zsh",
                                         "5.9"},
       R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"ACCEPT","recommendationLatencyMilliseconds":1000.5,"timestamp":T,)"
       R"("generatedLine":1,"numberOfRecommendations":3,"acceptedCharacterCount":12}})"},
      {"inline completion empty: zero counts left out",
       et::InlineShellCompletionActioned{"s",
                                         "r",
                                         core::SuggestionState::Empty,
                                         std::nullopt,
                                         12,
                                         0,
                                         {0, 0},
                                         std::nullopt,
                                         std::nullopt,
                                         std::nullopt,
                                         std::nullopt},
       R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"REJECT","recommendationLatencyMilliseconds":0.0,"timestamp":T,"generatedLine":1}})"},
      {"chat message", et::ChatAddedMessage{"c", "m", 5},
       R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m"}})"},
      {"no report for a sign-in", et::UserLoggedIn{}, std::nullopt},
      {"no report for a chat start", et::ChatStart{"c"}, std::nullopt},
  };
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.what);
    // Both servers collect requests over all rows, so each row looks only at what it added.
    const auto reports_before = completion_.requests().size();
    const auto metrics_before = metrics_.requests().size();
    const auto before = std::chrono::system_clock::now();
    send_all(c, {event_of(c_.event)});
    const auto after = std::chrono::system_clock::now();
    // Holds for each row: an event that has no report still posts its metric.
    EXPECT_EQ(metrics_.requests().size() - metrics_before, 1u);
    const auto sent = reports();
    ASSERT_EQ(sent.size() - reports_before, c_.member ? 1u : 0u);
    // Without a report, sent.back() would be an earlier row's, or invalid on an empty vector.
    if (!c_.member) continue;
    EXPECT_EQ(sent.back(), "\"telemetryEvent\":" + *c_.member + context);
    std::smatch stamp;
    // Needs a name: the match holds iterators into the string, so a temporary would leave them
    // dangling.
    const std::string body = completion_.requests().back().body;
    // Only the inline completion rows carry a stamp; the others skip this block.
    if (std::regex_search(body, stamp, std::regex("\"timestamp\":([0-9.]+)"))) {
      const double at = std::stod(stamp[1]);
      // The stamp is in seconds and has to fall around the send, give or take one second. The
      // event's own creation time lies in 2023 and would fail, so the stamp must come from the
      // moment of reporting.
      EXPECT_GE(at, std::chrono::duration<double>(before.time_since_epoch()).count() - 1);
      EXPECT_LE(at, std::chrono::duration<double>(after.time_since_epoch()).count() + 1);
    }
  }
}

// Opting out stops the metric but not the report, which goes out with the preference OPTOUT.
TEST_F(ReportTest, OptedOutTheReportSaysSoAndNoMetricIsPosted) {
  const Client c = make(with_facade());
  // Set after the client is built, so the preference has to be read at the time of sending.
  test_support::ScopedEnv env;
  env.set("YELM_DISABLE_TELEMETRY", "1");
  send_all(c, {event_of(et::ChatAddedMessage{"c", "m", std::nullopt})});
  EXPECT_TRUE(metrics_.requests().empty());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"(,"optOutPreference":"OPTOUT",)"), std::string::npos) << sent[0];
}

TEST_F(ReportTest, WithoutAFacadeNothingIsReportedAndNothingLogged) {
  const Client c = make(client_settings(metrics_.url()));
  // These settings give the client no facade, which the next line confirms.
  EXPECT_FALSE(c.service_client());
  jov_log::testing::Capture capture("jov_telemetry=trace");
  send_all(c, {event_of(et::ChatAddedMessage{"c", "m", std::nullopt}),
               event_of(et::CompletionInserted{"ls", std::nullopt, std::nullopt})});
  EXPECT_TRUE(completion_.requests().empty());
  // The metrics do not depend on the facade, so both events are still posted.
  EXPECT_EQ(metrics_.requests().size(), 2u);
  EXPECT_TRUE(capture.find("Failed", jov_log::Level::Error).empty());
}

TEST_F(ReportTest, TheCustomizationFacadeRefusesEveryReport) {
  test_support::ScopedEnv env;
  // The key pair is in the environment before make runs the facade's constructor.
  env.set("TAZU_ACCESS_KEY_ID", "AKID");
  env.set("TAZU_SECRET_ACCESS_KEY", "secret");
  auto s = client_settings(metrics_.url());
  s.make_facade = [url = completion_.url()]() -> Facade {
    const jov_api_client::endpoints::Endpoint endpoint{url, "us-east-1"};
    auto making = jov_api_client::Client::new_tessivar_client(endpoint);
    auto made = co_await std::move(making);
    co_return made;
  };
  const Client c = make(std::move(s));
  // The facade has to exist; otherwise the test would pass through the silent path without one and
  // not reach the refusal.
  ASSERT_TRUE(c.service_client());
  jov_log::testing::Capture capture;
  send_all(c, {event_of(et::TranslationActioned{{0, 0},
                                                core::SuggestionState::Accept,
                                                std::nullopt,
                                                std::nullopt,
                                                std::nullopt,
                                                std::nullopt})});
  // The refusal comes without a request: the completion service is never asked.
  EXPECT_TRUE(completion_.requests().empty());
  const auto failed = capture.find("Failed to send telemetry event", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  // The whole text is compared, and it is logged unquoted, unlike the metric name of a failed
  // post.
  EXPECT_EQ(failed[0].field("err"),
            std::optional<std::string>("unsupported action by tessivar: send_telemetry_event"));
}

// The id is chosen when the client is built. Lifting the opt-out afterwards must not change it,
// neither in client_id() nor in the user context.
TEST_F(ClientTest, TheUserContextOfAClientBuiltWhileDisabledCarriesTheFixedId) {
  test_support::ScopedEnv env;
  env.set("YELM_DISABLE_TELEMETRY", "1");
  const Client c = make(client_settings(metrics_.url()));
  // Telemetry is enabled again before the id is looked at; an id computed on demand would now be a
  // different one.
  env.unset("YELM_DISABLE_TELEMETRY");
  EXPECT_EQ(util::uuid_text(c.client_id()), "11111111-1111-1111-1111-111111111111");
  const auto a = c.user_context();
  ASSERT_TRUE(a);
  // Two calls have to render the same, so the context does not vary from call to call.
  EXPECT_EQ(debug_render::to_debug(*a), debug_render::to_debug(*c.user_context()));
  EXPECT_EQ(a->client_id, std::optional<std::string>("11111111-1111-1111-1111-111111111111"));
}

}  // namespace
}  // namespace jov_telemetry
