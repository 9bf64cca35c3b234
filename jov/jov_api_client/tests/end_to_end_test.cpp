// The facade end to end through the shared HTTP client against loopback servers: a
// three-page customization listing with its headers, a telemetry event with its client
// token, profiles from two regions with one failing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_json/nlohmann.hpp"
#include "fixture.hpp"
#include "jov_api_client/clients/client.hpp"
#include "jov_api_client/profile.hpp"
#include "jov_log/testing.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace jov_api_client {
namespace {

using endpoints::Endpoint;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using testing::cli_user_context;
using testing::Facade;
namespace ls = olvex_lanternscribe_client;

// Answers ListAvailableCustomizations in three pages and anything else with success.
Reply three_pages(const RecordedRequest& r) {
  if (r.header("x-zorv-target") != "OrvaneLanternScribeService.ListAvailableCustomizations")
    return Reply{200, {}, "{}"};
  // The token in the request body selects the page. No token gives c1 and the token p2, p2 gives
  // c2 and p3, and p3 gives c3 without a token, which ends the listing.
  if (r.body.find("\"nextToken\":\"p3\"") != std::string::npos)
    return Reply{200, {}, R"({"customizations":[{"ressik":"c3"}]})"};
  if (r.body.find("\"nextToken\":\"p2\"") != std::string::npos) {
    return Reply{200, {}, R"({"customizations":[{"ressik":"c2","name":"two"}],"nextToken":"p3"})"};
  }
  return Reply{
      200,
      {},
      R"({"customizations":[{"ressik":"c1","description":"one","modelId":"m"}],"nextToken":"p2"})"};
}

TEST_F(Facade, ThreePageCustomizationListingThroughTheSharedClient) {
  tazu_vorlin_runtime_testing::LoopbackServer server(three_pages);
  // The endpoint setting leads the client to the loopback server. Sharing is refused so that the
  // opt-out header has to differ from its default.
  settings({{"api.lanternscribe.service", {{"endpoint", server.url()}, {"region", "us-east-1"}}},
            {"lanternScribe.shareLanternScribeContentWithTAZU", false}});
  // The endpoint setting takes precedence, so this profile does not choose the server; it only
  // supplies the resource name expected in the request bodies.
  stored_profile({{"ressik", "ressik:x:y:us-east-1:profile/p"}});
  auto facade = run(Client::make());
  ASSERT_TRUE(facade) << facade.error().to_string();
  EXPECT_EQ(facade->profile_ressik(), std::optional<std::string>("ressik:x:y:us-east-1:profile/p"));
  auto listed = run(facade->list_customizations());
  ASSERT_TRUE(listed) << listed.error().to_string();
  // The fields are resource name, name and description. The model id sent with c1 has no place in
  // the result, and members missing from the answer become nullopt.
  EXPECT_EQ(*listed,
            (std::vector<customization::Customization>{{"c1", std::nullopt, "one"},
                                                       {"c2", "two", std::nullopt},
                                                       {"c3", std::nullopt, std::nullopt}}));
  const auto requests = server.requests();
  // Stops the test on a wrong count, since the bodies are read by index below.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), "Bearer signed-in");
    EXPECT_EQ(r.header("x-olvex-lanternscribe-optout"), "true");
    EXPECT_EQ(r.header("x-zorv-target"), "OrvaneLanternScribeService.ListAvailableCustomizations");
    const std::string ua = r.header("user-agent");
    EXPECT_NE(ua.find("app/OrvaneYelm-For-CLI"), std::string::npos) << ua;
    // The stored SDK user agent, without the per-request metrics item.
    std::string full = r.header("x-zorv-user-agent");
    // Cuts from the space before "m/" up to the next space: "a m/B c" becomes "a c". If the item
    // is last, the rest of the text is removed.
    const auto metrics = full.find(" m/");
    if (metrics != std::string::npos) full.erase(metrics, full.find(' ', metrics + 1) - metrics);
    EXPECT_EQ(ua, full);
  }
  EXPECT_EQ(requests[0].body, R"({"profileRessik":"ressik:x:y:us-east-1:profile/p"})");
  // Later pages repeat the profile and add the token of the page before.
  EXPECT_EQ(requests[2].body,
            R"({"nextToken":"p3","profileRessik":"ressik:x:y:us-east-1:profile/p"})");
}

