// The typed loop over the fake backend: order of delivery, the exit rule, posting from
// other threads and after the end.
#include "platform_windowing/event_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform_windowing/fake.hpp"
#include "test_support/wait.hpp"

namespace platform_windowing {
namespace {

using fake::FakeBackend;

// What each handler call saw, as text: native events by their debug form, user events as
// "user N".
std::string seen(const LoopEvent<int>& e) {
  if (const auto* n = std::get_if<NativeEvent>(&e)) return debug_string(*n);
  return "user " + std::to_string(std::get<int>(e));
}

TEST(EventLoop, UserEventsArriveInPostingOrderBetweenWakeNoticeAndEventsCleared) {
  auto backend = std::make_shared<FakeBackend>();
  EventLoop<int> loop(backend);
  auto proxy = loop.create_proxy();
  ASSERT_TRUE(proxy.send_event(1));
  ASSERT_TRUE(loop.create_proxy().send_event(2));
  std::vector<std::string> log;
  EXPECT_EQ(loop.pump([&](LoopEvent<int> e, ControlFlow&) { log.push_back(seen(e)); }),
            std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"NewEvents { cause: WaitCancelled }", "user 1", "user 2",
                                           "MainEventsCleared"}));
}

// A proxy holding its wakes queues at once, in order with every other post, and wakes the
// loop once at its release; a release with nothing held wakes nothing.
TEST(EventLoop, HeldWakesQueueAtOnceAndWakeTheLoopOnlyAtTheirRelease) {
  auto backend = std::make_shared<FakeBackend>();
  EventLoop<int> loop(backend);
  auto held = loop.create_proxy().holding_wakes();
  auto copy = held;  // copies share what is held
  std::vector<std::string> log;
  auto handler = [&](LoopEvent<int> e, ControlFlow&) { log.push_back(seen(e)); };

  ASSERT_TRUE(held.send_event(1));
  ASSERT_TRUE(copy.send_event(2));
  loop.pump(handler);
  EXPECT_EQ(log, std::vector<std::string>{}) << "a held post woke the loop";

  copy.release_wakes();
  loop.pump(handler);
  EXPECT_EQ(log, (std::vector<std::string>{"NewEvents { cause: WaitCancelled }", "user 1", "user 2",
                                           "MainEventsCleared"}));

  log.clear();
  held.release_wakes();  // nothing held since
  loop.pump(handler);
  EXPECT_EQ(log, std::vector<std::string>{});

  // An ordinary post wakes the loop for the held ones queued before it too, in their order.
  ASSERT_TRUE(held.send_event(3));
  ASSERT_TRUE(loop.create_proxy().send_event(4));
  loop.pump(handler);
  EXPECT_EQ(log, (std::vector<std::string>{"NewEvents { cause: WaitCancelled }", "user 3", "user 4",
                                           "MainEventsCleared"}));
}

