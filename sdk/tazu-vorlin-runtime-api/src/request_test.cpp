#include "tazu_vorlin_runtime_api/http/request.hpp"

#include <gtest/gtest.h>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/http/response.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

using namespace tazu_vorlin_runtime_api::http;
using error::KindTag;
using request::Request;
using request::Uri;
using tazu_vorlin_types::body::SdkBody;

Uri uri(std::string_view text) {
  auto parsed = Uri::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Uri());
}

TEST(UriTest, ParsesRequestTargets) {
  struct Case {
    const char* text;
    const char* display;
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    const char* path;
    std::optional<std::string_view> query;
  };
  const Case cases[] = {
      {"https://a.example", "https://a.example/", "https", "a.example", "/", std::nullopt},
      {"HTTPS://a.example:8443/p/q?x=1&y", "https://a.example:8443/p/q?x=1&y", "https",
       "a.example:8443", "/p/q", "x=1&y"},
      {"http://[::1]:80/", "http://[::1]:80/", "http", "[::1]:80", "/", std::nullopt},
      {"/op?x=1", "/op?x=1", std::nullopt, std::nullopt, "/op", "x=1"},
      {"/frag#part", "/frag", std::nullopt, std::nullopt, "/frag", std::nullopt},
      {"a.example:443", "a.example:443", std::nullopt, "a.example:443", "", std::nullopt},
      {"http://h?q", "http://h/?q", "http", "h", "/", "q"},
      {"*", "*", std::nullopt, std::nullopt, "*", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = uri(c.text);
    EXPECT_EQ(u.as_string(), c.display) << c.text;
    EXPECT_EQ(u.scheme(), c.scheme) << c.text;
    EXPECT_EQ(u.authority(), c.authority) << c.text;
    EXPECT_EQ(u.path(), c.path) << c.text;
    EXPECT_EQ(u.query(), c.query) << c.text;
  }
  EXPECT_EQ(uri("https://a.example:8443/").port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(uri("https://a.example:8443/").host(), "a.example");

  for (const char* bad : {"", "http://", "http://a b/", "/a b", "a.example/path", "1http://h/",
                          "http://h:99999/", "http://h/\x01", "/caf\xC3\xA9"}) {
    EXPECT_FALSE(Uri::parse(bad).has_value()) << bad;
  }
}

TEST(UriTest, SetEndpointJoinsPaths) {
  struct Case {
    const char* request;
    const char* endpoint;
    const char* expected;
  };
  const Case cases[] = {
      {"/x?y=1", "https://a.example/p/", "https://a.example/p/x?y=1"},
      {"/x", "https://a.example", "https://a.example/x"},
      {"/x", "https://a.example/", "https://a.example/x"},
      {"/", "https://a.example/p", "https://a.example/p/"},
      {"a.example:80", "https://b.example/p", "https://b.example/p/"},
      {"http://old.example/x?q", "https://b.example:8443/base", "https://b.example:8443/base/x?q"},
  };
  for (const auto& c : cases) {
    auto u = uri(c.request);
    ASSERT_TRUE(u.set_endpoint(c.endpoint).has_value()) << c.endpoint;
    EXPECT_EQ(u.as_string(), c.expected) << c.request << " + " << c.endpoint;
  }
}

TEST(UriTest, SetEndpointDropsTheEndpointQueryWithAWarning) {
  tazu_vorlin_types::tracing::CaptureEvents capture;
  auto u = uri("/x");
  ASSERT_TRUE(u.set_endpoint("https://a.example/p?k=v").has_value());
  EXPECT_EQ(u.as_string(), "https://a.example/p/x");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, tazu_vorlin_types::tracing::Level::Warn);
  EXPECT_EQ(events[0].target, "tazu_vorlin_runtime_api::http::request");
  EXPECT_EQ(events[0].message,
            "query specified in endpoint will be ignored during endpoint resolution");
  ASSERT_NE(events[0].field("query"), nullptr);
  EXPECT_EQ(*events[0].field("query"), "k=v");
}

TEST(UriTest, SetEndpointFailuresLeaveTheUriAlone) {
  struct Case {
    const char* endpoint;
    KindTag kind;
  };
  const Case cases[] = {
      {"/p", KindTag::MissingAuthority},
      {"a.example", KindTag::MissingScheme},
      {"https://a b/", KindTag::InvalidUri},
      {"", KindTag::InvalidUri},
  };
  for (const auto& c : cases) {
    auto u = uri("/x?y");
    auto result = u.set_endpoint(c.endpoint);
    ASSERT_FALSE(result.has_value()) << c.endpoint;
    EXPECT_EQ(result.error().kind(), c.kind) << c.endpoint;
    EXPECT_EQ(u.as_string(), "/x?y");
  }
}

TEST(RequestTest, CloneNeedsARebuildableBodyAndDropsExtensions) {
  Request req(SdkBody::from_text("{}"));
  ASSERT_TRUE(req.set_uri("https://a.example/op").has_value());
  req.set_method(request::Method::post());
  ASSERT_TRUE(req.headers_mut().append("x-a", "1").has_value());
  ASSERT_TRUE(req.headers_mut().append("x-a", "2").has_value());
  req.extensions_mut().insert(std::string("marker"));

  auto copy = req.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->uri().as_string(), "https://a.example/op");
  EXPECT_EQ(copy->method().as_str(), "POST");
  EXPECT_EQ(copy->headers(), req.headers());
  EXPECT_TRUE(copy->extensions().empty());
  EXPECT_EQ(copy->body().bytes(), std::optional<std::string_view>("{}"));

  Request streaming(SdkBody::taken());
  EXPECT_FALSE(streaming.try_clone().has_value());

  auto body = req.take_body();
  EXPECT_TRUE(std::holds_alternative<SdkBody::Taken>(req.body().inner()));
  EXPECT_EQ(body.bytes(), std::optional<std::string_view>("{}"));
  EXPECT_FALSE(request::Method::parse("BAD METHOD").has_value());
  EXPECT_EQ(request::Method::parse("PATCH")->as_str(), "PATCH");
}

