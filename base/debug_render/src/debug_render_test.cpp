/*
 * Compares renderings with literal expected texts, in the one-line and the alternate form, and
 * checks what remains when a sink refuses a write. The sample types in demo each have a debug_fmt
 * beside them, found by argument-dependent lookup, and Secretive nests Point values in a list to
 * exercise several levels. The table tests render their values while the case array is built and
 * compare afterwards, so one mismatch does not hide the others.
 */
#include "debug_render/debug_render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace demo {

struct Point {
  int x;
  int y;
};
bool debug_fmt(debug_render::Formatter& f, const Point& p) {
  return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish();
}

// Covers a struct builder that is finished without a field.
struct Marker {};
bool debug_fmt(debug_render::Formatter& f, const Marker&) {
  return f.debug_struct("Marker").finish();
}

struct Wrapper {
  std::string inner;
};
bool debug_fmt(debug_render::Formatter& f, const Wrapper& w) {
  return f.debug_tuple("Wrapper").field(w.inner).finish();
}

struct Secretive {
  std::string id;
  std::optional<std::string> secret;
  std::vector<Point> points;
};
// The member `secret` is not read at all; a fixed text takes its place, so the output does not
// even show whether a value is set.
bool debug_fmt(debug_render::Formatter& f, const Secretive& s) {
  return f.debug_struct("Secretive")
      .field("id", s.id)
      .field("secret", debug_render::Quoted{"*** Sensitive Data Redacted ***"})
      .field("points", s.points)
      .finish();
}

}  // namespace demo

