// The names callers of the runtime write, each used as they spell it: the default plugin
// settings and rows, the rate limiter's send reasons and steps, the process-wide partition
// maps and the standard strategy's clock and back-off, the pagination stream's poll, the
// now-or-later and time-out futures, shared UTF-8 text, the length check's count, and the
// HTTP clients' time-out layers and TLS sides.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_async/future/pagination_stream.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_http_client/client/timeout.hpp"
#include "tazu_vorlin_http_client/client/tls.hpp"
#include "tazu_vorlin_http_client/legacy_client.hpp"
#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/http/body/content_length_enforcement.hpp"
#include "tazu_vorlin_runtime/client/retries/client_rate_limiter.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime/client/timeout.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/retries.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/str_bytes.hpp"

namespace {

namespace defaults = tazu_vorlin_runtime::client::defaults;
namespace retries = tazu_vorlin_runtime::client::retries;
using retries::client_rate_limiter::SendReason;

TEST(CallerNames, DefaultPluginSettingsAndTheTimeoutRow) {
  // A bare literal is enough for the partition name, although the member compares as an optional
  // string.
  const defaults::DefaultPluginSettings settings{"caller-names", std::nullopt};
  EXPECT_EQ(settings.retry_partition_name, std::optional<std::string>("caller-names"));
  const std::optional<defaults::SharedRuntimePlugin> row =
      defaults::default_timeout_config_plugin();
  EXPECT_TRUE(row.has_value());
}

// Feeds the limiter a fixed state and explicit times, so the balance moves only through the
// charges: 100 falls to 99, then 94, then 84.
TEST(CallerNames, SendReasonsCostWhatTheLimiterCharges) {
  retries::client_rate_limiter::ClientRateLimiter limiter(100.0);
  retries::client_rate_limiter::Inner state;  // throttling: the limiter charges
  state.throttling_enabled = true;
  state.fill_rate = 0.5;
  state.max_capacity = 1000.0;
  state.current_capacity = 100.0;
  // The same instant as in the acquire calls below. No time passes, so no refill blurs the
  // differences being measured.
  state.last_refill_time = 100.0;
  limiter.set_state(state);
  struct Case {
    SendReason reason;
    double cost;
  };
  for (const Case c : {Case{SendReason::InitialRequest, 1.0}, Case{SendReason::Retry, 5.0},
                       Case{SendReason::ThrottledRetry, 10.0}}) {
    const double before = limiter.state().current_capacity;
    // An empty result means the caller needn't wait; the balance covers all three costs.
    EXPECT_EQ(limiter.acquire_permission_to_send_a_request(100.0, c.reason), std::nullopt);
    EXPECT_DOUBLE_EQ(before - limiter.state().current_capacity, c.cost);
  }
}

// The type checks show that the names in `standard` are aliases of the same types, not
// look-alikes. The rest shows that a map makes a value once per partition and then hands out the
// stored one.
TEST(CallerNames, ThePartitionMapsOfTheStandardStrategy) {
  namespace standard = retries::strategy::standard;
  static_assert(
      std::is_same_v<standard::StandardRetryStrategy, retries::strategy::StandardRetryStrategy>);
  static_assert(
      std::is_same_v<standard::TokenBucketProvider, retries::strategy::TokenBucketProvider>);
  // The maps last as long as the process, so a name used by no other test here keeps the first
  // call from finding an older entry.
  const retries::RetryPartition partition{"caller-names-maps"};
  auto first = standard::TOKEN_BUCKET.get_or_init(
      partition, [] { return retries::token_bucket::TokenBucket(); });
  // The maker must not run, because the partition already has a bucket. It records a failure if it
  // does, and returns a bucket only because its return type requires one.
  auto again =
      standard::TOKEN_BUCKET.get_or_init(partition, []() -> retries::token_bucket::TokenBucket {
        ADD_FAILURE() << "made twice";
        return {};
      });
  EXPECT_TRUE(first.same_bucket(again));  // one bucket behind both copies
  (void)standard::CLIENT_RATE_LIMITER.get_or_init(
      partition, [] { return retries::client_rate_limiter::ClientRateLimiter(0.0); });
  EXPECT_TRUE(standard::CLIENT_RATE_LIMITER.contains(partition));
}

// Drives the stream by hand, alternating one poll of the stream with one turn of the io_context,
// without a coroutine on the reading side.
TEST(CallerNames, FnStreamPollNextGivesItemsThenTheEnd) {
  using tazu_vorlin_async::future::pagination_stream::fn_stream::FnStream;
  using tazu_vorlin_async::future::rendezvous::Sender;
  boost::asio::io_context io;
  FnStream<int> stream([](Sender<int> tx) -> boost::asio::awaitable<void> {
    for (int k = 1; k <= 2; ++k) {
      // A false result from send ends the producer early.
      if (!co_await tx.send(k)) co_return;
    }
  });
  std::vector<std::string> seen;
  // Ends at the first "end". The limit of 50 turns makes a stream that never finishes fail the
  // comparison below instead of hanging the test.
  for (int poll = 0; poll < 50 && (seen.empty() || seen.back() != "end"); ++poll) {
    auto next = stream.poll_next(io.get_executor());
    // Two layers of optional: an empty outer one means nothing is ready yet and adds no entry,
    // while an empty inner one means the stream has ended.
    if (next) seen.push_back(*next ? std::to_string(**next) : "end");
    // Runs whatever is ready without blocking, which lets the producer advance to its next send.
    io.poll();
    // An io_context that runs out of work is stopped, and further polls would do nothing without
    // this.
    io.restart();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "end"}));
}

