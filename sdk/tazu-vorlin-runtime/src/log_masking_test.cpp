// The request and response that the attempt traces ("transmitting request", "received
// response from service") show no credential and no body bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <string>

#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
namespace b = tazu_vorlin_types::body;
using orchestrator::operation::OperationBuilder;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_types::error::BoxError;

// Output type of the operation. The deserializer returns it whatever the response holds, so the
// call succeeds and the test turns on the traces alone.
struct Done {
  friend bool debug_fmt(debug_render::Formatter& f, const Done&) { return f.write("Done"); }
};
// Error type that the deserializer's result has to name; no path in this test produces it.
struct Refused final : tazu_vorlin_types::error::ErrorObject {
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("refused"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Refused"); }
};

class LogMaskingTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

TEST_F(LogMaskingTest, TracesMaskCredentialsAndShowBodiesByKind) {
  // Both the header value and the body text of this reply are secrets, and the later checks look
  // for each of them in the response trace.
  tazu_vorlin_runtime_testing::LoopbackServer server(
      [](const tazu_vorlin_runtime_testing::RecordedRequest&) {
        return tazu_vorlin_runtime_testing::Reply{
            200, {{"x-zorv-security-token", "reply-token"}}, "response-secret"};
      });
  auto builder =
      OperationBuilder()
          .service_name("log-masking")
          .operation_name("Send")
          .serializer<int>([](int) -> base_error::Result<Request, BoxError> {
            // The secret sits inside the body text. A body made from text can be sent again, which
            // is why the trace is expected to say retryable: true.
            Request r(b::SdkBody::from_text("{\"password\":\"hunter2\"}"));
            r.set_method(tazu_vorlin_runtime_api::http::request::Method::post());
            (void)r.headers_mut().append("authorization", "Bearer secret-token");
            (void)r.headers_mut().append("x-zorv-security-token", "session-token");
            (void)r.headers_mut().append("content-type", "application/json");
            return r;
          })
          .deserializer(
              [](const Response&)
                  -> base_error::Result<Done, api::orchestrator::OrchestratorError<Refused>> {
                return Done{};
              })
          .endpoint_url(server.url())
          .no_auth()
          .no_retry();
  builder.runtime_components_mut().set_http_client(
      api::http::SharedHttpClient::make(tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  const auto op = std::move(builder).build();
  tracing::CaptureEvents capture;
  ASSERT_TRUE(run(op.invoke(1)));
  const std::string* request = nullptr;
  const std::string* response = nullptr;
  // Kept in a local, because request and response go on pointing at field strings of these events
  // after the loop.
  const auto events = capture.events();
  for (const auto& e : events) {
    if (e.message == "transmitting request") request = e.field("request");
    if (e.message == "received response from service") response = e.field("response");
  }
  // A missing event or field leaves its pointer null, and the checks below dereference both
  // pointers, so the test has to stop here.
  ASSERT_NE(request, nullptr);
  ASSERT_NE(response, nullptr);
  // The authorization value has a scheme in front, so the token itself is searched for: a trace
  // that cut off Bearer but kept the rest would still fail.
  for (const char* secret : {"secret-token", "session-token", "hunter2"}) {
    EXPECT_THAT(*request, ::testing::Not(::testing::HasSubstr(secret)));
  }
  // Absence alone would also hold for an empty trace, so the header name has to be there with its
  // value masked, while the plain content-type below stays readable.
  EXPECT_THAT(*request,
              ::testing::HasSubstr("\"authorization\": HeaderValue { _private: H0(Sensitive) }"));
  EXPECT_THAT(
      *request,
      ::testing::HasSubstr("\"content-type\": HeaderValue { _private: H0(\"application/json\") }"));
  EXPECT_THAT(*request, ::testing::HasSubstr("body: SdkBody { inner: Once, retryable: true }"));
  for (const char* secret : {"reply-token", "response-secret"}) {
    EXPECT_THAT(*response, ::testing::Not(::testing::HasSubstr(secret)));
  }
  EXPECT_THAT(*response, ::testing::HasSubstr("status: StatusCode(200)"));
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client
