// The settings and cookie file watcher, the listeners and the sign-in watcher, on a real
// temporary HOME with real files and inotify, reading what was posted from a recording proxy.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "fixture.hpp"
#include "jov_desktop/file_watcher.hpp"
#include "jov_desktop/listeners.hpp"
#include "jov_desktop/notification_bus.hpp"
#include "jov_log/testing.hpp"
#include "jov_settings/state.hpp"
#include "platform_async/clock.hpp"
#include "recording_proxy.hpp"
#include "state_store.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace fs = std::filesystem;
namespace jov = jov_proto::proto::jov;
using namespace std::chrono_literals;
using nlohmann::json;
using platform_async::BroadcastRecvError;

// Replaces the file in one step, as an editor's save does.
void replace_file(const fs::path& path, std::string_view text) {
  auto temp = path.parent_path() / (".tmp." + path.filename().string());
  std::ofstream(temp) << text;
  fs::rename(temp, path);
}

std::string show(const JsonNotification& n) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, JsonNotification::Added>) return "Added " + v.value.dump();
        if constexpr (std::is_same_v<T, JsonNotification::Changed>) {
          return "Changed " + v.old_value.dump() + " -> " + v.new_value.dump();
        }
        if constexpr (std::is_same_v<T, JsonNotification::Removed>)
          return "Removed " + v.value.dump();
      },
      n.value);
}

TEST(JsonEquality, NumbersOfDifferentKindsDifferAndObjectsIgnoreOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1.0", false},
      {"1", "1", true},
      {"-1", "-1", true},
      {"1.0", "1e0", true},
      {"\"1\"", "1", false},
      {"true", "\"true\"", false},
      {"null", "null", true},
      {"[1,2]", "[2,1]", false},
      {"{\"a\":1,\"b\":[1.5]}", "{\"b\":[1.5],\"a\":1}", true},
      {"{\"a\":{\"b\":1}}", "{\"a\":{\"b\":1.0}}", false},
      {"{}", "[]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_watcher::json_equal(json::parse(c.a), json::parse(c.b)), c.equal)
        << c.a << " vs " << c.b;
    EXPECT_EQ(file_watcher::json_equal(json::parse(c.b), json::parse(c.a)), c.equal)
        << c.b << " vs " << c.a;
  }
}

