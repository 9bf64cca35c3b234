// The service's request kinds as a page asks them, through the web API's dispatch table and
// a facade that talks to loopback servers: customizations (with the bearer and the profile
// chosen before), the service's failure as the answer's error, profiles from two endpoints
// with one failing, and the chosen profile kept as the stored-profile record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_json/nlohmann.hpp"
#include "fixture.hpp"
#include "jov_api_client/clients/client.hpp"
#include "jov_api_client/requests.hpp"
#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_settings/state.hpp"
#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "recording_proxy.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace jov_api_client::requests {
namespace {

namespace request = jov_desktop::request;
namespace jov = request::jov;
using endpoints::Endpoint;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using RequestSubmessage = jov::client_originated_message::Submessage;
using AnswerSubmessage = jov::server_originated_message::Submessage;

class ServiceRequests : public testing::Facade {
 protected:
  // The answer to one request through a table that holds this library's kinds, the
  // profile listing visiting `profile_endpoints`.
  jov::ServerOriginatedMessage ask(RequestSubmessage submessage,
                                   std::vector<Endpoint> profile_endpoints = {}) {
    request::RequestTable table;
    EXPECT_TRUE(register_service_requests_with(table, std::move(profile_endpoints)));
    request::Request page_request;
    page_request.id = 5;
    page_request.submessage = std::move(submessage);
    request::ApiContext context{jov_desktop::webview::window_id::DASHBOARD_ID,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                recorder.proxy()};
    context.requests = std::make_shared<const request::RequestTable>(std::move(table));
    context.telemetry = telemetry;
    context.sign_in = sign_in;
    auto answered = rt_.block_on(request::handle(std::move(context), std::move(page_request)));
    EXPECT_TRUE(answered);
    if (!answered) return {};
    EXPECT_EQ(answered->id, 5);
    return std::move(*answered);
  }

  // The answer's member `M`, or a failure naming the error it carried instead.
  template <class M>
  decltype(M::value) member(const jov::ServerOriginatedMessage& answer) {
    if (!answer.submessage) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    if (const auto* error = std::get_if<AnswerSubmessage::Error>(&answer.submessage->value)) {
      ADD_FAILURE() << "error answer: " << error->value;
      return {};
    }
    const auto* m = std::get_if<M>(&answer.submessage->value);
    if (!m) {
      ADD_FAILURE() << "another answer member";
      return {};
    }
    return m->value;
  }

  static std::string error_of(const jov::ServerOriginatedMessage& answer) {
    const auto* error = answer.submessage
                            ? std::get_if<AnswerSubmessage::Error>(&answer.submessage->value)
                            : nullptr;
    return error ? error->value : "(no error)";
  }

  static RequestSubmessage set_profile(std::string ressik, std::string name) {
    jov::SetProfileRequest set;
    set.profile = jov::Profile{std::move(ressik), std::move(name)};
    return RequestSubmessage::SetProfileRequest{std::move(set)};
  }

  jov_desktop::testing::RecordingProxy recorder;
  std::shared_ptr<jov_telemetry_core::testing::RecordingEmitter> telemetry =
      std::make_shared<jov_telemetry_core::testing::RecordingEmitter>();
  std::shared_ptr<jov_auth::SignIn> sign_in;
};

TEST_F(ServiceRequests, EveryKindIsThisLibrarys) {
  request::RequestTable table;
  ASSERT_TRUE(register_service_requests(table));
  for (std::size_t kind :
       {request::kind_of<RequestSubmessage::LanternscribeListCustomizationRequest>(),
        request::kind_of<RequestSubmessage::ListAvailableProfilesRequest>(),
        request::kind_of<RequestSubmessage::SetProfileRequest>()}) {
    EXPECT_EQ(table.owner(kind), std::optional<std::string_view>(kOwner));
  }
}

// The page chooses a profile; the customization listing that follows sends its resource
// name, with the sign-in's bearer, and answers every page of the service's listing.
TEST_F(ServiceRequests, CustomizationsOfTheChosenProfile) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.body.find("\"nextToken\":\"p2\"") != std::string::npos) {
      return Reply{
          200, {}, R"({"customizations":[{"ressik":"c2","name":"two","description":"second"}]})"};
    }
    return Reply{200, {}, R"({"customizations":[{"ressik":"c1","modelId":"m"}],"nextToken":"p2"})"};
  });
  settings({{"api.lanternscribe.service", {{"endpoint", server.url()}, {"region", "us-east-1"}}}});

  EXPECT_EQ(error_of(ask(set_profile("ressik:x:y:us-east-1:profile/p", "Team"))), "(no error)");
  auto listed = member<AnswerSubmessage::LanternscribeListCustomizationResponse>(
      ask(RequestSubmessage::LanternscribeListCustomizationRequest{}));
  const std::vector<jov::LanternscribeCustomization> expected = {{"c1", std::nullopt, std::nullopt},
                                                                 {"c2", "two", "second"}};
  EXPECT_EQ(listed.customizations, expected);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"profileRessik":"ressik:x:y:us-east-1:profile/p"})");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer signed-in");
  EXPECT_EQ(requests[0].header("x-zorv-target"),
            "OrvaneLanternScribeService.ListAvailableCustomizations");
}

