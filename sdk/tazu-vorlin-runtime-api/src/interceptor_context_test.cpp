#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/error.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors {
namespace {

using context::Error;
using context::Input;
using context::InterceptorContext;
using context::OrchestratorError;
using context::Output;
using context::Phase;
using context::RewindOutcome;
using error::ContextAttachedError;
using error::ErrorKind;
using error::InterceptorError;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_api::http::response::StatusCode;
using tazu_vorlin_types::body::SdkBody;
using tazu_vorlin_types::error::box_message;
namespace tracing = tazu_vorlin_types::tracing;

struct Greeting {
  std::string text;
  friend bool debug_fmt(debug_render::Formatter& f, const Greeting& g) {
    return f.debug_struct("Greeting").field("text", g.text).finish();
  }
};

class ServiceFault final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ServiceFault(tazu_vorlin_types::error::BoxError source = nullptr)
      : source_(std::move(source)) {}
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("service fault"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("ServiceFault"); }
  const ErrorObject* source() const override { return source_.get(); }

 private:
  tazu_vorlin_types::error::BoxError source_;
};

// A body that can be read once and never copied.
class OnceStream final : public tazu_vorlin_types::body::BodyStream {
 public:
  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext&) override {
    return tazu_vorlin_types::body::End{};
  }
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext&) override {
    return std::optional<tazu_vorlin_types::body::Trailers>{};
  }
  bool is_end_stream() const override { return true; }
  tazu_vorlin_types::body::SizeHint size_hint() const override {
    return tazu_vorlin_types::body::SizeHint::exact(0);
  }
};

Request request_with(std::string body, std::string_view path = "/orig") {
  Request r(SdkBody::from_text(std::move(body)));
  EXPECT_TRUE(r.set_uri(path));
  return r;
}

Response response_of(std::uint16_t status) {
  return Response(*StatusCode::try_from(status), SdkBody::from_text("r"));
}

std::vector<std::string> messages(const tracing::CaptureEvents& capture, tracing::Level level) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

OrchestratorError interceptor_failure(std::string_view message) {
  return OrchestratorError::interceptor(
      InterceptorError(ErrorKind::ReadBeforeTransmit, "Probe", box_message(std::string(message))));
}

TEST(OperationValuesTest, DowncastViewAndDebugForms) {
  Input input = Input::make(Greeting{"hi"});
  EXPECT_EQ(debug_render::to_debug(input),
            "Input(TypeErasedBox[!Clone]:Greeting { text: \"hi\" })");
  EXPECT_EQ(debug_render::to_debug_alternate(input),
            "Input(\n    TypeErasedBox[!Clone]:Greeting {\n        text: \"hi\",\n    },\n)");
  EXPECT_EQ(input.view_as<int>(), nullptr);
  ASSERT_NE(input.view_as<Greeting>(), nullptr);

  // A wrong type hands the wrapper back unchanged; the right one still works afterwards.
  auto wrong = std::move(input).downcast<int>();
  ASSERT_FALSE(wrong);
  Input back = std::move(wrong.error());
  EXPECT_EQ(debug_render::to_debug(back), "Input(TypeErasedBox[!Clone]:Greeting { text: \"hi\" })");
  auto right = std::move(back).downcast<Greeting>();
  ASSERT_TRUE(right);
  EXPECT_EQ((*right)->text, "hi");

  EXPECT_EQ(debug_render::to_debug(Output::make(7)), "Output(TypeErasedBox[!Clone]:7)");

  // The modelled error shows its own text and its source's source, never itself.
  Error plain = Error::make(ServiceFault());
  EXPECT_EQ(plain.to_string(), "service fault");
  EXPECT_EQ(plain.source(), nullptr);
  Error caused = Error::make(ServiceFault(box_message("root")));
  ASSERT_NE(caused.source(), nullptr);
  EXPECT_EQ(caused.source()->to_string(), "root");
  EXPECT_NE(caused.view_as<ServiceFault>(), nullptr);
}