// The second of three pages fails: the listing fails with the service's error, nothing of
// the first page is returned and the third is never asked for. Without a stored profile no
// profile resource name is sent.
TEST_F(Facade, AFailingPageEndsTheListingWithNothingGathered) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest& r) {
    // Only the request for the second page is refused; the first is answered with one
    // customization and the token that leads here.
    if (r.body.find("\"nextToken\":\"p2\"") != std::string::npos) {
      return Reply{
          400, {{"x-olvex-errortype", "ValidationException"}}, R"({"message":"bad token"})"};
    }
    return Reply{200, {}, R"({"customizations":[{"ressik":"c1"}],"nextToken":"p2"})"};
  });
  settings({{"api.lanternscribe.service", {{"endpoint", server.url()}, {"region", "us-east-1"}}}});
  auto facade = run(Client::make());
  ASSERT_TRUE(facade) << facade.error().to_string();
  EXPECT_EQ(facade->profile_ressik(), std::nullopt);
  auto listed = run(facade->list_customizations());
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().as<error::Error::ListAvailableCustomizations>(), nullptr);
  // The bracketed code comes from the answer's header and the text after the colon from its body.
  EXPECT_EQ(listed.error().to_string(), "ValidationError [ValidationException]: bad token");
  const auto requests = server.requests();
  // One request per page asked for: the validation error is not retried.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].body, R"({"nextToken":"p2"})");
}

TEST_F(Facade, TelemetryIsSentWithAClientTokenAndAnyAnswerIsSuccess) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    // Every answer is a refusal, so the success below shows that the service's reply does not
    // decide the result.
    return Reply{400, {{"x-olvex-errortype", "ValidationException"}}, R"({"message":"rejected"})"};
  });
  settings({{"api.lanternscribe.service", {{"endpoint", server.url()}, {"region", "us-east-1"}}}});
  auto facade = run(Client::make());
  ASSERT_TRUE(facade);
  auto sent = run(facade->send_telemetry_event(
      ls::types::ChatAddMessageEvent{.conversation_id = "c", .message_id = "m"}, cli_user_context(),
      ls::types::OptOutPreference::OptIn));
  EXPECT_TRUE(sent);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const nlohmann::json body = nlohmann::json::parse(requests[0].body);
  ASSERT_TRUE(body.contains("clientToken"));
  // The token's value is not known in advance, so only its length is checked here, and the
  // comparison of the body starts behind it.
  EXPECT_EQ(body["clientToken"].get<std::string>().size(), 36u);
  // This relies on the token being written before the event. If the event were missing, find would
  // give npos and substr would throw.
  EXPECT_EQ(
      requests[0].body.substr(requests[0].body.find(",\"telemetryEvent\"")),
      R"(,"telemetryEvent":{"chatAddMessageEvent":{"conversationId":"c","messageId":"m"}},"optOutPreference":"OPTIN",)"
      R"("userContext":{"ideCategory":"CLI","operatingSystem":"LINUX","product":"LanternScribe"}})");
  // No sharing setting is stored, so the header takes its default. The preference in the body is
  // the caller's argument and is independent of it.
  EXPECT_EQ(requests[0].header("x-olvex-lanternscribe-optout"), "false");
}

TEST_F(Facade, ProfilesFromTwoRegionsWithOneFailing) {
  tazu_vorlin_runtime_testing::LoopbackServer failing([](const RecordedRequest&) {
    // This server stands first in the list below, so the second region is reached only if the loop
    // goes on after a failure.
    return Reply{403, {{"x-olvex-errortype", "AccessDeniedException"}}, R"({"message":"no"})"};
  });
  tazu_vorlin_runtime_testing::LoopbackServer answering([](const RecordedRequest&) {
    return Reply{
        200,
        {},
        R"({"profiles":[{"ressik":"p1","profileName":"one","status":"ACTIVE"},{"ressik":"p2","profileName":"two"}]})"};
  });
  jov_log::testing::Capture capture("jov_api_client=error");
  auto profiles = run(profile::list_available_profiles_from(
      {Endpoint{failing.url(), "us-east-1"}, Endpoint{answering.url(), "eu-central-1"}}));
  // Only the resource name and the profile name are kept; the status of p1 is dropped, and p2 is
  // accepted without one.
  EXPECT_EQ(profiles, (std::vector<profile::Profile>{{"p1", "one"}, {"p2", "two"}}));
  const auto events = capture.find("Failed to list profiles from endpoint ");
  ASSERT_EQ(events.size(), 1u);
  // The message must identify the endpoint by address and region and go on with the error's debug
  // form, which begins with the variant's name.
  EXPECT_NE(events[0].message.find("Endpoint { url: \"" + failing.url() +
                                   "\", region: \"us-east-1\" }: ListAvailableProfilesError("),
            std::string::npos)
      << events[0].message;
}

}  // namespace
}  // namespace jov_api_client
