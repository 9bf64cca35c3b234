// The named senders build one event of their kind and hand it to the emitter they are given.
#include <gtest/gtest.h>

#include "jov_telemetry/telemetry.hpp"
#include "jov_telemetry_core/json.hpp"
#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "platform_async/runtime.hpp"

namespace jov_telemetry {
namespace {

namespace core = jov_telemetry_core;

TEST(NamedSenders, EachHandsOneEventOfItsKindToTheEmitter) {
  platform_async::Runtime runtime;
  auto recorder = std::make_shared<core::testing::RecordingEmitter>();
  jov_telemetry::Emitter emitter = recorder;
  const auto before = core::Event::Clock::now();
  ASSERT_TRUE(runtime.block_on(send_user_logged_in(emitter)));
  ASSERT_TRUE(runtime.block_on(send_did_select_profile(emitter, core::YelmProfileSwitchIntent::Auth,
                                                       "us-east-1", core::TelemetryResult::Failed,
                                                       std::nullopt, std::nullopt)));
  ASSERT_TRUE(runtime.block_on(send_menu_bar_actioned(emitter, std::nullopt)));
  ASSERT_TRUE(runtime.block_on(send_menu_bar_actioned(emitter, "quit")));

  auto events = recorder->events();
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> bodies;
  for (auto& e : events) {
    ASSERT_TRUE(e.created_time);
    EXPECT_LE(before, *e.created_time);
    EXPECT_FALSE(e.credential_start_url);
    e.created_time.reset();
    std::string json;
    ASSERT_TRUE(core::write_json(e, json));
    bodies.push_back(json.substr(json.find("\"type\"")));
  }
  EXPECT_EQ(
      bodies,
      (std::vector<std::string>{
          R"("type":"userLoggedIn"})",
          R"("type":"didSelectProfile","source":"Auth","orvaneyelm_profile_region":"us-east-1",)"
          R"("result":"Failed","sso_region":null,"profile_count":null})",
          R"("type":"menuBarActioned","menu_bar_item":null})",
          R"("type":"menuBarActioned","menu_bar_item":"quit"})",
      }));
}

}  // namespace
}  // namespace jov_telemetry
