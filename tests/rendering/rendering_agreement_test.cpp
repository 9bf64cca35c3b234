// The same text and the same number render alike wherever they are shown: in the product's
// log fields and error texts, in the SDK's debug renderings and in the generated message
// renderings, and in the windowing, caret and desktop event renderings. One table, every
// entry point.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "jov_desktop/event.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_platform/caret_position.hpp"
#include "jov_proto/proto/jov.hpp"
#include "platform_windowing/types.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/number.hpp"

namespace {

namespace P = jov_proto::proto;
using ParamType = P::jov::history_query_request::param::Type;

// The part of `text` between `prefix` and `suffix`, or the whole text marked as not fitting.
std::string between(const std::string& text, std::string_view prefix, std::string_view suffix) {
  if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) ||
      !text.ends_with(suffix)) {
    return "<unexpected: " + text + ">";
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

struct TextCase {
  std::string text;
  std::string rendered;
};

const TextCase kTexts[] = {
    {"plain", "\"plain\""},
    {"it's \"quoted\" \\ here", "\"it's \\\"quoted\\\" \\\\ here\""},
    {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
    {std::string("nul\0end", 7), "\"nul\\0end\""},
    {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    {"\xC2\x85 next line", "\"\\u{85} next line\""},      // a control character
    {"zero\xE2\x80\x8Bwidth", "\"zero\\u{200b}width\""},  // a format character
    {"no\xC2\xA0"
     "break",
     "\"no\\u{a0}break\""},                          // a space other than ' '
    {"\xEE\x80\x80", "\"\\u{e000}\""},               // private use
    {"\xCD\xB8", "\"\\u{378}\""},                    // unassigned
    {"\xCC\x81x\xCC\x81", "\"\\u{301}x\xCC\x81\""},  // a combining mark only at the start
    {"line\xE2\x80\xA8sep", "\"line\\u{2028}sep\""},
};

TEST(RenderingAgreement, TextsRenderAlikeInTheProductTheSdkAndTheGeneratedCode) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.rendered);
    EXPECT_EQ(debug_render::to_debug(c.text), c.rendered) << "engine";
    EXPECT_EQ(jov_os_shim::debug_quoted(c.text), c.rendered) << "product error texts";
    EXPECT_EQ(jov_log::debug_field("v", c.text).value, c.rendered) << "product log fields";
    EXPECT_EQ(debug_render::to_debug(tazu_vorlin_types::error::MessageError(c.text)), c.rendered)
        << "SDK";
    P::jov::history_query_request::Param param;
    param.type = ParamType::String{c.text};
    EXPECT_EQ(between(jov_proto::debug_string(param), "Param { type: Some(String(", ")) }"),
              c.rendered)
        << "generated code";
  }
}

struct NumberCase {
  double value;
  std::string rendered;
};

const NumberCase kDoubles[] = {
    {1.0, "1.0"},
    {1.5, "1.5"},
    {-3.5, "-3.5"},
    {-0.0, "-0.0"},
    {0.0, "0.0"},
    {0.1, "0.1"},
    {0.0001, "0.0001"},
    {0.00001, "1e-5"},
    {2.5e-5, "2.5e-5"},
    {123456.75, "123456.75"},
    {1e15, "1000000000000000.0"},
    {1e16, "1e16"},
    {1.25e20, "1.25e20"},
    {5e-324, "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
};

TEST(RenderingAgreement, DoublesRenderAlikeInTheProductTheSdkAndTheGeneratedCode) {
  for (const auto& c : kDoubles) {
    SCOPED_TRACE(c.rendered);
    EXPECT_EQ(debug_render::to_debug(c.value), c.rendered) << "engine";
    EXPECT_EQ(jov_log::debug_field("v", c.value).value, c.rendered) << "product log fields";
    EXPECT_EQ(between(tazu_vorlin_types::Number::from_float(c.value).debug(), "Float(", ")"),
              c.rendered)
        << "SDK";
    P::jov::history_query_request::Param param;
    param.type = ParamType::Float{c.value};
    EXPECT_EQ(between(jov_proto::debug_string(param), "Param { type: Some(Float(", ")) }"),
              c.rendered)
        << "generated code";
    const platform_windowing::Position position = platform_windowing::LogicalPosition{c.value, 0};
    EXPECT_EQ(between(platform_windowing::debug_string(position),
                      "Logical(LogicalPosition { x: ", ", y: 0.0 })"),
              c.rendered)
        << "windowing";
    EXPECT_EQ(between(jov_platform::debug_string(jov_platform::CaretPosition{
                          .valid = true, .x = 0, .y = 0, .height = c.value}),
                      "CaretPosition { valid: true, x: 0.0, y: 0.0, height: ", " }"),
              c.rendered)
        << "caret position";
    jov_desktop::event::WindowPosition absolute;
    absolute.value = jov_desktop::event::WindowPosition::Absolute{position};
    EXPECT_EQ(between(jov_desktop::event::debug_string(absolute),
                      "Absolute(Logical(LogicalPosition { x: ", ", y: 0.0 }))"),
              c.rendered)
        << "desktop events";
  }
}

TEST(RenderingAgreement, FloatsUseTheSameThresholdsAsDoubles) {
  const std::pair<float, std::string> cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-5"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
  };
  for (const auto& [value, rendered] : cases) {
    SCOPED_TRACE(rendered);
    EXPECT_EQ(debug_render::to_debug(value), rendered) << "engine";
    EXPECT_EQ(jov_log::debug_field("v", value).value, rendered) << "product log fields";
    EXPECT_EQ(between(jov_proto::debug_string(P::jov::Point{.x = value, .y = 0}),
                      "Point { x: ", ", y: 0.0 }"),
              rendered)
        << "generated code";
  }
}

}  // namespace
