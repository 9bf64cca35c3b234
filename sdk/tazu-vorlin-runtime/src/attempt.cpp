// One attempt of an operation: the before-attempt hook; auth scheme choice and identity;
// the endpoint (resolved inside the auth choice, or after it when the bag carries
// `AuthSchemeAndEndpointOrchestrationV2`); signing; transmission; reading and
// deserializing the response; ten hooks around these steps. A failing step logs "encountered
// orchestrator error; halting", records its error in the context and ends the attempt;
// nothing is returned.

#include <base_error/result.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

#include "orchestrator_events.hpp"
#include "tazu_vorlin_async/future/instrument.hpp"
#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime/client/http/body/minimum_throughput.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/interceptors.hpp"
#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime_api/client/ser_de.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {

namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::auth::AuthSchemeId;
using api::identity::Identity;
using api::interceptors::context::OrchestratorError;
using events::Fields;
using interceptors::HookOutcome;
using interceptors::Interceptors;
using tazu_vorlin_types::endpoint::Endpoint;
using tazu_vorlin_types::error::box_message;
using UploadCheck =
    ::tazu_vorlin_runtime::client::http::body::minimum_throughput::MaybeUploadThroughputCheckFuture;

// Endpoint events are logged under this target instead of kTracingTarget, so the check in
// orchestrate_endpoint must name the same target as the event it guards.
constexpr std::string_view kEndpointsTarget =
    "tazu_vorlin_runtime::client::orchestrator::endpoints";

using events::event;
using events::event_if;
using events::halt;
using events::passed;

// Text of the deserialized result for the trace event at the end of try_attempt. A success reads
// "Ok(...)" and a failure "Err(...)", each around the debug form of what the result holds.
std::string render(const api::interceptors::context::OutputOrError& result) {
  if (result) return "Ok(" + debug_render::to_debug(*result) + ")";
  return "Err(" + debug_render::to_debug(result.error()) + ")";
}

// Resolves the endpoint once the identity is known, for an auth choice that came back without one.
// It fills in the stored params, resolves, applies the endpoint to the request in ctx and leaves
// it in the interceptor state. Errors are returned and not recorded, so the caller does the
// halting. The references must outlive the coroutine; the identity is a copy of its own.
boost::asio::awaitable<base_error::Result<void, BoxError>> orchestrate_endpoint(
    Identity identity, InterceptorContext& ctx, const RuntimeComponents& components,
    ConfigBag& bag) {
  if (tracing::enabled(tracing::Level::Trace, kEndpointsTarget)) {
    event(tracing::Level::Trace, kEndpointsTarget, "orchestrating endpoint resolution");
  }
  // The params are changed in place in the interceptor state, so the identity property set below
  // stays visible to later readers of the bag.
  auto* stored =
      bag.interceptor_state()
          .get_stored_mut<
              tazu_vorlin_types::config_bag::Value<api::endpoint::EndpointResolverParams>>();
  api::endpoint::EndpointResolverParams* params = stored ? stored->get_mut() : nullptr;
  if (params == nullptr)
    tazu_vorlin_types::fatal_assertion(
        "endpoint resolver params must be set in the interceptor state");
  // The identity has to be in the params before finalize_params and resolve_endpoint run, as both
  // get these same params and may depend on it.
  params->set_property(std::move(identity));
  // The resolver handle stays in this frame until the coroutine ends, so it is still held while
  // the resolution is awaited.
  auto resolver = components.endpoint_resolver();
  if (auto finalized = resolver->finalize_params(*params); !finalized)
    co_return std::unexpected(std::move(finalized.error()));
  event_if(tracing::Level::Debug, kEndpointsTarget, "resolving endpoint", [&] {
    return Fields{{"endpoint_params", debug_render::to_debug(*params)}};
  });
  auto resolving = resolver->resolve_endpoint(*params);
  auto endpoint = co_await std::move(resolving).await();
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  // Applying comes before storing because store_put moves the endpoint away. If it fails, the
  // endpoint is not stored, though the request may already be partly changed.
  if (auto applied = endpoints::apply_endpoint(*endpoint, ctx, bag); !applied) {
    co_return std::unexpected(std::move(applied.error()));
  }
  bag.interceptor_state().store_put(std::move(*endpoint));
  co_return base_error::Result<void, BoxError>{};
}

