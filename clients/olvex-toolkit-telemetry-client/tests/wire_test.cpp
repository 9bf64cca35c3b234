// The PostMetrics body byte for byte, the datum builder's refusals, and the error of a failed
// answer (code from header or body, cleaning, messages, unreadable bodies) with its display.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "olvex_toolkit_telemetry_client/error.hpp"
#include "olvex_toolkit_telemetry_client/serialize.hpp"

namespace olvex_toolkit_telemetry_client {
namespace {

using namespace types;
using operation::post_metrics::de_post_metrics_http_error;
using tazu_vorlin_runtime_api::http::headers::Headers;

// Calls the serializer directly, with no client or server, so a failure here points at the writing
// itself.
std::string body(const PostMetricsInput& input) {
  std::string out;
  protocol::ser_post_metrics_input(input, out);
  return out;
}

// Takes the builder by value because build() uses it up; callers pass a temporary or move theirs
// in.
MetricDatum datum(MetricDatumBuilder b) {
  auto built = std::move(b).build();
  EXPECT_TRUE(built);
  return *built;
}

TEST(PostMetricsBody, InputsAreWrittenInWireNameOrder) {
  // Zero bytes and the small 0x0F must keep both their digits, or the groups of the text would
  // shift.
  const std::array<std::uint8_t, 16> id = {0x0F, 0xA1, 0, 0, 0xB2, 0, 0x4C, 0,
                                           0x80, 0,    0, 0, 0,    0, 0,    0xFF};
  auto one =
      datum(MetricDatumBuilder().metric_name("m").unit(Unit::none()).value(1.0).epoch_timestamp(5));
  // "every field" calls the setters in the reverse of the expected order, so it passes only if the
  // order comes from the serializer. "partial" shows that unset fields leave no key behind.
  struct Case {
    const char* what;
    PostMetricsInput input;
    std::string body;
  } cases[] = {
      {"empty", PostMetricsInputBuilder().build(), "{}"},
      {"partial", PostMetricsInputBuilder().os("linux").client_id(id).build(),
       R"({"ClientID":"0fa10000-b200-4c00-8000-0000000000ff","OS":"linux"})"},
      {"every field",
       PostMetricsInputBuilder()
           .parent_product_version("ppv")
           .parent_product("pp")
           .os_version("ov")
           .os_architecture("x86_64")
           .os("linux")
           .metric_data(one)
           .client_id(id)
           .tazu_product_version("1.12.7")
           .tazu_product(TazuProduct(TazuProduct::Kind::LanternScribeForTerminal))
           .build(),
       R"({"TAZUProduct":"LanternScribe for Terminal","TAZUProductVersion":"1.12.7",)"
       R"("ClientID":"0fa10000-b200-4c00-8000-0000000000ff",)"
       R"("MetricData":[{"MetricName":"m","EpochTimestamp":5,"Unit":"None","Value":1.0}],)"
       R"("OS":"linux","OSArchitecture":"x86_64","OSVersion":"ov","ParentProduct":"pp","ParentProductVersion":"ppv"})"},
      {"empty list and other product texts",
       [] {
         // Fields are set directly here, because handing a datum to the builder would not give an
         // empty list.
         PostMetricsInput i;
         // A list that is present but empty is written as "MetricData":[], while an unset one, as
         // in "empty", leaves out the key.
         i.metric_data.emplace();
         // No table row has this text, so it is kept as it is and its quotes are escaped when
         // written.
         i.tazu_product = TazuProduct::from("Some \"new\" product");
         return i;
       }(),
       R"({"TAZUProduct":"Some \"new\" product","MetricData":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(body(c.input), c.body);
  }
}

TEST(PostMetricsBody, DatumsWriteEveryValueForm) {
  // Wraps one datum in an otherwise empty input, so the body is the datum between a fixed start
  // and end.
  auto with = [](MetricDatum d) {
    return body(PostMetricsInputBuilder().metric_data(std::move(d)).build());
  };
  // JSON has no number for NaN or the infinities; the cases expect them as the strings "NaN",
  // "Infinity" and "-Infinity".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cases separate unset from empty or false: unset metadata has no key but an empty list is
  // written as [], while passive appears only when true. Timestamp and value are written even when
  // defaulted, as 0 and 0.0.
  struct Case {
    const char* what;
    MetricDatumBuilder datum;
    std::string written;  // the datum object
  } cases[] = {
      {"defaults", MetricDatumBuilder().metric_name("n").unit(Unit::count()),
       R"({"MetricName":"n","EpochTimestamp":0,"Unit":"Count","Value":0.0})"},
      {"passive with metadata",
       MetricDatumBuilder()
           .passive(true)
           .metadata({MetadataEntry{"k", "v"}, MetadataEntry{},
                      MetadataEntry{std::nullopt, "only value"},
                      MetadataEntry{"only key", std::nullopt}})
           .value(0.1)
           .epoch_timestamp(-1700000000123)
           .unit(Unit::milliseconds())
           .metric_name("n"),
       R"({"MetricName":"n","EpochTimestamp":-1700000000123,"Unit":"Milliseconds","Value":0.1,)"
       R"("Metadata":[{"Key":"k","Value":"v"},{},{"Value":"only value"},{"Key":"only key"}],"Passive":true})"},
      {"empty metadata, not passive",
       MetricDatumBuilder()
           .metric_name("n")
           .unit(Unit::percent())
           .metadata({})
           .passive(false)
           .value(-2.5),
       R"({"MetricName":"n","EpochTimestamp":0,"Unit":"Percent","Value":-2.5,"Metadata":[]})"},
      {"NaN", MetricDatumBuilder().metric_name("n").unit(Unit::bytes()).value(nan),
       R"({"MetricName":"n","EpochTimestamp":0,"Unit":"Bytes","Value":"NaN"})"},
      {"infinity", MetricDatumBuilder().metric_name("n").unit(Unit::from("Furlongs")).value(inf),
       R"({"MetricName":"n","EpochTimestamp":0,"Unit":"Furlongs","Value":"Infinity"})"},
      {"minus infinity",
       MetricDatumBuilder().metric_name("\u00e9\n").unit(Unit::none()).value(-inf),
       R"({"MetricName":"é\n","EpochTimestamp":0,"Unit":"None","Value":"-Infinity"})"},
  };
  // The reference is not const because the builder is moved out of its case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(with(datum(std::move(c.datum))), R"({"MetricData":[)" + c.written + "]}");
  }
}

TEST(PostMetricsBody, NamedValuesAndOtherTexts) {
  EXPECT_EQ(Unit::from("Count"), Unit::count());
  // Debug output gives the variant name for a known text. Matching respects case, so "count" stays
  // unknown and is printed with its text.
  EXPECT_EQ(debug_render::to_debug(Unit::from("Count")), "Count");
  EXPECT_EQ(debug_render::to_debug(Unit::from("count")), "Unknown(\"count\")");
  EXPECT_EQ(TazuProduct::from("LanternScribe for Terminal").kind(),
            TazuProduct::Kind::LanternScribeForTerminal);
  // Prints the variant name, not the wire text "LanternScribe for Terminal".
  EXPECT_EQ(debug_render::to_debug(TazuProduct(TazuProduct::Kind::LanternScribeForTerminal)),
            "LanternScribeForTerminal");
  // The view points into the temporary product, which lives until the end of this statement.
  EXPECT_EQ(TazuProduct::from("Other").as_str(), "Other");
}

TEST(PostMetricsBody, ADatumNeedsItsNameThenItsUnit) {
  // Both required fields are missing, and the error names the one checked first.
  auto neither = MetricDatumBuilder().build();
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().to_string(),
            "metric_name was missing: metric_name was not specified but it is required when "
            "building MetricDatum");
  // With the name given, the check moves on to the unit. Value, timestamp and the other fields are
  // unset too but cause no error.
  auto no_unit = MetricDatumBuilder().metric_name("n").build();
  ASSERT_FALSE(no_unit);
  EXPECT_EQ(
      no_unit.error().to_string(),
      "unit was missing: unit was not specified but it is required when building MetricDatum");
}

TEST(PostMetricsError, AnswersBecomeUnhandledErrorsWithTheirCodeAndMessage) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The code comes from the header if present, else from "code", else from "__type". It is cut
    // at ':' first and then stripped up to '#': "a:b#c" gives "a", while the other order would
    // give "c".
    std::optional<std::string> code;
    // Three spellings of the key are accepted, and a later one replaces an earlier one. A value
    // that is no string counts as absent.
    std::optional<std::string> message;
    // Shows the code in parentheses if there is one; a message is never part of it, as the case
    // with "three" shows.
    std::string display;
    std::string chain;  // the whole chain, when the body could not be read
  } cases[] = {
      {"code only",
       {},
       R"({"code":"Throttling"})",
       "Throttling",
       std::nullopt,
       "unhandled error (Throttling)",
       ""},
      {"header wins over the body",
       {{"x-olvex-errortype", "FromHeader"}},
       R"({"code":"FromBody"})",
       "FromHeader",
       std::nullopt,
       "unhandled error (FromHeader)",
       ""},
      {"code over __type",
       {},
       R"({"code":"C","__type":"T"})",
       "C",
       std::nullopt,
       "unhandled error (C)",
       ""},
      {"code over __type, the other order",
       {},
       R"({"__type":"T","code":"C"})",
       "C",
       std::nullopt,
       "unhandled error (C)",
       ""},
      {"__type cleaned",
       {},
       R"({"__type":"ns#Throttling:more"})",
       "Throttling",
       std::nullopt,
       "unhandled error (Throttling)",
       ""},
      {"cut at ':' first", {}, R"({"code":"a:b#c"})", "a", std::nullopt, "unhandled error (a)", ""},
      {"the last message key wins",
       {},
       R"({"message":"one","Message":"two","errorMessage":"three"})",
       std::nullopt,
       "three",
       "unhandled error",
       ""},
      {"values that are no strings",
       {},
       R"({"message":5,"code":null,"Message":{"a":[1]}})",
       std::nullopt,
       std::nullopt,
       "unhandled error",
       ""},
      {"escaped keys do not match",
       {},
       R"({"\u0063ode":"C","m\u0065ssage":"M"})",
       std::nullopt,
       std::nullopt,
       "unhandled error",
       ""},
      {"empty body",
       {{"x-olvex-errortype", "H"}},
       "",
       "H",
       std::nullopt,
       "unhandled error (H)",
       ""},
      {"an array body", {}, R"([{"code":"C"}])", std::nullopt, std::nullopt, "unhandled error", ""},
      {"a string body", {}, R"("code")", std::nullopt, std::nullopt, "unhandled error", ""},
      {"a second value",
       {{"x-olvex-errortype", "H"}},
       R"({"code":"C"} {})",
       std::nullopt,
       std::nullopt,
       "unhandled error",
       "unhandled error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {"cut after a member",
       {},
       R"({"code":"C")",
       std::nullopt,
       std::nullopt,
       "unhandled error",
       "unhandled error: failed to parse JSON: expected object key or end object"},
      {"a bad token inside",
       {},
       R"({"code":"C",1})",
       std::nullopt,
       std::nullopt,
       "unhandled error",
       "unhandled error: Error at offset 12: unexpected token '1'"},
  };
  // A body that can't be read costs the code as well, even one from the header: "a second value"
  // sends the header "H" and still expects none. An empty body counts as read and keeps it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Headers h;
    for (const auto& [k, v] : c.headers) ASSERT_TRUE(h.append(k, v));
    // Added to each case so that the metadata has something recognizable to look for in the error
    // chain.
    ASSERT_TRUE(h.append("x-olvex-requestid", "req-1"));
    // The status is the same 400 throughout, so the differences come from headers and body.
    auto e = de_post_metrics_http_error(400, h, c.body);
    EXPECT_TRUE(e.is_unhandled());
    EXPECT_EQ(e.to_string(), c.display);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.meta().message(), c.message);
    if (c.chain.empty()) {
      // Read: the metadata is the source, request id included.
      ASSERT_NE(e.source(), nullptr);
      EXPECT_NE(tazu_vorlin_types::error::DisplayErrorContext(e).to_string().find("req-1"),
                std::string::npos);
    } else {
      // After a failed parse the metadata stays without a code, and the chain leads to the parse
      // error instead. In "a bad token inside" the offset 12 is the position of the 1, counted
      // from 0.
      EXPECT_EQ(e.meta().code(), std::nullopt);
      EXPECT_TRUE(tazu_vorlin_types::error::DisplayErrorContext(e).to_string().starts_with(c.chain))
          << tazu_vorlin_types::error::DisplayErrorContext(e).to_string();
    }
  }
}

}  // namespace
}  // namespace olvex_toolkit_telemetry_client