TEST(NotificationBus, AccessorsLagAndKeysWithoutSubscribers) {
  struct Case {
    JsonNotification n;
    std::optional<bool> as_bool;
    std::optional<std::string> as_string;
  } cases[] = {
      {{JsonNotification::Changed{true, "yes"}}, std::nullopt, "yes"},
      {{JsonNotification::Removed{true}}, std::nullopt, std::nullopt},
      {{JsonNotification::Added{false}}, false, std::nullopt},
      {{JsonNotification::Changed{"light", "dark"}}, std::nullopt, "dark"},
      {{JsonNotification::Added{1}}, std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    EXPECT_EQ(JsonNotification(c.n).as_bool(), c.as_bool) << show(c.n);
    EXPECT_EQ(JsonNotification(c.n).as_string(), c.as_string) << show(c.n);
  }

  NotificationBus bus;
  bus.publish_settings("k",
                       JsonNotification{JsonNotification::Added{0}});  // nobody listens: dropped
  EXPECT_EQ(bus.settings_receivers("k"), 0u);
  auto first = bus.subscribe_settings("k");
  auto second = bus.subscribe_settings("k");
  EXPECT_EQ(bus.settings_receivers("k"), 2u);
  for (int i = 1; i <= 10; ++i)
    bus.publish_settings("k", JsonNotification{JsonNotification::Added{i}});
  auto lag = first.try_recv();
  ASSERT_TRUE(lag.has_value() && !lag->has_value());
  EXPECT_EQ(lag->error(), (BroadcastRecvError{BroadcastRecvError::Kind::Lagged, 2}));
  for (int i = 3; i <= 10; ++i) EXPECT_EQ(show(**first.try_recv()), "Added " + std::to_string(i));
  EXPECT_FALSE(first.try_recv().has_value());
  EXPECT_EQ(second.try_recv()->error().lagged, 2u);  // each its own copy

  bus.publish_durnhold();  // lost: nobody listens
  auto cookie = bus.subscribe_durnhold();
  EXPECT_FALSE(cookie.try_recv().has_value());
}

struct Watching {
  testing::TempHome home;
  fs::path data = home.home() / "Library/Application Support/orvane-yelm";
  fs::path settings = data / "settings.json";
  fs::path durnhold = home.home() / ".durnhold";
  jov_log::testing::Capture log{"jov_desktop=trace"};
  testing::RecordingProxy loop;
  std::shared_ptr<webview::notification::WebviewNotificationsState> subscriptions =
      std::make_shared<webview::notification::WebviewNotificationsState>();
  std::optional<platform_async::Runtime> runtime;

  explicit Watching(const json& initial, bool with_durnhold = true) {
    home.write_settings(initial);
    if (with_durnhold) fs::create_directories(durnhold);
    runtime.emplace(platform_async::RuntimeOptions{2});
  }
  ~Watching() { runtime.reset(); }

  // Starts the watcher and waits until its task handles events (its first load is done).
  void start() {
    file_watcher::setup_listeners(runtime->executor(), subscriptions, loop.proxy());
    std::ofstream(data / "probe") << "x";
    ASSERT_TRUE(test_support::wait_until([&] { return !log.find("Settings event").empty(); }));
  }
  std::vector<std::string> diff_lines() {
    std::vector<std::string> out;
    for (const auto& e : log.take()) {
      if (e.message.starts_with("Setting "))
        out.push_back(e.message + " " + e.field("key").value_or(""));
    }
    return out;
  }
};

TEST(SettingsWatcher, ChangesReachThePagesTheBusAndTheListeners) {
  Watching w(json{{"a", 1}, {"app.theme", "dark"}, {"gone", true}, {"app.hideMenubarIcon", false}});
  (void)w.subscriptions->subscribe(webview::window_id::AUTOCOMPLETE_ID, 5,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE);
  auto theme = NOTIFICATION_BUS().subscribe_settings("app.theme");
  auto a = NOTIFICATION_BUS().subscribe_settings("a");
  webview::init_webview_notification_listeners(w.runtime->executor(), w.loop.proxy());
  ASSERT_TRUE(test_support::wait_until([] {
    return NOTIFICATION_BUS().settings_receivers("app.theme") == 2 &&
           NOTIFICATION_BUS().settings_receivers("app.hideMenubarIcon") == 1;
  }));
  w.start();
  (void)w.log.take();

  // One save: a change of kind (1 -> 1.0), a changed theme, a removal and two additions.
  replace_file(
      w.settings,
      R"({"a": 1.0, "app.hideMenubarIcon": false, "app.theme": "light", "new2": "x", "new1": 2})");
  std::vector<std::string> events;
  ASSERT_TRUE(test_support::wait_until([&] {
    for (auto& e : w.loop.take_described()) events.push_back(e);
    return events.size() >= 2;
  }));
  // The diff's log lines may still be on their way once the events are queued.
  ASSERT_TRUE(test_support::wait_until([&] { return w.log.find("Setting added").size() >= 2; }));
  auto change_of_a = a.try_recv();
  ASSERT_TRUE(change_of_a && change_of_a->has_value());
  EXPECT_EQ(show(**change_of_a), "Changed 1 -> 1.0");
  EXPECT_EQ(w.diff_lines(),
            (std::vector<std::string>{"Setting change a", "Setting change app.theme",
                                      "Setting removed gone", "Setting added new1",
                                      "Setting added new2"}));
  EXPECT_EQ(show(**theme.try_recv()), "Changed \"dark\" -> \"light\"");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(
      events[0],
      "emit autocomplete id=5 Notification { type: Some(SettingsChangedNotification("
      "SettingsChangedNotification { json_blob: Some(\"{\\\"a\\\":1.0,\\\"app.hideMenubarIcon\\\":"
      "false,\\\"app.theme\\\":\\\"light\\\",\\\"new1\\\":2,\\\"new2\\\":\\\"x\\\"}\") })) }");
  EXPECT_EQ(events[1], "WindowEventAll { window_event: SetTheme(Some(Light)) }");

  // Invalid JSON changes nothing; the next good save is compared with the last good one.
  replace_file(w.settings, "{not json");
  ASSERT_TRUE(test_support::wait_until(
      [&] { return w.log.contains(jov_log::Level::Error, "Failed to get settings"); }));
  replace_file(
      w.settings,
      R"({"a": 1.0, "app.hideMenubarIcon": true, "app.theme": "Dark", "new2": "x", "new1": 2})");
  ASSERT_TRUE(test_support::wait_until([&] {
    return w.log.contains("Tray icon") && w.log.contains("Theme changed") &&
           w.log.find("Setting change").size() >= 2;
  }));
  EXPECT_EQ(w.diff_lines(), (std::vector<std::string>{"Setting change app.hideMenubarIcon",
                                                      "Setting change app.theme"}));
  EXPECT_FALSE(a.try_recv().has_value());
}

// Writes that come while a read waits (here for the file's lock, which another program
// holds) are answered by one more read of the file as it then is, not by one read each: the
// pages and the bus get the last content, and the bus each changed key once.
TEST(SettingsWatcher, WritesWhileAReadIsPendingAreAnsweredTogether) {
  Watching w(json{{"n", 0}, {"kept", true}});
  (void)w.subscriptions->subscribe(webview::window_id::AUTOCOMPLETE_ID, 5,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE);
  auto n = NOTIFICATION_BUS().subscribe_settings("n");
  w.start();
  (void)w.log.take();
  {
    const int locked = ::open(w.settings.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
    // In place, so that the lock stays on the file that is read.
    for (int i = 1; i <= 50; ++i)
      std::ofstream(w.settings) << json{{"n", i}, {"kept", true}}.dump();
    ::close(locked);
  }
  std::vector<std::string> pages;
  ASSERT_TRUE(test_support::wait_until([&] {
    for (auto& e : w.loop.take_described()) pages.push_back(e);
    return !pages.empty() && pages.back().find(R"(\"n\":50})") != std::string::npos;
  }));
  // Settled: two files made after the writes have been seen, the second after any read the
  // first came with.
  for (const char* probe : {"probe-1", "probe-2"}) {
    std::ofstream(w.data / probe) << "x";
    ASSERT_TRUE(test_support::wait_until([&] {
      for (const auto& e : w.log.find("Settings event")) {
        if (e.field("event").value_or("").find(probe) != std::string::npos) return true;
      }
      return false;
    }));
  }
  for (auto& e : w.loop.take_described()) pages.push_back(e);
  // The read that waited, one for what came meanwhile, and a few more where the watcher's
  // thread passed the burst's events on in several batches, each during a read (on a loaded
  // machine it may): far fewer than the fifty-one reads of one read per event.
  const auto reads = w.log.find("Settings file changed").size();
  EXPECT_GE(reads, 1u);
  EXPECT_LE(reads, 10u);
  EXPECT_EQ(pages.size(), reads);
  EXPECT_NE(pages.back().find(R"(\"n\":50})"), std::string::npos) << pages.back();
  auto change = n.try_recv();
  ASSERT_TRUE(change && change->has_value());
  EXPECT_EQ(show(**change), "Changed 0 -> 50");
  EXPECT_FALSE(n.try_recv().has_value());
}

TEST(SettingsListeners, OnlyTheBooleanTrueHidesTheTrayIcon) {
  Watching w(json{{"app.hideMenubarIcon", false}});
  webview::init_webview_notification_listeners(w.runtime->executor(), w.loop.proxy());
  ASSERT_TRUE(test_support::wait_until(
      [] { return NOTIFICATION_BUS().settings_receivers("app.hideMenubarIcon") == 1; }));
  w.start();
  const std::string hidden = "SetTrayVisible(false)";
  for (const auto& [text, visible] :
       std::vector<std::pair<std::string, bool>>{{R"({"app.hideMenubarIcon": true})", false},
                                                 {R"({"app.hideMenubarIcon": "true"})", true},
                                                 {R"({"app.hideMenubarIcon": true})", false},
                                                 {R"({})", true}}) {
    (void)w.loop.take();
    replace_file(w.settings, text);
    std::vector<std::string> events;
    ASSERT_TRUE(test_support::wait_until([&] {
      for (auto& e : w.loop.take_described()) events.push_back(e);
      return !events.empty();
    })) << text;
    EXPECT_EQ(events.back(), visible ? "SetTrayVisible(true)" : hidden) << text;
  }
}

TEST(CookieWatcher, ABurstGivesOneClearingAfterTheQuietPeriodAndAChmodNone) {
  Watching w(json::object());
  const fs::path cookie = w.durnhold / "cookie";
  std::ofstream(cookie) << "0";
  auto clock = std::make_shared<platform_async::ManualClock>();
  webview::spawn_durnhold_listener(w.runtime->executor(), w.loop.proxy(), 500ms, clock);
  ASSERT_TRUE(test_support::wait_until(
      [&] { return NOTIFICATION_BUS().durnhold_receivers() >= 1 && clock->sleepers() == 1; }));
  auto signals = NOTIFICATION_BUS().subscribe_durnhold();
  w.start();

  // Waits until the watcher has handled all that was done in the folder so far (a file
  // created after it is seen), and the debounce has taken every signal sent for it and
  // sleeps on the clock again.
  int barriers = 0;
  auto settle = [&] {
    const std::string name = fmt::format("barrier-{:03}", ++barriers);
    std::ofstream(w.durnhold / name) << "x";
    return test_support::wait_until([&] {
      bool seen = false;
      for (const auto& e : w.log.find("Settings event")) {
        seen = seen || e.field("event").value_or("").find(name) != std::string::npos;
      }
      return seen &&
             w.log.find("Durnhold change pending").size() ==
                 w.log.find("Durnhold file changed").size() &&
             clock->sleepers() == 1;
    });
  };
  auto clearings = [&] { return w.log.find("clearing autocomplete cache").size(); };

  // A metadata change alone is no signal.
  ASSERT_EQ(::chmod(cookie.c_str(), 0600), 0);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(signals.try_recv().has_value());
  EXPECT_FALSE(w.log.contains("Durnhold change pending"));

  // Written every 100 ms for 2 s of the clock's time.
  for (int i = 0; i < 20; ++i) {
    if (i > 0) clock->advance(100ms);
    std::ofstream(cookie) << "x" << i;
    ASSERT_TRUE(settle()) << "write " << i;
  }
  EXPECT_GE(w.log.find("Durnhold change pending").size(), 20u);
  EXPECT_EQ(clearings(), 0u) << "no clearing while the writes keep coming";

  clock->advance(499ms);
  EXPECT_EQ(clock->sleepers(), 1u) << "still quiet: nothing is due";
  EXPECT_EQ(clearings(), 0u);
  clock->advance(1ms);  // the quiet period after the last write is over
  ASSERT_TRUE(test_support::wait_until([&] { return clearings() == 1 && clock->sleepers() == 1; }));

  // Nothing more comes however long it stays quiet.
  for (int i = 0; i < 4; ++i) {
    clock->advance(1s);
    ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  }
  EXPECT_EQ(clearings(), 1u);
  EXPECT_EQ(w.loop.take_described(),
            (std::vector<std::string>{
                "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Event { "
                "event_name: \"clear-cache\", payload: None } }"}));
}

TEST(CookieWatcher, AMissingFolderLeavesTheCookieUnwatched) {
  Watching w(json::object(), /*with_durnhold=*/false);
  w.start();
  EXPECT_TRUE(w.log.contains(jov_log::Level::Error, "failed to watch durnhold dir"));
  EXPECT_FALSE(w.log.contains(jov_log::Level::Error, "failed to watch settings dir"));
}

std::optional<bool> auth_watcher_value() {
  auto value = jov_settings::state::get_bool("desktop.auth-watcher.logged-in");
  return value ? *value : std::nullopt;
}

class AuthWatcher : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FreshState state;
  // Nobody signed in.
  std::shared_ptr<jov_auth::testing::FakeSignIn> sign_in =
      std::make_shared<jov_auth::testing::FakeSignIn>();
};

TEST_F(AuthWatcher, ChecksOnlyOnceOnboardedAtOnceOrAtTheNextCycleThenEachHour) {
  jov_log::testing::Capture log{"jov_auth=debug"};
  auto checks = [&] { return log.find("not logged in - no valid token found").size(); };
  auto clock = std::make_shared<platform_async::ManualClock>();
  platform_async::Runtime runtime(platform_async::RuntimeOptions{1});
  auth_watcher::spawn_auth_watcher(runtime.executor(), sign_in, 1h, clock);
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(checks(), 0u) << "no sign-in check before onboarding";
  EXPECT_EQ(auth_watcher_value(), std::nullopt);

  ASSERT_TRUE(jov_settings::state::set_value("desktop.completedOnboarding", true).has_value());
  clock->advance(59min);
  EXPECT_EQ(clock->sleepers(), 1u);
  EXPECT_EQ(checks(), 0u);
  EXPECT_EQ(auth_watcher_value(), std::nullopt);
  clock->advance(1min);
  ASSERT_TRUE(test_support::wait_until(
      [&] { return auth_watcher_value() == false && clock->sleepers() == 1; }));
  EXPECT_EQ(checks(), 1u);

  // The watcher never writes true; a value set elsewhere is back to false an hour later.
  ASSERT_TRUE(jov_settings::state::set_value("desktop.auth-watcher.logged-in", true).has_value());
  clock->advance(1h);
  ASSERT_TRUE(test_support::wait_until(
      [&] { return auth_watcher_value() == false && clock->sleepers() == 1; }));
  EXPECT_EQ(checks(), 2u);

  // A watcher started once onboarding is complete checks at once.
  ASSERT_TRUE(jov_settings::state::remove_value("desktop.auth-watcher.logged-in").has_value());
  auto second_clock = std::make_shared<platform_async::ManualClock>();
  auth_watcher::spawn_auth_watcher(runtime.executor(), sign_in, 1h, second_clock);
  ASSERT_TRUE(test_support::wait_until(
      [&] { return auth_watcher_value() == false && second_clock->sleepers() == 1; }));
  EXPECT_EQ(checks(), 3u);
}

}  // namespace
}  // namespace jov_desktop
