// The throughput log and its reports, the upload log shared by the request-body wrapper and
// the transmit check, and the race of a connector call against the upload check on virtual
// time.

#include "tazu_vorlin_runtime/client/http/body/minimum_throughput.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support/wait.hpp"

namespace tazu_vorlin_runtime::client::http::body::minimum_throughput {
namespace {

namespace asio = boost::asio;
namespace tracing = tazu_vorlin_types::tracing;
namespace types_body = tazu_vorlin_types::body;
using namespace std::chrono_literals;
using tazu_vorlin_runtime_api::client::http::HttpConnectorFuture;
using tazu_vorlin_runtime_api::client::result::ConnectorError;
using tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_api::http::response::StatusCode;
using throughput::Bin;
using throughput::BinLabel;
using throughput::DownloadReport;
using throughput::ThroughputLogs;
using throughput::ThroughputReport;
using throughput::UploadReport;
using types_body::SdkBody;

// Has to match the target used by the code under test, or the message lists below come out empty.
constexpr std::string_view kThroughputTarget =
    "tazu_vorlin_runtime::client::http::body::minimum_throughput";

// 2026-01-01T00:00:00Z
const SystemTime t0{std::chrono::sys_seconds(std::chrono::seconds(1767225600))};

ThroughputReport not_enough() { return {ThroughputReport::NotEnoughData{}}; }
ThroughputReport no_polling() { return {ThroughputReport::NoPolling{}}; }
ThroughputReport pending() { return {ThroughputReport::Pending{}}; }
ThroughputReport complete() { return {ThroughputReport::StreamComplete{}}; }
// The rate is taken over one second, the window that the logs in these tests use.
ThroughputReport transferred(std::uint64_t bytes) {
  return {ThroughputReport::BytesTransferred{Throughput::make(bytes, 1s)}};
}

// Trace events are left out; the tests that need them filter the captured events themselves.
std::vector<std::string> messages(const tracing::CaptureEvents& capture, std::string_view target) {
  return tazu_vorlin_types_testing::messages(capture, target, tracing::Level::Debug);
}

// Pins the text form: at most three decimals, rounded, with trailing zeros dropped. 1 byte over
// 1600 s is 0.000625 and rounds up to 0.001, while 1 byte over 8000 s is 0.000125 and becomes 0. A
// zero duration gives 0 instead of a division by zero.
TEST(ThroughputTest, DisplayRoundsToThreeDecimals) {
  struct Case {
    std::uint64_t bytes;
    Duration per;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, 1s, "1 B/s"},       {0, 1s, "0 B/s"},           {3, 2s, "1.5 B/s"},
      {1, 3s, "0.333 B/s"},   {2, 3s, "0.667 B/s"},       {5, 0s, "0 B/s"},
      {1, 2000ms, "0.5 B/s"}, {1, 1500us, "666.667 B/s"}, {1'000'000, 1s, "1000000 B/s"},
      {1, 8000s, "0 B/s"},    {1, 1600s, "0.001 B/s"},    {7, 100ms, "70 B/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Throughput::make(c.bytes, c.per).to_string(), c.text)
        << c.bytes << " over " << c.per.count() << "ns";
  }
  EXPECT_EQ(debug_render::to_debug(Throughput::make(3, 2s)),
            "Throughput { bytes_read: 3, per_time_elapsed: 2s }");
}

// The display text carries rounded rates, while the debug form keeps the raw bytes and durations.
// The default options are pinned as well, as other tests rely on them.
TEST(ThroughputTest, ErrorTextsAndOptions) {
  const auto error = Error::throughput_below_minimum(Throughput::make(1, 1s), Throughput::zero());
  EXPECT_EQ(error.to_string(),
            "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
  EXPECT_EQ(
      Error::throughput_below_minimum(Throughput::make(1, 1s), Throughput::make(1, 3s)).to_string(),
      "minimum throughput was specified at 1 B/s, but throughput of 0.333 B/s was observed");
  EXPECT_EQ(debug_render::to_debug(error),
            "ThroughputBelowMinimum { expected: Throughput { bytes_read: 1, per_time_elapsed: 1s "
            "}, actual: "
            "Throughput { bytes_read: 0, per_time_elapsed: 1s } }");
  EXPECT_EQ(error.source(), nullptr);
  EXPECT_EQ(debug_render::to_debug(MinimumThroughputBodyOptions{}),
            "MinimumThroughputBodyOptions { minimum_throughput: Throughput { bytes_read: 1, "
            "per_time_elapsed: 1s }, "
            "grace_period: 5s, check_window: 1s }");
}

// Pushes at offsets from t0, then a report.
struct Push {
  Duration at;
  std::optional<std::uint64_t> bytes;  // none: a pending poll
};

// Plays the pushes into a fresh log of ten 100 ms bins starting at t0 and reports at the given
// offset, which may lie well after the last push.
ThroughputReport report_after(const std::vector<Push>& pushes, Duration report_at) {
  ThroughputLogs logs(1s, t0);
  for (const auto& p : pushes) {
    if (p.bytes) {
      logs.push_bytes_transferred(t0 + p.at, *p.bytes);
    } else {
      logs.push_pending(t0 + p.at);
    }
  }
  return logs.report(t0 + report_at);
}

TEST(ThroughputLogsTest, ReportsByBins) {
  // Six pending bins and four unpolled ones; five of each.
  std::vector<Push> six_pending, five_pending;
  // The offset of 50 ms puts each push in the middle of its own bin, away from the edges. A report
  // at 990 ms then sees ten bins: six pending and four unpolled here, five of each in the next
  // list.
  for (int i = 0; i < 6; ++i) six_pending.push_back({i * 100ms + 50ms, std::nullopt});
  for (int i = 0; i < 5; ++i) five_pending.push_back({i * 100ms + 50ms, std::nullopt});
  std::vector<Push> zero_byte_pushes;
  for (int i = 0; i < 10; ++i) zero_byte_pushes.push_back({i * 100ms + 50ms, 0});

  struct Case {
    const char* name;
    std::vector<Push> pushes;
    Duration report_at;
    ThroughputReport expected;
  };
  // The edges are exact. At 850 ms the log is in its ninth bin and has too little data; 900 ms
  // opens the tenth. A push at 50 ms still counts at 950 ms but has left at 1000 ms, when the
  // eleventh bin pushes the first one out. Pending needs more than half of the bins: six of ten
  // are enough, five are not.
  const std::vector<Case> cases = {
      {"nine bins are not enough", {}, 850ms, not_enough()},
      {"nothing pushed in a full window", {}, 900ms, no_polling()},
      {"one push, window still holds it", {{50ms, 7}}, 950ms, transferred(7)},
      {"the bin with the bytes has left the window", {{50ms, 7}}, 1000ms, no_polling()},
      {"bytes summed over the window", {{50ms, 3}, {420ms, 4}, {990ms, 5}}, 990ms, transferred(12)},
      {"pending and data in one bin counts as data",
       {{10ms, std::nullopt}, {20ms, 2}, {30ms, std::nullopt}},
       900ms,
       transferred(2)},
      {"zero-byte pushes still mark data", zero_byte_pushes, 990ms, transferred(0)},
      {"six pending bins", six_pending, 990ms, pending()},
      {"five pending, five unpolled", five_pending, 990ms, no_polling()},
      {"pending bins only after a long gap",
       {{50ms, 1}, {5050ms, std::nullopt}},
       5090ms,
       no_polling()},
      {"a report long after the last push", {{50ms, 1}}, 3600s, no_polling()},
  };
  for (const auto& c : cases) EXPECT_EQ(report_after(c.pushes, c.report_at), c.expected) << c.name;
}

// Follows one log through a series of pushes; each step builds on the state left by the one
// before, so the order matters.
TEST(ThroughputLogsTest, BinsAndTailAsTimeMoves) {
  ThroughputLogs logs(1s, t0);
  EXPECT_EQ(logs.resolution(), 100ms);
  EXPECT_EQ(logs.buffer().length(), 0u);
  // A new log has no bins, and its tail, the end of the newest bin, is the start time.
  EXPECT_EQ(logs.current_tail(), t0);

  logs.push_pending(t0 + 50ms);
  EXPECT_EQ(logs.buffer().length(), 1u);
  EXPECT_EQ(logs.current_tail(), t0 + 100ms);
  EXPECT_EQ(logs.buffer().entries()[0], (Bin{BinLabel::Pending, 0}));

  logs.push_bytes_transferred(t0 + 60ms, 5);  // same bin: the label rises, bytes add
  logs.push_pending(t0 + 70ms);               // a pending poll never lowers it
  EXPECT_EQ(logs.buffer().entries()[0], (Bin{BinLabel::TransferredBytes, 5}));

  logs.push_pending(t0 + 350ms);  // two bins without polls in between
  // The push at 350 ms belongs to the fourth bin, so the bins starting at 100 ms and 200 ms are
  // filled in as unpolled. The slot after it still has the default value.
  EXPECT_EQ(logs.buffer().length(), 4u);
  EXPECT_EQ(logs.buffer().entries()[1], (Bin{BinLabel::NoPolling, 0}));
  EXPECT_EQ(logs.buffer().entries()[2], (Bin{BinLabel::NoPolling, 0}));
  EXPECT_EQ(logs.buffer().entries()[3], (Bin{BinLabel::Pending, 0}));
  EXPECT_EQ(logs.buffer().entries()[4], (Bin{}));

  // A time at the very end of a bin opens the next one.
  logs.push_bytes_transferred(t0 + 400ms, 1);
  EXPECT_EQ(logs.buffer().length(), 5u);
  EXPECT_EQ(logs.current_tail(), t0 + 500ms);

  // Past the capacity the oldest bins drop out.
  logs.push_bytes_transferred(t0 + 1250ms, 2);
  // 1250 ms belongs to the thirteenth bin since t0. Ten are kept, so the first three are gone and
  // the log covers 300 ms to 1300 ms.
  EXPECT_EQ(logs.buffer().length(), 10u);
  EXPECT_EQ(logs.current_tail(), t0 + 1300ms);
  EXPECT_EQ(logs.buffer().entries()[0], (Bin{BinLabel::Pending, 0}));  // the bin of 350 ms
  EXPECT_EQ(logs.buffer().entries()[9], (Bin{BinLabel::TransferredBytes, 2}));

  // A jump far ahead leaves ten unpolled bins, the tail just past the time.
  logs.push_pending(t0 + 3600s + 5ms);
  EXPECT_EQ(logs.current_tail(), t0 + 3600s + 100ms);
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_EQ(logs.buffer().entries()[i], (Bin{BinLabel::NoPolling, 0})) << i;
  EXPECT_EQ(logs.buffer().entries()[9], (Bin{BinLabel::Pending, 0}));

  // A time before the tail (a clock that went back) lands in the newest bin.
  logs.push_bytes_transferred(t0 + 10ms, 4);
  // The newest bin was pending until now; the late push raises its label and adds the bytes there,
  // without opening a bin or moving the tail.
  EXPECT_EQ(logs.buffer().entries()[9], (Bin{BinLabel::TransferredBytes, 4}));
}

// A finished upload must not be judged by the silence that follows it, so completion outranks the
// ten pending bins reported just before.
TEST(ThroughputLogsTest, CompleteStopsEveryReport) {
  ThroughputLogs logs(1s, t0);
  for (int i = 0; i < 10; ++i) logs.push_pending(t0 + i * 100ms + 50ms);
  EXPECT_EQ(logs.report(t0 + 990ms), pending());
  EXPECT_TRUE(logs.mark_complete());
  // The second call returns false, which tells a caller that the log had been completed earlier.
  EXPECT_FALSE(logs.mark_complete());
  EXPECT_EQ(logs.report(t0 + 990ms), complete());
  EXPECT_EQ(logs.report(t0 + 3600s), complete());
  EXPECT_EQ(logs.current_tail(), t0 + 1000ms);  // a complete log is not caught up
}

// A bin is a tenth of the window. 10 ns is the shortest window with a bin of at least one
// nanosecond.
TEST(ThroughputLogsTest, OtherWindowsAndDebugForm) {
  EXPECT_EQ(ThroughputLogs(3s, t0).resolution(), 300ms);
  EXPECT_EQ(ThroughputLogs(10ns, t0).resolution(), 1ns);
  ThroughputLogs logs(1s, t0);
  logs.push_bytes_transferred(t0 + 50ms, 3);
  EXPECT_EQ(debug_render::to_debug(logs),
            "ThroughputLogs { resolution: 100ms, current_tail: UNIX_EPOCH + 1767225600.1s, buffer: "
            "LogBuffer { "
            "entries: [Bin { label: TransferredBytes, bytes: 3 }, Bin { label: Empty, bytes: 0 }, "
            "Bin { label: Empty, "
            "bytes: 0 }, Bin { label: Empty, bytes: 0 }, Bin { label: Empty, bytes: 0 }, Bin { "
            "label: Empty, bytes: 0 "
            "}, Bin { label: Empty, bytes: 0 }, Bin { label: Empty, bytes: 0 }, Bin { label: "
            "Empty, bytes: 0 }, Bin { "
            "label: Empty, bytes: 0 }], length: 1 }, stream_complete: false }");
}

// Both types stop the process on a window they cannot work with instead of returning an error. A
// tenth of 4 ns rounds down to zero, so it fails like an empty window but with its own message.
TEST(ThroughputLogsDeathTest, ZeroWindowIsABrokenInvariant) {
  EXPECT_DEATH(ThroughputLogs(0s, t0), "assertion failed: !time_window.is_zero\\(\\)");
  EXPECT_DEATH(UploadThroughput(0s, t0), "assertion failed: !time_window.is_zero\\(\\)");
  // A window whose tenth is no time at all would never let the log catch up.
  EXPECT_DEATH(ThroughputLogs(4ns, t0), "resolution");
}

// The same report means opposite things in the two directions. No polling is a stall of the
// upload, because the transport has stopped taking data, but for a download the reader is the one
// not asking. Pending is the reverse: the peer of a download sends nothing, while an upload waits
// for the caller's own body.
TEST(ThroughputReportTest, UploadAndDownloadReadings) {
  const auto minimum = Throughput::make(1, 1s);
  struct Case {
    ThroughputReport report;
    bool upload_violated;
    bool download_violated;
    Throughput observed;
  };
  const std::vector<Case> cases = {
      {not_enough(), false, false, Throughput::zero()},
      {no_polling(), true, false, Throughput::zero()},
      {pending(), false, true, Throughput::zero()},
      {transferred(0), true, true, Throughput::make(0, 1s)},
      {transferred(1), false, false, Throughput::make(1, 1s)},  // equal rates are no violation
      {transferred(9), false, false, Throughput::make(9, 1s)},
      {{ThroughputReport::BytesTransferred{Throughput::make(1, 2s)}},
       true,
       true,
       Throughput::make(1, 2s)},
      {complete(), false, false, Throughput::zero()},
  };
  // The observed rate is the same for both directions, and a report without byte counts reads as
  // zero.
  for (const auto& c : cases) {
    const auto up = UploadReport::minimum_throughput_violated(c.report, minimum);
    const auto down = DownloadReport::minimum_throughput_violated(c.report, minimum);
    EXPECT_EQ(up.first, c.upload_violated) << debug_render::to_debug(c.report);
    EXPECT_EQ(down.first, c.download_violated) << debug_render::to_debug(c.report);
    EXPECT_EQ(up.second, c.observed) << debug_render::to_debug(c.report);
    EXPECT_EQ(down.second, c.observed) << debug_render::to_debug(c.report);
  }
}

// Of the five readings, three give a debug message: the unpolled upload as a shortfall, and the
// pending upload and the unpolled download as a stall of the user. The completed one is silent,
// and the one without enough data shows at trace level alone.
TEST(ThroughputReportTest, ReadingEvents) {
  const std::string target = std::string(kThroughputTarget) + "::throughput";
  const auto minimum = Throughput::make(1, 1s);
  tracing::CaptureEvents capture;
  (void)UploadReport::minimum_throughput_violated(no_polling(), minimum);
  (void)UploadReport::minimum_throughput_violated(pending(), minimum);
  (void)DownloadReport::minimum_throughput_violated(no_polling(), minimum);
  (void)DownloadReport::minimum_throughput_violated(complete(), minimum);
  (void)UploadReport::minimum_throughput_violated(not_enough(), minimum);
  EXPECT_EQ(messages(capture, target),
            (std::vector<std::string>{
                "current throughput: 0 B/s is below minimum: 1 B/s",
                "the user has stalled; this will not become a minimum throughput violation",
                "the user has stalled; this will not become a minimum throughput violation"}));
  std::vector<std::string> traces;
  for (const auto& e : capture.events()) {
    if (e.target == target && e.level == tracing::Level::Trace) traces.push_back(e.message);
  }
  EXPECT_EQ(traces, std::vector<std::string>{
                        "not enough data to decide if minimum throughput has been violated"});
}

// A request body that answers from a script, then "not ready" for ever.
struct Data {
  std::size_t bytes;
};
// Stands for a pending poll within the script, so that data can follow it.
struct NotReady {};
struct Finish {};
struct Fail {};
using Answer = std::variant<Data, NotReady, Finish, Fail>;

// Gives one scripted answer per poll. It keeps no waker, so a pending answer wakes nobody and the
// tests have to poll again by themselves.
class ScriptedBody final : public types_body::BodyStream {
 public:
  explicit ScriptedBody(std::deque<Answer> answers, bool end_after_data = false)
      : answers_(std::move(answers)), end_after_data_(end_after_data) {}
  types_body::PollData poll_data(types_body::PollContext&) override {
    if (answers_.empty()) return types_body::Pending{};
    // Copied before pop_front destroys the element.
    Answer a = answers_.front();
    answers_.pop_front();
    if (const auto* d = std::get_if<Data>(&a)) return types_body::Bytes(std::string(d->bytes, 'x'));
    if (std::holds_alternative<NotReady>(a)) return types_body::Pending{};
    if (std::holds_alternative<Finish>(a)) return types_body::End{};
    return tazu_vorlin_types::error::box_message("disk gone");
  }
  types_body::PollTrailers poll_trailers(types_body::PollContext&) override {
    return std::optional<types_body::Trailers>{};
  }
  // With end_after_data set, the end is reported as soon as the last answer has been taken, before
  // a poll returns End.
  bool is_end_stream() const override { return end_after_data_ && answers_.empty(); }
  types_body::SizeHint size_hint() const override { return {}; }

 private:
  std::deque<Answer> answers_;
  bool end_after_data_;
};

// Steps one body through pending, data, an empty chunk and the end, and compares the log with the
// clock at each poll.
TEST(UploadThroughputTest, ReadingBodyRecordsEveryPoll) {
  UploadThroughput log(1s, t0);
  tazu_vorlin_runtime_testing::VirtualClock clock;  // starts at t0
  ASSERT_EQ(clock.now(), t0);
  // The reading body sits between two SdkBody layers, so the polls below go through the same outer
  // type that a request carries.
  SdkBody body = SdkBody::from_stream(std::make_unique<ThroughputReadingBody>(
      SdkBody::from_stream(std::make_unique<ScriptedBody>(
          std::deque<Answer>{NotReady{}, Data{3}, Data{0}, Finish{}})),
      clock.time_source(), log));
  types_body::PollContext cx{[] {}};
  tracing::CaptureEvents capture;

  clock.advance(50ms);
  EXPECT_TRUE(std::holds_alternative<types_body::Pending>(body.poll_next(cx)));
  // The clock is now at 150 ms, in the second bin. Both chunks land there, 3 bytes and then 0, so
  // the bin holds 3 bytes and the pending poll stays alone in the first.
  clock.advance(100ms);
  EXPECT_EQ(std::get<types_body::Bytes>(body.poll_next(cx)).size(), 3u);
  EXPECT_EQ(std::get<types_body::Bytes>(body.poll_next(cx)).size(), 0u);
  auto logs = log.snapshot();
  EXPECT_EQ(logs.buffer().length(), 2u);
  EXPECT_EQ(logs.buffer().entries()[0], (Bin{BinLabel::Pending, 0}));
  EXPECT_EQ(logs.buffer().entries()[1], (Bin{BinLabel::TransferredBytes, 3}));
  EXPECT_FALSE(logs.stream_complete());

  clock.advance(100ms);
  EXPECT_TRUE(std::holds_alternative<types_body::End>(body.poll_next(cx)));
  // Polling past the end gives a pending read from the empty script, and the log stays complete
  // all the same.
  EXPECT_TRUE(std::holds_alternative<types_body::Pending>(body.poll_next(cx)));
  EXPECT_TRUE(log.snapshot().stream_complete());
  EXPECT_EQ(log.report(t0 + 10s), complete());
  // The reading body has already completed the log, so this call finds nothing left to mark.
  EXPECT_FALSE(log.mark_complete());

  std::vector<std::string> traces;
  for (const auto& e : capture.events()) {
    if (e.target == kThroughputTarget && e.level == tracing::Level::Trace)
      traces.push_back(e.message);
  }
  EXPECT_EQ(traces, (std::vector<std::string>{"received poll pending", "received data: 3",
                                              "received data: 0", "stream completed: End",
                                              "received poll pending"}));
}

// Two more ways for an upload to finish: an end flag that comes with the last chunk, and a failed
// read. In both, the log must stop judging the upload.
TEST(UploadThroughputTest, EndReportedWithTheLastChunkAndFailuresComplete) {
  tazu_vorlin_runtime_testing::VirtualClock clock;
  types_body::PollContext cx{[] {}};
  {
    UploadThroughput log(1s, t0);
    SdkBody body = SdkBody::from_stream(std::make_unique<ThroughputReadingBody>(
        SdkBody::from_stream(std::make_unique<ScriptedBody>(std::deque<Answer>{Data{2}}, true)),
        clock.time_source(), log));
    tracing::CaptureEvents capture;
    EXPECT_EQ(std::get<types_body::Bytes>(body.poll_next(cx)).size(), 2u);
    // One poll was enough: taking the only answer empties the script, which then reports its end,
    // and the wrapper marks the log without having seen End.
    EXPECT_TRUE(log.snapshot().stream_complete());
    const auto events = capture.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(
        events.back().message,
        "stream reported end of stream before Poll::Ready(None) reached; marking stream complete");
  }
  {
    UploadThroughput log(1s, t0);
    SdkBody body = SdkBody::from_stream(std::make_unique<ThroughputReadingBody>(
        SdkBody::from_stream(std::make_unique<ScriptedBody>(std::deque<Answer>{Fail{}})),
        clock.time_source(), log));
    tracing::CaptureEvents capture;
    auto read = body.poll_next(cx);
    ASSERT_TRUE(std::holds_alternative<tazu_vorlin_types::error::BoxError>(read));
    // The wrapper passes the error on unchanged; completing the log is a side effect.
    EXPECT_EQ(std::get<tazu_vorlin_types::error::BoxError>(read)->to_string(), "disk gone");
    EXPECT_TRUE(log.snapshot().stream_complete());
    const auto events = capture.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, "stream completed: Err(\"disk gone\")");
  }
}

// The bag, the request body and the check hold separate copies, so a push through one of them has
// to show in the report of another.
TEST(UploadThroughputTest, CopiesShareOneLog) {
  UploadThroughput a(1s, t0);
  UploadThroughput b = a;
  EXPECT_TRUE(a.same_log(b));
  b.push_bytes_transferred(t0 + 50ms, 9);
  EXPECT_EQ(a.report(t0 + 950ms), transferred(9));
  // Equal settings are not enough: a log built separately is a different one.
  EXPECT_FALSE(a.same_log(UploadThroughput(1s, t0)));
  EXPECT_EQ(a.resolution(), 100ms);
}

// The call's future on virtual time: polls the body at the given offsets from `base`, then
// answers at `respond_at` (none: stays on the line for a day).
asio::awaitable<MaybeUploadThroughputCheckFuture::Output> scripted_call(
    SdkBody body, tazu_vorlin_runtime_testing::VirtualClock clock, SystemTime base,
    std::vector<Duration> polls, std::optional<Duration> respond_at) {
  types_body::PollContext cx{[] {}};
  auto sleep = clock.sleep_impl();
  for (const Duration at : polls) {
    // The wait is worked out from the time already passed since base, so the offsets are absolute
    // and do not add up.
    co_await sleep.sleep(at - (clock.now() - base)).await();
    (void)body.poll_next(cx);
  }
  // The day-long wait stands for a call that does not answer; the check has to end the race long
  // before.
  co_await sleep.sleep(respond_at.value_or(24h) - (clock.now() - base)).await();
  co_return Response(*StatusCode::try_from(200), SdkBody::from_text("done"));
}

struct RaceOutcome {
  MaybeUploadThroughputCheckFuture::Output result;
  Duration at;  // virtual time from the start when the await finished
};

// Runs the real race on a clock that moves only when the test moves it, so the end times can be
// compared exactly.
class UploadRaceTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // Runs the checked call, moving the clock to the next deadline only while both the call
  // and the check are parked on it, so that every step runs at its own virtual instant.
  RaceOutcome race(std::deque<Answer> answers, std::vector<Duration> polls,
                   std::optional<Duration> respond_at, Duration grace = 5s) {
    // The clock is not set back between the races of one test, so each race counts its offsets
    // from its own start.
    const SystemTime base = clock.now();
    UploadThroughput log(1s, base);
    SdkBody body = SdkBody::from_stream(std::make_unique<ThroughputReadingBody>(
        SdkBody::from_stream(std::make_unique<ScriptedBody>(std::move(answers))),
        clock.time_source(), log));
    auto call = HttpConnectorFuture::later(
        scripted_call(std::move(body), clock, base, std::move(polls), respond_at));
    auto checked = MaybeUploadThroughputCheckFuture::new_inner(
        std::move(call), clock.time_source(), clock.sleep_impl(), log,
        MinimumThroughputBodyOptions{Throughput::make(1, 1s), grace, 1s});
    EXPECT_TRUE(checked.is_checking());
    // The lambda captures nothing and takes its arguments by value. Its closure is a temporary
    // that is gone before the coroutine runs, so captures would dangle, while parameters live in
    // the coroutine's frame.
    auto task = [](MaybeUploadThroughputCheckFuture f, tazu_vorlin_runtime_testing::VirtualClock c,
                   SystemTime from) -> asio::awaitable<RaceOutcome> {
      auto result = co_await std::move(f).await();
      co_return RaceOutcome{std::move(result),
                            std::chrono::duration_cast<Duration>(c.now() - from)};
    }(std::move(checked), clock, base);
    auto handle = rt.spawn(std::move(task));
    while (true) {
      // Two sleepers are the call and the check. Moving the clock with one of them still running
      // would let that one carry out its step at a later time than the case states.
      EXPECT_TRUE(
          test_support::wait_until([&] { return handle.is_finished() || clock.sleepers() == 2; }));
      // Ends the loop when the race is over, or when nothing sleeps any more and no step is left
      // to trigger.
      if (handle.is_finished() || !clock.advance_to_next_sleeper()) break;
    }
    auto joined = handle.wait();
    EXPECT_TRUE(joined.has_value());
    return std::move(*joined);
  }
};

// Both ends are included: 50 ms to 8050 ms in steps of 500 ms gives 17 offsets.
std::vector<Duration> every(Duration first, Duration step, Duration last) {
  std::vector<Duration> out;
  for (Duration at = first; at <= last; at += step) out.push_back(at);
  return out;
}

std::vector<Duration> concat(std::vector<Duration> a, const std::vector<Duration>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Covers how a race can end: by the call's answer, with or without a shortfall on the way, or by
// the time-out of the check. The exact instant and the debug messages are compared too, so a check
// that runs a bin early or late fails.
TEST_F(UploadRaceTest, OutcomesOnVirtualTime) {
  const std::string start =
      "upload minimum throughput below configured minimum; starting grace period";
  const std::string recovered = "upload minimum throughput recovered during grace period";
  const std::string ended = "grace period ended; timing out request";
  const std::string applying = "applying minimum upload throughput check future";
  // More answers than the longest schedule has polls (100), so these bodies do not run dry and
  // turn pending by accident.
  std::deque<Answer> plenty(200, Data{1});
  std::deque<Answer> zeros(200, Data{0});

  struct Case {
    const char* name;
    std::deque<Answer> answers;
    // Offsets at which the call polls its body; a gap here is what the check sees as a transport
    // that takes no data.
    std::vector<Duration> polls;
    std::optional<Duration> respond_at;
    Duration grace;
    bool responds;
    // For a time-out, this is the first check that sees the shortfall plus the grace period.
    Duration at;
    std::vector<std::string> events;
  };
  // The time-outs follow from the bins. Polls at 50 ms and 150 ms: the last bin with bytes leaves
  // the window at 1100 ms, and 5 s of grace end at 6100 ms. Zero-byte chunks fail as soon as ten
  // bins exist, at 900 ms, so 2 s later is 2900 ms. In the second shortfall, the poll at 2550 ms
  // shows in the check at 2600 ms and leaves the window at 3500 ms, which gives 5500 ms.
  const std::vector<Case> cases = {
      {"two bytes a second for eight seconds",
       plenty,
       every(50ms, 500ms, 8050ms),
       8250ms,
       5s,
       true,
       8250ms,
       {applying}},
      {"the client stops taking data",
       plenty,
       {50ms, 150ms},
       std::nullopt,
       5s,
       false,
       6100ms,
       {applying, start, ended}},
      {"a zero grace period fails at the first shortfall",
       plenty,
       {50ms},
       std::nullopt,
       0s,
       false,
       1000ms,
       {applying, start, ended}},
      {"the body has nothing ready: the caller's own stall",
       {},
       every(50ms, 100ms, 9950ms),
       10050ms,
       5s,
       true,
       10050ms,
       {applying}},
      {"zero-byte chunks are no progress",
       zeros,
       every(50ms, 100ms, 9950ms),
       std::nullopt,
       2s,
       false,
       2900ms,
       {applying, start, ended}},
      {"recovery during the grace period",
       plenty,
       concat({50ms}, every(2550ms, 500ms, 4050ms)),
       4150ms,
       5s,
       true,
       4150ms,
       {applying, start, recovered}},
      {"a second shortfall gets a full grace period",
       plenty,
       concat({50ms}, {2550ms}),
       std::nullopt,
       2s,
       false,
       5500ms,
       {applying, start, recovered, start, ended}},
      {"a response during the grace period wins",
       plenty,
       {50ms},
       3050ms,
       5s,
       true,
       3050ms,
       {applying, start}},
      {"the body ended: waiting for the answer is no stall",
       {Data{4}, Finish{}},
       {50ms, 150ms},
       12050ms,
       5s,
       true,
       12050ms,
       {applying}},
      {"a body failure ends the checking too",
       {Data{4}, Fail{}},
       {50ms, 150ms},
       12050ms,
       5s,
       true,
       12050ms,
       {applying}},
      {"the body ends during a grace period",
       {Data{4}, Finish{}},
       {50ms, 2050ms},
       12050ms,
       5s,
       true,
       12050ms,
       {applying, start, recovered}},
  };
  for (const auto& c : cases) {
    tracing::CaptureEvents capture;
    auto outcome = race(c.answers, c.polls, c.respond_at, c.grace);
    EXPECT_EQ(outcome.at, c.at) << c.name;
    EXPECT_EQ(messages(capture, kThroughputTarget), c.events) << c.name;
    // A response from the call has no error to look at, so the rest of the loop is for the
    // time-outs.
    if (c.responds) {
      ASSERT_TRUE(outcome.result.has_value()) << c.name;
      EXPECT_EQ(outcome.result->status().as_u16(), 200) << c.name;
      continue;
    }
    ASSERT_FALSE(outcome.result.has_value()) << c.name;
    const ConnectorError& error = outcome.result.error();
    EXPECT_TRUE(error.is_timeout()) << c.name;
    // The error says nothing about the state of the connection, as the check sees byte counts and
    // not the connection itself.
    EXPECT_TRUE(
        std::holds_alternative<tazu_vorlin_runtime_api::client::result::ConnectionStatus::Unknown>(
            error.connection().state))
        << c.name;
    ASSERT_NE(error.source(), nullptr) << c.name;
    EXPECT_EQ(error.source()->to_string(),
              "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed")
        << c.name;
    // The cause keeps its type inside the boxed error, so a caller can get at the rates without
    // reading the text. In the failing cases the observed rate is zero, since it is the one from
    // the start of the shortfall.
    const auto* below = dynamic_cast<const Error*>(error.source());
    ASSERT_NE(below, nullptr) << c.name;
    EXPECT_EQ(below->kind().expected, Throughput::make(1, 1s)) << c.name;
    EXPECT_EQ(below->kind().actual, Throughput::zero()) << c.name;
  }
}

// The byte of 50 ms leaves the window at 1000 ms, and a grace period of 1500 ms from there ends at
// 2500 ms. The start event has to show the configured period and not the default.
TEST_F(UploadRaceTest, GracePeriodFieldAndVirtualDeadlines) {
  tracing::CaptureEvents capture;
  auto outcome = race({Data{1}}, {50ms}, std::nullopt, 1500ms);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.at, 2500ms);
  // The event is copied, so that its fields can be read after the loop without depending on the
  // list it walks.
  std::optional<tracing::Event> start;
  for (const auto& e : capture.events()) {
    if (e.message == "upload minimum throughput below configured minimum; starting grace period")
      start = e;
  }
  ASSERT_TRUE(start.has_value());
  ASSERT_NE(start->field("grace_period"), nullptr);
  EXPECT_EQ(*start->field("grace_period"), "1.5s");
}

// A future that is ready beforehand gives its own result, response or error, although a check was
// set up for it.
TEST_F(UploadRaceTest, AFinishedCallIsTakenWithoutChecking) {
  struct Case {
    const char* name;
    HttpConnectorFuture future;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"response",
       HttpConnectorFuture::ready(Response(*StatusCode::try_from(204), SdkBody::empty())), true});
  cases.push_back({"connector error",
                   HttpConnectorFuture::ready(std::unexpected(
                       ConnectorError::io(tazu_vorlin_types::error::box_message("reset")))),
                   false});
  for (auto& c : cases) {
    UploadThroughput log(1s, clock.now());
    auto checked = MaybeUploadThroughputCheckFuture::new_inner(
        std::move(c.future), clock.time_source(), clock.sleep_impl(), log,
        MinimumThroughputBodyOptions{});
    // Confirms that the checking form was made, so that the result below does come from the
    // shortcut for finished calls.
    ASSERT_TRUE(checked.is_checking());
    auto result = run(std::move(checked).await());
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(result.error().is_io()) << c.name;
    }
    // The first sleep was made together with the check and has to go away with it, with no timer
    // left on the clock.
    EXPECT_EQ(clock.sleepers(), 0u) << c.name;
  }
}