TEST(InterceptorErrorTest, DisplayDebugAndSource) {
  InterceptorError named(ErrorKind::ReadBeforeExecution, "GetIdEndpointParamsInterceptor",
                         box_message("bad"));
  EXPECT_EQ(
      named.to_string(),
      "GetIdEndpointParamsInterceptor read_before_execution interceptor encountered an error");
  ASSERT_NE(named.source(), nullptr);
  EXPECT_EQ(named.source()->to_string(), "bad");

  InterceptorError unnamed(ErrorKind::ReadAfterAttempt, std::nullopt, nullptr);
  EXPECT_EQ(unnamed.to_string(), " read_after_attempt interceptor encountered an error");
  InterceptorError attempt(ErrorKind::ReadBeforeAttempt, "I", nullptr);
  // The before-attempt hook displays with a capital B; its variant stays ReadBeforeAttempt.
  EXPECT_EQ(attempt.to_string(), "I read_Before_attempt interceptor encountered an error");
  EXPECT_EQ(kind_name(ErrorKind::ReadBeforeAttempt), "ReadBeforeAttempt");
  EXPECT_EQ(hook_name(ErrorKind::ReadBeforeAttempt), "read_before_attempt");

  InterceptorError access(ErrorKind::InvalidInputAccess, "Named", box_message("ignored"));
  EXPECT_EQ(access.to_string(), "tried to access the input after request serialization");

  EXPECT_THAT(
      debug_render::to_debug(named),
      ::testing::StartsWith("InterceptorError { kind: ReadBeforeExecution, interceptor_name: "
                            "Some(\"GetIdEndpointParamsInterceptor\"), source: Some("));
  EXPECT_EQ(debug_render::to_debug(unnamed),
            "InterceptorError { kind: ReadAfterAttempt, interceptor_name: None, source: None }");
  EXPECT_EQ(debug_render::to_debug(ErrorKind::ModifyBeforeAttemptCompletion),
            "ModifyBeforeAttemptCompletion");

  ContextAttachedError attached("endpoint params could not be built",
                                box_message("missing region"));
  EXPECT_EQ(attached.to_string(), "endpoint params could not be built");
  EXPECT_EQ(attached.source()->to_string(), "missing region");
  EXPECT_THAT(
      debug_render::to_debug(attached),
      ::testing::StartsWith(
          "ContextAttachedError { context: \"endpoint params could not be built\", source: Some("));
}

TEST(InterceptorContextTest, NewContextHoldsOnlyTheInput) {
  InterceptorContext ctx(Input::make(1));
  EXPECT_NE(ctx.input(), nullptr);
  EXPECT_EQ(ctx.request(), nullptr);
  EXPECT_EQ(ctx.response(), nullptr);
  EXPECT_EQ(ctx.output_or_error(), nullptr);
  EXPECT_FALSE(ctx.is_failed());
  EXPECT_EQ(ctx.phase(), Phase::BeforeSerialization);
}

TEST(InterceptorContextTest, WithoutACheckpointTheLoopHasNothingThenCannotRewind) {
  InterceptorContext ctx(Input::make(1));
  EXPECT_EQ(ctx.rewind(), RewindOutcome::NothingToRewind);
  EXPECT_EQ(ctx.rewind(), RewindOutcome::CannotRewind);
  EXPECT_EQ(debug_render::to_debug(RewindOutcome::CannotRewind), "NotPossible");
  EXPECT_EQ(ctx.phase(), Phase::BeforeSerialization);
}

TEST(InterceptorContextTest, CheckpointAndRewind) {
  tracing::CaptureEvents capture;
  InterceptorContext ctx(Input::make(1));

  // Without a request, and with a body that cannot be copied, no checkpoint is kept.
  ctx.save_checkpoint();
  EXPECT_EQ(ctx.request_checkpoint(), nullptr);
  ctx.set_request(request_with("a"));
  ctx.save_checkpoint();
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  ctx.set_request(Request(SdkBody::from_stream(std::make_unique<OnceStream>())));
  ctx.save_checkpoint();
  EXPECT_EQ(ctx.request_checkpoint(), nullptr);
  EXPECT_EQ(messages(capture, tracing::Level::Trace),
            (std::vector<std::string>{
                "saving request checkpoint...",
                "failed to save request checkpoint: request body could not be cloned",
                "saving request checkpoint...", "successfully saved request checkpoint",
                "saving request checkpoint...",
                "failed to save request checkpoint: request body could not be cloned"}));

  // The first rewind changes nothing, even without a checkpoint; later ones cannot rewind.
  EXPECT_EQ(ctx.rewind(), RewindOutcome::NotNeeded);
  EXPECT_EQ(ctx.rewind(), RewindOutcome::NotPossible);
  EXPECT_EQ(ctx.rewind(), RewindOutcome::NotPossible);

  // With a checkpoint: a fresh copy, response and failure gone, input untouched.
  ctx.set_request(request_with("payload", "/saved"));
  ctx.enter_before_transmit_phase();
  ctx.enter_transmit_phase();
  ASSERT_TRUE(ctx.request_mut()->set_uri("/changed"));
  ctx.set_response(response_of(500));
  ctx.fail(interceptor_failure("boom"));
  EXPECT_EQ(ctx.rewind(), RewindOutcome::Rewound);
  EXPECT_EQ(ctx.phase(), Phase::BeforeTransmit);
  EXPECT_EQ(ctx.request()->uri().as_string(), "/saved");
  EXPECT_EQ(ctx.request()->body().bytes(), "payload");
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  EXPECT_EQ(ctx.response(), nullptr);
  EXPECT_EQ(ctx.output_or_error(), nullptr);
  EXPECT_NE(ctx.input(), nullptr);
}

