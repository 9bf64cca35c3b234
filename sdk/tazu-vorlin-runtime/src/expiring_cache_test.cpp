// The expiring cache on a two-thread runtime: expiry against the buffer, one load at a
// time for concurrent callers, a failed or cancelled load handing the turn to the next
// waiter, and copies sharing one value.

#include "tazu_vorlin_runtime/expiring_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform_async/oneshot.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support/wait.hpp"

namespace tazu_vorlin_runtime::expiring_cache {
namespace {

using namespace std::chrono_literals;
using Cache = ExpiringCache<std::string, std::string>;
using Outcome = base_error::Result<Cache::Loaded, std::string>;
using Loaded = base_error::Result<std::string, std::string>;

// A fixed instant. The tests pass "now" as an offset from it, so the expiry checks do not depend
// on the real clock.
const SystemTime kExpiry = SystemTime(1767225600s);

// A loader that returns its outcome at once.
auto ready(Outcome outcome,
           std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>()) {
  // The counter is shared, so the test can still read it once the loader has been moved into the
  // cache. The coroutine reads its captures through the closure, which must therefore stay alive
  // until the coroutine ends.
  return [outcome = std::move(outcome), calls]() -> boost::asio::awaitable<Outcome> {
    ++*calls;
    co_return outcome;
  };
}

// A loader held until the test hands it its outcome.
struct Gate {
  // Splits a one-shot channel: the test keeps the sending end and the loader takes the receiving
  // end. Both sit behind shared pointers so that closures made by loader() share them with the
  // gate.
  Gate() {
    auto [tx, rx] = platform_async::oneshot<Outcome>();
    open = std::make_shared<platform_async::OneshotSender<Outcome>>(std::move(tx));
    held = std::make_shared<std::optional<platform_async::OneshotReceiver<Outcome>>>(std::move(rx));
  }
  auto loader() {
    return [held = held, calls = calls]() -> boost::asio::awaitable<Outcome> {
      ++*calls;
      // Takes the receiver out of the shared slot, so one run of a loader uses it up. The gate
      // serves a single load, even if loader() was called many times.
      auto receiver = std::move(**held);
      auto receiving = receiver.recv();
      std::optional<Outcome> outcome = co_await std::move(receiving);
      // No outcome arrives when the sender goes away unsent. That becomes an ordinary load error,
      // so the caller gets a result.
      co_return outcome ? std::move(*outcome) : Outcome(std::unexpected("gate dropped"));
    };
  }
  // Sending consumes the sender, so a gate is released once. A failed ASSERT returns from this
  // helper, not from the test that called it.
  void release(Outcome outcome) { ASSERT_TRUE(std::move(*open).send(std::move(outcome))); }
  std::shared_ptr<platform_async::OneshotSender<Outcome>> open;
  std::shared_ptr<std::optional<platform_async::OneshotReceiver<Outcome>>> held;
  // Counts the runs of the loaders made from this gate. It is atomic because loaders run on the
  // runtime's threads while the test thread polls it.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>();
};

// Runs cache calls as tasks on a real runtime: load starts one and returns its handle, and loaded
// blocks the test thread until that task is done.
class ExpiringCacheTest : public ::testing::Test {
 protected:
  template <class Loader>
  platform_async::JoinHandle<Loaded> load(const Cache& cache, Loader loader) {
    return rt.spawn(cache.get_or_load(std::move(loader)));
  }
  Loaded loaded(platform_async::JoinHandle<Loaded> handle) {
    auto joined = handle.wait();
    EXPECT_TRUE(joined);
    // A task that did not finish is turned into an error value, so the comparison in the test
    // fails cleanly instead of reading an empty result.
    return joined ? Loaded(std::move(*joined)) : Loaded(std::unexpected("task failed"));
  }
  platform_async::Runtime rt{platform_async::RuntimeOptions{2}};
};

// Walks one value across its limit. With a buffer of 300s it is served until 1ns before kExpiry -
// 300s and is gone at that instant.
TEST_F(ExpiringCacheTest, AValueExpiresItsBufferBeforeItsExpiry) {
  const Cache cache(300s);
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 1000s),
            std::nullopt);  // empty: nothing to clear
  ASSERT_EQ(loaded(load(cache, ready(Cache::Loaded{"token", kExpiry}))), Loaded("token"));

