// The operation runtime: which statuses go to the success reader, the POST request and its
// default headers under the header settings.

#include <gtest/gtest.h>

#include <string>

#include "tazu_sdk_ssooidc/client.hpp"
#include "tazu_sdk_ssooidc/operation/create_token.hpp"
#include "tazu_sdk_ssooidc/operation/start_device_authorization.hpp"

namespace tazu_sdk_ssooidc::operation {
namespace {

using tazu_vorlin_runtime_api::client::interceptors::context::Input;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_api::http::response::StatusCode;
using tazu_vorlin_types::body::SdkBody;

TEST(OidcOperationRuntimeTest, OnlyTwoHundredsAreSuccesses) {
  const tazu_client_frame::ResponseDeserializer<create_token::CreateToken> deserializer;
  for (std::uint16_t status : {200, 299, 199, 300, 304, 400, 429, 500}) {
    Response response(*StatusCode::try_from(status), SdkBody::from_text(R"({"accessToken":"a"})"));
    auto result = deserializer.deserialize_nonstreaming(response);
    EXPECT_EQ(result.has_value(), status >= 200 && status <= 299) << status;
  }
  // A success whose body the reader refuses is the operation's error, not an output.
  Response bad(*StatusCode::try_from(200), SdkBody::from_text("[]"));
  auto refused = deserializer.deserialize_nonstreaming(bad);
  ASSERT_FALSE(refused);
  const auto* error = refused.error().as_operation_error();
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error->downcast_ref<create_token::CreateTokenError>(), nullptr);
  EXPECT_TRUE(error->downcast_ref<create_token::CreateTokenError>()->is_unhandled());
}

TEST(OidcOperationRuntimeTest, PostRequestAndDefaultHeaders) {
  struct Case {
    bool skip_length;
    bool skip_type;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    tazu_vorlin_types::config_bag::ConfigBag bag;
    bag.interceptor_state().store_put(
        serialization_settings::HeaderSerializationSettings{c.skip_length, c.skip_type});
    const tazu_client_frame::RequestSerializer<start_device_authorization::StartDeviceAuthorization>
        serializer;
    auto request = serializer.serialize_input(
        Input::make(start_device_authorization::StartDeviceAuthorizationInput::builder()
                        .client_id("c")
                        .build()),
        bag);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method().as_str(), "POST");
    EXPECT_EQ(request->uri().as_string(), "/device_authorization");
    EXPECT_EQ(request->headers().get("content-type"),
              c.skip_type ? std::nullopt : std::optional<std::string_view>("application/json"));
    EXPECT_EQ(request->headers().get("content-length"),
              c.skip_length ? std::nullopt : std::optional<std::string_view>("16"));
    EXPECT_EQ(request->body().bytes(), std::optional<std::string_view>(R"({"clientId":"c"})"));
  }
  // A header already on the request is kept.
  tazu_vorlin_runtime_api::http::request::Request r(SdkBody::empty());
  ASSERT_TRUE(r.headers_mut().insert("content-type", std::string("text/plain")));
  ASSERT_TRUE(tazu_client_frame::HeaderSerializationSettings{}.set_default_header(
      r, "content-type", "application/json"));
  EXPECT_EQ(r.headers().get("content-type"), std::optional<std::string_view>("text/plain"));
}

}  // namespace
}  // namespace tazu_sdk_ssooidc::operation
