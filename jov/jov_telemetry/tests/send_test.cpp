// Sending an event: the one-time client-id migration (per state database, across restarts,
// lost when opted out, at most one under concurrent first sends, a broken database logged per
// send); the set of background sends (ended tasks dropped as new ones come, a failed task
// logged, a stalled service given up at the time-out with no descriptor kept).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "platform_async/sleep.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/silent_listener.hpp"
#include "test_support/wait.hpp"

namespace jov_telemetry {
namespace {

namespace core = jov_telemetry_core;
namespace et = core::event_type;
using testing::RecordedRequest;
using testing::Reply;
using testing::TelemetryTest;

// Upper-case on purpose: the migration metric is expected to carry the same id in lower case, so
// 0FA12B3C-... in the settings file arrives as 0fa12b3c-... at the service.
constexpr const char* kLegacy = "0FA12B3C-4D5E-467F-8091-A2B3C4D5E6F7";

// Adds a metrics service that accepts every post, so a test reads what a client did from the
// recorded requests. Each test hands its address to client_settings.
class SendTest : public TelemetryTest {
 protected:
  // The metric names posted so far, in arrival order.
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (const auto& r : metrics_.requests()) {
      const auto body = nlohmann::json::parse(r.body);
      std::string name = body["MetricData"][0]["MetricName"];
      // A migration's name gets the migrated id appended, so one string comparison checks both.
      // The id is taken by position, as the second metadata entry, and a change in that order
      // breaks the expected names.
      if (name == "lanternscribeterminal_migrateOldClientId")
        name += "=" + body["MetricData"][0]["Metadata"][1]["Value"].get<std::string>();
      out.push_back(name);
    }
    return out;
  }
  std::size_t migrations() {
    auto names = posted();
    // Matches by prefix because posted() has put "=" and the id after the migration's name.
    return std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.starts_with("lanternscribeterminal_migrate");
    });
  }

  tazu_vorlin_runtime_testing::LoopbackServer metrics_{[](const RecordedRequest&) {
    return Reply{200, {}, "{}"};
  }};
};

TEST_F(SendTest, TheMigrationFirstAndOncePerStateDatabaseAcrossRestarts) {
  // Writing the file also forgets the settings backend already loaded, so the next read finds the
  // legacy id.
  settings_file({{"telemetryClientId", kLegacy}});
  {
    const Client first = make(client_settings(metrics_.url()));
    send_all(first, {core::Event::create(et::UserLoggedIn{})});
    send_all(first, {core::Event::create(et::ChatStart{"c"})});
  }
  // The first client is gone by now, and the new one gets the same state database through
  // client_settings. That is the restart: only what was stored can keep the migration from being
  // sent again.
  const Client restarted = make(client_settings(metrics_.url()));
  send_all(restarted, {core::Event::create(et::UserLoggedIn{})});
  auto names = posted();
  // Sorted so that the comparison does not depend on the order in which posts arrive. Three events
  // and one migration make the four names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "lanternscribeterminal_migrateOldClientId=0fa12b3c-4d5e-467f-8091-a2b3c4d5e6f7",
                "lanternscribeterminal_userLoggedIn", "lanternscribeterminal_userLoggedIn",
                "orvaneyelm_startChat"}));
  EXPECT_EQ(*state_->get_bool("telemetry.sentMigrateClientIdEvent"), std::optional<bool>(true));
}

TEST_F(SendTest, WithoutALegacyIdTheFlagIsSetAndNothingIsEverMigrated) {
  const Client c = make(client_settings(metrics_.url()));
  send_all(c, {core::Event::create(et::UserLoggedIn{})});
  EXPECT_EQ(*state_->get_bool("telemetry.sentMigrateClientIdEvent"), std::optional<bool>(true));
  // The legacy id turns up only after the first send has set the flag. The second send finds the
  // flag set and posts its event alone, hence two requests in total.
  settings_file({{"telemetryClientId", kLegacy}});
  send_all(c, {core::Event::create(et::UserLoggedIn{})});
  EXPECT_EQ(migrations(), 0u);
  EXPECT_EQ(metrics_.requests().size(), 2u);
}

