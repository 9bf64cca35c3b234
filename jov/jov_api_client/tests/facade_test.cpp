// The facade's tables: endpoint choice from the setting and the stored profile, the stored
// profile's resource name with its events, time-outs, the opt-out header, the facade's error
// displays, debug forms and sources, the SDK error display for each failure kind, and the
// browser-shell road with its credential sources.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_json/nlohmann.hpp"
#include "fixture.hpp"
#include "jov_api_client/clients/client.hpp"
#include "jov_api_client/clients/shared.hpp"
#include "jov_api_client/endpoints.hpp"
#include "jov_api_client/error.hpp"
#include "jov_api_client/interceptor/opt_out.hpp"
#include "jov_log/testing.hpp"
#include "jov_tazu_common/sdk_error_display.hpp"
#include "jov_tazu_common/user_agent_override_interceptor.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_api_client {
namespace {

using endpoints::Endpoint;
using testing::cli_user_context;
using testing::Facade;
namespace ls = olvex_lanternscribe_client;

TEST_F(Facade, EndpointChoice) {
  // The cases below rely on the order of the table: the first entry is the fallback, and the
  // second is the one for eu-central-1.
  const Endpoint us = endpoints::kProdEndpoints[0].endpoint();
  const Endpoint eu = endpoints::kProdEndpoints[1].endpoint();
  EXPECT_EQ(eu.url.back(), '/');
  // An absent setting or profile means that nothing is stored under its key. An absent event means
  // that the choice must be made without an error about the region.
  struct Case {
    const char* name;
    std::optional<nlohmann::json> setting;
    std::optional<nlohmann::json> profile;
    Endpoint expected;
    std::optional<std::string> event;
  };
  // The two values are chosen to disagree where both are given, so the result shows which one
  // decided. "a:b:c" has only two colons, so its region is empty and the logged message ends right
  // after "region: ". The capitals show that regions are compared exactly, and the badly typed
  // profiles show that those fall back in silence.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, us, std::nullopt},
      {"setting wins over the profile", nlohmann::json{{"endpoint", "http://x"}, {"region", "r"}},
       nlohmann::json{{"ressik", "a:b:c:eu-central-1:d"}}, Endpoint{"http://x", "r"}, std::nullopt},
      {"setting without region: default, profile not read",
       nlohmann::json{{"endpoint", "http://x"}}, nlohmann::json{{"ressik", "a:b:c:eu-central-1:d"}},
       us, std::nullopt},
      {"setting that is a string: profile decides", nlohmann::json("http://x"),
       nlohmann::json{{"ressik", "a:b:c:eu-central-1:d"}}, eu, std::nullopt},
      {"profile region in capitals", std::nullopt,
       nlohmann::json{{"ressik", "a:b:c:EU-CENTRAL-1:d"}}, us,
       "Failed to find endpoint for region: EU-CENTRAL-1"},
      {"three fields", std::nullopt, nlohmann::json{{"ressik", "a:b:c"}}, us,
       "Failed to find endpoint for region: "},
      {"ressik not a string", std::nullopt, nlohmann::json{{"ressik", 5}}, us, std::nullopt},
      {"profile not an object", std::nullopt, nlohmann::json("a:b:c:eu-central-1"), us,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Both stores are set for every case, by writing or by clearing, so nothing left by the case
    // before can influence the choice.
    settings(c.setting ? nlohmann::json{{"api.lanternscribe.service", *c.setting}}
                       : nlohmann::json::object());
    if (c.profile) {
      stored_profile(*c.profile);
    } else {
      ASSERT_TRUE(jov_settings::state::remove_value("api.lanternscribe.profile"));
    }
    // Made anew for each case and after its setup, so the count below covers this one lookup.
    jov_log::testing::Capture capture;
    EXPECT_EQ(Endpoint::load_lanternscribe(), c.expected) << c.name;
    const auto events = capture.find("Failed to find endpoint");
    if (c.event) {
      // The count is asserted first because the next lines index into the list.
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].message, *c.event) << c.name;
      EXPECT_EQ(events[0].level, jov_log::Level::Error);
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
    }
  }
}

