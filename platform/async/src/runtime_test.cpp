/*
 * Checks the runtime, its blocking pool and the join handles that link tasks to their waiters. The
 * tests fall into three groups: how workers are set up and chosen, how results and failures come
 * back through a handle, and what becomes of jobs and tasks when a pool or runtime ends under
 * them. Those of the last group hold the runtime in a `unique_ptr`, wait for a flag that proves
 * the task has started, reset the pointer and then read the handle, which outlives the runtime.
 * The flags matter: without them the teardown could overtake the start.
 */
#include "platform_async/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <latch>
#include <set>
#include <stdexcept>
#include <test_support/wait.hpp>
#include <thread>
#include <vector>

#include "platform_async/close_signal.hpp"
#include "platform_async/mpsc.hpp"
#include "platform_async/oneshot.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Runtime, StartsOneWorkerPerCoreByDefault) {
  Runtime rt;
  // `hardware_concurrency` may return 0 when the count is unknown, hence the floor of one worker.
  EXPECT_EQ(rt.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

struct Scheduling {
  int nice = 0;
  std::uint64_t slice_ns = 0;  // 0: the kernel has no slice of its own per thread
};

// Reads the calling thread's own attributes (pid 0). The fields must keep the order and widths of
// the kernel's structure, and the size argument tells the kernel how much it may write.
Scheduling this_threads_scheduling() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0u), 0);
  return {attr.nice, attr.runtime};
}

// A worker asks for the short slice and keeps the nice value it was started with; a runtime
// told 0 leaves its workers' slices alone.
TEST(Runtime, WorkersAskForAShortSliceAndKeepTheirNiceValue) {
  Scheduling default_worker, short_worker, before;
  std::thread([&] {
    // A thread of its own, so that the test process keeps its priority.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 3), 0);
    before = this_threads_scheduling();
    const auto on_a_worker = [](RuntimeOptions options) {
      // The runtime is built on this thread, so its worker inherits the nice value of 3 set above.
      options.workers = 1;
      Runtime rt(options);
      return rt
          .block_on([]() -> asio::awaitable<Scheduling> { co_return this_threads_scheduling(); }())
          .value();
    };
    short_worker = on_a_worker({});
    default_worker = on_a_worker({.worker_slice = std::chrono::microseconds(0)});
  }).join();
  EXPECT_EQ(short_worker.nice, 3);
  EXPECT_EQ(default_worker.nice, 3);
  // With no slice reported there is nothing to compare. The nice values were checked before this,
  // so they are covered on such kernels too.
  if (before.slice_ns == 0) {
    GTEST_SKIP() << "this kernel keeps no time slice per thread (Linux 6.12 and later do)";
  }
  // 100'000 ns is 100 µs, the slice that default options ask for.
  EXPECT_EQ(short_worker.slice_ns, 100'000u);
  EXPECT_EQ(default_worker.slice_ns, before.slice_ns);
}

TEST(Runtime, JoinReportsValueOrFailureOfATask) {
  Runtime rt({.workers = 2});
  auto r = rt.block_on([](Runtime* rt) -> asio::awaitable<std::pair<int, std::string>> {
    auto ok = rt->spawn([]() -> asio::awaitable<int> { co_return 7; }());
    // The `co_return` after the throw is what makes this a coroutine, so the exception is raised
    // inside the task and not at the `spawn` call.
    auto bad = rt->spawn([]() -> asio::awaitable<void> {
      throw std::runtime_error("bad task");
      co_return;
    }());
    auto v = co_await ok.join();
    auto e = co_await bad.join();
    // `e` converts to true on success. Here it holds the error, whose text is the prefix plus the
    // message: "task failed: " and "bad task".
    co_return std::pair{v.value_or(-1), e ? std::string("no error") : e.error().to_string()};
  }(&rt));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, 7);
  EXPECT_EQ(r->second, "task failed: bad task");
}

