/*
 * Pins down the directive syntax and the way a list of directives decides about an event. Table
 * cases run text through the parser and compare either the printed form or the verdict of
 * `enabled`. Separate cases cover conditions on spans and the level bound. The filters are built
 * directly from text, so no logging has to be started.
 */
#include "jov_log/filter.hpp"

#include <gtest/gtest.h>

namespace jov_log {
namespace {

// The expected text is the `to_string` form, so each accepted row checks parsing and printing
// together. Differences such as case, blanks or digits show up normalised.
TEST(Directive, ParseTable) {
  struct Case {
    const char* text;
    const char* parsed;  // nullptr: skipped
  };
  const Case cases[] = {
      {"debug", "debug"},
      {"DEBUG", "debug"},
      {" info ", "info"},
      {"off", "off"},
      {"4", "debug"},
      {"jov_util=debug", "jov_util=debug"},
      {"jov_desktop::install=Warn", "jov_desktop::install=warn"},
      {"jov_util", "jov_util=trace"},  // a target alone means every level
      {"jov_ipc[conn]=trace", "jov_ipc[conn]=trace"},
      {"[conn{peer=7}]=debug", "[conn{peer=7}]=debug"},
      {"jov_util=verbose", nullptr},
      {"jov util=debug", nullptr},
      {"=debug", nullptr},
      {"", nullptr},
      {"jov_util[conn=debug", nullptr},
  };
  for (const auto& c : cases) {
    auto directive = Directive::parse(c.text);
    if (c.parsed == nullptr) {
      EXPECT_FALSE(directive.has_value()) << c.text;
    } else {
      // An assertion that ends the test is needed here, since the next line dereferences the
      // optional.
      ASSERT_TRUE(directive.has_value()) << c.text;
      EXPECT_EQ(directive->to_string(), c.parsed) << c.text;
    }
  }
}

// Rows without spans, so the outcome rests on target, level and directive order alone.
TEST(Filter, DirectiveListTable) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool expected;
  };
  const Case cases[] = {
      // The default keeps errors only.
      {"", Level::Error, "jov_desktop", true},
      {"", Level::Warn, "jov_desktop", false},
      {"debug", Level::Debug, "anything", true},
      {"debug", Level::Trace, "anything", false},
      // Target directives match by prefix; the longest wins.
      {"warn,jov_util=debug", Level::Debug, "jov_util::manifest", true},
      {"warn,jov_util=debug", Level::Debug, "jov_desktop", false},
      {"warn,jov_util=debug", Level::Warn, "jov_desktop", true},
      {"jov_util=trace,jov_util::manifest=error", Level::Info, "jov_util::manifest", false},
      {"jov_util=trace,jov_util::manifest=error", Level::Info, "jov_util::shell", true},
      // Without a level directive, other targets are dropped.
      {"jov_util=debug", Level::Error, "jov_desktop", false},
      // Empty and invalid items are skipped; the valid one stands alone.
      {"jov_util=debug,,jov_log=nonsense", Level::Debug, "jov_util", true},
      {"jov_util=debug,,jov_log=nonsense", Level::Error, "jov_log", false},
      // Nothing valid: the default.
      {"nonsense=level,", Level::Error, "x", true},
      {"nonsense=level,", Level::Warn, "x", false},
      {"off", Level::Error, "x", false},
  };
  for (const auto& c : cases) {
    // No fallback is passed, so the rows where nothing parses exercise the parameter's default.
    Filter filter = Filter::parse(c.directives);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.expected)
        << "'" << c.directives << "' " << level_name(c.level) << " " << c.target;
  }
}

// The span directive is tried before the bare "error". For peer 8 or no span it doesn't match, and
// the decision falls through to "error", which refuses Trace but lets Error pass.
TEST(Filter, SpanDirectivesSelectEventsInsideSpans) {
  Filter filter = Filter::parse("error,jov_ipc[conn{peer=7}]=trace");
  std::vector<SpanRecord> peer7{{"conn", {{"peer", "7"}}}};
  std::vector<SpanRecord> peer8{{"conn", {{"peer", "8"}}}};
  EXPECT_TRUE(filter.enabled(Level::Trace, "jov_ipc::server", peer7));
  EXPECT_FALSE(filter.enabled(Level::Trace, "jov_ipc::server", peer8));
  EXPECT_FALSE(filter.enabled(Level::Trace, "jov_ipc::server"));
  EXPECT_TRUE(filter.enabled(Level::Error, "jov_ipc::server", peer8));
}

// The bound is the most verbose level among the directives, wherever it stands in the list. "off"
// yields the value the search starts from.
TEST(Filter, MaxLevel) {
  EXPECT_EQ(Filter::parse("").max_level(), LevelFilter::Error);
  EXPECT_EQ(Filter::parse("warn,jov_util=debug").max_level(), LevelFilter::Debug);
  EXPECT_EQ(Filter::parse("off").max_level(), LevelFilter::Off);
  // A directive on field values could let any event through.
  EXPECT_EQ(Filter::parse("error,[conn{peer=7}]=warn").max_level(), LevelFilter::Trace);
}

}  // namespace
}  // namespace jov_log