TEST_F(Facade, StoredProfileRessikAndItsEvents) {
  struct Case {
    std::optional<nlohmann::json> stored;
    std::optional<std::string> ressik;
    std::optional<std::string> event;
  };
  // A missing profile is normal and stays silent; a stored value of the wrong shape is logged. The
  // message quotes the value as JSON, which is why the plain text appears with its quotation marks
  // while the number 5 does not.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {nlohmann::json{{"ressik", "arn"}}, "arn", std::nullopt},
      {nlohmann::json{{"ressik", 5}}, std::nullopt,
       "Stored ressik is not a string. Instead it was: 5"},
      {nlohmann::json("text"), std::nullopt,
       "Stored profile does not contain an ressik. Instead it was: \"text\""},
      {nlohmann::json{{"other", 1}}, std::nullopt,
       "Stored profile does not contain an ressik. Instead it was: {\"other\":1}"},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      stored_profile(*c.stored);
    } else {
      ASSERT_TRUE(jov_settings::state::remove_value("api.lanternscribe.profile"));
    }
    // Only errors of this library are captured, so the check for no events below is not disturbed
    // by others.
    jov_log::testing::Capture capture("jov_api_client=error");
    EXPECT_EQ(clients::client::stored_profile_ressik(), c.ressik);
    const auto events = capture.events();
    if (c.event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].message, *c.event);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(Facade, TimeoutSetting) {
  using std::chrono::milliseconds;
  // Null stands for no setting at all. Whole numbers from zero up are milliseconds, so 1500 gives
  // 1.5 seconds and 0 is kept as zero. A negative number, a fraction, a text and a number too
  // large for a signed 64-bit integer all give the 300 seconds.
  const std::vector<std::pair<nlohmann::json, std::chrono::nanoseconds>> cases = {
      {nullptr, std::chrono::seconds(300)},
      {1500, milliseconds(1500)},
      {0, milliseconds(0)},
      {-1, std::chrono::seconds(300)},
      {2.5, std::chrono::seconds(300)},
      {"9", std::chrono::seconds(300)},
      {18446744073709551615ULL, std::chrono::seconds(300)},
  };
  for (const auto& [value, expected] : cases) {
    settings(value.is_null() ? nlohmann::json::object() : nlohmann::json{{"api.timeout", value}});
    const auto t = clients::shared::timeout_config();
    // One setting drives all four limits, so each is checked against the same duration. Pointers
    // are used to walk over the members without copying them.
    for (const auto* each : {&t.connect_timeout, &t.read_timeout, &t.operation_timeout,
                             &t.operation_attempt_timeout}) {
      // A disabled or unset limit would have no value to compare, so its presence is required
      // first.
      ASSERT_TRUE(each->value()) << value.dump();
      EXPECT_EQ(*each->value(), expected) << value.dump();
    }
  }
}

// Supplies the raw response that a service failure has to carry; only the status is set and the
// body is empty. The status must be a valid code, because the converted value is dereferenced
// without a test.
tazu_vorlin_runtime_api::http::response::Response response(std::uint16_t status) {
  return tazu_vorlin_runtime_api::http::response::Response(
      *tazu_vorlin_runtime_api::http::response::StatusCode::try_from(status),
      tazu_vorlin_types::body::SdkBody::empty());
}