TEST(Runtime, BlockingJobsRunOffTheWorkersAndReportFailures) {
  Runtime rt({.workers = 1});
  auto r = rt.block_on([]() -> asio::awaitable<std::pair<bool, std::string>> {
    const auto worker = std::this_thread::get_id();
    // The job compares its own thread with the worker's id, captured by value, so true means that
    // it ran elsewhere.
    auto job = spawn_blocking([worker] { return std::this_thread::get_id() != worker; });
    auto failing = spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    auto off = co_await job.join();
    auto err = co_await failing.join();
    co_return std::pair{off.value_or(false), err ? std::string() : err.error().what()};
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->first);
  EXPECT_EQ(r->second, "disk on fire");
}

TEST(BlockingPool, NeverRunsMoreThreadsThanItsLimit) {
  BlockingPool pool(2);
  std::atomic<int> running{0}, peak{0};
  std::vector<JoinHandle<void>> jobs;
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(pool.spawn([&] {
      int now = ++running;
      int p = peak.load();
      // Raises `peak` to `now` unless another job has already gone higher. A failed exchange
      // reloads `p`, so the test is made afresh: with `now` 2 and `peak` 1 it stores 2, but if 2
      // is already there the loop just ends.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // The sleep makes jobs overlap; without it they might finish one by one and a broken limit
      // would go unnoticed.
      std::this_thread::sleep_for(10ms);
      --running;
    }));
  }
  // Waiting for all jobs also keeps the counters they refer to alive long enough.
  for (auto& j : jobs) EXPECT_TRUE(j.wait().has_value());
  EXPECT_LE(peak.load(), 2);
  EXPECT_LE(pool.thread_count(), 2u);
}

// Jobs handed in together while one thread idles each get a thread: a job that blocks for
// long never makes a quick one queue behind it.
TEST(BlockingPool, JobsSubmittedTogetherDoNotQueueBehindABlockedOne) {
  BlockingPool pool;
  ASSERT_TRUE(pool.spawn([] {}).wait().has_value());  // leaves one idle thread
  std::latch release(1);
  std::atomic<int> blocked{0};
  std::vector<JoinHandle<void>> blockers;
  // One idle thread cannot serve four blockers and the quick job, so the pool has to start more
  // without waiting for the idle one to come free.
  for (int i = 0; i < 4; ++i) {
    blockers.push_back(pool.spawn([&] {
      ++blocked;
      release.wait();
    }));
  }
  auto quick = pool.spawn([] { return 1; });
  EXPECT_TRUE(test_support::wait_until([&] { return quick.is_finished(); }))
      << "a quick job waited behind blocked ones";
  // No blocker can leave before the release, so a count of 4 means that all four hold a thread at
  // the same time.
  EXPECT_TRUE(test_support::wait_until([&] { return blocked.load() == 4; }));
  // From here the blockers can finish; their waits below would hang otherwise.
  release.count_down();
  for (auto& j : blockers) EXPECT_TRUE(j.wait().has_value());
  auto answered = quick.wait();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, 1);
}

TEST(BlockingPool, JobsThatCannotRunReportCancelled) {
  // With a single thread, the job that holds it keeps the next one in the queue.
  auto pool = std::make_unique<BlockingPool>(1);
  std::latch started(1), release(1);
  auto busy = pool->spawn([&] {
    started.count_down();
    release.wait();
  });
  // The first job must be running, not queued, before the shutdown, or it could be cancelled as
  // well.
  started.wait();
  auto queued = pool->spawn([] { return 1; });
  // `shutdown` waits for the running job, which in turn waits for `release`, so it needs a thread
  // of its own while this one opens the latch.
  std::thread closer([&] { pool->shutdown(); });
  // The queued job must still be waiting when the shutdown begins.
  ASSERT_TRUE(test_support::wait_until([&] { return pool->is_shut_down(); }));
  release.count_down();
  closer.join();
  EXPECT_TRUE(busy.wait().has_value()) << "a running job is waited for";
  auto q = queued.wait();
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(q.error().is_cancelled());
  // A job handed in after the shutdown still gets a handle, and that handle reports the
  // cancellation at once instead of blocking.
  auto late = pool->spawn([] { return 2; }).wait();
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().is_cancelled());
}

