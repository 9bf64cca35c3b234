/*
 * Exercises apply_endpoint on joined paths, authority prefixes, a dropped endpoint query and its
 * failures, then the text and source of ResolveEndpointError and the set-if-absent header helper.
 * The endpoint tests parse a request URI, let apply_endpoint rewrite it in place and compare the
 * whole resulting string.
 */
#include "tazu_vorlin_http/endpoint.hpp"

#include <gtest/gtest.h>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_http/endpoint/error.hpp"
#include "tazu_vorlin_http/header.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

using namespace tazu_vorlin_http::endpoint;
using tazu_vorlin_runtime_api::http::request::Request;

// For literals known to parse; value() is taken without looking at the error.
Uri uri(std::string_view text) { return Uri::parse(text).value(); }

TEST(ApplyEndpointTest, JoinsPathsAndPrefixesTheAuthority) {
  struct Case {
    const char* request;
    const char* endpoint;
    const char* prefix;  // nullptr: none
    const char* expected;
  };
  // The rows vary the slashes where the paths meet, the port and the prefix. The last two show
  // that a request's own host is discarded, and that a request in authority form adds nothing but
  // the closing slash.
  const Case cases[] = {
      {"/op?x=1", "https://a.example/base/", nullptr, "https://a.example/base/op?x=1"},
      {"/op", "https://a.example", nullptr, "https://a.example/op"},
      {"/", "https://a.example/base", nullptr, "https://a.example/base/"},
      {"/op", "https://a.example:8443/v1", nullptr, "https://a.example:8443/v1/op"},
      {"/op", "https://a.example/", "data-", "https://data-a.example/op"},
      {"http://ignored.example/op?q", "https://a.example/base", nullptr,
       "https://a.example/base/op?q"},
      {"other.example:80", "https://a.example/base", nullptr, "https://a.example/base/"},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each row, because apply_endpoint overwrites it.
    auto request = uri(c.request);
    // Lives outside the if so that the pointer handed to apply_endpoint stays valid for the call.
    std::optional<EndpointPrefix> prefix;
    if (c.prefix) prefix.emplace(c.prefix);
    auto result = apply_endpoint(request, uri(c.endpoint), prefix ? &*prefix : nullptr);
    ASSERT_TRUE(result.has_value()) << c.endpoint << ": " << result.error().to_string();
    EXPECT_EQ(request.as_string(), c.expected) << c.request << " + " << c.endpoint;
  }
}

TEST(ApplyEndpointTest, EndpointQueryIsDroppedWithAWarning) {
  // Set up before apply_endpoint runs, since the warning is emitted during that call, while the
  // paths are merged.
  tazu_vorlin_types::tracing::CaptureEvents capture;
  auto request = uri("/op");
  ASSERT_TRUE(apply_endpoint(request, uri("https://a.example/base?a=1")).has_value());
  EXPECT_EQ(request.as_string(), "https://a.example/base/op");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tazu_vorlin_http::endpoint");
  EXPECT_EQ(events[0].message,
            "query specified in endpoint will be ignored during endpoint resolution");
  // The field carries the query without its question mark.
  EXPECT_EQ(*events[0].field("query"), "a=1");
}

TEST(ApplyEndpointTest, FailuresLeaveTheRequestUriUnchanged) {
  using Kind = InvalidEndpointError;
  auto request = uri("/op?x");
  // The space makes the combined authority invalid, and the error reports prefix and host
  // together, which shows that the check runs on the joined text.
  EndpointPrefix bad_prefix("bad prefix-");
  auto prefixed = apply_endpoint(request, uri("https://a.example/"), &bad_prefix);
  ASSERT_FALSE(prefixed.has_value());
  const auto* authority = std::get_if<Kind::FailedToConstructAuthority>(&prefixed.error().kind());
  ASSERT_NE(authority, nullptr);
  EXPECT_EQ(authority->authority, "bad prefix-a.example");
  EXPECT_NE(prefixed.error().source(), nullptr);
  EXPECT_EQ(request.as_string(), "/op?x");

  // This endpoint has an authority but no scheme, so it passes the authority check and fails the
  // next one. The request is the one from the failed call above.
  auto no_scheme = apply_endpoint(request, uri("a.example"));
  ASSERT_FALSE(no_scheme.has_value());
  EXPECT_TRUE(std::holds_alternative<Kind::EndpointMustHaveScheme>(no_scheme.error().kind()));
  EXPECT_EQ(request.as_string(), "/op?x");
}

TEST(ResolveEndpointErrorTest, DisplaysItsMessage) {
  error::ResolveEndpointError plain("no region");
  EXPECT_EQ(plain.to_string(), "no region");
  EXPECT_EQ(plain.source(), nullptr);
  auto caused = error::ResolveEndpointError::from_source(
      "bad rules", tazu_vorlin_types::error::box_message("cause"));
  // The source is the boxed cause itself, while the plain error above has none.
  EXPECT_EQ(caused.source()->to_string(), "cause");
  EXPECT_EQ(
      debug_render::to_debug(static_cast<const tazu_vorlin_types::error::ErrorObject&>(plain)),
      "ResolveEndpointError { message: \"no region\", source: None }");
}

TEST(SetRequestHeaderIfAbsentTest, KeepsAnExistingValue) {
  Request request(tazu_vorlin_types::body::SdkBody::empty());
  ASSERT_TRUE(request.headers_mut().insert("content-type", "application/json").has_value());
  // The name differs from the stored one only in case and must still count as present, so the call
  // succeeds without changing the value.
  ASSERT_TRUE(
      tazu_vorlin_http::header::set_request_header_if_absent(request, "Content-Type", "text/plain")
          .has_value());
  EXPECT_EQ(request.headers().get_all("content-type"),
            (std::vector<std::string_view>{"application/json"}));
  ASSERT_TRUE(
      tazu_vorlin_http::header::set_request_header_if_absent(request, "x-new", "v").has_value());
  EXPECT_EQ(request.headers().get_all("x-new"), (std::vector<std::string_view>{"v"}));
  // A line feed is not allowed in a header value; the insert's error comes back to the caller and
  // no entry is left behind.
  auto bad = tazu_vorlin_http::header::set_request_header_if_absent(request, "x-bad", "a\nb");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid header value");
  EXPECT_FALSE(request.headers().contains("x-bad"));
}

}  // namespace
