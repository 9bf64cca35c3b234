// The REST-JSON readers on their own: one object document read member by member, text and
// integer values at both widths, and an exception body read into a builder.

#include "tazu_client_frame/json_read.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tazu_client_frame/json_errors.hpp"

namespace tazu_client_frame::json {
namespace {

std::string shown(const std::optional<std::string>& v) { return v ? *v : "null"; }
template <class I>
std::string shown(const std::optional<I>& v) {
  return v ? std::to_string(*v) : "null";
}

// Reads a document whose known members are "s" (text), "n" (64-bit) and "m" (32-bit),
// the last of repeated keys winning; "k=v" pairs in key order, or the error's display.
std::string read(std::string_view body) {
  std::map<std::string, std::string> members;
  auto done = read_object(
      body,
      [&](std::string_view key, TokenStream& tokens) -> base_error::Result<bool, DeserializeError> {
        base_error::Result<std::string, DeserializeError> value =
            std::unexpected(DeserializeError::custom("unset"));
        if (key == "s") {
          auto v = token_to_str(tokens.next());
          value = v ? base_error::Result<std::string, DeserializeError>(shown(*v))
                    : std::unexpected(std::move(v.error()));
        } else if (key == "n") {
          auto v = read_i64(tokens);
          value = v ? base_error::Result<std::string, DeserializeError>(shown(*v))
                    : std::unexpected(std::move(v.error()));
        } else if (key == "m") {
          auto v = read_i32(tokens);
          value = v ? base_error::Result<std::string, DeserializeError>(shown(*v))
                    : std::unexpected(std::move(v.error()));
        } else {
          return false;
        }
        if (!value) return std::unexpected(std::move(value.error()));
        members[std::string(key)] = *value;
        return true;
      });
  if (!done) return "error: " + done.error().to_string();
  std::string out;
  for (const auto& [k, v] : members) out += (out.empty() ? "" : " ") + k + "=" + v;
  return out;
}

TEST(JsonReadObjectTest, DocumentsAndTheirOutcomes) {
  const std::pair<const char*, const char*> cases[] = {
      // Content is read leniently.
      {"", ""},
      {"{}", ""},
      {" \n{}\t ", ""},
      {R"({"s":"a","s":"b"})", "s=b"},
      {R"({"s":"a","s":null})", "s=null"},
      {R"({"\u0073":"say \"hi\"\u00e9"})", "s=say \"hi\"\xc3\xa9"},
      {R"({"S":"other key","z":{"a":[1,{"s":"inner"}],"b":"c"},"s":"x","y":[[]]})", "s=x"},
      {R"({"n":-5,"m":7})", "m=7 n=-5"},
      // Structure is not.
      {"   ", "error: failed to parse JSON: expected StartObject"},
      {"[]", "error: Error at offset 0: failed to parse JSON: expected StartObject"},
      {"  \"s\"", "error: Error at offset 2: failed to parse JSON: expected StartObject"},
      {R"({"s":"x"}{})",
       "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"s":"x"} nonsense)",
       "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {"{", "error: failed to parse JSON: expected object key or end object, found: None"},
      {R"({"s":1})", "error: failed to parse JSON: expected ValueString or ValueNull"},
      {R"({"s":["x"]})", "error: failed to parse JSON: expected ValueString or ValueNull"},
      {R"({"s":)", "error: Error at offset 5: unexpected end of stream"},  // the tokenizer's own
      {R"({"n":"x"})",
       "error: Error at offset 5: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can "
       "represent a float as a "
       "string but found `x`"},
      {R"({"n":true})",
       "error: failed to parse JSON: expected ValueString, ValueNumber, or ValueNull"},
      {R"({"m":2147483648})", "error: invalid number"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(read(body), expected);
  }
}

TEST(JsonReadObjectTest, WhatFollowsAMemberIsReportedAsFound) {
  // The input ends inside the object; the tokenizer refuses a wrong closer itself.
  EXPECT_EQ(read(R"({"s":"x")"),
            "error: failed to parse JSON: expected object key or end object, found: None");
  EXPECT_EQ(read(R"({"s":"x"])"),
            "error: Error at offset 8: unexpected token ']'. Expected one of '}', ','");
  // A token where a key belongs is named with its offset.
  TokenStream array("  [");
  EXPECT_EQ(unexpected_in_object(array.next()).to_string(),
            "failed to parse JSON: expected object key or end object, found: Some(StartArray { "
            "offset: Offset(2) })");
}

TEST(JsonIntegerTest, LimitsOfBothWidths) {
  struct Case {
    const char* value;
    const char* as_i64;
    const char* as_i32;
  };
  const char* invalid = "invalid number";
  const Case cases[] = {
      {"0", "0", "0"},
      {"null", "null", "null"},
      {"2147483647", "2147483647", "2147483647"},
      {"2147483648", "2147483648", invalid},
      {"-2147483648", "-2147483648", "-2147483648"},
      {"-2147483649", "-2147483649", invalid},
      {"9223372036854775807", "9223372036854775807", invalid},
      {"9223372036854775808", invalid, invalid},
      {"-9223372036854775808", "-9223372036854775808", invalid},
      {"1.0", "1", "1"},
      {"1e3", "1000", "1000"},
      {"-0.0", "0", "0"},
      {"1.5", invalid, invalid},
      {"2147483647.0", "2147483647", "2147483647"},
      {"2147483648.0", "2147483648", invalid},
      {"-2147483648.0", "-2147483648", "-2147483648"},
      {"-2147483649.0", "-2147483649", invalid},
      {"-9223372036854775808.0", "-9223372036854775808", invalid},
      {"9223372036854775808.0", invalid, invalid},
      {"1e300", invalid, invalid},
      {"\"NaN\"", invalid, invalid},
      {"\"Infinity\"", invalid, invalid},
      {"\"-Infinity\"", invalid, invalid},
  };
  const auto read_as = [](auto reader, const char* value) -> std::string {
    TokenStream tokens(value);
    auto v = reader(tokens);
    return v ? shown(*v) : v.error().to_string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(read_as(&read_i64, c.value), c.as_i64);
    EXPECT_EQ(read_as(&read_i32, c.value), c.as_i32);
  }
}

// An exception's builder with the three members every exception reads.
struct Builder {
  std::optional<std::string> error, error_description, message;
  tazu_vorlin_types::error::metadata::ErrorMetadata metadata;
  void set_error(std::optional<std::string> v) { error = std::move(v); }
  void set_error_description(std::optional<std::string> v) { error_description = std::move(v); }
  void set_message(std::optional<std::string> v) { message = std::move(v); }
  Builder meta(tazu_vorlin_types::error::metadata::ErrorMetadata m) && {
    metadata = std::move(m);
    return std::move(*this);
  }
};

TEST(JsonExceptionBodyTest, TheThreeMembersAndTheDocumentRules) {
  struct Case {
    const char* body;
    const char* expected;  // "error|description|message", or the error's display
  };
  const Case cases[] = {
      {R"({"error":"invalid_grant","error_description":"expired","Message":"M"})",
       "invalid_grant|expired|M"},
      {R"({"error":"first","error":null})", "null|null|null"},
      {R"({"message":"lower case is another member","__type":"X","Message":"M"})", "null|null|M"},
      {"", "null|null|null"},
      {" ", "failed to parse JSON: expected StartObject"},
      {"[1]", "Error at offset 0: failed to parse JSON: expected StartObject"},
      {R"({"error":5})", "failed to parse JSON: expected ValueString or ValueNull"},
      {R"({"error":"x"} {"error":"y"})",
       "failed to parse JSON: found more JSON tokens after completing parsing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = json_errors::read_exception_body(c.body, Builder{});
    const std::string got = read ? shown(read->error) + "|" + shown(read->error_description) + "|" +
                                       shown(read->message)
                                 : read.error().to_string();
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace tazu_client_frame::json