// Display, debug form and the display of the source (empty: none) of every variant the
// facade's operations produce, and of the fixed ones.
TEST(FacadeErrors, DisplaysDebugFormsAndSources) {
  using error::Error;
  using tazu_vorlin_types::error::box_message;
  using tazu_vorlin_types::error::metadata::ErrorMetadata;
  namespace lap = ls::operation::list_available_profiles;
  namespace lc = olvex_tessivar_client::operation::list_customizations;
  // Only the start of the debug form is compared, as what follows is the wrapped error's own debug
  // text. An absent source means that source() must return null.
  struct Case {
    Error error;
    std::string display;
    std::string debug_prefix;
    std::optional<std::string> source;
  };
  std::vector<Case> cases;
  // The message given here is not part of the display: the credentials error shows a fixed text
  // for its kind. source() gives null although there is a wrapped error, because the display has
  // already printed it.
  cases.push_back({Error::Credentials{tazu_credential_types::CredentialsError::not_loaded(
                       "no providers in chain provided credentials")},
                   "failed to load credentials: the credential provider was not enabled",
                   "Credentials(", std::nullopt});
  cases.push_back({Error::UnsupportedTessivar{"list_available_profiles"},
                   "unsupported action by tessivar: list_available_profiles",
                   "UnsupportedTessivar(\"list_available_profiles\")", std::nullopt});
  cases.push_back({Error::UnsupportedTessivar{"send_telemetry_event"},
                   "unsupported action by tessivar: send_telemetry_event",
                   "UnsupportedTessivar(\"send_telemetry_event\")", std::nullopt});
  // The text is kept for the debug form alone, so a user sees only the fixed sentence.
  cases.push_back({Error::QuotaBreach{"not shown"}, "quota has reached its limit",
                   "QuotaBreach(\"not shown\")", std::nullopt});
  // Without a payload the debug form is the bare name, with no parentheses.
  cases.push_back({Error::ContextWindowOverflow{}, "the context window has overflowed",
                   "ContextWindowOverflow", std::nullopt});
  // The build error shows its fixed text, and its inner cause is handed out directly as the
  // source, skipping the build error itself.
  cases.push_back({Error::VorlinBuild{tazu_vorlin_types::error::operation::BuildError::other(
                       box_message("inner"))},
                   "error during request construction", "VorlinBuild(", "inner"});
  // The profile listing shows the failure's own short text and passes its cause through.
  cases.push_back({Error::ListAvailableProfilesError{
                       error::ListAvailableProfilesFailure::timeout_error(box_message("cause"))},
                   "request has timed out", "ListAvailableProfilesError(", "cause"});
  // For the profile listing the display stays at "service error", and the service's code and
  // message are reached only through the source.
  cases.push_back(
      {Error::ListAvailableProfilesError{error::ListAvailableProfilesFailure::service_error(
           lap::de_list_available_profiles_http_error(
               403, {}, R"({"__type":"AccessDeniedException","message":"no"})"),
           response(403))},
       "service error", "ListAvailableProfilesError(",
       "AccessDeniedError [AccessDeniedException]: no"});
  // The listings show through the SDK error display and give the whole failure as source.
  cases.push_back(
      {Error::ListAvailableCustomizations{
           error::ListAvailableCustomizationsFailure::timeout_error(box_message("cause"))},
       "request has timed out", "ListAvailableCustomizations(", "request has timed out"});
  // Here it is the other way round from the profile listing: the display goes straight to the
  // service's code and message, while the source is the whole failure, whose own text is just
  // "service error".
  cases.push_back({Error::ListAvailableServices{error::ListCustomizationsFailure::service_error(
                       lc::de_list_customizations_http_error(
                           429, {}, R"({"__type":"ThrottlingException","message":"slow"})"),
                       response(429))},
                   "ThrottlingError [ThrottlingException]: slow", "ListAvailableServices(",
                   "service error"});
  // The wrapped error has no cause of its own, so passing its source through gives null.
  cases.push_back({Error::Construction{tazu_client_frame::ConstructionError(
                       std::string(tazu_client_frame::kMissingBehaviorVersion))},
                   std::string(tazu_client_frame::kMissingBehaviorVersion), "Construction(",
                   std::nullopt});
  // The failures of operations the product does not call display like the listings'.
  namespace gc = ls::operation::generate_completions;
  namespace gar = olvex_lanternscribe_streaming_client::operation::generate_assistant_response;
  // An unmodelled service error shows only "unhandled error"; the boxed message is not printed.
  cases.push_back({Error::GenerateCompletions{error::GenerateCompletionsFailure::service_error(
                       gc::GenerateCompletionsError(gc::GenerateCompletionsError::unhandled(
                           box_message("u"), ErrorMetadata())),
                       response(500))},
                   "unhandled error", "GenerateCompletions(", "service error"});
  // A time-out has the same text in both displays, so the source repeats the error's own words.
  cases.push_back({Error::GenerateRecommendations{
                       error::GenerateRecommendationsFailure::timeout_error(box_message("cause"))},
                   "request has timed out", "GenerateRecommendations(", "request has timed out"});
  // The error is built by hand with empty metadata, yet the display has a code in brackets, so the
  // code belongs to the modelled type and does not depend on a parsed answer.
  cases.push_back(
      {Error::LanternscribeGenerateAssistantResponse{
           error::GenerateAssistantResponseFailure::service_error(
               gar::GenerateAssistantResponseError(
                   olvex_lanternscribe_streaming_client::types::error::ServiceUnavailableError(
                       {"down", std::nullopt, std::nullopt, ErrorMetadata()})),
               response(503))},
       "ServiceUnavailableError [ServiceUnavailableException]: down",
       "LanternscribeGenerateAssistantResponse(", "service error"});
  // The SDK error display adds the connector's kind and its cause to the bare "dispatch failure"
  // that the source prints.
  cases.push_back({Error::YelmDeveloperSendMessage{error::SendMessageFailure::dispatch_failure(
                       tazu_vorlin_runtime_api::client::result::ConnectorError::io(
                           box_message("an i/o error occurred: refused")))},
                   "dispatch failure (io error): an i/o error occurred: refused",
                   "YelmDeveloperSendMessage(", "dispatch failure"});
  // A failure inside an event stream carries the raw event message where an operation failure
  // carries an HTTP response. The display has no bracketed code in this case, only the name and
  // the message.
  cases.push_back(
      {Error::LanternscribeChatResponseStream{
           error::LanternscribeChatResponseStreamFailure::service_error(
               olvex_lanternscribe_streaming_client::types::error::ChatResponseStreamError(
                   olvex_lanternscribe_streaming_client::types::error::InternalServerError(
                       {"M", std::nullopt, std::nullopt, ErrorMetadata()})),
               olvex_lanternscribe_streaming_client::types::error::RawMessage{
                   {{":event-type", "x"}}, "{}"})},
       "InternalServerError: M", "LanternscribeChatResponseStream(", "service error"});
  // An event that could not be read hides its cause "x" in the display, as an unreadable HTTP
  // response does.
  cases.push_back(
      {Error::YelmDeveloperChatResponseStream{
           error::YelmDeveloperChatResponseStreamFailure::response_error(
               box_message("x"), olvex_yelmdeveloper_streaming_client::types::error::RawMessage{})},
       "response error", "YelmDeveloperChatResponseStream(", "response error"});
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    // The cast picks the debug form of the common error base, the same one that logging code uses.
    const std::string debug =
        debug_render::to_debug(static_cast<const tazu_vorlin_types::error::ErrorObject&>(c.error));
    // Searching backwards from position zero can match only at the start, so this tests for a
    // prefix.
    EXPECT_EQ(debug.rfind(c.debug_prefix, 0), 0u) << debug;
    if (c.source) {
      // Null is ruled out before the source is dereferenced.
      ASSERT_NE(c.error.source(), nullptr) << c.display;
      EXPECT_EQ(c.error.source()->to_string(), *c.source);
    } else {
      EXPECT_EQ(c.error.source(), nullptr) << c.display;
    }
  }
}