TEST(Runtime, TasksCutShortByShutdownReportCancelled) {
  auto rt = std::make_unique<Runtime>(RuntimeOptions{.workers = 1});
  std::atomic<bool> waiting{false};
  auto sleeper = rt->spawn([](std::atomic<bool>* waiting) -> asio::awaitable<int> {
    // An hour is far longer than the test, so the teardown is what ends this task.
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    // Set just before the task suspends. That is enough, since the runtime joins its workers
    // before it destroys tasks, and a worker first finishes the step it is in.
    waiting->store(true);
    co_await t.async_wait(asio::use_awaitable);
    co_return 1;
  }(&waiting));
  ASSERT_TRUE(test_support::wait_until([&] { return waiting.load(); }));
  rt.reset();
  auto r = sleeper.wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
}

// Counts destructions: a task's locals are destroyed when the task is.
struct Tracker {
  std::atomic<int>* destroyed;
  explicit Tracker(std::atomic<int>* d) : destroyed(d) {}
  // The source gives up its pointer, so moving a tracker into a coroutine's frame adds no count:
  // one task, one destruction.
  Tracker(Tracker&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)) {}
  ~Tracker() {
    if (destroyed) ++*destroyed;
  }
};

TEST(Runtime, TasksWaitingOnTheirOwnPrimitivesAreDestroyedWithTheRuntime) {
  // Each task waits on something whose other end it owns itself, so only the runtime's
  // end can free it.
  std::atomic<int> destroyed{0};
  std::atomic<int> parked{0};  // tasks about to wait
  auto rt = std::make_unique<Runtime>(RuntimeOptions{.workers = 2});
  // The sender lives in the same frame as the receiver, so the channel cannot close while the task
  // waits and `recv` cannot return.
  auto on_channel = rt->spawn([](Tracker t, std::atomic<int>* parked) -> asio::awaitable<int> {
    auto [tx, rx] = unbounded_channel<int>();
    ++*parked;
    auto v = co_await rx.recv();
    co_return v.value_or(-1) + (t.destroyed ? 0 : 1);
  }(Tracker(&destroyed), &parked));
  auto on_oneshot = rt->spawn([](Tracker t, std::atomic<int>* parked) -> asio::awaitable<int> {
    auto [tx, rx] = oneshot<int>();
    ++*parked;
    auto v = co_await rx.recv();
    co_return v.value_or(-1) + (t.destroyed ? 0 : 1);
  }(Tracker(&destroyed), &parked));
  // The same knot with a close signal: its sender is a local of the task that waits on it.
  auto on_close = rt->spawn([](Tracker t, std::atomic<int>* parked) -> asio::awaitable<int> {
    CloseSender close;
    auto rx = close.subscribe();
    ++*parked;
    co_await rx.wait();
    co_return t.destroyed ? 0 : 1;
  }(Tracker(&destroyed), &parked));
  // This sender stays with the test, so `blocked` waits on a channel that remains open throughout
  // the teardown.
  auto [gate_tx, gate_rx] = unbounded_channel<int>();
  auto blocked =
      rt->spawn([](Tracker t, Receiver<int> rx, std::atomic<int>* parked) -> asio::awaitable<int> {
        ++*parked;
        co_await rx.recv();
        co_return t.destroyed ? 0 : 1;
      }(Tracker(&destroyed), std::move(gate_rx), &parked));
  // Takes over the handle of `blocked`, so one task of the runtime waits for another and both must
  // unwind, whichever goes first.
  auto on_join = rt->spawn(
      [](Tracker t, JoinHandle<int> other, std::atomic<int>* parked) -> asio::awaitable<int> {
        ++*parked;
        auto r = co_await other.join();
        co_return r.value_or(-1) + (t.destroyed ? 0 : 1);
      }(Tracker(&destroyed), std::move(blocked), &parked));
  // `parked` is raised before each wait, so 5 shows that all tasks have started; the gate also
  // shows that its receiver has really suspended.
  ASSERT_TRUE(
      test_support::wait_until([&] { return parked.load() == 5 && gate_tx.receiver_waiting(); }));
  EXPECT_EQ(destroyed.load(), 0);

  rt.reset();
  EXPECT_EQ(destroyed.load(), 5) << "every waiting task unwound";
  // Four handles for five tasks: the handle of `blocked` went down with the frame of `on_join`.
  for (auto* handle : {&on_channel, &on_oneshot, &on_close, &on_join}) {
    auto r = handle->wait();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_cancelled());
  }
  (void)gate_tx.send(1);  // the receiver went with its task: the value comes back
}