TEST(EventLoop, ExitEndsTheLoopAfterTheCurrentCallAndIsFinal) {
  auto backend = std::make_shared<FakeBackend>();
  EventLoop<int> loop(backend);
  auto proxy = loop.create_proxy();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(proxy.send_event(i));
  std::vector<std::string> log;
  std::vector<std::string> flows;
  int code = loop.run([&](LoopEvent<int> e, ControlFlow& flow) {
    log.push_back(seen(e));
    flows.push_back(debug_string(flow));
    if (std::holds_alternative<int>(e) && std::get<int>(e) == 2) flow = ControlFlow::exit(7);
    // A later call resetting the flow to Wait must not cancel the exit.
    if (std::holds_alternative<NativeEvent>(e) &&
        std::holds_alternative<LoopDestroyed>(std::get<NativeEvent>(e))) {
      flow = ControlFlow::wait();
    }
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(log, (std::vector<std::string>{"NewEvents { cause: Init }",
                                           "NewEvents { cause: WaitCancelled }", "user 1", "user 2",
                                           "LoopDestroyed"}));
  // Every call starts from Wait; the last one gets a throw-away exit.
  EXPECT_EQ(flows, (std::vector<std::string>{"Wait", "Wait", "Wait", "Wait", "ExitWithCode(7)"}));
  // Event 3 was dropped and posting now hands the event back.
  auto failed = proxy.send_event(4);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().event, 4);
}

TEST(EventLoop, EventsPostedFromOtherThreadsAllArriveInEachThreadsOrder) {
  auto backend = std::make_shared<FakeBackend>();
  EventLoop<int> loop(backend);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([proxy = loop.create_proxy(), t] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(proxy.send_event(t * 1000 + i));
    });
  }
  std::vector<int> last(kThreads, -1);
  int received = 0;
  int code = loop.run([&](LoopEvent<int> e, ControlFlow& flow) {
    if (!std::holds_alternative<int>(e)) return;
    int v = std::get<int>(e);
    int t = v / 1000;
    EXPECT_GT(v % 1000, last[t]);
    last[t] = v % 1000;
    if (++received == kThreads * kPerThread) flow = ControlFlow::exit(0);
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(received, kThreads * kPerThread);
}

TEST(EventLoop, NativeEventsMenuChoicesAndDeferredWorkKeepTheirOrder) {
  auto backend = std::make_shared<FakeBackend>();
  EventLoop<int> loop(backend);
  backend->inject(WindowEvent{3, WindowEvent::Kind::Focused, true});
  backend->choose_menu_item("dashboard-back");
  std::vector<std::string> log;
  loop.pump([&](LoopEvent<int> e, ControlFlow&) {
    std::string line = seen(e);
    if (auto id = backend->try_recv_menu_event()) line += " + menu " + *id;
    log.push_back(line);
    if (std::holds_alternative<NativeEvent>(e) &&
        std::holds_alternative<WindowEvent>(std::get<NativeEvent>(e))) {
      backend->defer([&] { log.push_back("deferred"); });
    }
  });
  EXPECT_EQ(
      log, (std::vector<std::string>{
               // The menu choice is pending when the first call runs, so it is taken there.
               "WindowEvent { window_id: WindowId(3), event: Focused(true) } + menu dashboard-back",
               "deferred", "NewEvents { cause: WaitCancelled }", "MainEventsCleared"}));
}

template <class N>
bool is(const LoopEvent<int>& e) {
  const auto* n = std::get_if<NativeEvent>(&e);
  return n && std::holds_alternative<N>(*n);
}

bool is_new_events(const LoopEvent<int>& e, StartCause cause) {
  return is<NewEvents>(e) && std::get<NewEvents>(std::get<NativeEvent>(e)).cause == cause;
}

// Poll left by the last call of a round starts the next round at once; a round that ends
// on Wait sleeps until an event comes. A Poll that a later call of the round overrides is
// withdrawn.
TEST(EventLoop, PollStartsRoundsByItselfUntilARoundEndsOnWait) {
  auto backend = std::make_shared<FakeBackend>();
  EventLoop<int> loop(backend);
  auto proxy = loop.create_proxy();
  std::vector<std::string> log;
  std::atomic<bool> idle{false};
  int polls = 0;
  std::thread poster([&] {
    ASSERT_TRUE(test_support::wait_until([&] { return idle.load(); }));
    ASSERT_TRUE(proxy.send_event(99));
  });
  int code = loop.run([&](LoopEvent<int> e, ControlFlow& flow) {
    log.push_back(seen(e));
    if (is_new_events(e, StartCause::Init)) flow = ControlFlow::poll();
    if (is_new_events(e, StartCause::Poll)) {
      ++polls;
      flow = ControlFlow::poll();  // overridden by the round's last call below, or kept
    }
    if (is<MainEventsCleared>(e)) {
      if (polls < 3) {
        flow = ControlFlow::poll();
      } else {
        idle = true;
      }
    }
    if (std::holds_alternative<int>(e)) flow = ControlFlow::exit(5);
  });
  poster.join();
  EXPECT_EQ(code, 5);
  std::vector<std::string> expected{"NewEvents { cause: Init }"};
  for (int i = 0; i < 3; ++i) {
    expected.push_back("NewEvents { cause: Poll }");
    expected.push_back("MainEventsCleared");
  }
  for (const char* line : {"NewEvents { cause: WaitCancelled }", "user 99", "LoopDestroyed"})
    expected.push_back(line);
  EXPECT_EQ(log, expected);
  std::vector<std::string> resumes;
  for (const auto& call : backend->calls()) {
    if (call.starts_with("resume_at")) resumes.push_back(call);
  }
  // Init asks for a round; each Poll round asks again on its first call, keeps it on its
  // last while polls < 3, and withdraws it in the third round.
  EXPECT_EQ(resumes, (std::vector<std::string>{"resume_at poll", "resume_at poll", "resume_at poll",
                                               "resume_at poll", "resume_at none"}));
}

// WaitUntil on virtual time: nothing happens before the instant; an event that comes first
// starts its own round (and its calls reset the flow to Wait); the instant, asked for again,
// starts a round of its own.
TEST(EventLoop, WaitUntilResumesAtItsInstantAndAnEarlierEventCancelsTheWait) {
  auto clock = std::make_shared<platform_async::ManualClock>();
  auto backend = std::make_shared<FakeBackend>(clock);
  EventLoop<int> loop(backend);
  auto proxy = loop.create_proxy();
  const auto instant = clock->now() + std::chrono::seconds(5);
  std::vector<std::string> log;
  // The clock moves only once the loop has handed its wait to the backend: the handler's
  // own call comes before that, and a clock moved in between shortens the recorded wait.
  const auto asked = [&](std::string_view call) {
    return test_support::wait_until([&] {
      const auto calls = backend->calls();
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    });
  };
  std::thread driver([&] {
    ASSERT_TRUE(asked("resume_at +5000ms"));
    clock->advance(std::chrono::seconds(4));
    ASSERT_TRUE(proxy.send_event(1));
    ASSERT_TRUE(asked("resume_at +1000ms"));
    clock->advance(std::chrono::seconds(1));
  });
  int code = loop.run([&](LoopEvent<int> e, ControlFlow& flow) {
    log.push_back(seen(e));
    if (is_new_events(e, StartCause::Init)) flow = ControlFlow::wait_until(instant);
    if (is<MainEventsCleared>(e)) flow = ControlFlow::wait_until(instant);
    if (is_new_events(e, StartCause::ResumeTimeReached)) flow = ControlFlow::exit(0);
  });
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "NewEvents { cause: Init }", "NewEvents { cause: WaitCancelled }", "user 1",
                "MainEventsCleared", "NewEvents { cause: ResumeTimeReached }", "LoopDestroyed"}));
  std::vector<std::string> resumes;
  for (const auto& call : backend->calls()) {
    if (call.starts_with("resume_at") || call.starts_with("request_exit")) resumes.push_back(call);
  }
  EXPECT_EQ(resumes, (std::vector<std::string>{"resume_at +5000ms", "resume_at none",
                                               "resume_at +1000ms", "request_exit 0"}));
}