TEST(SdkErrorDisplay, EveryFailureKind) {
  using Failure = error::ListAvailableCustomizationsFailure;
  using tazu_vorlin_runtime_api::client::result::ConnectorError;
  using tazu_vorlin_types::error::box_message;
  namespace lac = ls::operation::list_available_customizations;
  // Wraps the failure for the length of one expression and returns its text, so each check below
  // is about the display class alone, without the facade's error around it.
  auto text = [](const Failure& e) {
    return jov_tazu_common::sdk_error_display::SdkErrorDisplay<
               lac::ListAvailableCustomizationsError,
               tazu_vorlin_runtime_api::http::response::Response>(e)
        .to_string();
  };
  // The cause is left out for construction failures and time-outs: the "x" must not show up.
  EXPECT_EQ(text(Failure::construction_failure(box_message("x"))), "failed to construct request");
  EXPECT_EQ(text(Failure::timeout_error(box_message("x"))), "request has timed out");
  // Connector errors are the ones whose cause is printed, after their kind in parentheses. The
  // four checks from here on cover the kinds io, user, timeout and other.
  EXPECT_EQ(text(Failure::dispatch_failure(
                ConnectorError::io(box_message("an i/o error occurred: refused")))),
            "dispatch failure (io error): an i/o error occurred: refused");
  EXPECT_EQ(text(Failure::dispatch_failure(
                ConnectorError::user(box_message("streaming request body is not supported")))),
            "dispatch failure (user error): streaming request body is not supported");
  EXPECT_EQ(text(Failure::dispatch_failure(ConnectorError::timeout(box_message("t")))),
            "dispatch failure (timeout): t");
  EXPECT_EQ(text(Failure::dispatch_failure(ConnectorError::other(box_message("o"), std::nullopt))),
            "dispatch failure (other): o");
  EXPECT_EQ(text(Failure::response_error(box_message("x"), response(200))), "response error");
  // An empty message still leaves the colon and the space after the code. The code is read from
  // the member "code" here, whereas other answers in these tests name it "__type".
  EXPECT_EQ(
      text(Failure::service_error(lac::de_list_available_customizations_http_error(
                                      400, {}, R"({"code":"ValidationException","message":""})"),
                                  response(400))),
      "ValidationError [ValidationException]: ");
}