TEST(InterceptorContextTest, LastFailureWinsAndIsLoggedOnce) {
  tracing::CaptureEvents capture;
  InterceptorContext ctx(Input::make(1));
  ctx.enter_serialization_phase();
  ctx.set_output_or_error(Output::make(5));
  ctx.fail(interceptor_failure("first"));
  ctx.fail(interceptor_failure("second"));
  EXPECT_EQ(ctx.phase(), Phase::Serialization);

  std::vector<std::string> traces;
  for (const auto& m : messages(capture, tracing::Level::Trace)) {
    if (m.find("failure") != std::string::npos) traces.push_back(m);
  }
  EXPECT_EQ(
      traces,
      std::vector<std::string>{
          "orchestrator is transitioning to the 'failure' phase from the 'Serialization' phase"});
  auto errors = messages(capture, tracing::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(
      errors[0],
      ::testing::StartsWith("orchestrator context received an error but one was already present; "
                            "Throwing away previous error: OrchestratorError { kind: Interceptor"));
  EXPECT_THAT(errors[0], ::testing::HasSubstr("first"));

  auto result = std::move(ctx).finalize();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "failed to construct request");
  EXPECT_EQ(result.error().source()->source()->to_string(), "second");
}

TEST(InterceptorContextTest, FinalizeChoosesTheErrorByPhase) {
  struct Case {
    Phase phase;
    bool with_response;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Phase::Serialization, false, "failed to construct request"},
      {Phase::Transmit, false, "dispatch failure"},
      {Phase::Transmit, true, "response error"},
      {Phase::BeforeDeserialization, true, "response error"},
      {Phase::AfterDeserialization, true, "response error"},
  };
  for (const auto& c : cases) {
    InterceptorContext ctx(Input::make(1));
    ctx.set_request(request_with("x"));
    if (c.phase != Phase::Serialization) ctx.enter_before_transmit_phase();
    switch (c.phase) {
      case Phase::Serialization:
        ctx.enter_serialization_phase();
        break;
      case Phase::Transmit:
        ctx.enter_transmit_phase();
        break;
      case Phase::BeforeDeserialization:
        ctx.enter_before_deserialization_phase();
        break;
      default:
        ctx.enter_after_deserialization_phase();
    }
    if (c.with_response) ctx.set_response(response_of(503));
    ctx.fail(interceptor_failure("x"));
    auto result = std::move(ctx).finalize();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.expected) << debug_render::to_debug(c.phase);
  }

  // An output is the result and the response is dropped.
  InterceptorContext ok(Input::make(1));
  ok.set_response(response_of(200));
  ok.set_output_or_error(Output::make(std::string("done")));
  auto out = std::move(ok).finalize();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out->view_as<std::string>(), "done");
}

TEST(InterceptorContextTest, ViewsReturnTheValuesAndStopWhenAbsent) {
  InterceptorContext ctx(Input::make(Greeting{"x"}));
  context::wrappers::InterceptorContextMut view(ctx);
  view.input_mut().view_as_mut<Greeting>()->text = "changed";
  EXPECT_EQ(context::wrappers::InterceptorContextRef(ctx).input().view_as<Greeting>()->text,
            "changed");
  EXPECT_DEATH((void)view.request_mut(),
               "`request_mut` wasn't set in the underlying interceptor context. This is a bug.");
  EXPECT_DEATH((void)context::wrappers::InterceptorContextRef(ctx).response(),
               "`response` wasn't set in the underlying interceptor context. This is a bug.");
}

TEST(InterceptorContextTest, BrokenOrderStopsWithFixedMessages) {
  EXPECT_DEATH(
      {
        InterceptorContext ctx(Input::make(1));
        ctx.enter_before_transmit_phase();
      },
      "checked above");
  EXPECT_DEATH((void)InterceptorContext(Input::make(1)).finalize(),
               "output_or_error must always be set before finalize is called.");
}

}  // namespace
}  // namespace tazu_vorlin_runtime_api::client::interceptors
