// The web API's dispatch table as the desktop builds it: every request kind of the schema is
// served by exactly one library, with its own answer member, or answered "Unsupported
// request: <Name>" until its subsystem exists, and a kind registered twice stops the start-up
// with a message naming it.
#include "jov_desktop/request_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "fixture.hpp"
#include "jov_desktop/startup.hpp"
#include "jov_proto/proto/jov_kinds.hpp"
#include "platform_async/runtime.hpp"
#include "recording_proxy.hpp"
#include "state_store.hpp"

namespace jov_desktop {
namespace {

using request::RequestKinds;
using request::RequestTable;
using Submessage = request::jov::client_originated_message::Submessage;

// A request of kind `kind` with an empty payload.
template <std::size_t... I>
request::Request request_of_kind(std::size_t kind, std::index_sequence<I...>) {
  request::Request out;
  out.id = 7;
  Submessage submessage;
  (void)((I == kind ? (submessage.value.emplace<I>(), true) : false) || ...);
  out.submessage = std::move(submessage);
  return out;
}
request::Request request_of_kind(std::size_t kind) {
  return request_of_kind(kind, std::make_index_sequence<RequestKinds::kCount>());
}

class RequestTableTest : public ::testing::Test {
 protected:
  // The text of the error the table answers `request` with, or "answered" when it succeeds.
  std::string answer(const RequestTable& table, request::Request request) {
    request::ApiContext context{
        webview::window_id::DASHBOARD_ID, nullptr, nullptr, nullptr, nullptr, recorder.proxy()};
    auto result = runtime.block_on(table.dispatch(std::move(context), std::move(request)));
    if (!result) return "cancelled";
    return *result ? std::string("answered") : result->error().display();
  }

  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  testing::RecordingProxy recorder;
};

// Every request kind of the schema: the library that serves it and the answer member it is
// answered with ("Success" for `success` true), or, for a kind whose subsystem is not built
// yet, kNotBuilt (the kind is answered "Unsupported request: <Name>").
struct Kind {
  std::string owner;   // a library, or kNotBuilt
  std::string answer;  // the answer member
};
const std::string kNotBuilt = "not built yet";
const std::string kWebApi = "jov_desktop_web_api";
const std::string kSignIn = "jov_auth";
const std::string kUpdate = "jov_desktop_update";
const std::string kService = "jov_api_client";
const std::string kTelemetry = "jov_telemetry";
const std::map<std::string, Kind> kKinds = {
    {"PositionWindowRequest", {kWebApi, "PositionWindowResponse"}},
    {"ReadFileRequest", {kWebApi, "ReadFileResponse"}},
    {"WriteFileRequest", {kWebApi, "Success"}},
    {"ContentsOfDirectoryRequest", {kWebApi, "ContentsOfDirectoryResponse"}},
    {"NotificationRequest", {kWebApi, "Success"}},
    {"GetSettingsPropertyRequest", {kWebApi, "GetSettingsPropertyResponse"}},
    {"UpdateSettingsPropertyRequest", {kWebApi, "Success"}},
    {"InsertTextRequest", {kWebApi, "Success"}},
    {"UpdateApplicationPropertiesRequest", {kWebApi, "Success"}},
    {"DestinationOfSymbolicLinkRequest", {kWebApi, "DestinationOfSymbolicLinkResponse"}},
    {"TelemetryTrackRequest", {kTelemetry, "Success"}},
    {"OnboardingRequest", {kWebApi, "Success"}},
    {"WindowFocusRequest", {kWebApi, "Success"}},
    {"OpenInExternalApplicationRequest", {kWebApi, "Success"}},
    {"AppendToFileRequest", {kWebApi, "Success"}},
    {"GetLocalStateRequest", {kWebApi, "GetLocalStateResponse"}},
    {"UpdateLocalStateRequest", {kWebApi, "Success"}},
    {"RunProcessRequest", {kWebApi, "RunProcessResponse"}},
    {"CreateDirectoryRequest", {kWebApi, "Success"}},
    {"InstallRequest", {kWebApi, "InstallResponse"}},
    {"TelemetryPageRequest", {kTelemetry, "Success"}},
    {"AggregateSessionMetricActionRequest", {kWebApi, "Success"}},
    {"UserLogoutRequest", {kWebApi, "Success"}},
    {"CheckForUpdatesRequest", {kUpdate, "CheckForUpdatesResponse"}},
    {"UpdateApplicationRequest", {kUpdate, "Success"}},
    {"HistoryQueryRequest", {kWebApi, "HistoryQueryResponse"}},
    {"AuthStatusRequest", {kSignIn, "AuthStatusResponse"}},
    {"AuthKeystoneIdStartDeviceAuthorizationRequest",
     {kSignIn, "AuthKeystoneIdStartDeviceAuthorizationResponse"}},
    {"AuthKeystoneIdPollCreateTokenRequest", {kSignIn, "AuthKeystoneIdPollCreateTokenResponse"}},
    {"PingRequest", {kWebApi, "PingResponse"}},
    {"LanternscribeListCustomizationRequest", {kService, "LanternscribeListCustomizationResponse"}},
    {"DragWindowRequest", {kWebApi, "Success"}},
    {"AuthStartPkceAuthorizationRequest", {kSignIn, "AuthStartPkceAuthorizationResponse"}},
    {"AuthFinishPkceAuthorizationRequest", {kSignIn, "AuthFinishPkceAuthorizationResponse"}},
    {"AuthCancelPkceAuthorizationRequest", {kSignIn, "AuthCancelPkceAuthorizationResponse"}},
    {"GetPlatformInfoRequest", {kWebApi, "GetPlatformInfoResponse"}},
    {"ListAvailableProfilesRequest", {kService, "ListAvailableProfilesResponse"}},
    {"SetProfileRequest", {kService, "Success"}},
};

TEST_F(RequestTableTest, EveryKindIsServedByOneLibraryOrAnsweredUnsupported) {
  auto table = request_table();
  ASSERT_TRUE(table) << table.error().display();
  ASSERT_EQ(kKinds.size(), RequestKinds::kCount);
  for (std::size_t kind = 0; kind < RequestKinds::kCount; ++kind) {
    const std::string name(RequestKinds::kNames[kind]);
    SCOPED_TRACE(name);
    auto expected = kKinds.find(name);
    ASSERT_NE(expected, kKinds.end()) << "a kind of the schema is missing from the table";
    auto owner = (*table)->owner(kind);
    if (expected->second.owner == kNotBuilt) {
      EXPECT_EQ(owner, std::nullopt);
      EXPECT_EQ(answer(**table, request_of_kind(kind)), "Unsupported request: " + name);
    } else {
      EXPECT_EQ(owner, std::optional<std::string_view>(expected->second.owner));
    }
  }
  // Without a kind the request has nothing to dispatch.
  EXPECT_EQ(answer(**table, request::Request{}), "Missing submessage");
}

// The kinds that need neither a window nor a terminal session, each asked once on a
// temporary home, are answered with their own answer member.
TEST_F(RequestTableTest, KindsAnswerWithTheirOwnMember) {
  auto table = request_table();
  ASSERT_TRUE(table) << table.error().display();
  testing::TempHome home;
  testing::FreshState state;
  home.write_settings({{"app.theme", "dark"}});
  const std::string h = home.home().string();
  std::filesystem::create_symlink("target", home.home() / "link");
  auto path = [&](std::string p) {
    request::jov::FilePath out;
    out.path = h + "/" + p;
    return out;
  };
  namespace j = request::jov;
  using S = Submessage;
  std::vector<Submessage> requests = {
      S::WriteFileRequest{j::WriteFileRequest{path("f"), j::write_file_request::Data::Text{"x"}}},
      S::AppendToFileRequest{
          j::AppendToFileRequest{path("f"), j::append_to_file_request::Data::Text{"y"}}},
      S::ReadFileRequest{j::ReadFileRequest{path("f"), std::nullopt}},
      S::ContentsOfDirectoryRequest{j::ContentsOfDirectoryRequest{path("")}},
      S::CreateDirectoryRequest{j::CreateDirectoryRequest{path("d/e"), true}},
      S::DestinationOfSymbolicLinkRequest{j::DestinationOfSymbolicLinkRequest{path("link")}},
      S::GetSettingsPropertyRequest{j::GetSettingsPropertyRequest{"app.theme"}},
      S::UpdateSettingsPropertyRequest{j::UpdateSettingsPropertyRequest{"app.theme", "\"light\""}},
      S::GetLocalStateRequest{j::GetLocalStateRequest{}},
      S::UpdateLocalStateRequest{j::UpdateLocalStateRequest{"page.key", "1"}},
      S::HistoryQueryRequest{j::HistoryQueryRequest{"SELECT command FROM history LIMIT 0", {}}},
      S::PingRequest{},
      S::GetPlatformInfoRequest{},
      S::DragWindowRequest{},
      S::SetProfileRequest{j::SetProfileRequest{j::Profile{"ressik:x:y:us-east-1:profile/p", "P"}}},
  };
  for (auto& submessage : requests) {
    const std::string name(RequestKinds::kNames[submessage.value.index()]);
    SCOPED_TRACE(name);
    request::Request r;
    r.id = 3;
    r.submessage = std::move(submessage);
    request::ApiContext context{
        webview::window_id::DASHBOARD_ID, nullptr, nullptr, nullptr, nullptr, recorder.proxy()};
    auto result = runtime.block_on(table->get()->dispatch(std::move(context), std::move(r)));
    ASSERT_TRUE(result);
    auto response = jov_desktop_api::handler::response(3, *result);
    ASSERT_TRUE(response.submessage);
    EXPECT_EQ(request::jov::server_originated_message::SubmessageKinds::kNames[response.submessage
                                                                                   ->value.index()],
              kKinds.at(name).answer);
  }
}

TEST_F(RequestTableTest, AKindRegisteredTwiceStopsTheStartUp) {
  const request::Registrar twice[] = {&request::register_handlers, &request::register_handlers};
  auto table = request::build_table(twice);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind(), request::RegistrationError::Kind::RegisteredTwice);
  EXPECT_EQ(table.error().display(),
            "The web-API request kind NotificationRequest is registered twice: by "
            "jov_desktop_web_api and by "
            "jov_desktop_web_api");