// Pins which settings in the bag and which components lead to the checking form, and which message
// tells about it.
TEST_F(UploadRaceTest, ChoiceOfFormFromTheBag) {
  using tazu_vorlin_types::config_bag::ConfigBag;
  using tazu_vorlin_types::config_bag::Layer;
  // Where the log is stored: nowhere, in the interceptor state, or in the shared layer beneath it.
  enum class Log { None, Head, Frozen };
  struct Case {
    const char* name;
    std::optional<StalledStreamProtectionConfig> config;
    // Unsets the configuration in the interceptor state, which hides the one stored in the layer
    // below.
    bool unset_in_head;
    Log log;
    bool with_clock;
    bool checking;
    std::vector<std::string> events;
  };
  const std::string none = "no minimum upload throughput checks";
  const std::string applying = "applying minimum upload throughput check future";
  // The silent cases differ from those with a message. The message about no checks appears when
  // the configuration is absent or off; when it is on but the log, the clock or the sleep is
  // missing, nothing is said. Downloads alone count as on, so a log in the head is enough for a
  // check even then.
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, false, Log::Head, true, false, {none}},
      {"explicitly unset",
       StalledStreamProtectionConfig::enabled(),
       true,
       Log::Head,
       true,
       false,
       {none}},
      {"both directions off",
       StalledStreamProtectionConfig::disabled(),
       false,
       Log::Head,
       true,
       false,
       {none}},
      {"downloads only, no upload log",
       StalledStreamProtectionConfig{false, true, 5s},
       false,
       Log::None,
       true,
       false,
       {}},
      {"uploads on, log in the head",
       StalledStreamProtectionConfig::enabled(),
       false,
       Log::Head,
       true,
       true,
       {applying}},
      {"downloads only but a log is there",
       StalledStreamProtectionConfig{false, true, 5s},
       false,
       Log::Head,
       true,
       true,
       {applying}},
      {"a log only in a frozen layer",
       StalledStreamProtectionConfig::enabled(),
       false,
       Log::Frozen,
       true,
       false,
       {}},
      {"no time source nor sleep",
       StalledStreamProtectionConfig::enabled(),
       false,
       Log::Head,
       false,
       false,
       {}},
  };
  for (const auto& c : cases) {
    ConfigBag bag;
    Layer base("client");
    if (c.config) base.store_put(*c.config);
    if (c.log == Log::Frozen) base.store_put(UploadThroughput(1s, t0));
    // The layer is frozen and pushed before the interceptor state is filled, so the head entries
    // lie on top of it.
    bag.push_shared_layer(std::move(base).freeze());
    if (c.unset_in_head) bag.interceptor_state().unset<StalledStreamProtectionConfig>();
    if (c.log == Log::Head) bag.interceptor_state().store_put(UploadThroughput(1s, t0));
    // Without a clock the components have neither a time source nor a sleep, and new_inner then
    // falls back to the unchecked form.
    auto components = c.with_clock ? tazu_vorlin_runtime_testing::bare_operation_components(
                                         clock.time_source(), clock.sleep_impl())
                                   : tazu_vorlin_runtime_testing::bare_operation_components(
                                         std::nullopt, std::nullopt);
    ASSERT_TRUE(components) << c.name;
    tracing::CaptureEvents capture;
    // The future is not awaited; the choice of form is made in make, before the call runs.
    auto made = MaybeUploadThroughputCheckFuture::make(
        bag, *components,
        HttpConnectorFuture::ready(Response(*StatusCode::try_from(200), SdkBody::empty())));
    EXPECT_EQ(made.is_checking(), c.checking) << c.name;
    EXPECT_EQ(messages(capture, kThroughputTarget), c.events) << c.name;
    if (c.checking) {
      const auto events = capture.events();
      // The event about applying the check is the last one captured, and its field has to show the
      // fixed minimum and window next to the grace period from the configuration.
      const auto* options = events.back().field("options");
      ASSERT_NE(options, nullptr);
      EXPECT_EQ(*options,
                "MinimumThroughputBodyOptions { minimum_throughput: Throughput { bytes_read: 1, "
                "per_time_elapsed: 1s "
                "}, grace_period: 5s, check_window: 1s }");
    }
  }
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::http::body::minimum_throughput
