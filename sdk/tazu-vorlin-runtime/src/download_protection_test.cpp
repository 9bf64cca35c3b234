// Stalled-stream protection of downloads on virtual time: the response-body wrapper with a
// peer the test controls and a reader that polls whenever the body wakes it, and the
// interceptor hook that installs the wrapper.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tazu_vorlin_runtime/client/http/body/minimum_throughput.hpp"
#include "tazu_vorlin_runtime/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support/wait.hpp"

namespace tazu_vorlin_runtime::client::http::body::minimum_throughput {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
namespace b = tazu_vorlin_types::body;
using namespace std::chrono_literals;
using api::stalled_stream_protection::StalledStreamProtectionConfig;
using tazu_vorlin_runtime_testing::VirtualClock;

constexpr std::string_view kDownloadTarget =
    "tazu_vorlin_runtime::client::http::body::minimum_throughput";
constexpr const char* kStalled =
    "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed";

// The far end of a download: hands out what the test queued, else answers "not ready" and
// keeps the waker.
struct Peer {
  std::mutex mutex;
  std::deque<std::string> chunks;
  bool ended = false;
};

class PeerBody final : public b::BodyStream {
 public:
  explicit PeerBody(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
  b::PollData poll_data(b::PollContext&) override {
    std::lock_guard lock(peer_->mutex);
    if (!peer_->chunks.empty()) {
      std::string chunk = std::move(peer_->chunks.front());
      peer_->chunks.pop_front();
      return b::Bytes(std::move(chunk));
    }
    if (peer_->ended) return b::End{};
    return b::Pending{};
  }
  b::PollTrailers poll_trailers(b::PollContext&) override { return std::optional<b::Trailers>{}; }
  bool is_end_stream() const override { return false; }
  b::SizeHint size_hint() const override { return {}; }

 private:
  std::shared_ptr<Peer> peer_;
};

struct Outcome {
  std::string error;  // empty: none
  bool ended = false;
  std::size_t bytes = 0;
  std::chrono::nanoseconds at{0};  // virtual time since the body was made
};

// A reader that polls the body whenever it wakes the reader, on virtual time: the clock
// moves on by one wake-up period (100 ms) each time the reader waits.
class Download {
 public:
  explicit Download(std::chrono::nanoseconds grace = 5s,
                    Throughput minimum = Throughput::make(1, 1s))
      : peer_(std::make_shared<Peer>()),
        start_(clock_.now()),
        body_(b::SdkBody::from_stream(std::make_unique<MinimumThroughputDownloadBody>(
            clock_.time_source(), clock_.sleep_impl(),
            b::SdkBody::from_stream(std::make_unique<PeerBody>(peer_)),
            MinimumThroughputBodyOptions{minimum, grace, 1s}))) {
    cx_.waker = [woken = woken_] { woken->store(true); };
  }

  void send(std::string chunk) {
    std::lock_guard lock(peer_->mutex);
    peer_->chunks.push_back(std::move(chunk));
  }
  void end() {
    std::lock_guard lock(peer_->mutex);
    peer_->ended = true;
  }
  std::chrono::nanoseconds elapsed() const { return clock_.now() - start_; }

  // Reads until virtual time `until` (since the start), an error or the end; `each_step`
  // runs before every poll.
  Outcome read_until(std::chrono::nanoseconds until,
                     const std::function<void(Download&)>& each_step = {}) {
    Outcome out;
    while (true) {
      if (each_step) each_step(*this);
      woken_->store(false);
      b::PollData read = body_.poll_next(cx_);
      out.at = elapsed();
      if (auto* chunk = std::get_if<b::Bytes>(&read)) {
        out.bytes += chunk->size();
        continue;
      }
      if (auto* error = std::get_if<tazu_vorlin_types::error::BoxError>(&read)) {
        out.error = (*error)->to_string();
        return out;
      }
      if (std::holds_alternative<b::End>(read)) {
        out.ended = true;
        return out;
      }
      if (woken_->load()) continue;  // the body asked to be polled again at once
      if (elapsed() >= until) return out;
      clock_.advance(100ms);
      if (!test_support::wait_until([&] { return woken_->load(); })) {
        out.error = "the body never woke its reader";
        return out;
      }
    }
  }

