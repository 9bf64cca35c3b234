/*
 * Checks the path from a logging call to the recorded event and its printed line. Each test
 * observes through a `Capture`, so no file or standard output is involved. The cases cover field
 * rendering, threads, capture lifetime, redaction, lazy arguments and spans. They rely on no
 * outputs being installed in the test process.
 */
#include "jov_log/log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "jov_log/logging.hpp"
#include "jov_log/testing.hpp"

namespace jov_log {
namespace {

using testing::Capture;

// Gives `display` and `debug` different texts, so a test can tell which of the two a field used.
class Boom : public jov_os_shim::StdError {
 public:
  std::string display() const override { return "boom happened"; }
  std::string debug() const override { return "Boom"; }
};

TEST(Capture, RecordsLevelTargetMessageAndFields) {
  Capture capture;
  error("jov_desktop::install", "Failed to migrate user data dir", field("err", Boom()));
  info("jov_util::manifest", "Reading", debug_field("path", std::string("/a b")), field("n", 3));
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Error);
  EXPECT_EQ(events[0].target, "jov_desktop::install");
  EXPECT_EQ(events[0].message, "Failed to migrate user data dir");
  EXPECT_EQ(events[0].field("err"), "boom happened");
  // `debug_field` records the string with its quotes, while `field` writes the number plainly.
  EXPECT_EQ(events[1].fields, (std::vector<Field>{{"path", "\"/a b\""}, {"n", "3"}}));
  EXPECT_TRUE(capture.contains(Level::Error, "migrate"));
  EXPECT_FALSE(capture.contains(Level::Info, "migrate"));
  // `take` must return both events and leave the capture empty, which the next line confirms.
  EXPECT_EQ(capture.take().size(), 2u);
  EXPECT_TRUE(capture.events().empty());
}

// Four threads log 50 events each, 200 in all. Threads 1 and 3 use the "jov_util::x" target, so
// the filtered capture gets 100.
TEST(Capture, SeesEventsFromEveryThreadAndHonoursItsOwnFilter) {
  Capture all;
  Capture util_debug("jov_util=debug");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 50; ++k) {
        debug(i % 2 ? "jov_util::x" : "jov_ipc", "tick", field("thread", i));
      }
    });
  }
  // Joining first makes the counts below final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(all.events().size(), 200u);
  EXPECT_EQ(util_debug.events().size(), 100u);
  for (const auto& e : util_debug.events()) EXPECT_EQ(e.target, "jov_util::x");
}

// The outer capture sees "during" and "nested" but not "before", hence 2; the inner one starts
// empty and sees just its own.
TEST(Capture, NothingIsRecordedOutsideItsLifetime) {
  info("t", "before");
  Capture capture;
  info("t", "during");
  {
    Capture inner;
    info("t", "nested");
    EXPECT_EQ(inner.events().size(), 1u);
  }
  EXPECT_EQ(capture.events().size(), 2u);
}

TEST(Log, SecretsNeverReachTheEvent) {
  Capture capture;
  std::string token = "abc.secret.token";
  info("jov_auth", "Token refreshed", secret("access_token"),
       field("refresh_token", Sensitive<std::string>{token}));
  auto event = capture.events().at(0);
  EXPECT_EQ(event.field("access_token"), "** redacted **");
  EXPECT_EQ(event.field("refresh_token"), "** redacted **");
  // Neither the field names nor the redaction text contains "secret", so a hit could come only
  // from the token's value.
  EXPECT_EQ(format_line(event).find("secret"), std::string::npos);
}

// Arguments with side effects show whether the macro evaluates them at all.
TEST(Log, MacroSkipsWorkWhenNothingWantsTheEvent) {
  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return std::string("x");
  };
  // No outputs installed in this process and no capture: nothing is evaluated.
  JOV_LOG_TRACE("jov_test", costly(), field("v", costly()));
  EXPECT_EQ(evaluated, 0);
  Capture capture;
  JOV_LOG_TRACE("jov_test", costly(), field("v", costly()));
  // Two evaluations, one for the message and one for the field value: each argument runs once.
  EXPECT_EQ(evaluated, 2);
  EXPECT_EQ(capture.events().at(0).field("v"), "x");
}

// The inner scope closes both spans before "outside" is logged, so that event carries none.
TEST(Log, SpansTravelWithEvents) {
  Capture capture;
  {
    Span conn("conn", {field("peer", 7)});
    Span req("request");
    warn("jov_ipc", "slow");
  }
  warn("jov_ipc", "outside");
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(events[0].spans.size(), 2u);
  EXPECT_EQ(events[0].spans[0].name, "conn");
  EXPECT_TRUE(events[1].spans.empty());
  // A fixed time replaces the recorded one to make the line predictable. The 42 microseconds must
  // appear as ".000042", padded to six digits.
  events[0].time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                   std::chrono::microseconds(42);
  EXPECT_EQ(format_line(events[0]),
            "2023-11-14T22:13:20.000042Z  WARN conn{peer=7}: request: jov_ipc: slow");
}

}  // namespace
}  // namespace jov_log