// A body that fails once more than `limit` bytes have come through it.
class LimitedBody final : public tazu_vorlin_types::body::BodyStream {
 public:
  // Takes over the inner body. The limit counts the bytes of all chunks together, not the size of
  // one chunk.
  LimitedBody(tazu_vorlin_types::body::SdkBody inner, std::uint64_t limit)
      : inner_(std::move(inner)), limit_(limit) {}

  // Passes the inner poll on and counts data chunks; anything that is not Bytes goes through
  // untouched. The chunk that would cross the limit is replaced whole by an error. With a limit of
  // 10 and 7 bytes passed, a chunk of 3 is let through and a chunk of 4 fails.
  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext& cx) override {
    auto polled = inner_.poll_next(cx);
    if (auto* bytes = std::get_if<tazu_vorlin_types::body::Bytes>(&polled)) {
      // Compares with the room left instead of adding first, so a huge chunk cannot overflow the
      // sum. The subtraction cannot wrap either, since passed_ grows just after this check and so
      // stays at or below limit_.
      if (bytes->size() > limit_ - passed_)
        return box_message("response body is larger than " + std::to_string(limit_) + " bytes");
      passed_ += bytes->size();
    }
    return polled;
  }
  // Trailers are handed on without counting towards the limit.
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext& cx) override {
    return inner_.poll_next_trailers(cx);
  }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  // The hint is the inner body's own and may exceed the limit; the limit acts on bytes that really
  // arrive.
  tazu_vorlin_types::body::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  tazu_vorlin_types::body::SdkBody inner_;
  std::uint64_t limit_;
  // Bytes handed on so far; never more than limit_.
  std::uint64_t passed_ = 0;
};

// The response's body read whole into memory: a `Taken` body stands in while it is read.
// No service answer read this way may be larger than kMaxResponseBodyBytes.
boost::asio::awaitable<base_error::Result<void, BoxError>> read_body(
    tazu_vorlin_runtime_api::http::response::Response& response) {
  // The exchange moves the real body out and leaves the taken one in the response. If reading
  // fails, the function returns before a new body is put back, so the response keeps the taken
  // one.
  auto body = tazu_vorlin_types::body::SdkBody::from_stream(std::make_unique<LimitedBody>(
      std::exchange(response.body_mut(), tazu_vorlin_types::body::SdkBody::taken()),
      kMaxResponseBodyBytes));
  auto collecting = http::body_to_bytes(std::move(body));
  auto bytes = co_await std::move(collecting);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // The bytes go back in as an in-memory body, so that the logging and the non-streaming
  // deserializer in deserialize can both look at them.
  response.body_mut() = tazu_vorlin_types::body::SdkBody::from_bytes(std::move(*bytes));
  co_return base_error::Result<void, BoxError>{};
}