TEST(UserAgentOverride, MetadataCleaningAndTheApplicationName) {
  using jov_tazu_common::user_agent_override_interceptor::clean_metadata;
  // A slash is not allowed in the value and becomes a hyphen, while the dots stay.
  EXPECT_EQ(clean_metadata("Version/1.12.7"), "Version-1.12.7");
  EXPECT_EQ(clean_metadata("my tool/2:x"), "my-tool-2-x");
  // The accented letter takes two bytes in UTF-8 but gives a single hyphen, so replacement goes by
  // character and not by byte. The punctuation after it is allowed and passes unchanged.
  EXPECT_EQ(clean_metadata("caf\xc3\xa9!#$%&'*+-.^_`|~"), "caf-!#$%&'*+-.^_`|~");
  EXPECT_EQ(clean_metadata(""), "");
  EXPECT_EQ(jov_tazu_common::app_name().as_str(), "OrvaneYelm-For-CLI");
}

// The header each attempt gets: the override, else the negation of the sharing setting
// (read afresh each time), replacing what the request carried.
TEST_F(Facade, OptOutHeader) {
  using interceptor::opt_out::OptOutInterceptor;
  namespace ctx = tazu_vorlin_runtime_api::client::interceptors::context;
  // The setting is JSON and not a bool, so that a value of the wrong type can be stored as well.
  struct Case {
    const char* name;
    std::optional<nlohmann::json> setting;
    std::optional<bool> override_value;
    const char* header;
  };
  // The last two cases set the override against the setting, so the header can only have come from
  // the override. The text "false" is not read as a refusal: it falls back to the default of true,
  // and the header says "false".
  const std::vector<Case> cases = {
      {"no setting", std::nullopt, std::nullopt, "false"},
      {"sharing allowed", true, std::nullopt, "false"},
      {"sharing refused", false, std::nullopt, "true"},
      {"the text \"false\" is no boolean", "false", std::nullopt, "false"},
      {"override true while sharing", true, true, "true"},
      {"override false while refusing", false, false, "false"},
  };
  // The hook's signature demands components, but the opt-out interceptor ignores them, so a bare
  // set is enough.
  auto components =
      tazu_vorlin_runtime_testing::bare_operation_components(std::nullopt, std::nullopt);
  ASSERT_TRUE(components);
  for (const Case& c : cases) {
    settings(c.setting
                 ? nlohmann::json{{"lanternScribe.shareLanternScribeContentWithTAZU", *c.setting}}
                 : nlohmann::json::object());
    // The input value plays no part; the context only has to exist to carry the request.
    ctx::InterceptorContext context(ctx::Input::make(1));
    tazu_vorlin_runtime_api::http::request::Request request(
        tazu_vorlin_types::body::SdkBody::empty());
    // An earlier value is planted so that adding a second header instead of replacing the first
    // would be noticed.
    ASSERT_TRUE(
        request.headers_mut().append("x-olvex-lanternscribe-optout", std::string("earlier")));
    context.set_request(std::move(request));
    ctx::wrappers::InterceptorContextMut mut(context);
    tazu_vorlin_types::config_bag::ConfigBag bag;
    const OptOutInterceptor interceptor(c.override_value);
    ASSERT_TRUE(interceptor.modify_before_signing(mut, *components, bag)) << c.name;
    std::vector<std::string> values;
    // All values of the header are collected, because looking up a single one would hide a
    // duplicate.
    for (auto v : context.request()->headers().get_all("x-olvex-lanternscribe-optout"))
      values.emplace_back(v);
    EXPECT_EQ(values, std::vector<std::string>{c.header}) << c.name;
  }
  EXPECT_EQ(OptOutInterceptor().name(), "OptOutInterceptor");
  // The override appears in the debug form as an option, and the inner member as the bare text
  // "()" without quotes.
  EXPECT_EQ(debug_render::to_debug(OptOutInterceptor(true)),
            "OptOutInterceptor { override_value: Some(true), _inner: () }");
}