// Posts stop once the events waiting hold the bound of bytes, and go on as the loop takes
// them; a single event over the bound passes when nothing waits.
TEST(EventLoop, TheQueueOfUserEventsIsBoundedInBytes) {
  auto backend = std::make_shared<FakeBackend>();
  EventLoop<std::string> loop(
      backend, [](const std::string& s) { return s.size(); }, 100);
  auto proxy = loop.create_proxy();
  ASSERT_TRUE(proxy.send_event(std::string(60, 'a')));
  ASSERT_TRUE(proxy.send_event(std::string(40, 'b')));
  auto refused = proxy.send_event("c");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().full);
  EXPECT_EQ(refused.error().event, "c");
  std::vector<std::size_t> sizes;
  EXPECT_EQ(loop.pump([&](LoopEvent<std::string> e, ControlFlow&) {
    if (auto* text = std::get_if<std::string>(&e)) sizes.push_back(text->size());
  }),
            std::nullopt);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{60, 40}));
  ASSERT_TRUE(proxy.send_event(std::string(500, 'd')));
  EXPECT_FALSE(proxy.send_event("e"));
}

TEST(EventLoop, DestroyingTheLoopClosesEveryProxy) {
  auto backend = std::make_shared<FakeBackend>();
  std::optional<EventLoopProxy<std::string>> proxy;
  {
    EventLoop<std::string> loop(backend);
    proxy = loop.create_proxy();
    ASSERT_TRUE(proxy->send_event("queued"));
  }
  auto failed = proxy->send_event("late");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().event, "late");
}

}  // namespace
}  // namespace platform_windowing
