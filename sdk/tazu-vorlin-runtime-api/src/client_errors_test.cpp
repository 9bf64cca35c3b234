/*
 * Pins down how failures are reported, from the connection up to the error a caller sees. The
 * connection tests cover the shared retriever slot and the builder's required fields. The error
 * tests then go layer by layer: connector errors, the SDK error that wraps them, and the
 * orchestrator error that becomes an SDK error according to its kind, the phase and whether a
 * response exists. Expected texts are compared literally, so a change of wording in the runtime
 * shows up here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/client/connection.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/values.hpp"
#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

using namespace tazu_vorlin_runtime_api;
using client::connection::CaptureVorlinConnection;
using client::connection::ConnectionMetadata;
using client::connection::ConnectionMetadataBuilder;
using client::connection::SocketAddr;
using client::interceptors::context::Phase;
using client::interceptors::error::InterceptorError;
using client::result::ConnectorError;
using client::result::SdkError;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::ErrorObject;
using tazu_vorlin_types::retry::ErrorKind;

// Builds a 400 response with an empty body and up to two request-id headers; nullopt leaves that
// header out. Dereferencing the status result is fine because 400 lies inside the accepted range.
tazu_vorlin_runtime_api::http::response::Response response_with_ids(
    std::optional<std::string> olvex, std::optional<std::string> zorv) {
  tazu_vorlin_runtime_api::http::response::Response r(
      *tazu_vorlin_runtime_api::http::response::StatusCode::try_from(400),
      tazu_vorlin_types::body::SdkBody::empty());
  if (olvex) (void)r.headers_mut().insert("x-olvex-requestid", *olvex);
  if (zorv) (void)r.headers_mut().insert("x-zorv-request-id", *zorv);
  return r;
}

// An operation's modelled error.
class ThrottledError final : public ErrorObject {
 public:
  // The display and debug texts differ on purpose of telling them apart: "throttled" shows up in
  // source chains, "ThrottledError" in debug output.
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("throttled"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("ThrottledError"); }
};

// Copies of a capture share one slot, so a retriever set through a copy answers on the original.
// The steps build on each other: no retriever, one that finds nothing, then one that returns
// metadata.
TEST(ConnectionTest, CaptureSharesItsRetrieverAcrossCopies) {
  tazu_vorlin_types::tracing::CaptureEvents events;
  CaptureVorlinConnection capture;
  EXPECT_FALSE(capture.get().has_value());
  // Asserted rather than expected, because the next lines index the first event.
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].message, "no loader was set on the CaptureVorlinConnection");
  EXPECT_EQ(events.events()[0].level, tazu_vorlin_types::tracing::Level::Debug);

  std::atomic<int> poisoned{0};
  const CaptureVorlinConnection copy = capture;
  int first_calls = 0;
  // This retriever runs but has no connection to give, so get() is empty for a different reason
  // than before. The counter going to 1 tells the two cases apart.
  copy.set_connection_retriever([&first_calls]() -> std::optional<ConnectionMetadata> {
    ++first_calls;
    return std::nullopt;
  });
  EXPECT_FALSE(capture.get().has_value());
  EXPECT_EQ(first_calls, 1);
  // Setting a second retriever replaces the first instead of adding to it, so first_calls is still
  // 1 after the next get().
  copy.set_connection_retriever([&poisoned] {
    return ConnectionMetadataBuilder()
        .is_proxied(false)
        .remote_addr(SocketAddr{"127.0.0.1", 8443})
        .poison_fn([&poisoned] { ++poisoned; })
        .build();
  });
  auto meta = capture.get();
  EXPECT_EQ(first_calls, 1);
  ASSERT_TRUE(meta.has_value());
  meta->poison();
  // A copy of the metadata reaches the same poison function, so poisoning the original and the
  // copy once each brings the counter to 2.
  ConnectionMetadata again = *meta;
  again.poison();
  EXPECT_EQ(poisoned.load(), 2);
  // The local address was never set and renders as None; the poison function does not appear in
  // the debug form at all.
  EXPECT_EQ(debug_render::to_debug(*meta),
            "VorlinConnection { is_proxied: false, remote_addr: Some(127.0.0.1:8443), local_addr: "
            "None }");
  EXPECT_EQ(debug_render::to_debug(capture), "CaptureVorlinConnection");
  const auto all = events.events();
  // Poisoning logs its event as well as running the callback, and nothing was logged since, so the
  // last event is that one.
  EXPECT_EQ(all.back().message,
            "Connection encountered an issue and should not be re-used. Marking it for closure");
  EXPECT_NE(all.back().field("see_for_more_info"), nullptr);
}

// Both fields are mandatory and the proxy flag is checked first. The middle case sets neither and
// must still name the flag, which fixes the order of the checks. Each statement runs in a child
// process, so the abort does not end the test run.
TEST(ConnectionDeathTest, BuilderNeedsProxyFlagThenPoisonFunction) {
  EXPECT_DEATH((void)ConnectionMetadataBuilder().poison_fn([] {}).build(),
               "is_proxied should be set for ConnectionMetadata");
  EXPECT_DEATH((void)ConnectionMetadataBuilder().build(),
               "is_proxied should be set for ConnectionMetadata");
  EXPECT_DEATH((void)ConnectionMetadataBuilder().is_proxied(true).build(),
               "poison_fn should be set for ConnectionMetadata");
}

// The display text names only the kind and leaves the cause to source(): an io error around
// "reset" displays as "io error". A fresh connector error also reports its connection as Unknown.
TEST(ConnectorErrorTest, KindsDisplayTheirTextOnly) {
  struct Case {
    ConnectorError error;
    const char* display;
  };
  const Case cases[] = {
      {ConnectorError::timeout(box_message("deadline")), "timeout"},
      {ConnectorError::user(box_message("bad request")), "user error"},
      {ConnectorError::io(box_message("reset")), "io error"},
      {ConnectorError::other(box_message("x"), ErrorKind::TransientError), "other"},
      {ConnectorError::other(box_message("x"), std::nullopt), "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_TRUE(std::holds_alternative<client::result::ConnectionStatus::Unknown>(
        c.error.connection().state));
    ASSERT_NE(c.error.source(), nullptr);
  }
  // With a kind given, as_other() returns it, and the debug form shows kind, source and connection
  // together.
  auto e = ConnectorError::other(box_message("the cause"), ErrorKind::ThrottlingError);
  EXPECT_EQ(e.as_other(), ErrorKind::ThrottlingError);
  EXPECT_EQ(debug_render::to_debug(static_cast<const ErrorObject&>(e)),
            "ConnectorError { kind: Other(Some(ThrottlingError)), source: \"the cause\", "
            "connection: Unknown }");
  // The address is taken before the move, so the comparison proves that into_source() hands over
  // the very same cause object and not a copy.
  const ErrorObject* cause = e.source();
  auto source = std::move(e).into_source();
  EXPECT_EQ(source.get(), cause);
}

using Error = SdkError<ThrottledError>;

// Each variant has a fixed display text, exposes its cause through source(), and yields a request
// id only where a response with an id header is present.
TEST(SdkErrorTest, VariantsDisplaySourcesAndRequestIds) {
  auto construction =
      Error::construction_failure(tazu_vorlin_types::error::MessageError("no input"));
  auto timeout = Error::timeout_error(tazu_vorlin_types::error::MessageError("too slow"));
  auto dispatch = Error::dispatch_failure(ConnectorError::io(box_message("reset")));
  // Both id headers are set here and the expected id is "o", so x-olvex-requestid wins. The
  // service error below carries only x-zorv-request-id and falls back to "z".
  auto response = Error::response_error(tazu_vorlin_types::error::MessageError("bad body"),
                                        response_with_ids("o", "z"));
  auto service = Error::service_error(ThrottledError{}, response_with_ids(std::nullopt, "z"));
  auto bare = Error::service_error(ThrottledError{}, response_with_ids(std::nullopt, std::nullopt));

  struct Case {
    const Error* error;
    const char* display;
    const char* source_display;
    std::optional<std::string_view> request_id;
  };
  const Case cases[] = {
      {&construction, "failed to construct request", "no input", std::nullopt},
      {&timeout, "request has timed out", "too slow", std::nullopt},
      {&dispatch, "dispatch failure", "io error", std::nullopt},
      {&response, "response error", "bad body", "o"},
      {&service, "service error", "throttled", "z"},
      {&bare, "service error", "throttled", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->to_string(), c.display);
    ASSERT_NE(c.error->source(), nullptr);
    EXPECT_EQ(c.error->source()->to_string(), c.source_display);
    EXPECT_EQ(c.error->request_id(), c.request_id) << c.display;
  }
  // The dispatch failure's source is the connector error itself, so its kind can be read.
  EXPECT_TRUE(dynamic_cast<const ConnectorError*>(dispatch.source())->is_io());
  // Searching backwards from position 0 makes this a prefix test: the chain must start with the
  // three messages in order, while the text after the parenthesis is left open.
  EXPECT_EQ(tazu_vorlin_types::error::DisplayErrorContext(dispatch).to_string().rfind(
                "dispatch failure: io error: reset (", 0),
            0u);
}

// Mapping converts the modelled error of a service error and passes the other variants through
// with their source and response intact. The call counter shows whether the converter ran.
TEST(SdkErrorTest, MapServiceErrorTouchesOnlyServiceErrors) {
  int calls = 0;
  auto convert = [&calls](ThrottledError) {
    ++calls;
    return tazu_vorlin_types::error::MessageError("converted");
  };
  auto mapped_timeout =
      Error::timeout_error(tazu_vorlin_types::error::MessageError("t")).map_service_error(convert);
  EXPECT_EQ(mapped_timeout.to_string(), "request has timed out");
  EXPECT_EQ(mapped_timeout.source()->to_string(), "t");
  auto mapped_response = Error::response_error(tazu_vorlin_types::error::MessageError("r"),
                                               response_with_ids("id", std::nullopt))
                             .map_service_error(convert);
  // The raw response survives the mapping, since the request id is read from its headers.
  EXPECT_EQ(mapped_response.request_id(), "id");
  EXPECT_EQ(calls, 0);

  auto mapped_service =
      Error::service_error(ThrottledError{}, response_with_ids("id", std::nullopt))
          .map_service_error(convert);
  // Only the service error reaches the converter, so the count moves from 0 to 1, and its response
  // is kept beside the converted error.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(mapped_service.as_service_error()->message(), "converted");
  EXPECT_EQ(mapped_service.request_id(), "id");

  // Consuming an SDK error gives its direct cause: the modelled error for a service error, and the
  // connector error, not the boxed "t" inside it, for a dispatch failure.
  auto source =
      Error::service_error(ThrottledError{}, response_with_ids("id", std::nullopt)).into_source();
  EXPECT_EQ(source->to_string(), "throttled");
  auto dispatch_source =
      Error::dispatch_failure(ConnectorError::timeout(box_message("t"))).into_source();
  EXPECT_EQ(dispatch_source->to_string(), "timeout");

  client::result::ServiceError<ThrottledError, tazu_vorlin_runtime_api::http::response::Response>
      record{ThrottledError{}, response_with_ids("x", std::nullopt)};
  EXPECT_EQ(std::move(record).into_err().to_string(), "throttled");
}

using OpError = client::interceptors::context::Error;
using Orch = client::orchestrator::OrchestratorError<OpError>;

// Names the ReadBeforeTransmit hook, yet the table below pairs it with several phases: the
// conversion goes by the phase passed in, not by the hook recorded here.
InterceptorError hook_error() {
  return InterceptorError(client::interceptors::error::ErrorKind::ReadBeforeTransmit,
                          "MyInterceptor", box_message("hook failed"));
}

// Flattens an SDK error into one line for the table below: display text, the connector error in
// brackets for a dispatch failure, "+raw" when a response is kept, then the root cause. An io
// dispatch failure caused by "eof" gives "dispatch failure [io error] <- eof". The error must have
// a source, because the walk starts by dereferencing it.
std::string describe(const SdkError<OpError>& e) {
  std::string out = e.to_string();
  if (const auto* dispatch = std::get_if<client::result::DispatchFailure>(&e.variant())) {
    out += " [" + dispatch->source.to_string() + (dispatch->source.as_other() ? " with kind" : "") +
           "]";
  }
  out += e.raw_response() ? " +raw" : "";
  // The root of the source chain.
  const ErrorObject* root = e.source();
  while (root->source() != nullptr) root = root->source();
  out += " <- " + root->to_string();
  return out;
}

// Covers the conversion as a table of error kind, phase and response. Operation, timeout,
// connector and response errors map by kind, while interceptor and other errors depend on the
// phase, and in transmit also on whether a response arrived.
TEST(OrchestratorErrorTest, IntoSdkErrorByKindAndPhase) {
  struct Case {
    const char* name;
    std::function<Orch()> make;
    Phase phase;
    bool with_response;
    const char* expected;
  };
  auto interceptor = [] { return Orch::interceptor(hook_error()); };
  // Hides a connector error inside the generic "other" kind, so the conversion has to look into
  // the box to find it.
  auto other_connector = [] {
    return Orch::other(
        tazu_vorlin_types::error::box_error(ConnectorError::timeout(box_message("slow"))));
  };
  // In Transmit, an "other" error with a response becomes a response error that keeps it, and
  // without one a dispatch failure. In Serialization a response is passed to the interceptor row,
  // but "+raw" is absent from the expected text, so it is dropped. Errors are stored as factories
  // because a conversion consumes the error.
  const Case cases[] = {
      {"interceptor before transmit ignores a response", interceptor, Phase::Serialization, true,
       "failed to construct request <- hook failed"},
      {"interceptor in transmit without response", interceptor, Phase::BeforeTransmit, false,
       "dispatch failure [other] <- hook failed"},
      {"interceptor in transmit with response", interceptor, Phase::Transmit, true,
       "response error +raw <- hook failed"},
      {"interceptor after transmit", interceptor, Phase::AfterDeserialization, true,
       "response error +raw <- hook failed"},
      {"operation", [] { return Orch::operation(OpError::erase(ThrottledError{})); },
       Phase::Deserialization, true, "service error +raw <- throttled"},
      {"timeout in any phase", [] { return Orch::timeout(box_message("attempt timeout")); },
       Phase::Serialization, true, "request has timed out <- attempt timeout"},
      {"connector in any phase",
       [] { return Orch::connector(ConnectorError::io(box_message("eof"))); },
       Phase::AfterDeserialization, true, "dispatch failure [io error] <- eof"},
      {"response", [] { return Orch::response(box_message("parse")); }, Phase::Deserialization,
       true, "response error +raw <- parse"},
      {"other before transmit", [] { return Orch::other(box_message("o")); },
       Phase::BeforeSerialization, false, "failed to construct request <- o"},
      {"other connector error in transmit is unwrapped", other_connector, Phase::Transmit, true,
       "dispatch failure [timeout] <- slow"},
      {"other connector error before transmit stays wrapped", other_connector, Phase::Serialization,
       false, "failed to construct request <- slow"},
      {"other in transmit with response", [] { return Orch::other(box_message("o")); },
       Phase::Transmit, true, "response error +raw <- o"},
      {"other in transmit without response", [] { return Orch::other(box_message("o")); },
       Phase::Transmit, false, "dispatch failure [other] <- o"},
      {"other after transmit", [] { return Orch::other(box_message("o")); },
       Phase::BeforeDeserialization, true, "response error +raw <- o"},
  };
  for (const auto& c : cases) {
    std::optional<tazu_vorlin_runtime_api::http::response::Response> response;
    // The optional stays empty for rows without a response, which is what separates the paired
    // in-transmit rows.
    if (c.with_response) response = response_with_ids("rid", std::nullopt);
    auto sdk = c.make().into_sdk_error(c.phase, std::move(response));
    EXPECT_EQ(describe(sdk), c.expected) << c.name;
  }

  // The connector error comes out as the very same kind, not re-wrapped.
  auto unwrapped = other_connector().into_sdk_error(Phase::Transmit, std::nullopt);
  const auto& dispatch = std::get<client::result::DispatchFailure>(unwrapped.variant());
  EXPECT_TRUE(dispatch.source.is_timeout());
  // An interceptor error has no connector error to unwrap, so it is wrapped in a new one of the
  // "other" kind with no retry kind attached.
  auto wrapped = interceptor().into_sdk_error(Phase::BeforeTransmit, std::nullopt);
  EXPECT_FALSE(
      std::get<client::result::DispatchFailure>(wrapped.variant()).source.as_other().has_value());
}

// The same contract as for SDK errors: a timeout passes through without calling the converter,
// while an operation error is converted once.
TEST(OrchestratorErrorTest, MapOperationErrorOnlyTouchesOperationErrors) {
  int calls = 0;
  auto erase = [&calls](ThrottledError e) {
    ++calls;
    return OpError::erase(std::move(e));
  };
  using Typed = client::orchestrator::OrchestratorError<ThrottledError>;
  auto timeout = Typed::timeout(box_message("t")).map_operation_error(erase);
  EXPECT_TRUE(timeout.is_timeout_error());
  EXPECT_EQ(calls, 0);
  auto op = Typed::operation(ThrottledError{}).map_operation_error(erase);
  EXPECT_EQ(calls, 1);
  ASSERT_NE(op.as_operation_error(), nullptr);
  // Erasing the type keeps the concrete error reachable: a downcast to ThrottledError still
  // succeeds, and the debug form names it.
  EXPECT_NE(op.as_operation_error()->downcast_ref<ThrottledError>(), nullptr);
  EXPECT_EQ(debug_render::to_debug(op),
            "OrchestratorError { kind: Operation { err: Error(TypeErasedError:ThrottledError) } }");
}

// An operation error is read out of a response, so converting one without a response is a broken
// precondition. It ends the process with a message instead of returning some other error.
TEST(OrchestratorErrorDeathTest, RowsThatNeedAResponseStopWithoutOne) {
  EXPECT_DEATH((void)Orch::operation(OpError::erase(ThrottledError{}))
                   .into_sdk_error(Phase::Deserialization, std::nullopt),
               "phase has a response");
}

}  // namespace
