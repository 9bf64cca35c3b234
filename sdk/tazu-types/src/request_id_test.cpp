#include "tazu_types/request_id.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tazu_types::request_id {
namespace {

using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::error::metadata::ErrorMetadata;

TEST(ApplyRequestIdTest, CopiesTheServicesRequestIdIntoTheExtras) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> headers;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the second header alone", {{"x-zorv-request-id", "zorv-1"}}, "zorv-1"},
      {"the first header alone", {{"x-olvex-requestid", "olvex-1"}}, "olvex-1"},
      {"both: the first wins",
       {{"x-zorv-request-id", "zorv-2"}, {"x-olvex-requestid", "olvex-2"}},
       "olvex-2"},
      {"names in any case", {{"X-Zorv-Request-Id", "zorv-3"}}, "zorv-3"},
      {"neither", {{"x-request-id", "other"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Headers headers;
    for (const auto& [name, value] : c.headers)
      ASSERT_TRUE(headers.append(name, std::string(value)));
    const ErrorMetadata meta =
        apply_request_id(ErrorMetadata::builder().code("Boom"), headers).build();
    EXPECT_EQ(meta.code(), std::optional<std::string>("Boom"));
    if (!c.expected) {
      EXPECT_EQ(meta, ErrorMetadata::builder().code("Boom").build());  // unchanged: no extras made
      continue;
    }
    ASSERT_TRUE(meta.extras());
    EXPECT_EQ(meta.extras()->at("tazu_request_id"), *c.expected);
  }
}

TEST(ApplyRequestIdTest, ReplacesAnEarlierValueAndKeepsOtherExtras) {
  Headers headers;
  ASSERT_TRUE(headers.append("x-zorv-request-id", std::string("new")));
  auto builder = ErrorMetadata::builder();
  builder.extra("tazu_request_id", "old").extra("note", "kept");
  const ErrorMetadata meta = apply_request_id(std::move(builder), headers).build();
  ASSERT_TRUE(meta.extras());
  EXPECT_EQ(meta.extras()->size(), 2u);
  EXPECT_EQ(meta.extras()->at("tazu_request_id"), "new");
  EXPECT_EQ(meta.extras()->at("note"), "kept");
}

}  // namespace
}  // namespace tazu_types::request_id