// Covers the two ways in: try_from refuses invalid UTF-8, whereas the string constructor repairs
// it.
TEST(CallerNames, StrBytesHoldsUtf8InSharedBytes) {
  using tazu_vorlin_types::str_bytes::StrBytes;
  const StrBytes name("content-type");
  EXPECT_EQ(name.as_str(), "content-type");
  EXPECT_EQ(debug_render::to_debug(name), "StrBytes { bytes: b\"content-type\" }");
  auto shared = StrBytes::try_from(name.as_bytes());
  ASSERT_TRUE(shared.has_value());
  // Checks identity of storage, not just equal content: converting valid bytes must not copy them.
  EXPECT_TRUE(shared->as_bytes().same_storage(name.as_bytes()));
  auto refused = StrBytes::try_from(tazu_vorlin_types::body::Bytes(std::string("ab\xff")));
  ASSERT_FALSE(refused.has_value());
  // The byte 0xff never occurs in UTF-8, so the valid part is "ab", two bytes long.
  EXPECT_EQ(refused.error().valid_up_to(), 2u);
  // The same input through the constructor keeps "ab" and replaces the bad byte with U+FFFD, whose
  // UTF-8 form is EF BF BD.
  EXPECT_EQ(StrBytes(std::string("ab\xff")).as_str(), "ab\xEF\xBF\xBD");
}

// Calls the steps directly on the state, with times as plain seconds, so each effect can be read
// from the fields.
TEST(CallerNames, TheRateLimitersSteps) {
  retries::client_rate_limiter::Inner state;
  state.refill(100.0);  // the first refill only notes the time
  EXPECT_EQ(state.last_refill_time, std::optional<double>(100.0));
  state.enable_token_bucket();
  EXPECT_TRUE(state.throttling_enabled);
  state.measured_tx_rate = 2.0;
  // The requested rate of 10 exceeds 2 × 2.0, so 4 is stored, and the maximum capacity follows the
  // rate. The refill time moves on to 101.
  state.update_bucket_refill_rate(101.0, 10.0);  // capped at twice the measured rate
  EXPECT_DOUBLE_EQ(state.fill_rate, 4.0);
  EXPECT_DOUBLE_EQ(state.max_capacity, 4.0);
  EXPECT_EQ(state.last_refill_time, std::optional<double>(101.0));
}

// Fixes the clock, the attempt count and the jitter, so the back-off is an exact number and not a
// range.
TEST(CallerNames, TheStandardStrategysClockAndBackOff) {
  namespace standard = retries::strategy::standard;
  using namespace std::chrono_literals;
  auto components = tazu_vorlin_runtime_testing::bare_operation_components(
      tazu_vorlin_async::time::SharedTimeSource::make(tazu_vorlin_async::time::StaticTimeSource(
          std::chrono::system_clock::time_point(1767225600s + 250ms))),
      std::nullopt);
  ASSERT_TRUE(components.has_value());
  // The fraction .25 shows that the 250 ms survive the conversion to seconds.
  EXPECT_DOUBLE_EQ(standard::get_seconds_since_unix_epoch(*components), 1767225600.25);

  tazu_vorlin_types::config_bag::ConfigBag bag;
  // The back-off reads the attempt count from the bag. On attempt 3 the 1 s base doubles twice,
  // giving 1 × 2 × 2 = 4 s, below the 20 s limit.
  bag.interceptor_state().store_put(tazu_vorlin_runtime_api::client::retries::RequestAttempts{3});
  const auto config = tazu_vorlin_types::retry::RetryConfig::standard();  // 1 s, at most 20 s
  // Left empty so that no rate limiter delay enters the result.
  std::optional<retries::client_rate_limiter::ClientRateLimiter> no_limiter;
  // Replaces the random factor with 1.0, so the full computed delay comes back.
  const retries::strategy::StandardRetryStrategy::JitterSource whole = [] { return 1.0; };
  using tazu_vorlin_runtime_api::client::retries::RetryReason;
  using tazu_vorlin_types::retry::ErrorKind;
  EXPECT_EQ(
      standard::calculate_backoff(config, RetryReason{ErrorKind::TransientError, std::nullopt},
                                  no_limiter, *components, bag, whole),
      std::chrono::nanoseconds(4s));
  // A delay given in the reason itself is used in place of the computed one: 3 s here, where the
  // same attempt gave 4 s above.
  EXPECT_EQ(standard::calculate_backoff(config, RetryReason{ErrorKind::ThrottlingError, 3s},
                                        no_limiter, *components, bag, whole),
            std::chrono::nanoseconds(3s));
}

