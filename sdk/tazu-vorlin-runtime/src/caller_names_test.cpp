// The names callers of the runtime write, each used as they spell it: the default plugin
// settings and rows, the rate limiter's send reasons, the process-wide partition maps, the
// pagination stream's poll and shared UTF-8 text.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tazu_vorlin_async/future/pagination_stream.hpp"
#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/retries/client_rate_limiter.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_types/str_bytes.hpp"

namespace {

namespace defaults = tazu_vorlin_runtime::client::defaults;
namespace retries = tazu_vorlin_runtime::client::retries;
using retries::client_rate_limiter::SendReason;

TEST(CallerNames, DefaultPluginSettingsAndTheTimeoutRow) {
  const defaults::DefaultPluginSettings settings{"caller-names", std::nullopt};
  EXPECT_EQ(settings.retry_partition_name, std::optional<std::string>("caller-names"));
  const std::optional<defaults::SharedRuntimePlugin> row =
      defaults::default_timeout_config_plugin();
  EXPECT_TRUE(row.has_value());
}

TEST(CallerNames, SendReasonsCostWhatTheLimiterCharges) {
  retries::client_rate_limiter::ClientRateLimiter limiter(100.0);
  retries::client_rate_limiter::Inner state;  // throttling: the limiter charges
  state.throttling_enabled = true;
  state.fill_rate = 0.5;
  state.max_capacity = 1000.0;
  state.current_capacity = 100.0;
  state.last_refill_time = 100.0;
  limiter.set_state(state);
  struct Case {
    SendReason reason;
    double cost;
  };
  for (const Case c : {Case{SendReason::InitialRequest, 1.0}, Case{SendReason::Retry, 5.0},
                       Case{SendReason::ThrottledRetry, 10.0}}) {
    const double before = limiter.state().current_capacity;
    EXPECT_EQ(limiter.acquire_permission_to_send_a_request(100.0, c.reason), std::nullopt);
    EXPECT_DOUBLE_EQ(before - limiter.state().current_capacity, c.cost);
  }
}

TEST(CallerNames, ThePartitionMapsOfTheStandardStrategy) {
  namespace standard = retries::strategy::standard;
  static_assert(
      std::is_same_v<standard::StandardRetryStrategy, retries::strategy::StandardRetryStrategy>);
  static_assert(
      std::is_same_v<standard::TokenBucketProvider, retries::strategy::TokenBucketProvider>);
  const retries::RetryPartition partition{"caller-names-maps"};
  auto first = standard::TOKEN_BUCKET.get_or_init(
      partition, [] { return retries::token_bucket::TokenBucket(); });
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

TEST(CallerNames, FnStreamPollNextGivesItemsThenTheEnd) {
  using tazu_vorlin_async::future::pagination_stream::fn_stream::FnStream;
  using tazu_vorlin_async::future::rendezvous::Sender;
  boost::asio::io_context io;
  FnStream<int> stream([](Sender<int> tx) -> boost::asio::awaitable<void> {
    for (int k = 1; k <= 2; ++k) {
      if (!co_await tx.send(k)) co_return;
    }
  });
  std::vector<std::string> seen;
  for (int poll = 0; poll < 50 && (seen.empty() || seen.back() != "end"); ++poll) {
    auto next = stream.poll_next(io.get_executor());
    if (next) seen.push_back(*next ? std::to_string(**next) : "end");
    io.poll();
    io.restart();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "end"}));
}

TEST(CallerNames, StrBytesHoldsUtf8InSharedBytes) {
  using tazu_vorlin_types::str_bytes::StrBytes;
  const StrBytes name("content-type");
  EXPECT_EQ(name.as_str(), "content-type");
  EXPECT_EQ(debug_render::to_debug(name), "StrBytes { bytes: b\"content-type\" }");
  auto shared = StrBytes::try_from(name.as_bytes());
  ASSERT_TRUE(shared.has_value());
  EXPECT_TRUE(shared->as_bytes().same_storage(name.as_bytes()));
  auto refused = StrBytes::try_from(tazu_vorlin_types::body::Bytes(std::string("ab\xff")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().valid_up_to(), 2u);
  EXPECT_EQ(StrBytes(std::string("ab\xff")).as_str(), "ab\xEF\xBF\xBD");
}

}  // namespace
