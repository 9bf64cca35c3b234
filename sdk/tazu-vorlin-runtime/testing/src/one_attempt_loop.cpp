/*
 * Runs an operation as a single attempt, with no retry. `one_attempt_loop` serializes the input
 * and then, under the attempt timeout, runs `try_attempt`: choose an identity, resolve the
 * endpoint, sign, send, deserialize, with the interceptor hooks between the steps. The request,
 * the response and any failure live in the `InterceptorContext`, while the `ConfigBag` supplies
 * parameters, serializer and deserializer. Failures are recorded in the context instead of being
 * returned, so each step must stop as soon as one is recorded. `one_attempt_loop_plugin` wraps the
 * loop as configuration.
 */
#include "tazu_vorlin_runtime/client/interceptors.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime/client/timeout.hpp"
#include "tazu_vorlin_runtime_api/client/ser_de.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime_testing {

namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace orch = tazu_vorlin_runtime::client::orchestrator;
using api::interceptors::context::OrchestratorError;
using tazu_vorlin_runtime::client::interceptors::HookOutcome;
using tazu_vorlin_runtime::client::interceptors::Interceptors;
using tazu_vorlin_types::error::box_error;
using orch::ConfigBag;
using orch::InterceptorContext;
using orch::RuntimeComponents;
using orch::StopPoint;

// Records a hook failure; true when the step may go on.
bool ok(InterceptorContext& ctx, HookOutcome outcome) {
  if (outcome) return true;
  orch::continue_on_err(ctx, OrchestratorError::interceptor(std::move(outcome.error())));
  return false;
}

// Only records the error; the caller has to return straight after, or later steps would run on a
// failed context.
void fail_other(InterceptorContext& ctx, tazu_vorlin_types::error::BoxError error) {
  orch::continue_on_err(ctx, OrchestratorError::other(std::move(error)));
}

// The scheme and the identity found for it stay together from `choose_auth` to `sign_request`.
struct Chosen {
  api::auth::AuthSchemeId scheme_id{""};
  api::identity::Identity identity;
};

// Tries the options in their order and takes the first that has both a scheme and an identity
// resolver. An empty result means the error is already recorded in `ctx`, so the caller just
// returns.
boost::asio::awaitable<std::optional<Chosen>> choose_auth(InterceptorContext& ctx, ConfigBag& bag,
                                                          const RuntimeComponents& rc) {
  const auto* params = bag.load<api::auth::AuthSchemeOptionResolverParams>();
  if (params == nullptr) {
    fail_other(ctx, tazu_vorlin_types::error::box_message("no auth scheme option resolver parameters in the bag"));
    co_return std::nullopt;
  }
  auto options_future = rc.auth_scheme_option_resolver()->resolve_auth_scheme_options_v2(*params, bag, rc);
  auto options = co_await std::move(options_future).await();
  if (!options) {
    fail_other(ctx, std::move(options.error()));
    co_return std::nullopt;
  }
  orch::auth::ExploredList explored;
  for (auto& option : *options) {
    auto scheme = rc.auth_scheme(option.scheme_id);
    if (!scheme) {
      // A missing scheme or resolver only rules out this option. If the first option has no scheme
      // and the second no resolver, the third is still tried; should it fail this way too, the
      // final error lists all three.
      explored.push(option.scheme_id, orch::auth::ExplorationOutcome::NoAuthScheme);
      continue;
    }
    auto resolver = (*scheme)->identity_resolver(rc);
    if (!resolver) {
      explored.push(option.scheme_id, orch::auth::ExplorationOutcome::NoIdentityResolver);
      continue;
    }
    auto identity_future = rc.identity_cache()->resolve_cached_identity(std::move(*resolver), rc, bag);
    auto identity = co_await std::move(identity_future).await();
    if (!identity) {
      // A resolver that exists but fails ends the search: later options are not tried.
      fail_other(ctx, std::move(identity.error()));
      co_return std::nullopt;
    }
    co_return Chosen{option.scheme_id, std::move(*identity)};
  }
  // Reached as well when the list of options is empty, in which case `explored` is empty too.
  fail_other(ctx, box_error(orch::auth::NoMatchingAuthSchemeError(std::move(explored))));
  co_return std::nullopt;
}