// The browser-shell road: without credentials anywhere the facade is not built; with them,
// the customization client answers the operations it cannot perform without a request.
TEST_F(Facade, BrowserShellRoad) {
  // Clears the variables that could supply credentials, so the outcome does not depend on the
  // environment the tests are started in.
  for (const char* name : {"TAZU_ACCESS_KEY_ID", "TAZU_SECRET_ACCESS_KEY", "TAZU_SESSION_TOKEN",
                           "TAZU_WEB_IDENTITY_TOKEN_FILE"}) {
    ::unsetenv(name);
  }
  // No test server is started for this endpoint: the calls in this test are expected to end before
  // any request goes out.
  const Endpoint endpoint{"http://127.0.0.1:1", "us-east-1"};
  auto refused = run(Client::new_tessivar_client(endpoint));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().as<error::Error::Credentials>(), nullptr);
  // Only the prefix is compared, since the rest is the text of the credentials error behind it.
  EXPECT_EQ(refused.error().to_string().rfind("failed to load credentials: ", 0), 0u)
      << refused.error().to_string();

  ::setenv("TAZU_ACCESS_KEY_ID", "AKID", 1);
  ::setenv("TAZU_SECRET_ACCESS_KEY", "secret", 1);
  // The variables are needed only while the client is being built and are removed straight
  // afterwards. This works because credentials are checked during construction, and the two calls
  // below are refused without using them.
  auto facade = run(Client::new_tessivar_client(endpoint));
  ::unsetenv("TAZU_ACCESS_KEY_ID");
  ::unsetenv("TAZU_SECRET_ACCESS_KEY");
  ASSERT_TRUE(facade) << facade.error().to_string();
  EXPECT_EQ(facade->profile_ressik(), std::nullopt);
  // The refusal comes back as an error of the call and not as an empty list, so a caller can tell
  // an unsupported operation from a user without profiles.
  auto profiles = run(facade->list_available_profiles());
  ASSERT_FALSE(profiles);
  EXPECT_EQ(profiles.error().to_string(),
            "unsupported action by tessivar: list_available_profiles");
  auto sent = run(facade->send_telemetry_event(
      ls::types::ChatAddMessageEvent{.conversation_id = "c", .message_id = "m"}, cli_user_context(),
      ls::types::OptOutPreference::OptIn));
  // Telemetry is an error on this road, unlike with the other client, where even a refusal by the
  // service counts as sent.
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "unsupported action by tessivar: send_telemetry_event");
}