  // Capturing starts after the load, so the events checked below come from the expiry checks and
  // the reload.
  tazu_vorlin_types::tracing::CaptureEvents capture;
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 301s), std::optional<std::string>("token"));
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 300s - 1ns),
            std::optional<std::string>("token"));
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 300s),
            std::nullopt);  // the instant itself is expired
  // Cleared: an earlier time finds nothing either, and the next caller loads again.
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 301s), std::nullopt);
  // The count proves that the cleared cache ran the new loader instead of giving back the old
  // value.
  auto calls = std::make_shared<std::atomic<int>>();
  EXPECT_EQ(loaded(load(cache, ready(Cache::Loaded{"fresh", kExpiry + 3600s}, calls))),
            Loaded("fresh"));
  EXPECT_EQ(*calls, 1);

  // The event of the clear: only the buffer made the value expired, so the clock difference
  // is an error. Past the expiry itself it is the time since then.
  std::vector<tazu_vorlin_types::tracing::Event> events;
  // Keeps the cache's own events, since the capture may also hold events from other targets.
  for (const auto& e : capture.events()) {
    if (e.target == "tazu_vorlin_runtime::expiring_cache") events.push_back(e);
  }
  // One event for two calls that returned nothing: the first cleared the value, and the second
  // found the cache empty and had nothing to report.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, tazu_vorlin_types::tracing::Level::Debug);
  EXPECT_EQ(events[0].message, "An item existed but it expired.");
  ASSERT_NE(events[0].field("expiry"), nullptr);
  EXPECT_EQ(*events[0].field("expiry"),
            tazu_vorlin_types::date_time::DateTime::from_system_time(kExpiry).debug());
  // The check ran 300s before the expiry, so now - expiry is negative and the delta takes its
  // error form.
  EXPECT_THAT(*events[0].field("delta"), ::testing::StartsWith("SystemTimeError("));
  // "fresh" expires at kExpiry + 3600s, so this check comes 5s after the expiry itself and the
  // delta is a plain 5s.
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry + 3600s + 5s), std::nullopt);
  ASSERT_EQ(capture.events().back().message, "An item existed but it expired.");
  EXPECT_EQ(*capture.events().back().field("delta"),
            debug_render::to_debug(std::chrono::nanoseconds(5s)));
}

// A load hands its value to the caller without testing it against the buffer. The next check, 60s
// before the expiry with a buffer of 120s, is past the limit and clears it, so "again" has to be
// loaded.
TEST_F(ExpiringCacheTest, AValueLoadedInsideItsBufferIsReturnedOnceThenCleared) {
  const Cache cache(120s);
  EXPECT_EQ(loaded(load(cache, ready(Cache::Loaded{"short", kExpiry}))), Loaded("short"));
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 60s), std::nullopt);
  EXPECT_EQ(loaded(load(cache, ready(Cache::Loaded{"again", kExpiry}))), Loaded("again"));
}

TEST_F(ExpiringCacheTest, ConcurrentCallersShareOneLoad) {
  const Cache cache(300s);
  Gate gate;
  std::vector<platform_async::JoinHandle<Loaded>> callers;
  callers.push_back(load(cache, gate.loader()));
  // The first caller must be inside its loader before the others start, so that it is known to
  // hold the turn.
  ASSERT_TRUE(test_support::wait_until([&] { return *gate.calls == 1; }));
  for (int i = 0; i < 9; ++i) callers.push_back(load(cache, gate.loader()));
  // Releasing once the nine are queued makes this a test of waiters sharing a load. Callers that
  // came later would just find a stored value.
  ASSERT_TRUE(test_support::wait_until([&] { return cache.waiting() == 9; }));
  gate.release(Cache::Loaded{"shared", kExpiry});
  for (auto& c : callers) EXPECT_EQ(loaded(std::move(c)), Loaded("shared"));
  // Ten callers, one run. A second run would also have found the gate's receiver already taken.
  EXPECT_EQ(*gate.calls, 1);
  EXPECT_EQ(cache.waiting(), 0u);
}

// An error is not stored or shared. Caller a gets it, b then runs its own loader, and c receives
// the value b loaded.
TEST_F(ExpiringCacheTest, AFailedLoadReachesItsCallerAloneAndTheNextWaiterLoads) {
  const Cache cache(300s);
  Gate first;
  auto second_calls = std::make_shared<std::atomic<int>>();
  auto third_calls = std::make_shared<std::atomic<int>>();
  auto a = load(cache, first.loader());
  ASSERT_TRUE(test_support::wait_until([&] { return *first.calls == 1; }));
  auto b = load(cache, ready(Cache::Loaded{"second", kExpiry}, second_calls));
  // Waiting for each caller to queue before starting the next fixes the order: b is ahead of c.
  ASSERT_TRUE(test_support::wait_until([&] { return cache.waiting() == 1; }));
  auto c = load(cache, ready(Cache::Loaded{"third", kExpiry}, third_calls));
  ASSERT_TRUE(test_support::wait_until([&] { return cache.waiting() == 2; }));
  first.release(std::unexpected("service down"));
  EXPECT_EQ(loaded(std::move(a)), Loaded(std::unexpected("service down")));
  EXPECT_EQ(loaded(std::move(b)), Loaded("second"));
  EXPECT_EQ(loaded(std::move(c)), Loaded("second"));
  EXPECT_EQ(*second_calls, 1);
  // c was still waiting when b's value was stored, so its own loader did not need to run.
  EXPECT_EQ(*third_calls, 0);
}

