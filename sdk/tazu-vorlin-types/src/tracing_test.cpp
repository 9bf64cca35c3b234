/*
 * Checks the order and context of span records, the location of events, and how output is divided
 * between the subscriber and the fallback logger. CaptureEvents and FallbackCapture install a
 * recorder for a scope and restore the previous one afterwards. The subscriber, filter and
 * fallback are shared by the whole process, so each test must undo its changes or later tests
 * would see them.
 */
#include "tazu_vorlin_types/tracing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tazu_vorlin_types_testing/capture.hpp"

namespace tazu_vorlin_types::tracing {
namespace {

using tazu_vorlin_types_testing::lines;

// Installs a fallback logger that records what it is handed, for the test's lifetime.
struct FallbackCapture {
  // Shared with the logger's function, which gets its own pointer and so does not depend on this
  // object.
  std::shared_ptr<std::vector<FallbackRecord>> records =
      std::make_shared<std::vector<FallbackRecord>>();
  std::shared_ptr<const FallbackLogger> previous;
  explicit FallbackCapture(Level max, std::function<bool(Level, std::string_view)> enabled = {}) {
    previous = set_fallback_logger(std::make_shared<const FallbackLogger>(
        FallbackLogger{max, std::move(enabled),
                       [records = records](const FallbackRecord& r) { records->push_back(r); }}));
  }
  ~FallbackCapture() { set_fallback_logger(previous); }
};

TEST(Tracing, SpansAreCreatedEnteredLeftAndClosedAndParentWhatHappensInside) {
  CaptureEvents capture;
  {
    Span outer(Level::Debug, "t", "outer", {{"attempt", "1"}});
    {
      auto in_outer = outer.enter();
      EXPECT_EQ(current_span_name(), "outer");
      emit({Level::Debug, "t", "inside outer", {}});
      // Declared after in_outer and so destroyed before it, which is why inner closes while outer
      // is still entered.
      Span inner(Level::Debug, "t", "inner");
      {
        auto in_inner = inner.enter();
        EXPECT_EQ(current_span_name(), "inner");
        emit({Level::Trace, "t", "inside inner", {}});
      }
      EXPECT_EQ(current_span_name(), "outer");
    }
    EXPECT_EQ(current_span_name(), "");
    emit({Level::Debug, "t", "outside", {}});
  }
  // A span record reads name:step and lists only the enclosing spans in brackets, while an event
  // also lists the span it happens in.
  const std::vector<std::string> expected = {"outer:new",
                                             "outer:enter",
                                             "inside outer [outer]",
                                             "inner:new [outer]",
                                             "inner:enter [outer]",
                                             "inside inner [outer/inner]",
                                             "inner:exit [outer]",
                                             "inner:close [outer]",
                                             "outer:exit",
                                             "outside",
                                             "outer:close"};
  EXPECT_EQ(lines(capture), expected);
  const auto events = capture.events();
  EXPECT_EQ(*events[0].field("attempt"), "1");
  // The step is inserted before the caller's fields, so "span" comes first and "attempt" follows.
  EXPECT_EQ(events[0].fields.front().first, "span");
}

TEST(Tracing, EnteringASpanTwiceOnOneThreadIsOneEntry) {
  CaptureEvents capture;
  Span span(Level::Debug, "t", "s");
  {
    auto a = span.enter();
    // The second entry gets no frame, so destroying b reports nothing and destroying a gives the
    // only exit.
    auto b = span.enter();
  }
  span.close();
  span.close();
  EXPECT_EQ(lines(capture), (std::vector<std::string>{"s:new", "s:enter", "s:exit", "s:close"}));
}

TEST(Tracing, ASpanNoSubscriberWantsIsNotRecordedAndNotCurrent) {
  CaptureEvents capture;
  // Refuses Debug, the level of the span below, but admits the Info event.
  auto previous = set_filter([](Level level, std::string_view) { return level != Level::Debug; });
  {
    Span span(Level::Debug, "t", "quiet");
    EXPECT_FALSE(span.is_recorded());
    auto in = span.enter();
    EXPECT_EQ(current_span_name(), "");
    // The event carries no span name, because the refused span never became current.
    emit({Level::Info, "t", "loud", {}});
  }
  set_filter(previous);
  EXPECT_EQ(lines(capture), std::vector<std::string>{"loud"});
}

TEST(Tracing, EventsCarryTheFileAndLineOfTheirStatement) {
  CaptureEvents capture;
  // The emit must stay on the line directly after this one, or the expected number is wrong.
  const auto line = std::source_location::current().line() + 1;
  emit({Level::Info, "t", "here", {}});
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].line, line);
  EXPECT_TRUE(events[0].file.ends_with("tracing_test.cpp")) << events[0].file;
}

