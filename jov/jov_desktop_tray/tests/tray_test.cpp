/*
 * Checks the tray's icons, its menu, the action behind each click, and the update and uninstall
 * runs without a real desktop, installer or process exit. Events go to a recording proxy, whose
 * contents are turned into strings and compared with expected text. The update tests share a
 * fixture that supplies the check, the bundle metadata and the driver, and that plays the user by
 * answering through the sender inside the question dialog. Coroutines run on a real runtime, so
 * the tests either block on them or poll while draining the proxy.
 */
#include "jov_desktop/tray.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "fixture.hpp"
#include "jov_install/semver.hpp"
#include "jov_log/testing.hpp"
#include "jov_settings/state.hpp"
#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "platform_async/runtime.hpp"
#include "platform_windowing/fake.hpp"
#include "recording_proxy.hpp"
#include "state_store.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop::tray {
namespace {

namespace pw = platform_windowing;
using testing::RecordingProxy;

// The fake's rendering of each item, top to bottom.
std::vector<std::string> items(const pw::Menu& menu) {
  // A plain item becomes its text followed by only those parts that apply, for example "Your
  // session has expired disabled icon=36x36". An enabled item without an icon shows just text and
  // id, so an unexpected icon or a lost id changes the string.
  std::vector<std::string> out;
  for (const auto& item : menu.items) {
    if (const auto* p = std::get_if<pw::MenuItem::Plain>(&item.value)) {
      out.push_back(fmt::format(
          "{}{}{}{}", p->text, p->id.empty() ? "" : " id=" + p->id, p->enabled ? "" : " disabled",
          p->icon ? fmt::format(" icon={}x{}", p->icon->width, p->icon->height) : ""));
    } else if (std::holds_alternative<pw::MenuItem::Separator>(item.value)) {
      out.push_back("---");
    } else {
      // Submenus are not expanded here; a test that expects one has to unpack it itself.
      out.push_back("?");
    }
  }
  return out;
}

TEST(TrayImages, DecodeToThirtySixSquareRgbaOfTheirLook) {
  auto in = decode_png(signed_in_icon_png());
  auto out = decode_png(signed_out_icon_png());
  auto dot = decode_png(attention_dot_png());
  // An assertion rather than an expectation, because the lines below dereference all three images.
  ASSERT_TRUE(in && out && dot);
  for (const auto* icon : {&*in, &*out, &*dot}) {
    EXPECT_EQ(icon->width, 36u);
    EXPECT_EQ(icon->height, 36u);
    EXPECT_EQ(icon->rgba.size(), 36u * 36u * 4u);
  }
  // Four bytes per pixel, rows from the top: pixel (8, 27) starts at (27 * 36 + 8) * 4 = 3920 of
  // the 5184 bytes. Returned as ints so that a failure prints numbers and not characters.
  auto pixel = [](const pw::Icon& icon, int x, int y) {
    const auto* p = &icon.rgba[(static_cast<std::size_t>(y) * 36 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Transparent ground, black glyph; the signed-out glyph has the amber dot lower left; the
  // attention dot is amber in the middle.
  EXPECT_EQ(pixel(*in, 0, 0)[3], 0);
  EXPECT_EQ(pixel(*in, 18, 5), (std::array<int, 4>{0, 0, 0, 255}));
  // The same spot in both icons: empty when signed in, opaque amber when signed out. Together the
  // two lines show that the dot belongs to one icon only.
  EXPECT_EQ(pixel(*in, 8, 27), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*out, 8, 27), (std::array<int, 4>{255, 195, 40, 255}));
  EXPECT_EQ(pixel(*dot, 18, 18), (std::array<int, 4>{255, 195, 40, 255}));
  EXPECT_EQ(pixel(*dot, 0, 0)[3], 0);
  // The argument is the signed-in state; comparing whole buffers proves which image each value
  // selects.
  EXPECT_EQ(get_icon(true).rgba, in->rgba);
  EXPECT_EQ(get_icon(false).rgba, out->rgba);

  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(decode_png(junk));
  // These 60 bytes begin as a genuine PNG, with the 8-byte signature and the 25-byte header chunk,
  // and then break off. The decoder must fail on the incomplete rest, not just on a wrong
  // signature as with the junk above.
  auto truncated = signed_in_icon_png().first(60);
  EXPECT_FALSE(decode_png(truncated));
}

TEST(TrayMenu, EachFormTopToBottom) {
  testing::FreshState fresh;
  // The part that every form of the menu ends with; `with` puts the expected head of a case in
  // front of it.
  const std::vector<std::string> tail = {
      "---", "User Guide id=user-manual", "Orvane Yelm not working? id=not-working",
      "---", "Version: 1.12.7 disabled",  "Check for updates... id=update",
      "---", "Quit Orvane Yelm id=quit"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    std::optional<nlohmann::json> onboarding;
    bool logged_in;
    std::vector<std::string> menu;
  };
  // When signed in, the onboarding flag makes no difference. When signed out, only the boolean
  // true gives the expired-session form; a missing flag or the string "yes" counts as not set up.
  const Case cases[] = {
      {"signed in, flag missing", std::nullopt, true, with({"Settings id=settings"})},
      {"signed in, flag false", false, true, with({"Settings id=settings"})},
      {"signed in, flag true", true, true, with({"Settings id=settings"})},
      {"signed out, flag missing", std::nullopt, false,
       with({"Orvane Yelm hasn't been set up yet... disabled icon=36x36",
             "Get Started id=onboarding"})},
      {"signed out, flag not a boolean", "yes", false,
       with({"Orvane Yelm hasn't been set up yet... disabled icon=36x36",
             "Get Started id=onboarding"})},
      {"signed out, flag true", true, false,
       with({"Your session has expired disabled icon=36x36", "Log back in id=onboarding"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a state without the previous flag: the fourth expects it missing right after
    // the third has set it to true.
    testing::FreshState::empty();
    if (c.onboarding) {
      ASSERT_TRUE(jov_settings::state::set_value("desktop.completedOnboarding", *c.onboarding));
    }
    EXPECT_EQ(items(get_context_menu(c.logged_in)), c.menu);
  }
}

TEST(TrayMenu, SubmenusAndIconlessInfoConvert) {
  // Three bytes cannot fill a 36x36 image, so this icon does not convert. The item has to survive
  // with its text and without an icon, hence "broken image disabled" with no " icon=" part below.
  pw::Icon bad{{1, 2, 3}, 36, 36};
  MenuElement sub{
      MenuElement::Submenu{{MenuElement::info(bad, "broken image"), MenuElement::separator(),
                            MenuElement::entry("Inner", "inner")},
                           "More"}};
  std::vector<pw::MenuItem> menu;
  sub.add_to_submenu(menu);
  // Checked before `menu[0]` is used: the submenu adds itself as one item and keeps its three
  // children inside.
  ASSERT_EQ(menu.size(), 1u);
  const auto& s = std::get<pw::Submenu>(menu[0].value);
  EXPECT_EQ(s.text, "More");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(items(pw::Menu{s.items}),
            (std::vector<std::string>{"broken image disabled", "---", "Inner id=inner"}));
}

TEST(TrayClicks, EachIdHasItsActionAndEveryClickIsReported) {
  struct Case {
    std::string id;
    std::vector<std::string> posted;
    std::vector<std::string> actions;
  };
  // The described form of the event that a navigating click posts: one batch for the dashboard
  // window, with the path set before the window is shown.
  auto batch = [](const std::string& path) {
    return "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: "
           "Batch([NavigateRelative { path: \"" +
           path + "\" }, Show]) }";
  };
  // Ids are matched exactly: a capital letter, a trailing space or an empty id falls through to
  // the trace message. An unhandled click still has to be reported.
  const Case cases[] = {
      {"settings", {batch("/autocomplete")}, {}},
      {"onboarding", {batch("/")}, {}},
      {"not-working", {batch("/help")}, {}},
      {"user-manual", {}, {"open " + std::string(kUserManualUrl)}},
      {"update", {}, {"update"}},
      {"uninstall", {}, {"uninstall"}},
      {"quit", {"ControlFlow(ExitWithCode(0))"}, {}},
      {"Quit", {}, {"trace Unhandled tray event id=Quit"}},
      {"quit ", {}, {"trace Unhandled tray event id=quit "}},
      {"back", {}, {"trace Unhandled tray event id=back"}},
      {"", {}, {"trace Unhandled tray event id="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    RecordingProxy proxy;
    jov_log::testing::Capture log("jov_desktop::tray=trace");
    std::vector<std::string> actions;
    // Each action is replaced by one that writes down its call, so no browser, update or uninstall
    // is started.
    TrayActions recorded;
    recorded.open_url = [&](std::string_view url) {
      actions.push_back("open " + std::string(url));
    };
    recorded.start_update = [&](const EventLoopProxy&) { actions.push_back("update"); };
    recorded.start_uninstall = [&] { actions.push_back("uninstall"); };
    recorded.report_click = [&](std::string id) { actions.push_back("report " + id); };
    handle_event(c.id, proxy.proxy(), recorded);
    // Log entries are captured apart from the actions, so their order relative to the report is
    // not observed. The trace is placed before the last element by convention: for "Quit" the list
    // goes from "report Quit" to the trace followed by "report Quit". This relies on the report
    // having been recorded, otherwise `end() - 1` would be invalid.
    for (const auto& e : log.take())
      actions.insert(actions.end() - 1, "trace " + e.message + " id=" + *e.field("id"));
    auto expected = c.actions;
    expected.push_back("report " + c.id);
    EXPECT_EQ(actions, expected);
    EXPECT_EQ(proxy.take_described(), c.posted);
  }
}

// The product's own click actions: the telemetry report runs as a task of its own.
TEST(TrayClicks, TheDefaultReportGoesToTelemetry) {
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  auto telemetry = std::make_shared<jov_telemetry_core::testing::RecordingEmitter>();
  RecordingProxy proxy;
  handle_event("quit", proxy.proxy(), default_actions(runtime.executor(), telemetry));
  // `handle_event` returns before the report task has necessarily run, so the test waits for the
  // first event and only then checks that there is exactly one.
  ASSERT_TRUE(test_support::wait_until([&] { return !telemetry->events().empty(); }));
  const auto events = telemetry->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ty,
            jov_telemetry_core::EventType(jov_telemetry_core::event_type::MenuBarActioned{"quit"}));
}

// ---- the update check

using jov_install::index::UpdatePackage;
using CheckResult = jov_install::Result<std::optional<UpdatePackage>>;

// `version` must be a valid semantic version, as the parse result is dereferenced unchecked. The
// dialogs use only this field of the package.
UpdatePackage package(std::string version) {
  return UpdatePackage{*jov_install::semver::parse(version),
                       *jov_install::Url::parse("https://example.invalid/u"), "", 0, std::nullopt};
}

// Only the platform is faked, so the Linux branch is taken whatever system the tests run on.
jov_os_shim::Context linux_context() {
  return jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::real(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
}
jov_os_shim::Context mac_context() {
  return jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::real(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Mac));
}

// Fixture of the update tests. `driver_calls` is written by the driver on a blocking-pool thread
// and read by the test's thread, so both sides hold `mutex`.
struct TrayUpdate : ::testing::Test {
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
  RecordingProxy proxy;
  jov_log::testing::Capture log{"jov_desktop::tray=debug"};
  std::vector<std::string> driver_calls;
  std::mutex mutex;

  // Builds services whose three steps give the passed results, whatever they are asked. The driver
  // captures `this`, so a run has to end before the fixture goes away.
  TrayUpdateServices services(CheckResult check,
                              jov_util::Result<std::optional<std::string>> metadata,
                              jov_install::Result<bool> driver, std::string variant = "full") {
    TrayUpdateServices s;
    s.check = [check](bool ignore_rollout) {
      // The menu's check has to ignore the rollout; a call with false fails the test even if the
      // dialogs come out right.
      EXPECT_TRUE(ignore_rollout);
      return check;
    };
    s.bundle_metadata = [metadata](const jov_os_shim::Context&) { return metadata; };
    s.variant = variant;
    s.update = [this, driver](const jov_os_shim::Context&, jov_install::OnUpdate on_update,
                              jov_install::UpdateOptions o) -> jov_install::Result<bool> {
      {
        std::lock_guard lock(mutex);
        driver_calls.push_back(
            fmt::format("update ignore_rollout={} interactive={} relaunch_dashboard={}",
                        o.ignore_rollout, o.interactive, o.relaunch_dashboard));
      }
      // The callback is used only for a driver result of true. With false or an error it stays
      // unused, which is why those cases expect no background notice.
      if (driver && *driver) {
        // The update has started: the callback gets the report channel.
        auto [tx, rx] = jov_install::status_channel();
        on_update(std::move(rx));
        // By the time the callback returns, the receiver it was given must be dropped, so the send
        // has no one to reach and reports failure.
        EXPECT_FALSE(tx.send(jov_install::UpdateStatus::message("nobody listens")));
      }
      return driver;
    };
    return s;
  }

  // Dialogs posted, as "title | body | buttons"; answers the question dialog with `answer`.
  std::vector<std::string> dialogs(std::optional<event::DialogAnswer> answer = std::nullopt) {
    std::vector<std::string> out;
    // Takes the events out of the proxy, so each dialog is seen once. Every event must be a
    // message dialog: `std::get` throws on another kind.
    for (auto& e : proxy.take()) {
      auto& n = std::get<event::ShowMessageNotification>(e.value);
      EXPECT_FALSE(n.parent.has_value());
      out.push_back(n.title + " | " + n.body + " | " + (n.buttons ? "YesNo" : "none"));
      // Buttons and the answer's sender go together: a question without a sender could not be
      // answered, and a sender without buttons would never be used.
      EXPECT_EQ(n.buttons.has_value(), n.buttons_result.has_value());
      if (n.buttons_result && answer) (void)n.buttons_result->send(*answer);
    }
    return out;
  }

  // Drains the log; "err" and "res" are appended only when the entry has them, as in "Unexpected
  // result from the dialog res=Ok".
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : log.take()) {
      out.push_back(e.message + (e.field("err") ? " err=" + *e.field("err") : "") +
                    (e.field("res") ? " res=" + *e.field("res") : ""));
    }
    return out;
  }
};

const std::string kQuestion =
    "A new version of Orvane Yelm is available | New Version: 1.13.0\nCurrent Version: "
    "1.12.7\nWould you like to "
    "update now? | YesNo";
const std::string kInform =
    "A new version of Orvane Yelm is available | New Version: 1.13.0\nCurrent Version: 1.12.7 | "
    "none";
const std::string kUpToDate = "Orvane Yelm is already up to date | Version 1.12.7 | none";
const std::string kStarted =
    "Orvane Yelm is updating in the background | You can continue to use Orvane Yelm while it "
    "updates | none";
// Every driver call of these tests must look like this, whether it follows a question or comes at
// once.
const std::string kAllTrue = "update ignore_rollout=true interactive=true relaunch_dashboard=true";

TEST_F(TrayUpdate, DialogsOfEachPackagingAndOutcomeOnLinux) {
  const std::optional<UpdatePackage> newer = package("1.13.0");
  struct Case {
    const char* name;
    CheckResult check;
    jov_util::Result<std::optional<std::string>> metadata;
    jov_install::Result<bool> driver;
    std::vector<std::string> dialogs;
    std::vector<std::string> log;
    std::vector<std::string> driver_calls;
  };
  // Kept in a variable so that the expected log line can be built from the same error's `debug()`
  // text.
  const auto unreadable = jov_util::Error::io(jov_os_shim::IoError::from_errno(ENOENT));
  // The first two cases end at the check, so their metadata and driver results are never used. The
  // next five have a newer version but no proof of an AppImage, and stop at the notice. The last
  // three pass the question and differ only in what the driver returns.
  Case cases[] = {
      {"check failed",
       std::unexpected(jov_install::Error::update_in_progress()),
       std::optional<std::string>{},
       false,
       {"An error occurred while checking for updates | Update in progress | none"},
       {},
       {}},
      {"no newer version",
       std::optional<UpdatePackage>{},
       std::optional<std::string>{},
       false,
       {kUpToDate},
       {},
       {}},
      {"deb",
       newer,
       std::optional<std::string>(R"({"packaged_as":"deb"})"),
       false,
       {kInform},
       {},
       {}},
      {"null", newer, std::optional<std::string>("null"), false, {kInform}, {}, {}},
      {"no metadata", newer, std::optional<std::string>{}, false, {kInform}, {}, {}},
      {"missing file",
       newer,
       std::unexpected(unreadable),
       false,
       {kInform},
       {"Failed to get bundle metadata err=" + unreadable.debug()},
       {}},
      {"malformed",
       newer,
       std::optional<std::string>("{\"packaged_as\":"),
       false,
       {kInform},
       {"Failed to get bundle metadata"},
       {}},
      {"appImage, driver finds nothing",
       newer,
       std::optional<std::string>(R"({"packaged_as":"appImage"})"),
       false,
       {kQuestion, kUpToDate},
       {},
       {kAllTrue}},
      {"appImage, driver fails",
       newer,
       std::optional<std::string>(R"({"packaged_as":"appImage"})"),
       std::unexpected(jov_install::Error::update_in_progress()),
       {kQuestion, "Error Updating Orvane Yelm | Update in progress | none"},
       {},
       {kAllTrue}},
      {"appImage, update started",
       newer,
       std::optional<std::string>(R"({"packaged_as":"appImage"})"),
       true,
       {kQuestion, kStarted},
       {},
       {kAllTrue}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = runtime.spawn(
        tray_update(proxy.proxy(), linux_context(), services(c.check, c.metadata, c.driver)));
    std::vector<std::string> seen;
    // The question, when one comes, is answered "Yes".
    ASSERT_TRUE(test_support::wait_until([&] {
      auto more = dialogs(event::DialogAnswer::Yes);
      seen.insert(seen.end(), more.begin(), more.end());
      return task.is_finished();
    }));
    // Catches a dialog posted after the last drain but before the task was seen as finished.
    auto rest = dialogs();
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(seen, c.dialogs);
    auto logged = messages();
    // For malformed text the parser's own wording is not fixed; only the message and the kind of
    // error are compared.
    if (c.log.size() == 1 && c.log[0] == "Failed to get bundle metadata") {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].starts_with("Failed to get bundle metadata err=Json(")) << logged[0];
    } else {
      EXPECT_EQ(logged, c.log);
    }
    std::lock_guard lock(mutex);
    // Empties the list as it is read, so that the calls of one case do not show up in the next.
    EXPECT_EQ(std::exchange(driver_calls, {}), c.driver_calls);
  }
  // "The body of D3 has exactly three lines, that of D4 two."
  EXPECT_EQ(std::count(kQuestion.begin(), kQuestion.end(), '\n'), 2);
  EXPECT_EQ(std::count(kInform.begin(), kInform.end(), '\n'), 1);
}

TEST_F(TrayUpdate, AnswersOtherThanYesEndTheRun) {
  struct Case {
    std::optional<event::DialogAnswer> answer;  // none: the sending end is dropped unanswered
    std::string log;
  };
  const Case cases[] = {
      {event::DialogAnswer::No, "User declined to update, returning"},
      {event::DialogAnswer::Ok, "Unexpected result from the dialog res=Ok"},
      {event::DialogAnswer::Cancel, "Unexpected result from the dialog res=Cancel"},
      {std::nullopt, "No result from the dialog received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    // The driver would succeed if called, so an answer wrongly taken for Yes would leave an entry
    // in `driver_calls`.
    auto s = services(std::optional<UpdatePackage>(package("1.13.0")),
                      std::optional<std::string>(R"({"packaged_as":"appImage"})"), true);
    auto task = runtime.spawn(tray_update(proxy.proxy(), linux_context(), s));
    ASSERT_TRUE(test_support::wait_until([&] {
      for (auto& e : proxy.take()) {
        auto& n = std::get<event::ShowMessageNotification>(e.value);
        // With no answer set, only the reset below acts: the last sender goes, `recv` returns
        // empty and the run logs that no result came.
        if (c.answer) (void)n.buttons_result->send(*c.answer);
        n.buttons_result.reset();  // drops the sending end either way
      }
      return task.is_finished();
    }));
    EXPECT_EQ(messages(), std::vector<std::string>{c.log});
    std::lock_guard lock(mutex);
    EXPECT_TRUE(driver_calls.empty());
  }
}

TEST_F(TrayUpdate, OffLinuxOrInAnotherVariantTheDriverRunsAtOnce) {
  struct Case {
    const char* name;
    jov_os_shim::Context ctx;
    std::string variant;
  };
  const Case cases[] = {{"macOS", mac_context(), "full"},
                        {"Linux, minimal", linux_context(), "minimal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Check and metadata are both errors here, so the up-to-date dialog, which comes from the
    // driver's false, can be the only one just when neither is consulted.
    auto s = services(std::unexpected(jov_install::Error::update_in_progress()),
                      std::unexpected(jov_util::Error::hwid_not_found()), false, c.variant);
    // Replaces the fixture's check by one whose mere call fails the test.
    s.check = [](bool) -> CheckResult {
      ADD_FAILURE() << "no check before the driver";
      return std::optional<UpdatePackage>{};
    };
    ASSERT_TRUE(runtime.block_on(tray_update(proxy.proxy(), c.ctx, s)));
    EXPECT_EQ(dialogs(), std::vector<std::string>{kUpToDate});
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::exchange(driver_calls, {}), std::vector<std::string>{kAllTrue});
  }
}

TEST_F(TrayUpdate, AClosedLoopEndsTheRunQuietly) {
  // Closed before the run starts, so already the question cannot be posted. That `block_on`
  // returns shows that the run does not wait for an answer, and the driver must stay uncalled.
  proxy.close();
  auto s = services(std::optional<UpdatePackage>(package("1.13.0")),
                    std::optional<std::string>(R"({"packaged_as":"appImage"})"), true);
  ASSERT_TRUE(runtime.block_on(tray_update(proxy.proxy(), linux_context(), s)));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(driver_calls.empty());
}

TEST(TrayUninstall, RemovesEverythingThenExitsWithZeroWhateverTheOutcome) {
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  for (bool fails : {false, true}) {
    std::vector<std::string> calls;
    UninstallServices s;
    s.uninstall = [&](const jov_os_shim::Context&) -> jov_install::Result<void> {
      calls.push_back("uninstall");
      if (fails) return std::unexpected(jov_install::Error::update_in_progress());
      return {};
    };
    // Stands in for the real exit, which would end the test process. Both runs expect "exit 0"
    // after "uninstall": a failed removal changes neither the order nor the code.
    s.exit_process = [&](int code) { calls.push_back("exit " + std::to_string(code)); };
    ASSERT_TRUE(runtime.block_on(uninstall(s)));
    EXPECT_EQ(calls, (std::vector<std::string>{"uninstall", "exit 0"}));
  }
}

}  // namespace
}  // namespace jov_desktop::tray
