// The customization service client: the summary reader (64-bit versions, epoch-second
// update times, statuses, defaults), ListCustomizations on the loopback server (signed with
// Signature Version 4 under "lanternscribe" and the region, its target and body, paging),
// the region's part in the retry partition and the signing region, and the error answers.

#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <string>
#include <vector>

#include "olvex_tessivar_client/client.hpp"
#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_types/signing.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace olvex_tessivar_client {
namespace {

using namespace types;  // NOLINT
namespace lc = operation::list_customizations;
using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

base_error::Result<CustomizationSummary, std::string> summary(const std::string& object) {
  auto read = lc::de_list_customizations_http_response(200, Headers(),
                                                       R"({"customizations":[)" + object + "]}");
  if (!read) return std::unexpected(tazu_vorlin_runtime_testing::error_chain(read.error()).back());
  if (read->customizations.size() != 1) return std::unexpected(std::string("not one summary"));
  return read->customizations.front();
}

TEST(CustomizationSummaryReader, DefaultsForMissingMembers) {
  auto empty = summary("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(debug_render::to_debug(*empty),
            "CustomizationSummary { ressik: \"\", version: None, customization_name: \"\", "
            "description: None, status: "
            "Unknown(UnknownVariantValue(\"no value was set\")), updated_at: DateTime { seconds: "
            "0, subsecond_nanos: 0 } }");
  auto nulls = summary(R"({"updatedAt":null,"version":null,"status":"UPDATE_FAILED"})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->updated_at, tazu_vorlin_types::date_time::DateTime::from_secs(0));
  EXPECT_FALSE(nulls->version);
  EXPECT_EQ(nulls->status, CustomizationStatus(CustomizationStatus::UpdateFailed));
  auto profile_status = summary(R"({"status":"ACTIVE"})");
  EXPECT_EQ(profile_status->status.as_str(), "ACTIVE");
  EXPECT_TRUE(profile_status->status.is_unknown());
}

TEST(CustomizationSummaryReader, NumberLimitsAndTimestamps) {
  struct Case {
    const char* version;
    std::optional<std::int64_t> value;  // none: the read fails
  };
  const std::vector<Case> versions = {
      {"3", 3},
      {"-1", -1},
      {"3.0", 3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"3.5", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"1e300", std::nullopt},
  };
  for (const Case& c : versions) {
    auto read = summary(std::string(R"({"version":)") + c.version + "}");
    if (c.value) {
      ASSERT_TRUE(read) << c.version << ": " << read.error();
      EXPECT_EQ(read->version, c.value) << c.version;
    } else {
      ASSERT_FALSE(read) << c.version;
      EXPECT_EQ(read.error(), "invalid number") << c.version;
    }
  }
  auto fraction = summary(R"({"updatedAt":1700000000.5})");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->updated_at,
            tazu_vorlin_types::date_time::DateTime::from_secs_and_nanos(1700000000, 500000000));
  EXPECT_EQ(summary(R"({"updatedAt":"NaN"})").error(),
            "failed to parse JSON: NaN is not a valid epoch");
  EXPECT_EQ(summary(R"({"updatedAt":"-Infinity"})").error(),
            "failed to parse JSON: infinity is not a valid epoch");
  EXPECT_NE(summary(R"({"version":"3"})")
                .error()
                .find("failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can represent a "
                      "float as a string but found `3`"),
            std::string::npos);
  EXPECT_EQ(summary(R"({"version":true})").error(),
            "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull");
  auto missing = lc::ListCustomizationsOutputBuilder().build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "customizations was missing: customizations was not specified but it is required when "
            "building ListCustomizationsOutput");
}