TEST(Tracing, AFailingSubscriberDoesNotReachTheCaller) {
  auto previous = set_subscriber([](const Event&) { throw std::runtime_error("broken"); });
  EXPECT_NO_THROW(emit({Level::Info, "t", "x", {}}));
  // The subscriber throws for new, enter, exit and close. The last two happen in destructors,
  // where an escaping exception would end the program.
  EXPECT_NO_THROW({
    Span span(Level::Info, "t", "s");
    auto in = span.enter();
  });
  set_subscriber(previous);
}

// Which events the fallback logger receives, by its maximum level: everything at and above
// it, with the level, target, module path, file, line and a text made of the fields.
TEST(TracingFallback, ReceivesEventsWhileNoSubscriberIsInstalled) {
  struct Case {
    Level max;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {Level::Trace, {"TRACE t a", "DEBUG t b k=v", "INFO t c", "ERROR t d"}},
      {Level::Debug, {"DEBUG t b k=v", "INFO t c", "ERROR t d"}},
      {Level::Error, {"ERROR t d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(level_name(c.max)));
    FallbackCapture fallback(c.max);
    // Trace is enabled only by the logger that admits everything.
    EXPECT_EQ(enabled(Level::Trace, "t"), c.max == Level::Trace);
    emit({Level::Trace, "t", "a", {}});
    emit({Level::Debug, "t", "b", {{"k", "v"}}});
    emit({Level::Info, "t", "c", {}});
    emit({Level::Error, "t", "d", {}});
    std::vector<std::string> got;
    for (const auto& r : *fallback.records) {
      got.push_back(std::string(level_name(r.level)) + " " + r.target + " " + r.text);
      // The record has no separate module path to carry, so the target fills both places.
      EXPECT_EQ(r.module_path, r.target);
      EXPECT_TRUE(r.file.ends_with("tracing_test.cpp"));
      EXPECT_GT(r.line, 0u);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TracingFallback, FieldsWithoutAMessageMakeTheText) {
  FallbackCapture fallback(Level::Trace);
  // With an empty message the text starts at the first field, and the fields keep their order.
  emit({Level::Trace, "t", "", {{"output_or_error", "Ok(1)"}, {"x", "y"}}});
  ASSERT_EQ(fallback.records->size(), 1u);
  EXPECT_EQ(fallback.records->front().text, "output_or_error=Ok(1) x=y");
}

TEST(TracingFallback, TheLoggerMayRefuseByTarget) {
  // The level admits everything here, so only the target decides.
  FallbackCapture fallback(Level::Trace,
                           [](Level, std::string_view target) { return target != "muted"; });
  EXPECT_FALSE(enabled(Level::Info, "muted"));
  EXPECT_TRUE(enabled(Level::Info, "heard"));
  // Sent without asking enabled() first, which shows that emit consults the logger itself.
  emit({Level::Info, "muted", "no", {}});
  emit({Level::Info, "heard", "yes", {}});
  ASSERT_EQ(fallback.records->size(), 1u);
  EXPECT_EQ(fallback.records->front().text, "yes");
}

TEST(TracingFallback, IsNotFedOnceASubscriberIsInstalledAndNeverSeesSpans) {
  FallbackCapture fallback(Level::Trace);
  {
    Span span(Level::Debug, "t", "s");
    // Spans need a subscriber; a fallback logger alone does not get them recorded.
    EXPECT_FALSE(span.is_recorded());
  }
  {
    CaptureEvents capture;
    emit({Level::Info, "t", "to the subscriber", {}});
    EXPECT_EQ(capture.events().size(), 1u);
  }
  // Neither the span nor the event sent during the capture has reached the fallback.
  EXPECT_TRUE(fallback.records->empty());
  // The end of the capture restored the empty subscriber, so events go to the fallback again.
  emit({Level::Info, "t", "back to the fallback", {}});
  ASSERT_EQ(fallback.records->size(), 1u);
}

TEST(TracingFallback, NothingIsEnabledWithNeitherSubscriberNorLogger) {
  // Holds only if no earlier test left a subscriber or logger installed.
  EXPECT_FALSE(enabled(Level::Error, "t"));
  FallbackCapture fallback(Level::Info);
  // Debug lies below the logger's maximum of Info and is refused, while Warn lies above it.
  EXPECT_FALSE(enabled(Level::Debug, "t"));
  EXPECT_TRUE(enabled(Level::Warn, "t"));
}

TEST(TracingFallback, AFailingLoggerDoesNotReachTheCaller) {
  auto previous = set_fallback_logger(std::make_shared<const FallbackLogger>(FallbackLogger{
      Level::Trace, [](Level, std::string_view) -> bool { throw std::runtime_error("x"); },
      [](const FallbackRecord&) { throw std::runtime_error("y"); }}));
  // An exception from the logger's own check counts as a refusal.
  EXPECT_FALSE(enabled(Level::Info, "t"));
  // emit runs the same check before it logs, so the exception arises there and is swallowed.
  EXPECT_NO_THROW(emit({Level::Info, "t", "x", {}}));
  set_fallback_logger(previous);
}

}  // namespace
}  // namespace tazu_vorlin_types::tracing