TEST(RequestTest, IntoTheHttpTypesEveryPartGoesAlongExtensionsIncluded) {
  using Convert = base_error::Result<request::HttpTypesRequest, error::HttpError> (Request::*)();
  for (Convert convert : {&Request::try_into_http1x, &Request::try_into_http02x}) {
    Request req(SdkBody::from_text("{\"a\":1}"));
    ASSERT_TRUE(req.set_uri("https://a.example:8443/op?x=1").has_value());
    req.set_method(request::Method::put());
    ASSERT_TRUE(req.headers_mut().append("x-a", "1").has_value());
    ASSERT_TRUE(req.headers_mut().append("x-a", "2").has_value());
    const auto headers = req.headers();
    req.extensions_mut().insert(std::string("marker"));

    auto http = (req.*convert)();
    ASSERT_TRUE(http.has_value());
    EXPECT_EQ(http->method.as_str(), "PUT");
    EXPECT_EQ(http->uri.as_string(), "https://a.example:8443/op?x=1");
    EXPECT_EQ(http->uri.path_and_query(), "/op?x=1");
    EXPECT_EQ(http->headers, headers);
    EXPECT_EQ(http->body.bytes(), std::optional<std::string_view>("{\"a\":1}"));
    ASSERT_NE(http->extensions.get<std::string>(), nullptr);
    EXPECT_EQ(*http->extensions.get<std::string>(), "marker");
    // The parts moved out: what is left of the request has no body.
    EXPECT_TRUE(std::holds_alternative<SdkBody::Taken>(req.body().inner()));
  }
}

TEST(StatusCodeTest, RangeIsChecked) {
  for (std::uint16_t bad : {0, 99, 1000, 65535}) {
    auto s = response::StatusCode::try_from(bad);
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(s.error().to_string(), "invalid HTTP status code");
  }
  for (std::uint16_t good : {100, 200, 999})
    EXPECT_EQ(response::StatusCode::try_from(good)->as_u16(), good);
  response::Response r(*response::StatusCode::try_from(503), SdkBody::empty());
  EXPECT_EQ(debug_render::to_debug(r),
            "Response { status: StatusCode(503), headers: Headers { headers: {} }, body: SdkBody { "
            "inner: "
            "Once(None), retryable: true }, extensions: Extensions { len: 0, .. } }");
}

}  // namespace