// A listing the service refuses is answered with the facade's error text; nothing of the
// pages before it is answered.
TEST_F(ServiceRequests, ARefusedListingIsTheAnswersError) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.body.find("\"nextToken\"") != std::string::npos) {
      return Reply{
          400, {{"x-olvex-errortype", "ValidationException"}}, R"({"message":"bad token"})"};
    }
    return Reply{200, {}, R"({"customizations":[{"ressik":"c1"}],"nextToken":"p2"})"};
  });
  settings({{"api.lanternscribe.service", {{"endpoint", server.url()}, {"region", "us-east-1"}}}});
  EXPECT_EQ(error_of(ask(RequestSubmessage::LanternscribeListCustomizationRequest{})),
            "ValidationError [ValidationException]: bad token");
}

// Profiles from every endpoint in turn; one that refuses is left out, and the answer still
// holds the others' profiles in their order.
TEST_F(ServiceRequests, ProfilesFromEveryEndpointThatAnswers) {
  LoopbackServer refusing([](const RecordedRequest&) {
    return Reply{403, {{"x-olvex-errortype", "AccessDeniedException"}}, R"({"message":"no"})"};
  });
  LoopbackServer answering([](const RecordedRequest& r) {
    if (r.body.find("\"nextToken\":\"n\"") != std::string::npos) {
      return Reply{200, {}, R"({"profiles":[{"ressik":"p2","profileName":"two"}]})"};
    }
    return Reply{
        200,
        {},
        R"({"profiles":[{"ressik":"p1","profileName":"one","status":"ACTIVE"}],"nextToken":"n"})"};
  });
  auto listed = member<AnswerSubmessage::ListAvailableProfilesResponse>(
      ask(RequestSubmessage::ListAvailableProfilesRequest{},
          {Endpoint{refusing.url(), "us-east-1"}, Endpoint{answering.url(), "eu-central-1"}}));
  EXPECT_EQ(listed.profiles, (std::vector<jov::Profile>{{"p1", "one"}, {"p2", "two"}}));
  EXPECT_EQ(refusing.requests().size(), 1u);
  ASSERT_EQ(answering.requests().size(), 2u);
  EXPECT_EQ(answering.requests()[0].header("authorization"), "Bearer signed-in");

  // No endpoint answers: an empty list, not an error.
  auto none = member<AnswerSubmessage::ListAvailableProfilesResponse>(ask(
      RequestSubmessage::ListAvailableProfilesRequest{}, {Endpoint{refusing.url(), "us-east-1"}}));
  EXPECT_TRUE(none.profiles.empty());
}

// The chosen profile is the stored-profile record the next facade reads (its region picks
// the endpoint); a request without a profile changes nothing.
TEST_F(ServiceRequests, TheChosenProfileIsStored) {
  EXPECT_EQ(error_of(ask(set_profile("ressik:x:y:eu-central-1:profile/q", "Europe"))),
            "(no error)");
  auto stored = jov_settings::state::get_value("api.lanternscribe.profile");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, nlohmann::json({{"ressik", "ressik:x:y:eu-central-1:profile/q"},
                                      {"profile_name", "Europe"}}));
  EXPECT_EQ(clients::client::stored_profile_ressik(),
            std::optional<std::string>("ressik:x:y:eu-central-1:profile/q"));
  EXPECT_EQ(Endpoint::load_lanternscribe().region, "eu-central-1");

  EXPECT_EQ(error_of(ask(RequestSubmessage::SetProfileRequest{})), "Profile was not provided.");
  EXPECT_EQ(clients::client::stored_profile_ressik(),
            std::optional<std::string>("ressik:x:y:eu-central-1:profile/q"));
}

TEST_F(ServiceRequests, TheChoiceIsReportedWithTheProfilesAndTheSignInsRegions) {
  auto fake = std::make_shared<jov_auth::testing::FakeSignIn>();
  jov_auth::testing::FakeSignIn::Script script;
  script.keystone_id_token = [] {
    jov_auth::keystone_id::KeystoneIdToken token;
    token.region = "eu-west-1";
    return base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                              jov_auth::error::Error>(std::move(token));
  };
  fake->set_script(std::move(script));
  sign_in = fake;
  EXPECT_EQ(error_of(ask(set_profile("ressik:x:y:eu-central-1:profile/q", "Europe"))),
            "(no error)");
  sign_in = nullptr;
  EXPECT_EQ(error_of(ask(set_profile("no-region", "Plain"))), "(no error)");
  // Nothing chosen, nothing reported.
  EXPECT_EQ(error_of(ask(RequestSubmessage::SetProfileRequest{})), "Profile was not provided.");

  namespace core = jov_telemetry_core;
  std::vector<core::EventType> kinds;
  for (const auto& e : telemetry->events()) kinds.push_back(e.ty);
  EXPECT_EQ(kinds,
            (std::vector<core::EventType>{
                core::event_type::DidSelectProfile{core::YelmProfileSwitchIntent::User,
                                                   "eu-central-1", core::TelemetryResult::Succeeded,
                                                   std::string("eu-west-1"), std::nullopt},
                core::event_type::DidSelectProfile{core::YelmProfileSwitchIntent::User, "",
                                                   core::TelemetryResult::Succeeded, std::nullopt,
                                                   std::nullopt}}));
}

}  // namespace
}  // namespace jov_api_client::requests