// Runs a get_or_load that the test can cancel by sending on `cancel`.
boost::asio::awaitable<Loaded> cancellable(const Cache& cache, Gate& gate,
                                           platform_async::OneshotReceiver<int> cancel) {
  // The cache and the gate are held by reference while this coroutine is suspended, so the test
  // has to keep both alive until the task is joined.
  auto loading = cache.get_or_load(gate.loader());
  auto cancelled = cancel.recv();
  auto raced = co_await platform_async::race(std::move(loading), std::move(cancelled),
                                             platform_async::RaceBias::First);
  // Index 0 is the load, the first awaitable given to race. Otherwise the cancel message won and
  // the load was abandoned where it stood.
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected("cancelled");
}

// Sets up a loader a, then waiters b and c, and cancels b before a. The turn must then get past
// the abandoned waiter to reach c.
TEST_F(ExpiringCacheTest, CancelledCallersHandTheTurnOn) {
  const Cache cache(300s);
  // A loader cancelled in the middle of its load: the waiter behind it loads.
  Gate stuck;
  auto [cancel_loader, loader_cancelled] = platform_async::oneshot<int>();
  auto a = rt.spawn(cancellable(cache, stuck, std::move(loader_cancelled)));
  ASSERT_TRUE(test_support::wait_until([&] { return *stuck.calls == 1; }));
  // A waiter cancelled while it waits: it is skipped when the turn passes.
  Gate skipped;
  auto [cancel_waiter, waiter_cancelled] = platform_async::oneshot<int>();
  auto b = rt.spawn(cancellable(cache, skipped, std::move(waiter_cancelled)));
  ASSERT_TRUE(test_support::wait_until([&] { return cache.waiting() == 1; }));
  Gate next;
  auto c = load(cache, next.loader());
  ASSERT_TRUE(test_support::wait_until([&] { return cache.waiting() == 2; }));

  // b goes while a still holds the turn, so it is cancelled as a waiter and not as a loader.
  ASSERT_TRUE(std::move(cancel_waiter).send(1));
  EXPECT_EQ(loaded(std::move(b)), Loaded(std::unexpected("cancelled")));
  ASSERT_TRUE(std::move(cancel_loader).send(1));
  EXPECT_EQ(loaded(std::move(a)), Loaded(std::unexpected("cancelled")));
  // stuck was not released, so c's loader can start just because cancelling a gave up the turn.
  ASSERT_TRUE(test_support::wait_until([&] { return *next.calls == 1; }));
  next.release(Cache::Loaded{"after", kExpiry});
  EXPECT_EQ(loaded(std::move(c)), Loaded("after"));
  // b left the queue before its turn came, so its loader did not start.
  EXPECT_EQ(*skipped.calls, 0);
}

TEST_F(ExpiringCacheTest, CopiesShareTheValue) {
  const Cache cache(300s);
  // The debug form names the state, Empty or Loaded, and does not show the cached value.
  EXPECT_EQ(debug_render::to_debug(cache),
            "ExpiringCache { buffer_time: 300s, value: Empty, _phantom: PhantomData }");
  // Copied while still empty, so a value seen through both objects shows that they share the slot
  // and not a copied value.
  const Cache copy = cache;
  ASSERT_EQ(loaded(load(copy, ready(Cache::Loaded{"one", kExpiry}))), Loaded("one"));
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 1000s), std::optional<std::string>("one"));
  EXPECT_EQ(debug_render::to_debug(cache),
            "ExpiringCache { buffer_time: 300s, value: Loaded, _phantom: PhantomData }");
  EXPECT_EQ(copy.yield_or_clear_if_expired(kExpiry), std::nullopt);
  // This time is well before the expiry and would return "one" if the original had a slot of its
  // own. The clear through the copy emptied it for both.
  EXPECT_EQ(cache.yield_or_clear_if_expired(kExpiry - 1000s), std::nullopt);
}

TEST(ExpiringCacheExpiryTest, ExtremeTimesDoNotWrap) {
  using std::chrono::nanoseconds;
  const SystemTime earliest{nanoseconds::min()};
  // The limit would be 290s before the lowest time that can be stored. Plain subtraction would
  // overflow, so the early answer in is_expired is what is tested.
  EXPECT_TRUE(detail::is_expired(earliest + 10s, 300s, earliest));
  // With no buffer the limit is the expiry itself: 1ns before it the value is good, and at that
  // instant it is expired.
  EXPECT_FALSE(detail::is_expired(kExpiry, 0s, kExpiry - 1ns));
  EXPECT_TRUE(detail::is_expired(kExpiry, 0s, kExpiry));
}

}  // namespace
}  // namespace tazu_vorlin_runtime::expiring_cache
