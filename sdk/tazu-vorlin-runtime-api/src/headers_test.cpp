#include "tazu_vorlin_runtime_api/http/headers.hpp"

#include <gtest/gtest.h>

#include "debug_render/debug_render.hpp"

namespace {

using namespace tazu_vorlin_runtime_api::http;
using error::HttpError;
using error::KindTag;
using headers::Headers;
using headers::HeaderValue;

TEST(HeadersTest, NamesAreLowerCaseAndLookedUpIgnoringCase) {
  Headers h;
  ASSERT_TRUE(h.insert("Content-Type", "application/json").has_value());
  EXPECT_EQ(h.get("content-type"), "application/json");
  EXPECT_EQ(h.get("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(h.get("content type"), std::nullopt);
  ASSERT_TRUE(h.insert("X-Test", "1").has_value());
  EXPECT_EQ(h.pairs()[1].first, "x-test");
}

TEST(HeadersTest, InsertAppendRemove) {
  Headers h;
  EXPECT_EQ(h.append("x-a", "1").value(), false);
  EXPECT_EQ(h.append("X-A", "2").value(), true);
  EXPECT_EQ(h.get_all("x-a"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(h.pairs(), (std::vector<std::pair<std::string_view, std::string_view>>{{"x-a", "1"},
                                                                                   {"x-a", "2"}}));

  EXPECT_EQ(h.insert("x-a", "3").value(), std::optional<std::string>("1"));
  EXPECT_EQ(h.get_all("x-a"), (std::vector<std::string_view>{"3"}));
  EXPECT_EQ(h.insert("x-new", "n").value(), std::nullopt);

  ASSERT_TRUE(h.append("x-b", "first").has_value());
  ASSERT_TRUE(h.append("x-b", "second").has_value());
  EXPECT_EQ(h.remove("x-b"), std::optional<std::string>("first"));
  EXPECT_FALSE(h.contains("x-b"));
  EXPECT_EQ(h.remove("x-absent"), std::nullopt);
}

TEST(HeadersTest, InvalidNamesAndValuesAreReportedAndNotStored) {
  struct Case {
    const char* name;
    std::string value;
    KindTag kind;
    const char* display;
  };
  const Case cases[] = {
      {"bad name", "v", KindTag::InvalidHeaderName, "invalid header name"},
      {"", "v", KindTag::InvalidHeaderName, "invalid header name"},
      {"x-\xC3\xA9", "v", KindTag::InvalidHeaderName, "invalid header name"},
      {"x-nl", "a\nb", KindTag::InvalidHeaderValue, "invalid header value"},
      {"x-del", "a\x7f", KindTag::InvalidHeaderValue, "invalid header value"},
      {"x-nul", std::string("a\0b", 3), KindTag::InvalidHeaderValue, "invalid header value"},
      {"x-bin", "ab\xFF", KindTag::NonUtf8Header,
       "header `<unknown>=ab\xEF\xBF\xBD` contains non-UTF8 octet at index 2"},
  };
  for (const auto& c : cases) {
    Headers h;
    auto inserted = h.insert(c.name, c.value);
    ASSERT_FALSE(inserted.has_value()) << c.name;
    EXPECT_EQ(inserted.error().kind(), c.kind) << c.name;
    EXPECT_EQ(inserted.error().to_string(), c.display) << c.name;
    auto appended = h.append(c.name, c.value);
    ASSERT_FALSE(appended.has_value()) << c.name;
    EXPECT_TRUE(h.empty()) << c.name;
  }
  Headers h;
  EXPECT_TRUE(h.insert("x-tab", "a\tb").has_value());
  EXPECT_TRUE(h.insert("x-utf8", "caf\xC3\xA9").has_value());
  EXPECT_EQ(h.get("x-utf8"), "caf\xC3\xA9");
}

TEST(HeadersTest, RawMapsMustBeUtf8) {
  auto bad = Headers::try_from_raw({{"x-ok", "fine"}, {"x-a", "ab\xFF"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), KindTag::NonUtf8Header);
  EXPECT_EQ(bad.error().to_string(),
            "header `x-a=ab\xEF\xBF\xBD` contains non-UTF8 octet at index 2");
  EXPECT_EQ(bad.error().source(), nullptr);
  EXPECT_EQ(bad.error().non_utf8_header()->error.error_len, std::optional<std::uint8_t>(1));

  auto cut = HeaderValue::from_bytes("\xFF");
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().to_string(),
            "header `<unknown>=\xEF\xBF\xBD` contains non-UTF8 octet at index 0");
  auto truncated = HeaderValue::from_bytes("a\xE2\x82");
  EXPECT_EQ(truncated.error().non_utf8_header()->error.error_len, std::nullopt);

  auto good = Headers::try_from_raw({{"X-Multi", "1"}, {"x-multi", "2"}, {"x-other", "3"}});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->get_all("x-multi"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(good->size(), 3u);
}

TEST(HeadersTest, RequestIdPrefersTheFirstHeader) {
  Headers both;
  ASSERT_TRUE(both.insert("x-zorv-request-id", "zorv").has_value());
  ASSERT_TRUE(both.insert("x-olvex-requestid", "olvex").has_value());
  EXPECT_EQ(both.request_id(), "olvex");
  Headers one;
  ASSERT_TRUE(one.insert("x-zorv-request-id", "zorv").has_value());
  EXPECT_EQ(one.request_id(), "zorv");
  EXPECT_EQ(Headers().request_id(), std::nullopt);
}

TEST(HttpErrorTest, DisplayTextsOfEveryKind) {
  using tazu_vorlin_types::error::box_message;
  struct Case {
    HttpError error;
    const char* display;
    bool has_source;
  };
  const Case cases[] = {
      {HttpError::invalid_extensions(),
       "Extensions were provided during initialization. This prevents the request format from "
       "being converted.",
       false},
      {HttpError::invalid_header_name(box_message("x")), "invalid header name", true},
      {HttpError::invalid_header_value(box_message("x")), "invalid header value", true},
      {HttpError::invalid_status_code(), "invalid HTTP status code", false},
      {HttpError::invalid_uri(box_message("x")), "endpoint is not a valid URI", true},
      {HttpError::invalid_uri_parts(box_message("x")), "endpoint parts are not valid", true},
      {HttpError::missing_authority(), "endpoint must contain authority", false},
      {HttpError::missing_scheme(), "endpoint must contain scheme", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.display;
  }
}

TEST(HeadersTest, SensitiveValuesRenderHidden) {
  Headers h;
  auto secret = headers::make_header_value("token");
  ASSERT_TRUE(secret.has_value());
  secret->set_sensitive(true);
  ASSERT_TRUE(h.insert("authorization", std::move(*secret)).has_value());
  ASSERT_TRUE(h.insert("x-plain", "v").has_value());
  const auto text = debug_render::to_debug(h);
  EXPECT_EQ(text,
            "Headers { headers: {\"authorization\": HeaderValue { _private: H0(Sensitive) }, "
            "\"x-plain\": HeaderValue { _private: H0(\"v\") }} }");
  EXPECT_EQ(text.find("token"), std::string::npos);
}

}  // namespace