class TessivarEndToEnd : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  config::Builder builder(const std::string& url, std::optional<std::string> region) {
    namespace creds = tazu_credential_types::provider::credentials;
    auto sdk = tazu_types::sdk_config::SdkConfig::builder();
    sdk.behavior_version(
           tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .sleep_impl(clock.sleep_impl())
        .time_source(clock.time_source())
        .credentials_provider(creds::SharedCredentialsProvider::make(
            creds::StaticProvider(tazu_credential_types::Credentials(
                "AKIDTEST", "secret", std::nullopt, std::nullopt, "test"))));
    if (region) sdk.region(tazu_types::region::Region(*region));
    auto b = config::from_sdk_config(std::move(sdk).build());
    b.http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
                      tazu_vorlin_runtime_testing::LoopbackHttpClient{}))
        .endpoint_url(url);
    return b;
  }
};

TEST_F(TessivarEndToEnd, ListingIsSignedForTheServiceAndRegionAndPaged) {
  std::atomic<int> n{0};
  tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest&) {
    if (n++ == 0)
      return Reply{
          200,
          {},
          R"({"customizations":[{"ressik":"a","customizationName":"A","status":"ACTIVATED","updatedAt":1}],"nextToken":"t"})"};
    return Reply{200, {}, R"({"customizations":[{"ressik":"b","customizationName":"B"}]})"};
  });
  auto made = client::Client::from_conf(builder(server.url(), "us-east-1").build());
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(tazu_client_frame::retry_partition_name(made->config()), "lanternscribe-us-east-1");
  ASSERT_NE(made->config().load<tazu_types::region::SigningRegion>(), nullptr);
  EXPECT_EQ(made->config().load<tazu_types::region::SigningRegion>()->region, "us-east-1");
  std::vector<std::string> names;
  names = run([](client::Client c) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto stream = c.list_customizations().into_paginator().send();
    while (auto page = co_await stream.next()) {
      if (!*page) {
        out.push_back("error");
        continue;
      }
      for (const auto& s : (*page)->customizations) out.push_back(s.customization_name);
    }
    co_return out;
  }(*made));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].body, R"({"nextToken":"t"})");
  EXPECT_EQ(requests[0].header("x-zorv-target"), "TAZULanternScribeService.ListCustomizations");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-zorv-json-1.0");
  const std::string authorization = requests[0].header("authorization");
  EXPECT_EQ(authorization.rfind("TAZU4-HMAC-SHA256 Credential=AKIDTEST/", 0), 0u) << authorization;
  EXPECT_NE(authorization.find("/us-east-1/lanternscribe/tazu4_request"), std::string::npos)
      << authorization;
}

TEST_F(TessivarEndToEnd, WithoutARegionThePartitionIsTheServicesAndNoSigningRegionIsStored) {
  auto made = client::Client::from_conf(builder("http://127.0.0.1:9", std::nullopt).build());
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(tazu_client_frame::retry_partition_name(made->config()), "lanternscribe");
  EXPECT_EQ(made->config().load<tazu_types::region::SigningRegion>(), nullptr);
  ASSERT_NE(made->config().load<tazu_types::SigningName>(), nullptr);
}

TEST_F(TessivarEndToEnd, ErrorAnswersBecomeTheOperationsErrors) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{403,
                 {{"x-olvex-errortype", "AccessDeniedException"}},
                 R"({"message":"denied","reason":"UNAUTHORIZED_CUSTOMIZATION_RESOURCE_ACCESS"})"};
  });
  auto made = client::Client::from_conf(builder(server.url(), "eu-central-1").build());
  ASSERT_TRUE(made);
  auto listed = run(made->list_customizations().send());
  ASSERT_FALSE(listed);
  const auto* error = listed.error().as_service_error();
  ASSERT_NE(error, nullptr) << listed.error().to_string();
  EXPECT_EQ(error->to_string(), "AccessDeniedError [AccessDeniedException]: denied");
  ASSERT_NE(error->as<types::error::AccessDeniedError>(), nullptr);
  EXPECT_EQ(error->as<types::error::AccessDeniedError>()->reason(),
            std::optional<AccessDeniedExceptionReason>(
                AccessDeniedExceptionReason::UnauthorizedCustomizationResourceAccess));
}

}  // namespace
}  // namespace olvex_tessivar_client