  // Moves virtual time on without reading.
  void idle(std::chrono::nanoseconds by) { clock_.advance(by); }

 private:
  VirtualClock clock_;
  std::shared_ptr<Peer> peer_;
  tazu_vorlin_async::time::SystemTime start_;
  std::shared_ptr<std::atomic<bool>> woken_ = std::make_shared<std::atomic<bool>>(false);
  b::PollContext cx_;
  b::SdkBody body_;
};

std::vector<std::string> debugs(const tracing::CaptureEvents& capture) {
  return tazu_vorlin_types_testing::messages(capture, kDownloadTarget, tracing::Level::Debug);
}

TEST(DownloadProtectionTest, ASilentPeerFailsAfterTheWindowAndTheGracePeriod) {
  tracing::CaptureEvents capture;
  Download download;
  download.send("head");
  const auto outcome = download.read_until(60s);
  EXPECT_EQ(outcome.error, kStalled);
  EXPECT_EQ(outcome.bytes, 4u);
  // One full window of nothing but "not ready", then the five-second grace period.
  EXPECT_GE(outcome.at, 6s);
  EXPECT_LE(outcome.at, 6200ms);
  EXPECT_EQ(debugs(capture), std::vector<std::string>{"entering minimum throughput grace period"});
}

TEST(DownloadProtectionTest, AReaderThatStopsPollingIsNeverFailed) {
  Download download;
  download.send("a");
  auto first = download.read_until(300ms);
  ASSERT_EQ(first.error, "");
  download.idle(120s);  // the reader is busy elsewhere
  download.send("b");
  download.end();
  const auto rest = download.read_until(130s);
  EXPECT_EQ(rest.error, "");
  EXPECT_TRUE(rest.ended);
  EXPECT_EQ(first.bytes + rest.bytes, 2u);
}

TEST(DownloadProtectionTest, RecoveryEndsTheGracePeriodAndTheNextShortfallGetsAFullOne) {
  tracing::CaptureEvents capture;
  Download download;
  // Silent until 3 s (the grace period runs from about 1 s), one byte per poll until 4 s,
  // then silent again.
  std::optional<std::chrono::nanoseconds> last_sent;
  const auto outcome = download.read_until(60s, [&](Download& d) {
    if (d.elapsed() >= 3s && d.elapsed() < 4s && last_sent != d.elapsed()) {
      d.send("x");
      last_sent = d.elapsed();
    }
  });
  EXPECT_EQ(outcome.error, kStalled);
  // The second shortfall shows once the window has no byte left (about 5 s), and fails a
  // full grace period later, not at the end of the first one (6 s).
  EXPECT_GE(outcome.at, 9900ms);
  EXPECT_LE(outcome.at, 10200ms);
  EXPECT_EQ(debugs(capture),
            (std::vector<std::string>{"entering minimum throughput grace period",
                                      "throughput recovered; exiting grace period",
                                      "entering minimum throughput grace period"}));
}

TEST(DownloadProtectionTest, OneBytePerWindowNeverFails) {
  tracing::CaptureEvents capture;
  Download download;
  std::chrono::nanoseconds next = 0s;
  const auto outcome = download.read_until(30s, [&](Download& d) {
    if (d.elapsed() >= next) {
      d.send("x");
      next += 1s;
    }
  });
  EXPECT_EQ(outcome.error, "");
  EXPECT_GE(outcome.bytes, 30u);
  EXPECT_TRUE(debugs(capture).empty());
}

TEST(DownloadProtectionTest, EveryByteOfABinCountsWhenTheBinIsReadInManyPolls) {
  // Five one-byte chunks in every bin for two windows, read without a pause: only the first
  // chunk of a bin is checked, the others are counted until the log is used again. Once the
  // peer goes silent the window empties one bin at a time; the first shortfall is 5 B/s.
  // (Data traced at trace level is checked poll by poll: the events here are debug only.)
  tracing::CaptureEvents capture;
  struct DebugAndAbove {
    tracing::Filter previous = tracing::set_filter(
        [](tracing::Level level, std::string_view) { return level != tracing::Level::Trace; });
    ~DebugAndAbove() { tracing::set_filter(previous); }
  } debug_and_above;
  Download download(5s, Throughput::make(10, 1s));
  int polls = 0;
  const auto outcome = download.read_until(60s, [&](Download& d) {
    if (polls < 100) {
      if (polls > 0 && polls % 5 == 0) d.idle(100ms);
      d.send("x");
    }
    ++polls;
  });
  EXPECT_EQ(outcome.bytes, 100u);
  EXPECT_EQ(outcome.error,
            "minimum throughput was specified at 10 B/s, but throughput of 0 B/s was observed");
  const auto shortfalls = tazu_vorlin_types_testing::messages(
      capture, "tazu_vorlin_runtime::client::http::body::minimum_throughput::throughput",
      tracing::Level::Debug);
  ASSERT_FALSE(shortfalls.empty());
  EXPECT_EQ(shortfalls.front(), "current throughput: 5 B/s is below minimum: 10 B/s");
}

TEST(DownloadProtectionTest, TheEndAndErrorsOfTheBodyPassAtOnce) {
  Download download;
  download.send("abc");
  download.end();
  const auto outcome = download.read_until(10s);
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.bytes, 3u);
  EXPECT_EQ(outcome.at, 0s);
}

// --- the interceptor's hook ------------------------------------------------------------

api::runtime_components::RuntimeComponents components(
    std::optional<tazu_vorlin_async::time::SharedTimeSource> time,
    std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep) {
  auto built =
      tazu_vorlin_runtime_testing::bare_operation_components(std::move(time), std::move(sleep));
  if (!built) tazu_vorlin_types::fatal_assertion("test components build");
  return std::move(*built);
}

TEST(DownloadProtectionHookTest, WrapsTheResponseBodyWhenDownloadsAreWatched) {
  VirtualClock clock;
  const stalled_stream_protection::StalledStreamProtectionInterceptor interceptor;
  struct Case {
    const char* what;
    std::optional<StalledStreamProtectionConfig> config;
    bool time_source;
    bool sleep;
    std::string error;  // empty: success
    bool wrapped;
  };
  const Case cases[] = {
      {"downloads watched", StalledStreamProtectionConfig{false, true, 5s}, true, true, "", true},
      {"downloads not watched", StalledStreamProtectionConfig{true, false, 5s}, true, true, "",
       false},
      {"no configuration", std::nullopt, true, true, "", false},
      {"neither sleep nor time source: the sleep is named",
       StalledStreamProtectionConfig::enabled(), false, false,
       "An async sleep implementation is required when stalled stream protection is enabled",
       false},
      {"no time source", StalledStreamProtectionConfig::enabled(), false, true,
       "A time source is required when stalled stream protection is enabled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rc = components(c.time_source ? std::optional(clock.time_source()) : std::nullopt,
                               c.sleep ? std::optional(clock.sleep_impl()) : std::nullopt);
    tazu_vorlin_types::config_bag::ConfigBag bag;
    if (c.config) bag.interceptor_state().store_put(*c.config);
    api::interceptors::context::InterceptorContext ctx(api::interceptors::context::Input::make(1));
    ctx.set_request(tazu_vorlin_runtime_api::http::request::Request(b::SdkBody::empty()));
    ctx.set_response(tazu_vorlin_runtime_api::http::response::Response(
        *tazu_vorlin_runtime_api::http::response::StatusCode::try_from(200),
        b::SdkBody::from_text("payload")));
    api::interceptors::context::wrappers::InterceptorContextMut mut(ctx);
    auto result = interceptor.modify_before_deserialization(mut, rc, bag);
    EXPECT_EQ(result ? std::string() : result.error()->to_string(), c.error);
    const auto& body = ctx.response()->body();
    EXPECT_EQ(body.is_streaming(), c.wrapped);
    // Wrapped or not, the body keeps its contents and can be rebuilt.
    EXPECT_TRUE(body.is_retryable());
  }
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::http::body::minimum_throughput