// Runs the deserializer on the context's response; never halts. Runs instrumented by the
// "deserialization" span.
boost::asio::awaitable<api::interceptors::context::OutputOrError> deserialize(
    InterceptorContext& ctx, ConfigBag& bag) {
  // Points into the context, so the response must stay there, unreplaced, until this coroutine is
  // done. The code after the checks dereferences both pointers and relies on fatal_assertion not
  // returning.
  auto* response = ctx.response_mut();
  if (response == nullptr) tazu_vorlin_types::fatal_assertion("set during transmit");
  const auto* deserializer = bag.load<api::ser_de::SharedResponseDeserializer>();
  if (deserializer == nullptr)
    tazu_vorlin_types::fatal_assertion("a request deserializer must be in the config bag");
  // The streaming deserializer goes first, while the body is still unread. A value means it has
  // dealt with the response; an empty optional sends the code on to read the whole body. The inner
  // block leaves the span before the first co_await, so the span is not held entered across a
  // suspension.
  std::optional<api::interceptors::context::OutputOrError> streamed;
  {
    tracing::Span streaming(tracing::Level::Debug, kTracingTarget, "deserialize_streaming");
    auto entered = streaming.enter();
    streamed = (*deserializer)->deserialize_streaming(*response);
  }
  if (streamed) co_return std::move(*streamed);
  auto reading = tazu_vorlin_async::future::instrument(
      read_body(*response), tracing::Span(tracing::Level::Debug, kTracingTarget, "read_body"));
  base_error::Result<void, BoxError> read = co_await std::move(reading);
  // Gives a cancellation that came during the read its chance to end the attempt here, before the
  // result is looked at and before the deserializer runs on a late response.
  co_await tazu_vorlin_async::future::stop_if_cancelled();
  // A body that could not be read, or was over the size limit, becomes a response error, unlike
  // the "other" errors used for the steps before transmission.
  if (!read) co_return std::unexpected(OrchestratorError::response(std::move(read.error())));
  tracing::Span nonstreaming(tracing::Level::Debug, kTracingTarget, "deserialize_nonstreaming");
  auto entered = nonstreaming.enter();
  // Logging needs the body in memory, so it comes after read_body; a response taken by the
  // streaming deserializer has returned earlier and is not logged here.
  http::log_response_body(*response, bag);
  co_return (*deserializer)->deserialize_nonstreaming(*response);
}

}  // namespace

