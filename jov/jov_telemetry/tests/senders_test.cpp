// The named senders build one event of their kind and hand it to the emitter they are given;
// the application event stamps its creation time after it has looked the token up.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_telemetry/telemetry.hpp"
#include "jov_telemetry_core/json.hpp"
#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "platform_async/runtime.hpp"

namespace jov_telemetry {
namespace {

namespace core = jov_telemetry_core;

// Each sender runs to its end in block_on before the next one starts, so the recorder's order is
// the order of the calls. The events are then compared as JSON texts, which checks the kind, the
// field names, their order and the nulls in one go.
TEST(NamedSenders, EachHandsOneEventOfItsKindToTheEmitter) {
  platform_async::Runtime runtime;
  auto recorder = std::make_shared<core::testing::RecordingEmitter>();
  // Both pointers lead to the same recorder. The concrete one is kept because events() is not part
  // of the TelemetryEmitter interface.
  jov_telemetry::Emitter emitter = recorder;
  ASSERT_TRUE(runtime.block_on(send_user_logged_in(emitter)));
  ASSERT_TRUE(runtime.block_on(send_did_select_profile(emitter, core::YelmProfileSwitchIntent::Auth,
                                                       "us-east-1", core::TelemetryResult::Failed,
                                                       std::nullopt, std::nullopt)));
  ASSERT_TRUE(runtime.block_on(send_menu_bar_actioned(emitter, std::nullopt)));
  ASSERT_TRUE(runtime.block_on(send_menu_bar_actioned(emitter, "quit")));

  auto events = recorder->events();
  // One event for each call above: the menu bar sender runs twice, once without an item and once
  // with "quit". A sender that emitted twice or not at all shows here, before the texts are
  // compared.
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> bodies;
  for (auto& e : events) {
    // The emitter completes the event: it looks the token up and then stamps the time.
    EXPECT_FALSE(e.created_time);
    EXPECT_FALSE(e.credential_start_url);
    // write_json appends to its buffer, so each event needs an empty string of its own.
    std::string json;
    ASSERT_TRUE(core::write_json(e, json));
    // Cuts off the opening brace, the creation time and the start URL, which come first in the
    // object. The kind's own fields follow the tag, so the first "type" found is the tag; the
    // closing brace stays, which is why the expected texts end in one without opening any.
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

// Runs the creation of an application event against four outcomes of the token lookup. All of them
// must yield an event; only the start URL differs.
TEST(AppTelemetryEvent, TheCreationTimeIsReadAfterTheTokenLookup) {
  platform_async::Runtime runtime;
  // Filled by the script below from the same clock that stamps the event, so the two instants can
  // be compared directly.
  std::optional<core::Event::Clock::time_point> looked_up;
  struct Case {
    const char* name;
    std::function<base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                                     jov_auth::error::Error>()>
        answer;
    std::optional<std::string> start_url;
  } cases[] = {
      {"signed in",
       [] {
         jov_auth::keystone_id::KeystoneIdToken token;
         token.start_url = "https://start.example/new";
         return base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                                   jov_auth::error::Error>(std::move(token));
       },
       "https://start.example/new"},
      {"a token without start URL",
       [] {
         // A token is there but its start URL was never set, so the event has to come out as if
         // nobody were signed in.
         return base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                                   jov_auth::error::Error>(
             jov_auth::keystone_id::KeystoneIdToken{});
       },
       std::nullopt},
      {"nobody signed in",
       [] {
         return base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                                   jov_auth::error::Error>(std::nullopt);
       },
       std::nullopt},
      {"the lookup fails",
       [] {
         // A failed lookup must not fail the event: new_ still succeeds and just leaves the start
         // URL out.
         return base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                                   jov_auth::error::Error>(
             std::unexpected(jov_auth::error::Error::security("locked")));
       },
       std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sign_in = std::make_shared<jov_auth::testing::FakeSignIn>();
    jov_auth::testing::FakeSignIn::Script script;
    // The script refers to the case and to looked_up by reference; both outlive the block_on call
    // that runs the creation.
    script.keystone_id_token = [&] {
      auto answer = c.answer();
      // The lookup ends well after this instant.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Read after the sleep, as the last step of the lookup. An event stamped before the lookup
      // would be about 20 ms older than this instant, and the comparison below would fail.
      looked_up = core::Event::Clock::now();
      return answer;
    };
    sign_in->set_script(std::move(script));
    auto made =
        runtime.block_on(event::AppTelemetryEvent::new_(core::event_type::UserLoggedIn{}, sign_in));
    ASSERT_TRUE(made);
    const core::Event& e = made->event();
    ASSERT_TRUE(e.created_time);
    ASSERT_TRUE(looked_up);
    // Equality is allowed because two close readings of the clock may give the same value.
    EXPECT_LE(*looked_up, *e.created_time);
    EXPECT_EQ(e.credential_start_url, c.start_url);
    EXPECT_TRUE(std::holds_alternative<core::event_type::UserLoggedIn>(e.ty));
  }
}

}  // namespace
}  // namespace jov_telemetry