// Every early return leaves the reason in `ctx`, except the one for the stop point, which is no
// failure. The caller runs `finally_attempt` after each of them.
boost::asio::awaitable<void> try_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc,
                                         StopPoint stop_point) {
  const auto& list = rc.interceptors();
  if (!ok(ctx, Interceptors(list).read_before_attempt(ctx, rc, bag))) co_return;
  auto choosing = choose_auth(ctx, bag, rc);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return;

  const auto* stored_params = bag.load<api::endpoint::EndpointResolverParams>();
  if (stored_params == nullptr) {
    fail_other(ctx, tazu_vorlin_types::error::box_message("no endpoint resolver parameters in the bag"));
    co_return;
  }
  // A copy, because the identity chosen for this attempt is added to it and the parameters in the
  // bag stay as they were.
  api::endpoint::EndpointResolverParams params = *stored_params;
  params.set_property(chosen->identity);
  if (auto finalized = rc.endpoint_resolver()->finalize_params(params); !finalized) {
    fail_other(ctx, std::move(finalized.error()));
    co_return;
  }
  auto endpoint_future = rc.endpoint_resolver()->resolve_endpoint(params);
  auto endpoint = co_await std::move(endpoint_future).await();
  if (!endpoint) {
    fail_other(ctx, std::move(endpoint.error()));
    co_return;
  }
  // Applied before signing, so that the request being signed already has its endpoint.
  if (auto applied = orch::endpoints::apply_endpoint(*endpoint, ctx, bag); !applied) {
    fail_other(ctx, std::move(applied.error()));
    co_return;
  }
  // Moves the endpoint away, so it has to come after `apply_endpoint`; the hooks from here on
  // receive the bag that holds it.
  bag.interceptor_state().store_put(std::move(*endpoint));

  if (!ok(ctx, Interceptors(list).modify_before_signing(ctx, rc, bag))) co_return;
  if (!ok(ctx, Interceptors(list).read_before_signing(ctx, rc, bag))) co_return;
  if (auto signed_ = orch::auth::sign_request(chosen->scheme_id, chosen->identity, ctx, rc, bag); !signed_) {
    fail_other(ctx, std::move(signed_.error()));
    co_return;
  }
  if (!ok(ctx, Interceptors(list).read_after_signing(ctx, rc, bag))) co_return;
  // The request is signed by now: whatever this hook changes is changed after the signature was
  // made.
  if (!ok(ctx, Interceptors(list).modify_before_transmit(ctx, rc, bag))) co_return;
  if (!ok(ctx, Interceptors(list).read_before_transmit(ctx, rc, bag))) co_return;
  // Leaves the signed request in the context, with no response and no error; everything up to the
  // last hook before sending has run.
  if (stop_point == StopPoint::BeforeTransmit) {
    tazu_vorlin_types::tracing::emit({tazu_vorlin_types::tracing::Level::Debug,
                                      "tazu_vorlin_runtime::client::orchestrator",
                                      "ending orchestration early because the stop point is `BeforeTransmit`",
                                      {}});
    co_return;
  }

  ctx.enter_transmit_phase();
  // Moves the request out of the context, since the connector takes it over. The hooks after the
  // response run without it having been put back here.
  auto request = ctx.take_request();
  auto client = rc.http_client();
  if (!client) {
    fail_other(ctx, tazu_vorlin_types::error::box_message("no HTTP client"));
    co_return;
  }
  const auto* timeouts = bag.load<tazu_vorlin_types::timeout::TimeoutConfig>();
  // Without a timeout configuration in the bag, the connector gets default settings.
  auto settings = timeouts ? api::http::HttpConnectorSettings::from_timeout_config(*timeouts)
                           : api::http::HttpConnectorSettings{};
  auto connector = (*client)->http_connector(settings, rc);
  auto response_future = connector->call(std::move(*request));
  auto response = co_await std::move(response_future).await();
  if (!response) {
    // Recorded as a connector error, which keeps a failed exchange apart from the `other` failures
    // around it.
    orch::continue_on_err(ctx, OrchestratorError::connector(std::move(response.error())));
    co_return;
  }
  ctx.set_response(std::move(*response));
  ctx.enter_before_deserialization_phase();
  if (!ok(ctx, Interceptors(list).read_after_transmit(ctx, rc, bag))) co_return;
  if (!ok(ctx, Interceptors(list).modify_before_deserialization(ctx, rc, bag))) co_return;
  if (!ok(ctx, Interceptors(list).read_before_deserialization(ctx, rc, bag))) co_return;

  ctx.enter_deserialization_phase();
  const auto* deserializer = bag.load<api::ser_de::SharedResponseDeserializer>();
  if (deserializer == nullptr) {
    fail_other(ctx, tazu_vorlin_types::error::box_message("no response deserializer in the bag"));
    co_return;
  }
  // The streaming form goes first and may decline by returning nothing; then the non-streaming
  // form parses the response.
  auto streamed = (*deserializer)->deserialize_streaming(*ctx.response_mut());
  if (!streamed) {
    // The connectors here hand over bodies already in memory.
    orch::http::log_response_body(*ctx.response(), bag);
    streamed = (*deserializer)->deserialize_nonstreaming(*ctx.response());
  }
  // A deserializer's error is stored here as the result, not through `fail_other`, so the phase
  // still advances and the last hook still runs.
  ctx.set_output_or_error(std::move(*streamed));
  ctx.enter_after_deserialization_phase();
  (void)ok(ctx, Interceptors(list).read_after_deserialization(ctx, rc, bag));
}