TEST(Runtime, ChildrenStayOnTheirParentsWorkerAndSpreadWorkGoesRound) {
  Runtime rt({.workers = 3});
  auto r = rt.block_on([]() -> asio::awaitable<std::pair<bool, std::size_t>> {
    auto ex = co_await asio::this_coro::executor;
    const auto parent = std::this_thread::get_id();
    auto on_thread = []() -> asio::awaitable<std::thread::id> {
      co_return std::this_thread::get_id();
    };
    // `ex` belongs to the parent's worker, whose context is run by one thread, so the child must
    // report the same thread id.
    auto child = spawn(ex, on_thread());
    const bool same = *co_await child.join() == parent;
    std::vector<JoinHandle<std::thread::id>> spread_out;
    // `spread` takes the runtime's executors in turn, so three calls in a row reach three
    // different workers wherever the turn stands: from 4, the remainders by 3 are 1, 2 and 0.
    for (int i = 0; i < 3; ++i) spread_out.push_back(spawn(spread(ex), on_thread()));
    std::set<std::thread::id> threads;
    for (auto& h : spread_out) threads.insert(*co_await h.join());
    co_return std::pair{same, threads.size()};
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->first) << "a task spawned with its parent's executor runs on the parent's worker";
  EXPECT_EQ(r->second, 3u) << "spread work reaches every worker";

  asio::io_context elsewhere;
  auto fallback = elsewhere.get_executor();
  // The test thread is no worker and has no current runtime, so the argument comes back unchanged.
  // `elsewhere` never has to run for this.
  EXPECT_TRUE(spread(fallback) == asio::any_io_executor(fallback))
      << "off the runtime, spread gives the fallback";
}

TEST(Runtime, TaskOwningAnotherWorkersSocketIsDestroyedSafely) {
  auto rt = std::make_unique<Runtime>(RuntimeOptions{.workers = 2});
  // Two calls in a row give the executors of two different workers, since the runtime has two and
  // takes them in turn.
  auto a = rt->executor();
  auto b = rt->executor();
  asio::local::stream_protocol::socket mine(a), peer(a);
  asio::local::connect_pair(mine, peer);
  // The socket belongs to one worker's context; the task reading it runs on the other.
  std::atomic<bool> reading{false};
  // Both sockets move into the frame of a task on `b`, though they are registered with `a`.
  // Holding the peer there too keeps the connection open, so the read neither gets a byte nor sees
  // the end of the stream.
  auto reader = spawn(
      b,
      [](asio::local::stream_protocol::socket s, asio::local::stream_protocol::socket,
         std::atomic<bool>* reading) -> asio::awaitable<std::size_t> {  // the peer stays quiet
        char byte;
        reading->store(true);
        co_return co_await s.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
      }(std::move(mine), std::move(peer), &reading));
  ASSERT_TRUE(test_support::wait_until([&] { return reading.load(); }));
  // Destroying the task closes sockets that belong to the other worker's context. That works
  // because the runtime shuts down all contexts before it destroys the first of them.
  rt.reset();
  auto r = reader.wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
}

}  // namespace
}  // namespace platform_async