// Runs the steps in order on the one context and bag. Hooks go through passed and other failing
// steps through halt; either way the coroutine then returns, and the caller finds the outcome in
// ctx. The arguments are references held across suspensions, so they must live until the coroutine
// has finished.
boost::asio::awaitable<void> try_attempt(InterceptorContext& ctx, ConfigBag& bag,
                                         const RuntimeComponents& components,
                                         StopPoint stop_point) {
  const auto& list = components.interceptors();
  if (!passed(ctx, Interceptors(list).read_before_attempt(ctx, components, bag))) co_return;

  // Yields the scheme id, the identity and perhaps an endpoint. Whether the endpoint is there
  // decides which branch below resolves or applies it.
  auto choosing = auth::resolve_identity(components, bag);
  auto chosen = co_await std::move(choosing);
  if (!chosen) {
    halt(ctx, OrchestratorError::other(std::move(chosen.error())));
    co_return;
  }

  // Both branches end with the endpoint applied to the request and stored in the interceptor
  // state, before the signing hooks and the signing itself.
  if (chosen->endpoint) {
    auto endpoint = std::move(*chosen->endpoint);
    chosen->endpoint.reset();
    if (auto applied = endpoints::apply_endpoint(endpoint, ctx, bag); !applied) {
      halt(ctx, OrchestratorError::other(std::move(applied.error())));
      co_return;
    }
    bag.interceptor_state().store_put(std::move(endpoint));
  } else {
    base_error::Result<void, BoxError> resolved;
    {
      // The identity is copied here, not moved, because sign_request needs it again further down.
      auto orchestrating = tazu_vorlin_async::future::instrument(
          orchestrate_endpoint(chosen->identity, ctx, components, bag),
          tracing::Span(tracing::Level::Debug, kTracingTarget, "orchestrate_endpoint"));
      resolved = co_await std::move(orchestrating);
    }
    if (!resolved) {
      halt(ctx, OrchestratorError::other(std::move(resolved.error())));
      co_return;
    }
  }

  // The modifying hook runs before signing, so its changes to the request are part of what gets
  // signed. A change made in modify_before_transmit comes after the signature.
  if (!passed(ctx, Interceptors(list).modify_before_signing(ctx, components, bag))) co_return;
  if (!passed(ctx, Interceptors(list).read_before_signing(ctx, components, bag))) co_return;
  if (auto signed_ = auth::sign_request(chosen->scheme_id, chosen->identity, ctx, components, bag);
      !signed_) {
    halt(ctx, OrchestratorError::other(std::move(signed_.error())));
    co_return;
  }
  if (!passed(ctx, Interceptors(list).read_after_signing(ctx, components, bag))) co_return;
  if (!passed(ctx, Interceptors(list).modify_before_transmit(ctx, components, bag))) co_return;
  if (!passed(ctx, Interceptors(list).read_before_transmit(ctx, components, bag))) co_return;
  // Stopping here records no error and leaves the signed request in the context, since
  // take_request has not run yet.
  if (stop_point == StopPoint::BeforeTransmit) {
    if (tracing::enabled(tracing::Level::Debug, kTracingTarget)) {
      event(tracing::Level::Debug, kTracingTarget,
            "ending orchestration early because the stop point is `BeforeTransmit`");
    }
    co_return;
  }

  // From here the request leaves the context: it is taken out, logged, then moved into the
  // connector call. It has to be logged before that move.
  ctx.enter_transmit_phase();
  auto request = ctx.take_request();
  if (!request) tazu_vorlin_types::fatal_assertion("set during serialization");
  event_if(tracing::Level::Trace, kTracingTarget, "transmitting request", [&] {
    return Fields{
        {"request",
         debug_render::to_debug(tazu_vorlin_runtime_api::http::request::RequestForLog{*request})}};
  });
  auto client = components.http_client();
  if (!client) {
    halt(ctx, OrchestratorError::other(box_message(
                  "No HTTP client was available to send this request. Enable the default HTTPS "
                  "client of the SDK "
                  "build, or configure an HTTP client on the client's configuration.")));
    co_return;
  }
  // The timeout config is a precondition set up by the caller. Its absence ends in a fatal
  // assertion, whereas a missing HTTP client is an ordinary error of the attempt.
  const auto* timeouts = bag.load<tazu_vorlin_types::timeout::TimeoutConfig>();
  if (timeouts == nullptr) tazu_vorlin_types::fatal_assertion("timeout config must be set");
  auto settings = api::http::HttpConnectorSettings::from_timeout_config(*timeouts);
  // Starts as an error because the result is assigned inside the block below but read after it;
  // the awaited call overwrites it.
  base_error::Result<tazu_vorlin_runtime_api::http::response::Response, api::result::ConnectorError>
      response = std::unexpected(
          api::result::ConnectorError::other(box_message("not sent"), std::nullopt));
  {
    auto connector = (*client)->http_connector(settings, components);
    auto calling = connector->call(std::move(*request));
    request.reset();
    // The call, raced against the upload-throughput check when stalled-stream protection
    // watches this upload. Released before the connector, and the connector before the
    // client, ahead of looking at the result.
    auto watched = UploadCheck::make(bag, components, std::move(calling));
    response = co_await std::move(watched).await();
  }
  // The connector is gone with the block above, so the client handle can be let go before either
  // outcome is handled.
  client.reset();
  if (!response) {
    halt(ctx, OrchestratorError::connector(std::move(response.error())));
    co_return;
  }
  event_if(tracing::Level::Trace, kTracingTarget, "received response from service", [&] {
    return Fields{
        {"response", debug_render::to_debug(
                         tazu_vorlin_runtime_api::http::response::Response::ForLog{*response})}};
  });
  // The response is moved into the context, so it is logged first. The hooks that follow and
  // deserialize read it from there.
  ctx.set_response(std::move(*response));
  ctx.enter_before_deserialization_phase();

  if (!passed(ctx, Interceptors(list).read_after_transmit(ctx, components, bag))) co_return;
  if (!passed(ctx, Interceptors(list).modify_before_deserialization(ctx, components, bag)))
    co_return;
  if (!passed(ctx, Interceptors(list).read_before_deserialization(ctx, components, bag))) co_return;

  ctx.enter_deserialization_phase();
  auto deserializing = tazu_vorlin_async::future::instrument(
      deserialize(ctx, bag),
      tracing::Span(tracing::Level::Debug, kTracingTarget, "deserialization"));
  auto result = co_await std::move(deserializing);
  event_if(tracing::Level::Trace, kTracingTarget, "", [&] {
    return Fields{{"output_or_error", render(result)}};
  });
  // The result, success or error, is stored before the phase changes, so the last hook sees it.
  // That hook's outcome is ignored because no step is left to skip.
  ctx.set_output_or_error(std::move(result));
  ctx.enter_after_deserialization_phase();
  (void)passed(ctx, Interceptors(list).read_after_deserialization(ctx, components, bag));
}

}  // namespace tazu_vorlin_runtime::client::orchestrator