TEST_F(SendTest, OptedOutAtTheFirstSendTheMigrationIsLost) {
  settings_file({{"telemetryClientId", kLegacy}});
  const Client c = make(client_settings(metrics_.url()));
  {
    // The opt-out lasts for this block only. send_all waits for the background sends, so the first
    // send is over before the variable is put back.
    test_support::ScopedEnv env;
    env.set("YELM_DISABLE_TELEMETRY", "1");
    send_all(c, {core::Event::create(et::UserLoggedIn{})});
  }
  EXPECT_TRUE(metrics_.requests().empty());
  // Telemetry is on again and the legacy id is still in the settings, but the opted-out send has
  // used up the one chance to migrate.
  send_all(c, {core::Event::create(et::UserLoggedIn{})});
  EXPECT_EQ(posted(), std::vector<std::string>{"lanternscribeterminal_userLoggedIn"});
}

TEST_F(SendTest, ConcurrentFirstSendsMigrateAtMostOnce) {
  settings_file({{"telemetryClientId", kLegacy}});
  const Client c = make(client_settings(metrics_.url()));
  // Client and executor are parameters, not captures, so the coroutine does not depend on its
  // closure object. The reference to the client holds because run waits for the end.
  run([](const Client& c, boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
    std::vector<platform_async::JoinHandle<void>> sends;
    for (int i = 0; i < 8; ++i) {
      core::Event e{core::Event::Clock::now(), "https://start.example",
                    et::ChatStart{std::to_string(i)}};
      auto completing = event::AppTelemetryEvent::from_event(std::move(e));
      auto app = co_await std::move(completing);
      // Spawned without waiting, so the eight sends can overlap and compete for the migration
      // flag.
      sends.push_back(platform_async::spawn(ex, c.send_event(std::move(app))));
    }
    for (auto& s : sends) {
      auto joining = s.join();
      auto joined = co_await std::move(joining);
      EXPECT_TRUE(joined);
    }
  }(c, rt.executor()));
  // The joins above cover the send_event calls only. The posts they leave in the background are
  // waited for here, before anything is counted: eight events plus one migration give nine.
  run(JOIN_SET().finish());
  EXPECT_EQ(migrations(), 1u);
  EXPECT_EQ(metrics_.requests().size(), 9u);
}

TEST_F(SendTest, ABrokenStateDatabaseIsLoggedAtEverySendAndTheEventStillGoes) {
  auto broken =
      jov_settings::sqlite::Db::open(dir_ / "no-tables.sqlite3");  // never migrated: no state table
  ASSERT_TRUE(broken);
  auto s = client_settings(metrics_.url());
  s.state = jov_settings::state::State(std::move(*broken));
  // client_settings gave the pool the migrated database as well, so both places have to be
  // switched to the broken one.
  s.pool.state = s.state;
  const Client c = make(std::move(s));
  jov_log::testing::Capture capture;
  send_all(c, {core::Event::create(et::UserLoggedIn{}), core::Event::create(et::UserLoggedIn{})});
  const auto logged = capture.find(
      "Failed to atomic_bool_or telemetry.sentMigrateClientIdEvent, skipping migrate event",
      jov_log::Level::Error);
  // One line for each of the two sends: a failure is not remembered, and the next send tries the
  // flag again.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].field("err"));
  EXPECT_EQ(metrics_.requests().size(), 2u);
}