// Gives `finally_attempt` one place to run, whichever return `try_attempt` took. The value is
// `std::monostate` even after a failed attempt, because failures are in `ctx`; an error in the
// awaited result therefore stands for the timeout.
boost::asio::awaitable<std::expected<std::monostate, api::interceptors::context::SdkError>> attempt_with_completion(
    InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc, StopPoint stop_point) {
  auto attempt = try_attempt(ctx, bag, rc, stop_point);
  co_await std::move(attempt);
  orch::finally_attempt(ctx, bag, rc);
  co_return std::monostate{};
}

}  // namespace

// A failure before the attempt starts returns directly, without `finally_attempt`, as there is no
// attempt to finish.
boost::asio::awaitable<void> one_attempt_loop(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& rc,
                                              StopPoint stop_point) {
  const auto& list = rc.interceptors();
  if (!ok(ctx, Interceptors(list).modify_before_serialization(ctx, rc, bag))) co_return;
  if (!ok(ctx, Interceptors(list).read_before_serialization(ctx, rc, bag))) co_return;
  ctx.enter_serialization_phase();
  // The input is moved out of the context and consumed by the serializer, so serialization happens
  // once, ahead of the attempt and outside its timeout.
  auto input = ctx.take_input();
  const auto* serializer = bag.load<api::ser_de::SharedRequestSerializer>();
  if (serializer == nullptr) {
    fail_other(ctx, tazu_vorlin_types::error::box_message("no request serializer in the bag"));
    co_return;
  }
  auto request = (*serializer)->serialize_input(std::move(*input), bag);
  if (!request) {
    fail_other(ctx, std::move(request.error()));
    co_return;
  }
  // The request must be in the context before the hooks below, which run in the phase that follows
  // serialization.
  ctx.set_request(std::move(*request));
  ctx.enter_before_transmit_phase();
  if (!ok(ctx, Interceptors(list).read_after_serialization(ctx, rc, bag))) co_return;
  if (!ok(ctx, Interceptors(list).modify_before_retry_loop(ctx, rc, bag))) co_return;
  // The checkpoint is taken after `modify_before_retry_loop`, so it includes that hook's changes.
  // With one attempt there is nothing later to rewind for, and the result of the rewind is not
  // used.
  ctx.save_checkpoint();
  (void)ctx.rewind();

  namespace timeout = tazu_vorlin_runtime::client::timeout;
  // The limit covers the whole attempt, from its first hook to `finally_attempt`, and not just the
  // HTTP exchange.
  auto config = timeout::MaybeTimeoutConfig::for_kind(rc, bag, timeout::TimeoutKind::OperationAttempt);
  auto bounded = timeout::maybe_timeout(attempt_with_completion(ctx, bag, rc, stop_point), std::move(config));
  auto attempt = co_await std::move(bounded);
  if (!attempt) orch::continue_on_err(ctx, OrchestratorError::timeout(std::move(attempt.error()).into_source()));
}

api::runtime_plugin::SharedRuntimePlugin one_attempt_loop_plugin() {
  tazu_vorlin_types::config_bag::Layer layer("one_attempt_loop");
  // The loop is a plain function without state of its own, so the plugin carries only a shared
  // pointer to it in a frozen layer.
  layer.store_put(orch::OperationLoop{std::make_shared<const orch::OperationLoop::Fn>(&one_attempt_loop)});
  return api::runtime_plugin::SharedRuntimePlugin::make(
      api::runtime_plugin::StaticRuntimePlugin().with_config(std::move(layer).freeze()));
}

}  // namespace tazu_vorlin_runtime_testing