TEST(CallerNames, NowOrLaterAndTimeOutFutures) {
  using tazu_vorlin_async::future::now_or_later::NowOrLater;
  using tazu_vorlin_async::future::now_or_later::NowOrLaterFuture;
  static_assert(std::is_same_v<NowOrLaterFuture<int>, NowOrLater<int>>);
  auto ready = NowOrLaterFuture<int>::ready(7);
  EXPECT_TRUE(ready.is_ready());
  // take_ready needs no executor or co_await, as the value was there from the start.
  EXPECT_EQ(ready.take_ready(), 7);

  namespace timeout = tazu_vorlin_runtime::client::timeout;
  using Work = boost::asio::awaitable<
      base_error::Result<int, tazu_vorlin_runtime_api::client::result::SdkError<
                                  tazu_vorlin_types::error::BoxError,
                                  tazu_vorlin_runtime_api::http::response::Response>>>;
  // decltype doesn't evaluate the call, so only the return type is checked and no work or
  // configuration has to exist.
  static_assert(
      std::is_same_v<decltype(timeout::maybe_timeout(std::declval<Work>(),
                                                     std::declval<timeout::MaybeTimeoutConfig>())),
                     timeout::MaybeTimeoutFuture<Work>>);
}

// The count starts at zero and grows with the data handed out. One poll delivers the whole text,
// so it reaches 3, the length the body was told to expect.
TEST(CallerNames, TheLengthChecksCount) {
  namespace b = tazu_vorlin_types::body;
  tazu_vorlin_runtime::client::http::body::content_length_enforcement::ContentLengthEnforcingBody
      body(b::SdkBody::from_text("abc"), 3);
  EXPECT_EQ(body.bytes_received(), 0u);
  b::PollContext cx;
  (void)body.poll_data(cx);
  EXPECT_EQ(body.bytes_received(), 3u);
}

// Checks that both time-out layers pass a result through, and that the TLS helpers work with
// default or empty settings.
TEST(CallerNames, TheHttpClientsLayersAndTlsSides) {
  namespace http_client = tazu_vorlin_http_client;
  namespace timeout = http_client::client::timeout;
  static_assert(std::is_same_v<tazu_vorlin_runtime_api::client::http::HttpConnectorTimeouts,
                               tazu_vorlin_runtime_api::client::http::HttpConnectorSettings>);
  static_assert(std::is_same_v<http_client::legacy_client::timeout_middleware::HttpTimeoutError,
                               timeout::HttpTimeoutError>);
  boost::asio::io_context io;
  // Takes the layer by value, so it lives in the coroutine's frame until the inner call finishes.
  // The layers are default-made, and the 5 is expected back unchanged.
  auto through = [](auto layer) -> timeout::MaybeTimeoutFuture<int> {
    co_return co_await layer.template call<int>(
        []() -> timeout::MaybeTimeoutFuture<int> { co_return 5; });
  };
  auto connected =
      boost::asio::co_spawn(io, through(timeout::ConnectTimeout{}), boost::asio::use_future);
  auto read =
      boost::asio::co_spawn(io, through(timeout::HttpReadTimeout{}), boost::asio::use_future);
  // Returns once both coroutines have finished, so the get calls below don't block. Calling get
  // first would wait forever, as nothing else runs the io_context.
  io.run();
  const auto through_connect = connected.get();
  const auto through_read = read.get();
  ASSERT_TRUE(through_connect.has_value());
  ASSERT_TRUE(through_read.has_value());
  EXPECT_EQ(*through_connect, 5);
  EXPECT_EQ(*through_read, 5);

  // Even with the flag off and no certificates listed, a root store object must come back and a
  // connector must still be made.
  const http_client::client::tls::TlsContext no_roots{false, {}};
  EXPECT_NE(no_roots.trusted_root_certs(), nullptr);
  auto side =
      http_client::client::tls::tls_client_provider::build_connector::wrap_connector(no_roots);
  EXPECT_TRUE(side.has_value());

  namespace default_connector = http_client::legacy_client::default_connector;
  auto shared = default_connector::https();
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(default_connector::https()->get(), shared->get());  // made once
  auto fresh = default_connector::default_tls();
  ASSERT_TRUE(fresh.has_value());
  // Compares addresses: default_tls gives an object of its own, apart from the one https shares.
  EXPECT_NE(fresh->get(), shared->get());

  const tazu_vorlin_runtime::client::auth::no_auth::NoAuthRuntimePlugin plugin;
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix
  // and leaves the rest of the text open.
  EXPECT_EQ(debug_render::to_debug(plugin).rfind("NoAuthRuntimePlugin", 0), 0u);
}

}  // namespace