// The browser-shell road with credentials both in the environment and in the shared
// credentials file: the environment's sign every request and the file is never read for
// credentials; without them, the file's sign.
TEST_F(Facade, EnvironmentCredentialsWinOverTheProfileFile) {
  // One server serves both rounds, so its list of requests grows across them.
  tazu_vorlin_runtime_testing::LoopbackServer server(
      [](const tazu_vorlin_runtime_testing::RecordedRequest&) {
        return tazu_vorlin_runtime_testing::Reply{
            200, {}, R"({"customizations":[{"ressik":"c1","customizationName":"one"}]})"};
      });
  const test_support::TempDir folder("jov-facade-credentials");
  // The section is the default one, which is why the variable that selects a profile is unset
  // below.
  test_support::write_file(
      folder / "credentials",
      "[default]\ntazu_access_key_id = FILEAKID\ntazu_secret_access_key = file-secret\n");
  test_support::ScopedEnv env;
  // Points the profile source at the temporary file. The session token is cleared so that a value
  // from outside cannot be combined with the keys set here.
  env.set("TAZU_SHARED_CREDENTIALS_FILE", (folder / "credentials").string())
      .unset("TAZU_SESSION_TOKEN");
  // Without the web identity variable, the environment and the profile are the sources this test
  // has to tell apart.
  env.unset("TAZU_WEB_IDENTITY_TOKEN_FILE").unset("TAZU_PROFILE");

  // Gives the access key expected in the signature and the chain's own name for the source that
  // must have supplied it.
  struct Case {
    bool in_environment;
    std::string signed_with;
    std::string loaded_by;
  };
  // The credentials file is present in both rounds; only the environment changes. The first round
  // therefore shows precedence and the second shows the fallback.
  for (const Case& c : {Case{true, "ENVAKID", "Environment"}, Case{false, "FILEAKID", "Profile"}}) {
    SCOPED_TRACE(c.loaded_by);
    if (c.in_environment) {
      env.set("TAZU_ACCESS_KEY_ID", "ENVAKID").set("TAZU_SECRET_ACCESS_KEY", "env-secret");
    } else {
      env.unset("TAZU_ACCESS_KEY_ID").unset("TAZU_SECRET_ACCESS_KEY");
    }
    // A new capture for each round keeps the first round's events out of the second's checks.
    tazu_vorlin_types::tracing::CaptureEvents capture;
    // A new client is built in each round, so the chain is made and asked again after the
    // environment has changed.
    auto facade = run(Client::new_tessivar_client(Endpoint{server.url(), "us-east-1"}));
    ASSERT_TRUE(facade) << facade.error().to_string();
    auto listed = run(facade->list_customizations());
    ASSERT_TRUE(listed) << listed.error().to_string();
    // This service calls the member "customizationName", yet it ends up in the same name field as
    // the other client's listing.
    EXPECT_EQ(*listed, (std::vector<customization::Customization>{{"c1", "one", std::nullopt}}));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // Earlier requests belong to the round before, so the newest one is examined.
    const std::string authorization = requests.back().header("authorization");
    // The trailing slash ends the key inside the credential scope, so a longer key that merely
    // begins with the expected one would not match.
    EXPECT_NE(authorization.find("Credential=" + c.signed_with + "/"), std::string::npos)
        << authorization;

    // Which provider of the chain gave the credentials, and whether the file was read for them.
    std::vector<std::string> loaded_by;
    bool file_read = false;
    for (const auto& e : capture.events()) {
      // The presence of the field is tested last, so the dereference below is reached only for
      // events that name a provider.
      if (e.target == "tazu_config::meta::credentials::chain" &&
          e.message == "loaded credentials" && e.field("provider")) {
        loaded_by.push_back(*e.field("provider"));
      }
      // The profile provider is built in both cases; only its load reads the file.
      file_read = file_read || (e.target == "tazu_config::profile::credentials" &&
                                e.message == "load_base_credentials");
    }
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(loaded_by.empty());
    // Credentials may be loaded more than once for one client, and each load must have come from
    // the same source.
    for (const auto& provider : loaded_by) EXPECT_EQ(provider, c.loaded_by);
    // With keys in the environment the chain stops before the profile source loads anything;
    // without them the file has to be read.
    EXPECT_EQ(file_read, !c.in_environment);
  }
}

}  // namespace
}  // namespace jov_api_client