// A service that takes the connection and never answers: every post ends at its time-out on
// the virtual clock, its line logged, and the descriptors it used are given back.
TEST_F(SendTest, AStalledServiceCostsEachPostItsTimeOutAndNoDescriptor) {
  test_support::SilentListener stalled;
  // Credentials stored ahead of time, expiring far in the future, so the posts need not wait for
  // the identity pool first.
  ASSERT_TRUE(state_->set_value(
      "telemetry-cindral-credentials",
      R"({"access_key_id":"AK","secret_key":"SK","expiration":"2100-01-01T00:00:00Z"})"));
  auto s = client_settings("http://127.0.0.1:" + std::to_string(stalled.port()));
  s.http_client.reset();  // the product's shared client
  // The virtual clock is usable here, unlike in client_settings, because this service never
  // answers and no reply can be overtaken by a jump.
  s.clock = clock.manual_clock();
  const Client c = make(std::move(s));
  const auto open_descriptors = [] {
    std::size_t n = 0;
    // The listing's own descriptor is counted too, but equally in each measurement, so it cancels
    // out.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      ++n;
    return n;
  };
  // Waits for the sends, moving the clock to their time-outs whenever they wait on it.
  const auto finish_on_the_clock = [&] {
    // Finishing runs on the runtime's threads while this thread moves the clock.
    auto finishing = rt.spawn(JOIN_SET().finish());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finishing.is_finished() && std::chrono::steady_clock::now() < deadline) {
      // The clock moves only when something sleeps on it. Otherwise a real millisecond passes,
      // giving the sends time to reach their time-out wait. A post that starts waiting after one
      // jump is ended by a later one.
      if (clock.sleepers() > 0) {
        clock.advance(std::chrono::seconds(30));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_TRUE(finishing.wait());
  };
  jov_log::testing::Capture capture("jov_telemetry=error");
  // Warm up the shared client's own descriptors first.
  run(c.send_event(run(event::AppTelemetryEvent::from_event(core::Event::create(et::UserLoggedIn{}),
                                                            testing::sign_in_with(std::nullopt)))));
  finish_on_the_clock();
  // Taken after the warm-up post, so the shared client's lasting descriptors are in the baseline.
  // One descriptor leaked per post would add about 1000, far beyond the margin of 4 below.
  const std::size_t before = open_descriptors();
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 100; ++i) {
      auto app = run(event::AppTelemetryEvent::from_event(core::Event::create(et::ChatStart{"c"}),
                                                          testing::sign_in_with(std::nullopt)));
      run(c.send_event(std::move(app)));
    }
    finish_on_the_clock();
    EXPECT_EQ(JOIN_SET().size(), 0u);
  }
  // Connections given up are closed as their cancellation unwinds, on the runtime's threads.
  EXPECT_TRUE(test_support::wait_until([&] { return open_descriptors() <= before + 4; },
                                       std::chrono::seconds(10)))
      << open_descriptors() << " descriptors open, " << before << " before";
  const auto failed = capture.find("Failed to post metric", jov_log::Level::Error);
  // The warm-up post plus 10 rounds of 100, since the capture began before the warm-up.
  EXPECT_EQ(failed.size(), 1001u);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back().field("err"), std::optional<std::string>("no answer within 30s"));
  EXPECT_EQ(failed.back().field("metric_name"),
            std::optional<std::string>("\"orvaneyelm_startChat\""));
}

TEST(JoinSet, EndedTasksAreDroppedAsNewOnesComeAndAFailureIsLogged) {
  platform_async::Runtime rt{platform_async::RuntimeOptions{2}};
  JoinSet set;
  jov_log::testing::Capture capture;
  // The closure is destroyed at the end of the statement while its coroutine may still run, so
  // these lambdas must not capture anything.
  for (int i = 0; i < 5; ++i)
    set.spawn(rt.executor(), []() -> boost::asio::awaitable<void> { co_return; }());
  set.spawn(rt.executor(), []() -> boost::asio::awaitable<void> {
    throw std::runtime_error("broken send");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of ending a task in the set.
    co_return;
  }());
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        // Ended tasks are dropped when a new one is spawned, so each poll adds one. Six tasks came
        // before; a size of 2 or less shows that they are being dropped, with room for the new
        // task and one still ending.
        set.spawn(rt.executor(), []() -> boost::asio::awaitable<void> { co_return; }());
        return set.size() <= 2;
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(rt.block_on(set.finish()));
  EXPECT_EQ(set.size(), 0u);
  const auto failed = capture.find("Failed to join telemetry event", jov_log::Level::Error);
  // Exactly one line, whether the failed task was dropped by a later spawn or collected by finish.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].field("err")->find("broken send"), std::string::npos);
  // An empty set finishes at once.
  EXPECT_TRUE(rt.block_on(set.finish()));
}

}  // namespace
}  // namespace jov_telemetry