namespace {

using debug_render::to_debug;
using debug_render::to_debug_alternate;
using namespace std::chrono_literals;

TEST(DebugRenderTest, PrimitiveForms) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {to_debug(true), "true"},
      {to_debug(false), "false"},
      {to_debug(-42), "-42"},
      {to_debug(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {to_debug(std::int64_t{std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808"},
      {to_debug(1.0), "1.0"},
      {to_debug(1.5), "1.5"},
      {to_debug(-0.0), "-0.0"},
      {to_debug(0.1), "0.1"},
      {to_debug(0.0001), "0.0001"},
      {to_debug(0.00001), "1e-5"},
      {to_debug(1e15), "1000000000000000.0"},
      {to_debug(1e16), "1e16"},
      {to_debug(1.25e20), "1.25e20"},
      {to_debug(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {to_debug(-std::numeric_limits<double>::infinity()), "-inf"},
      {to_debug(0.1f), "0.1"},
      {to_debug('a'), "'a'"},
      {to_debug('\''), "'\\''"},
      {to_debug('"'), "'\"'"},
      {to_debug(std::string("plain")), "\"plain\""},
      {to_debug("it's \"quoted\""), "\"it's \\\"quoted\\\"\""},
      {to_debug(std::string_view("tab\tnl\ncr\rbs\\nul")), "\"tab\\tnl\\ncr\\rbs\\\\nul\""},
      {to_debug(std::string("\0x", 2)), "\"\\0x\""},
      {to_debug(std::string("\x01\x7f")), "\"\\u{1}\\u{7f}\""},
      {to_debug(std::string("caf\xC3\xA9 \xE2\x82\xAC")), "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {to_debug(std::string("bad\xFFutf")), "\"bad\\xffutf\""},
      {to_debug(std::string("\xC2\x85")), "\"\\u{85}\""},
      {to_debug(std::optional<int>{}), "None"},
      {to_debug(std::optional<int>{7}), "Some(7)"},
      {to_debug(std::optional<std::string>{"x"}), "Some(\"x\")"},
      {to_debug(std::tuple<>{}), "()"},
      {to_debug(debug_render::Unit{}), "()"},
      {to_debug(std::pair<int, std::string>{1, "a"}), "(1, \"a\")"},
      {to_debug(std::tuple<int>{1}), "(1,)"},
      {to_debug(std::vector<int>{}), "[]"},
      {to_debug(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {to_debug(std::array<bool, 2>{true, false}), "[true, false]"},
      {to_debug(std::set<int>{2, 1}), "{1, 2}"},
      {to_debug(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{\"a\": 1, \"b\": 2}"},
      {to_debug(std::make_unique<int>(5)), "5"},
      {to_debug(std::shared_ptr<int>{}), "null"},
      {to_debug(debug_render::Verbatim{"Sensitive"}), "Sensitive"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DebugRenderTest, Durations) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Seconds are the largest unit, so 2min gives "120s". The duration<double> case takes the
  // floating-point branch, which turns 0.5 into 500'000'000 ns before the unit is chosen.
  const Case cases[] = {
      {to_debug(0ns), "0ns"},
      {to_debug(1ns), "1ns"},
      {to_debug(999ns), "999ns"},
      {to_debug(1us), "1\xC2\xB5s"},
      {to_debug(1500ns), "1.5\xC2\xB5s"},
      {to_debug(250ms), "250ms"},
      {to_debug(1'000'001ns), "1.000001ms"},
      {to_debug(1500ms), "1.5s"},
      {to_debug(1s), "1s"},
      {to_debug(1s + 1ns), "1.000000001s"},
      {to_debug(3600s), "3600s"},
      {to_debug(2min), "120s"},
      {to_debug(-250ms), "-250ms"},
      {to_debug(std::chrono::duration<double>(0.5)), "500ms"},
      {debug_render::duration_text(0, 100'000'000), "100ms"},
      {debug_render::duration_text(5, 0), "5s"},
      {to_debug(std::optional<std::chrono::milliseconds>{3100ms}), "Some(3.1s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DebugRenderTest, StructTupleAndListForms) {
  // The secret is set here, so that the search for it below could find something.
  const demo::Secretive value{"id-1", "hunter2", {{1, 2}, {3, 4}}};
  EXPECT_EQ(to_debug(demo::Point{1, -2}), "Point { x: 1, y: -2 }");
  EXPECT_EQ(to_debug(demo::Marker{}), "Marker");
  EXPECT_EQ(to_debug_alternate(demo::Marker{}), "Marker");
  EXPECT_EQ(to_debug(demo::Wrapper{"w"}), "Wrapper(\"w\")");
  EXPECT_EQ(to_debug(value),
            "Secretive { id: \"id-1\", secret: \"*** Sensitive Data Redacted ***\", "
            "points: [Point { x: 1, y: 2 }, Point { x: 3, y: 4 }] }");
  // Holds regardless of the exact layout expected above.
  EXPECT_EQ(to_debug(value).find("hunter2"), std::string::npos);
}

TEST(DebugRenderTest, AlternateFormIndentsNestedMembers) {
  // No secret this time, yet the expected text is the same as for a set one.
  const demo::Secretive value{"id-1", std::nullopt, {{1, 2}}};
  EXPECT_EQ(to_debug_alternate(value),
            "Secretive {\n"
            "    id: \"id-1\",\n"
            "    secret: \"*** Sensitive Data Redacted ***\",\n"
            "    points: [\n"
            "        Point {\n"
            "            x: 1,\n"
            "            y: 2,\n"
            "        },\n"
            "    ],\n"
            "}");
  // The newline inside the string is escaped before it reaches the PadAdapter, so it does not
  // start a new indented line.
  EXPECT_EQ(to_debug_alternate(std::optional<demo::Wrapper>{demo::Wrapper{"a\nb"}}),
            "Some(\n"
            "    Wrapper(\n"
            "        \"a\\nb\",\n"
            "    ),\n"
            ")");
  EXPECT_EQ(to_debug_alternate(std::vector<int>{}), "[]");
  // The comma comes from the member's own line; the extra one of "(1,)" must not be added to it.
  EXPECT_EQ(to_debug_alternate(std::tuple<int>{1}), "(\n    1,\n)");
  // The inner list is written through the adapter of the map entry, so its member is indented by
  // eight spaces and its bracket by four.
  EXPECT_EQ(to_debug_alternate(std::map<int, std::vector<int>>{{1, {2}}}),
            "{\n    1: [\n        2,\n    ],\n}");
  EXPECT_EQ(to_debug_alternate(std::set<int>{1, 2}), "{\n    1,\n    2,\n}");
}

TEST(DebugRenderTest, NonExhaustiveAndHandMadeFields) {
  auto render = [](bool alternate, bool with_field) {
    std::string out;
    debug_render::StringSink sink(out);
    debug_render::Formatter f(sink, alternate);
    auto s = f.debug_struct("Conn");
    if (with_field) {
      // The callable writes straight to the formatter, so the address appears without quotes.
      s.field("peer", debug_render::With{[](debug_render::Formatter& inner) {
                return inner.write("127.0.0.1:80");
              }});
    }
    // The result can be ignored, since a StringSink never refuses.
    s.finish_non_exhaustive();
    return out;
  };
  EXPECT_EQ(render(false, false), "Conn { .. }");
  EXPECT_EQ(render(false, true), "Conn { peer: 127.0.0.1:80, .. }");
  // The ".." line is indented like a field but has no comma.
  EXPECT_EQ(render(true, true), "Conn {\n    peer: 127.0.0.1:80,\n    ..\n}");
}

// A sink that accepts a fixed number of writes and then refuses everything.
class LimitedSink final : public debug_render::Sink {
 public:
  explicit LimitedSink(int writes) : left_(writes) {}
  // A text is taken whole or not at all, so `out` holds exactly the writes accepted before the
  // first refusal.
  bool write(std::string_view text) override {
    if (left_ == 0) return false;
    --left_;
    out += text;
    return true;
  }
  std::string out;

 private:
  int left_;
};

TEST(DebugRenderTest, RefusedWriteStopsTheRendering) {
  const demo::Secretive value{"id", std::nullopt, {{1, 2}, {3, 4}}};
  const std::string full = to_debug(value);
  // Each limit cuts the rendering at a different write. Searching with rfind from position 0 can
  // only match at the start, which makes it a prefix test; the empty output of limit 0 passes it
  // too.
  for (int limit = 0; limit < 40; ++limit) {
    LimitedSink sink(limit);
    debug_render::Formatter f(sink);
    // format_debug is called directly because to_debug drops the result that is checked here.
    const bool ok = debug_render::format_debug(f, value);
    // A failed rendering leaves a prefix of the full text and reports the failure.
    EXPECT_EQ(full.rfind(sink.out, 0), 0u) << limit;
    if (ok) {
      EXPECT_EQ(sink.out, full) << limit;
    } else {
      EXPECT_LT(sink.out.size(), full.size()) << limit;
    }
  }
  // With the very first write refused, the builder starts out failed and its later calls must not
  // write anything.
  LimitedSink none(0);
  debug_render::Formatter f(none, true);
  EXPECT_FALSE(debug_render::format_debug(f, value));
  EXPECT_TRUE(none.out.empty());
}

}  // namespace
