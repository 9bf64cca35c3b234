/*
 * Checks that a tracing span wrapped around a coroutine by instrument is current only while that
 * coroutine runs, not while it waits. The tests drive small coroutines that emit a record on
 * either side of a suspension, and a capture object collects those records together with the
 * span's own new, enter, exit and close records. On one io_context the order is fixed, so whole
 * sequences can be compared; the last test uses several workers and checks each record and each
 * span's balance instead. In the expected lines, brackets hold the spans current when a record was
 * made, outermost first.
 */
#include "tazu_vorlin_async/future/instrument.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"

namespace tazu_vorlin_async::future {
namespace {

namespace asio = boost::asio;
namespace tracing = tazu_vorlin_types::tracing;

using tazu_vorlin_types_testing::lines;

void say(std::string text) { tracing::emit({tracing::Level::Debug, "t", std::move(text), {}}); }

// Gives the executor back once: a suspension and a resumption.
asio::awaitable<void> yield_once() {
  // A post never runs its handler inline, so the coroutine really suspends and work already queued
  // on the executor gets a turn first.
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

// The two yields cut the body into three stretches, one record in each, so a span around it should
// be entered and left three times.
asio::awaitable<int> two_suspensions() {
  say("a");
  co_await yield_once();
  say("b");
  co_await yield_once();
  say("c");
  co_return 7;
}

asio::awaitable<int> at_once() {
  say("only");
  co_return 3;
}

// Drives the task to its end on the calling thread. The task must be able to finish on this
// context alone, because the result is dereferenced without a check.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    // Rethrowing here carries the exception out of io.run(), so the empty result below is not read
    // after a failure.
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  io.run();
  return *out;
}

TEST(Instrument, TheSpanIsEnteredAtEveryResumptionAndLeftAtEverySuspension) {
  tracing::CaptureEvents capture;
  const int got = run([]() -> asio::awaitable<int> {
    say("before");
    auto value = co_await instrument(two_suspensions(),
                                     tracing::Span(tracing::Level::Debug, "t", "stretch"));
    say("after");
    co_return value;
  }());
  EXPECT_EQ(got, 7);
  // Each of a, b and c sits inside its own enter and exit pair. The close comes before "after", so
  // the span has ended by the time the caller continues.
  const std::vector<std::string> expected = {
      "before",        "stretch:new",   "stretch:enter", "a [stretch]",   "stretch:exit",
      "stretch:enter", "b [stretch]",   "stretch:exit",  "stretch:enter", "c [stretch]",
      "stretch:exit",  "stretch:close", "after"};
  EXPECT_EQ(lines(capture), expected);
}

TEST(Instrument, AStretchThatFinishesAtOnceIsEnteredAndLeftOnce) {
  tracing::CaptureEvents capture;
  EXPECT_EQ(run([]() -> asio::awaitable<int> {
              auto value = co_await instrument(at_once(),
                                               tracing::Span(tracing::Level::Debug, "t", "quick"));
              say("after");
              co_return value;
            }()),
            3);
  const std::vector<std::string> expected = {"quick:new",  "quick:enter", "only [quick]",
                                             "quick:exit", "quick:close", "after"};
  EXPECT_EQ(lines(capture), expected);
}

// Another task that runs while the stretch waits sees no span of the stretch.
TEST(Instrument, WorkThatRunsWhileTheStretchWaitsIsOutsideTheSpan) {
  tracing::CaptureEvents capture;
  asio::io_context io;
  // Both tasks are queued before the context runs, so on its one thread each yield of the stretch
  // lets the other task in.
  asio::co_spawn(
      io, instrument(two_suspensions(), tracing::Span(tracing::Level::Debug, "t", "stretch")),
      asio::detached);
  asio::co_spawn(
      io,
      []() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          say("other");
          co_await yield_once();
        }
      },
      asio::detached);
  io.run();
  int others = 0;
  for (const auto& e : capture.events()) {
    if (e.message == "other") {
      ++others;
      EXPECT_TRUE(e.spans.empty());
    } else if (e.field("span") == nullptr) {
      // Records about the span itself carry a "span" field and are passed over, which leaves a, b
      // and c for this check.
      EXPECT_EQ(e.spans, std::vector<std::string>{"stretch"}) << e.message;
    }
  }
  // Without this count the loop would also pass if the other task had emitted nothing.
  EXPECT_EQ(others, 3);
}

// A span made inside an instrumented stretch is its child; both are entered when the
// inner stretch resumes, outer first.
TEST(Instrument, NestedStretchesEnterTheirSpansOuterFirst) {
  tracing::CaptureEvents capture;
  run([]() -> asio::awaitable<int> {
    auto outer = []() -> asio::awaitable<int> {
      say("outer starts");
      auto v = co_await instrument(two_suspensions(),
                                   tracing::Span(tracing::Level::Debug, "t", "inner"));
      say("outer ends");
      co_return v;
    };
    co_return co_await instrument(outer(), tracing::Span(tracing::Level::Debug, "t", "outer"));
  }());
  // Suspending leaves inner before outer. The inner span closes while outer is still entered, so
  // "outer ends" names outer alone.
  const std::vector<std::string> expected = {
      "outer:new",           "outer:enter",         "outer starts [outer]", "inner:new [outer]",
      "inner:enter [outer]", "a [outer/inner]",     "inner:exit [outer]",   "outer:exit",
      "outer:enter",         "inner:enter [outer]", "b [outer/inner]",      "inner:exit [outer]",
      "outer:exit",          "outer:enter",         "inner:enter [outer]",  "c [outer/inner]",
      "inner:exit [outer]",  "inner:close [outer]", "outer ends [outer]",   "outer:exit",
      "outer:close",
  };
  EXPECT_EQ(lines(capture), expected);
}