  // One kind taken by another library: the first registration stays, the second is refused.
  RequestTable one;
  auto answered = [](request::ApiContext, const request::jov::InstallRequest&,
                     const request::Request&) -> boost::asio::awaitable<request::Result> {
    co_return std::nullopt;
  };
  ASSERT_TRUE(one.on<Submessage::InstallRequest>("jov_desktop_socket", answered));
  auto again = request::register_handlers(one);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().request_kind(), request::kind_of<Submessage::InstallRequest>());
  EXPECT_EQ(
      again.error().display(),
      "The web-API request kind InstallRequest is registered twice: by jov_desktop_socket and by "
      "jov_desktop_web_api");
  EXPECT_EQ(one.owner(request::kind_of<Submessage::InstallRequest>()), "jov_desktop_socket");
  EXPECT_EQ(answer(one, request_of_kind(request::kind_of<Submessage::InstallRequest>())),
            "answered");
}

TEST_F(RequestTableTest, ANumberBeyondTheKindsIsRefused) {
  RequestTable table;
  auto added = table.add(RequestKinds::kCount, "jov_desktop_socket", {});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind(), request::RegistrationError::Kind::UnknownKind);
  EXPECT_EQ(added.error().display(),
            "No web-API request kind has the number " + std::to_string(RequestKinds::kCount));
  EXPECT_FALSE(table.owner(RequestKinds::kCount));
}

}  // namespace
}  // namespace jov_desktop
