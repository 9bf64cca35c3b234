// The web API's dispatch table as the desktop builds it: every request kind of the schema is
// served by exactly one library or answered "Unsupported request: <Name>", and a kind
// registered twice stops the start-up with a message naming it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "jov_desktop/request_table.hpp"
#include "jov_desktop/startup.hpp"
#include "platform_async/runtime.hpp"
#include "recording_proxy.hpp"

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
    request::ApiContext context{webview::window_id::DASHBOARD_ID, nullptr, nullptr, nullptr, nullptr, recorder.proxy()};
    auto result = runtime.block_on(table.dispatch(std::move(context), std::move(request)));
    if (!result) return "cancelled";
    return *result ? std::string("answered") : result->error().display();
  }

  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  testing::RecordingProxy recorder;
};

// The kinds served today and who serves them; every other kind is unsupported.
const std::map<std::string, std::string> kServed = {
    {"NotificationRequest", "jov_desktop_web_api"},
    {"InsertTextRequest", "jov_desktop_web_api"},
    {"AggregateSessionMetricActionRequest", "jov_desktop_web_api"},
    {"PositionWindowRequest", "jov_desktop_web_api"},
    {"WindowFocusRequest", "jov_desktop_web_api"},
    {"DragWindowRequest", "jov_desktop_web_api"},
    {"OnboardingRequest", "jov_desktop_web_api"},
    {"RunProcessRequest", "jov_desktop_web_api"},
    {"UpdateApplicationPropertiesRequest", "jov_desktop_web_api"},
    {"UserLogoutRequest", "jov_desktop_web_api"},
    {"AuthStatusRequest", "jov_desktop_web_api"},
    {"AuthKeystoneIdStartDeviceAuthorizationRequest", "jov_desktop_web_api"},
    {"AuthKeystoneIdPollCreateTokenRequest", "jov_desktop_web_api"},
    {"AuthStartPkceAuthorizationRequest", "jov_desktop_web_api"},
    {"AuthFinishPkceAuthorizationRequest", "jov_desktop_web_api"},
    {"AuthCancelPkceAuthorizationRequest", "jov_desktop_web_api"},
    {"InstallRequest", "jov_desktop_web_api"},
    {"GetLocalStateRequest", "jov_desktop_web_api"},
};

TEST_F(RequestTableTest, EveryKindIsServedByOneLibraryOrAnsweredUnsupported) {
  auto table = request_table();
  ASSERT_TRUE(table) << table.error();
  std::size_t served = 0;
  for (std::size_t kind = 0; kind < RequestKinds::kCount; ++kind) {
    const std::string name(RequestKinds::kNames[kind]);
    SCOPED_TRACE(name);
    auto expected = kServed.find(name);
    auto owner = (*table)->owner(kind);
    if (expected == kServed.end()) {
      EXPECT_EQ(owner, std::nullopt);
      EXPECT_EQ(answer(**table, request_of_kind(kind)), "Unsupported request: " + name);
    } else {
      ++served;
      EXPECT_EQ(owner, std::optional<std::string_view>(expected->second));
    }
  }
  EXPECT_EQ(served, kServed.size()) << "a served kind is not in the schema";
  // Without a kind the request has nothing to dispatch.
  EXPECT_EQ(answer(**table, request::Request{}), "Request has no submessage");
}

TEST_F(RequestTableTest, AKindRegisteredTwiceStopsTheStartUp) {
  const request::Registrar twice[] = {&request::register_handlers, &request::register_handlers};
  auto table = request::build_table(twice);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(),
            "The web-API request kind NotificationRequest is registered twice: by jov_desktop_web_api and by "
            "jov_desktop_web_api");

  // One kind taken by another library: the first registration stays, the second is refused.
  RequestTable one;
  auto answered = [](request::ApiContext, const request::jov::InstallRequest&,
                     const request::Request&) -> boost::asio::awaitable<request::Result> { co_return std::nullopt; };
  ASSERT_TRUE(one.on<Submessage::InstallRequest>("jov_desktop_socket", answered));
  auto again = request::register_handlers(one);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "The web-API request kind InstallRequest is registered twice: by jov_desktop_socket and by "
            "jov_desktop_web_api");
  EXPECT_EQ(one.owner(request::kind_of<Submessage::InstallRequest>()), "jov_desktop_socket");
  EXPECT_EQ(answer(one, request_of_kind(request::kind_of<Submessage::InstallRequest>())), "answered");
}

}  // namespace
}  // namespace jov_desktop
