// The application event: the start URL an event carries is kept without touching the sign-in;
// otherwise the stored token's, or none when there is no token, the token has none or the
// read fails (no message); the creation time is kept to the nanosecond, or set to now.
#include "jov_telemetry/event.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>

#include "fixture.hpp"

namespace jov_telemetry::event {
namespace {

namespace core = jov_telemetry_core;
using TokenResult = base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                                       jov_auth::error::Error>;

TEST(AppTelemetryEvent, TheStartUrlAndTheCreationTime) {
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  const auto token_with = [](std::optional<std::string> start_url) {
    jov_auth::keystone_id::KeystoneIdToken token;
    token.access_token = jov_auth::secret_store::Secret{"at"};
    token.start_url = std::move(start_url);
    return token;
  };
  struct Case {
    const char* what;
    std::optional<std::string> carried;
    std::function<TokenResult()> stored;
    std::optional<std::string> expected;
    bool reads_the_token;
  } cases[] = {
      {"carried, kept", "https://own.example",
       [&] { return TokenResult(token_with("https://token.example")); }, "https://own.example",
       false},
      {"the token's", std::nullopt,
       [&] { return TokenResult(token_with("https://token.example")); }, "https://token.example",
       true},
      {"a token without one", std::nullopt, [&] { return TokenResult(token_with(std::nullopt)); },
       std::nullopt, true},
      {"no token", std::nullopt, [] { return TokenResult(std::nullopt); }, std::nullopt, true},
      {"the read fails", std::nullopt,
       [] { return TokenResult(std::unexpected(jov_auth::error::Error::security("locked"))); },
       std::nullopt, true},
  };
  jov_log::testing::Capture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sign_in = std::make_shared<jov_auth::testing::FakeSignIn>();
    jov_auth::testing::FakeSignIn::Script script;
    script.keystone_id_token = c.stored;
    sign_in->set_script(std::move(script));
    const auto created =
        core::Event::Clock::time_point(std::chrono::nanoseconds(1700000000123456789));
    const core::EventType ty =
        core::event_type::DidSelectProfile{core::YelmProfileSwitchIntent::Auth, "eu-west-1",
                                           core::TelemetryResult::Failed, std::nullopt, 3};
    auto app =
        rt.block_on(AppTelemetryEvent::from_event(core::Event{created, c.carried, ty}, sign_in));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->event(), (core::Event{created, c.expected, ty}));
    EXPECT_EQ(sign_in->take_calls(), c.reads_the_token
                                         ? std::vector<std::string>{"keystone_id_token()"}
                                         : std::vector<std::string>{});
  }
  EXPECT_TRUE(capture.events().empty());

  // Without a creation time: the moment of completion, not of a later send.
  const auto before = core::Event::Clock::now();
  auto app = rt.block_on(AppTelemetryEvent::from_event(
      core::Event{std::nullopt, "u", core::event_type::UserLoggedIn{}}));
  ASSERT_TRUE(app && app->event().created_time);
  EXPECT_LE(before, *app->event().created_time);
  EXPECT_LE(*app->event().created_time, core::Event::Clock::now());
  EXPECT_EQ(debug(*app).substr(0, 33), "AppTelemetryEvent(Event { created");
}

}  // namespace
}  // namespace jov_telemetry::event