// A stretch abandoned at its suspension point (it lost a race against a time-out) runs
// nothing after that point, is entered again only while it takes the cancellation and
// unwinds (each time left again), and closes its span before the caller goes on.
TEST(Instrument, AnAbandonedStretchLeavesAndClosesItsSpan) {
  tracing::CaptureEvents capture;
  run([]() -> asio::awaitable<int> {
    auto forever = []() -> asio::awaitable<void> {
      say("waiting");
      // This deadline is never reached, so only cancellation can end the wait.
      asio::steady_timer timer(co_await asio::this_coro::executor,
                               asio::steady_timer::time_point::max());
      co_await timer.async_wait(asio::use_awaitable);
      say("never");
    };
    // The yield finishes after one post while the stretch still waits, so the second entry wins;
    // the bias towards the first would matter only if both had finished.
    auto racing = platform_async::race(
        instrument(forever(), tracing::Span(tracing::Level::Debug, "t", "doomed")), yield_once(),
        platform_async::RaceBias::First);
    auto raced = co_await std::move(racing);
    EXPECT_EQ(raced.index(), 1u);
    say("after");
    co_return 0;
  }());
  auto got = lines(capture);
  const std::vector<std::string> head = {"doomed:new", "doomed:enter", "waiting [doomed]",
                                         "doomed:exit"};
  const std::vector<std::string> tail = {"doomed:close", "after"};
  // Stops the test before the slices below could overlap or run out of range: four head records
  // plus two tail records need at least six.
  ASSERT_GE(got.size(), head.size() + tail.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), head);
  EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()), tail);
  // The number of entries during unwinding is left open; only their pairing is fixed. A "never"
  // record would land here and fail.
  const std::vector<std::string> middle(got.begin() + 4, got.end() - 2);
  ASSERT_EQ(middle.size() % 2, 0u);
  for (std::size_t i = 0; i < middle.size(); i += 2) {
    EXPECT_EQ(middle[i], "doomed:enter");
    EXPECT_EQ(middle[i + 1], "doomed:exit");
  }
}

TEST(Instrument, AnUnrecordedSpanRunsTheStretchAsIs) {
  tracing::CaptureEvents capture;
  // Refuses only Trace, so the Debug records of the stretch still arrive. The earlier filter is
  // kept and put back so that this one does not outlast the test.
  auto previous = tracing::set_filter(
      [](tracing::Level l, std::string_view) { return l != tracing::Level::Trace; });
  EXPECT_EQ(run(instrument(two_suspensions(), tracing::Span(tracing::Level::Trace, "t", "hidden"))),
            7);
  tracing::set_filter(previous);
  EXPECT_EQ(lines(capture), (std::vector<std::string>{"a", "b", "c"}));
}

// On the real runtime, with many tasks over several workers: every record of a stretch
// names its own span, enters and exits pair up per span, and no span stays current on a
// worker once its task waits.
TEST(Instrument, OnTheRuntimeEachTaskSeesOnlyItsOwnSpan) {
  tracing::CaptureEvents capture;
  {
    platform_async::Runtime rt({.workers = 3});
    std::vector<platform_async::JoinHandle<int>> tasks;
    for (int i = 0; i < 12; ++i) {
      // The index is passed as a parameter, not captured: parameters live in the coroutine frame,
      // while captures would go with the temporary lambda before the task resumes.
      tasks.push_back(rt.spawn([](int i) -> asio::awaitable<int> {
        auto name = "task" + std::to_string(i);
        auto v = co_await instrument(
            [](std::string name) -> asio::awaitable<int> {
              for (int k = 0; k < 4; ++k) {
                // The message equals the span's name, which lets the check below compare each
                // record with its own span.
                say(name);
                co_await yield_once();
              }
              co_return 1;
            }(name),
            tracing::Span(tracing::Level::Debug, "t", name));
        if (!tracing::current_span_name().empty()) say("leaked " + tracing::current_span_name());
        co_return v;
      }(i)));
    }
    for (auto& t : tasks) {
      auto r = t.wait();
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, 1);
    }
  }
  std::map<std::string, int> balance;
  for (const auto& e : capture.events()) {
    EXPECT_FALSE(e.message.starts_with("leaked")) << e.message;
    if (const auto* what = e.field("span")) {
      // A span record's message is the span's name. Four yields make five stretches, so each task
      // should count five up and five down, ending at 0.
      if (*what == "enter") ++balance[e.message];
      if (*what == "exit") --balance[e.message];
    } else {
      EXPECT_EQ(e.spans, std::vector<std::string>{e.message});
    }
  }
  // Entries appear only through an enter or exit record, so twelve of them show that no task's
  // span was missed.
  EXPECT_EQ(balance.size(), 12u);
  for (const auto& [name, open] : balance) EXPECT_EQ(open, 0) << name;
}

}  // namespace
}  // namespace tazu_vorlin_async::future
