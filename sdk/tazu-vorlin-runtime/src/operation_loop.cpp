// The operation loop: the before-serialization hooks, serialization (once), the optional
// loading of the request body into memory, the hooks before the retry loop, the retry
// strategy's word on the first request, the request checkpoint, and then numbered
// attempts, each under the attempt time-out, until the strategy says stop. Before every
// retry the request is restored from the checkpoint and the back-off wait (outside the
// attempt time-out) is awaited. Every outcome is left in the context.

#include <base_error/result.hpp>
#include <string>

#include "orchestrator_events.hpp"
#include "tazu_vorlin_async/future/instrument.hpp"
#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime/client/interceptors.hpp"
#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime/client/timeout.hpp"
#include "tazu_vorlin_runtime_api/client/retries.hpp"
#include "tazu_vorlin_runtime_api/client/ser_de.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {

namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::interceptors::context::OrchestratorError;
using api::interceptors::context::RewindOutcome;
using api::retries::ShouldAttempt;
using interceptors::HookOutcome;
using interceptors::Interceptors;
using tazu_vorlin_types::error::box_message;

using events::debug;
using events::halt;
using events::passed;

// One attempt and its completion hooks; what it produced stays in the context.
boost::asio::awaitable<base_error::Result<std::monostate, api::interceptors::context::SdkError>>
attempt_body(std::uint32_t attempt, InterceptorContext& ctx, ConfigBag& bag,
             const RuntimeComponents& components, StopPoint stop_point) {
  debug("beginning attempt #" + std::to_string(attempt));
  {
    auto attempting = tazu_vorlin_async::future::instrument(
        try_attempt(ctx, bag, components, stop_point),
        tracing::Span(tracing::Level::Debug, kTracingTarget, "try_attempt",
                      {{"attempt", std::to_string(attempt)}}));
    co_await std::move(attempting);
  }
  tracing::Span span(tracing::Level::Debug, kTracingTarget, "finally_attempt",
                     {{"attempt", std::to_string(attempt)}});
  {
    auto entered = span.enter();
    finally_attempt(ctx, bag, components);
  }
  co_return std::monostate{};
}

// Reads the request body whole into memory when the bag asks for it; false on failure
// (recorded).
boost::asio::awaitable<bool> load_body_if_requested(InterceptorContext& ctx, ConfigBag& bag) {
  using api::orchestrator::LoadedRequestBody;
  const auto* loaded = bag.load<LoadedRequestBody>();
  if (loaded == nullptr || !std::holds_alternative<LoadedRequestBody::Requested>(loaded->state))
    co_return true;
  debug("loading request body into memory");
  auto* request = ctx.request_mut();
  if (request == nullptr) tazu_vorlin_types::fatal_assertion("set above");
  auto body = std::exchange(request->body_mut(), tazu_vorlin_types::body::SdkBody::taken());
  auto collecting = http::collect(tazu_vorlin_types::byte_stream::ByteStream(std::move(body)));
  auto collected = co_await std::move(collecting);
  co_await tazu_vorlin_async::future::stop_if_cancelled();
  if (!collected) {
    halt(ctx, OrchestratorError::other(
                  tazu_vorlin_types::error::box_error(std::move(collected.error()))));
    co_return false;
  }
  auto bytes = std::move(*collected).into_bytes();
  request = ctx.request_mut();
  if (request == nullptr) tazu_vorlin_types::fatal_assertion("set above");
  request->body_mut() = tazu_vorlin_types::body::SdkBody::from_bytes(bytes);
  bag.interceptor_state().store_put(LoadedRequestBody{LoadedRequestBody::Loaded{std::move(bytes)}});
  co_return true;
}

}  // namespace

boost::asio::awaitable<void> try_op(InterceptorContext& ctx, ConfigBag& bag,
                                    const RuntimeComponents& components, StopPoint stop_point) {
  const auto& list = components.interceptors();
  if (!passed(ctx, Interceptors(list).modify_before_serialization(ctx, components, bag))) co_return;
  if (!passed(ctx, Interceptors(list).read_before_serialization(ctx, components, bag))) co_return;

  ctx.enter_serialization_phase();
  {
    tracing::Span span(tracing::Level::Debug, kTracingTarget, "serialization");
    auto entered = span.enter();
    const auto* serializer = bag.load<api::ser_de::SharedRequestSerializer>();
    if (serializer == nullptr)
      tazu_vorlin_types::fatal_assertion("request serializer must be in the config bag");
    auto keep = *serializer;
    auto input = ctx.take_input();
    if (!input) tazu_vorlin_types::fatal_assertion("input set at this point");
    auto request = keep->serialize_input(std::move(*input), bag);
    if (!request) {
      halt(ctx, OrchestratorError::other(std::move(request.error())));
      co_return;
    }
    ctx.set_request(std::move(*request));
  }
  auto loading = load_body_if_requested(ctx, bag);
  if (!co_await std::move(loading)) co_return;

  ctx.enter_before_transmit_phase();
  if (!passed(ctx, Interceptors(list).read_after_serialization(ctx, components, bag))) co_return;
  if (!passed(ctx, Interceptors(list).modify_before_retry_loop(ctx, components, bag))) co_return;

  {
    auto decision = components.retry_strategy()->should_attempt_initial_request(components, bag);
    if (!decision) {
      halt(ctx, OrchestratorError::other(std::move(decision.error())));
      co_return;
    }
    if (decision->is_no()) {
      halt(ctx, OrchestratorError::other(
                    box_message("the retry strategy indicates that an initial request shouldn't be "
                                "made, but it didn't specify why")));
      co_return;
    }
    if (const auto& delay = decision->delay()) {
      auto sleep_impl = components.sleep_impl();
      if (!sleep_impl) {
        halt(ctx, OrchestratorError::other(
                      box_message("the retry strategy requested a delay before sending the initial "
                                  "request, but no 'async sleep' "
                                  "implementation was set")));
        co_return;
      }
      debug("retry strategy has OKed initial request after a " + debug_render::to_debug(*delay) +
            " delay");
      auto waiting = sleep_impl->sleep(*delay).await();
      co_await std::move(waiting);
    } else {
      debug("retry strategy has OKed initial request");
    }
  }
  ctx.save_checkpoint();

  std::optional<std::pair<std::chrono::nanoseconds, tazu_vorlin_async::rt::sleep::Sleep>> backoff;
  for (std::uint32_t attempt = 1;; ++attempt) {
    if (tracing::enabled(tracing::Level::Trace, kTracingTarget)) {
      tracing::emit({tracing::Level::Trace,
                     std::string(kTracingTarget),
                     "checking if context can be rewound for attempt #" + std::to_string(attempt),
                     {}});
    }
    if (ctx.rewind() == RewindOutcome::NotPossible) {
      debug("request cannot be retried since the request body cannot be cloned");
      co_return;
    }
    bag.interceptor_state().store_put(api::retries::RequestAttempts{attempt});
    if (backoff) {
      auto [delay, sleep] = std::move(*backoff);
      backoff.reset();
      debug("delaying for " + debug_render::to_debug(delay));
      auto waiting = std::move(sleep).await();
      co_await std::move(waiting);
    }

    auto config = timeout::MaybeTimeoutConfig::for_kind(components, bag,
                                                        timeout::TimeoutKind::OperationAttempt);
    if (tracing::enabled(tracing::Level::Trace, kTracingTarget)) {
      tracing::emit({tracing::Level::Trace,
                     std::string(kTracingTarget),
                     {},
                     {{"attempt_timeout_config", debug_render::to_debug(config)}}});
    }
    auto bounded = timeout::maybe_timeout(attempt_body(attempt, ctx, bag, components, stop_point),
                                          std::move(config));
    auto finished = co_await std::move(bounded);
    if (!finished)
      continue_on_err(ctx, OrchestratorError::timeout(std::move(finished.error()).into_source()));

    auto decision = components.retry_strategy()->should_attempt_retry(ctx, components, bag);
    if (!decision) {
      halt(ctx, OrchestratorError::other(std::move(decision.error())));
      co_return;
    }
    if (decision->is_no()) {
      debug("a retry is either unnecessary or not possible, exiting attempt loop");
      co_return;
    }
    if (const auto& delay = decision->delay()) {
      auto sleep_impl = components.sleep_impl();
      if (!sleep_impl) {
        halt(ctx,
             OrchestratorError::other(box_message("the retry strategy requested a delay before "
                                                  "sending the retry request, but no 'async sleep' "
                                                  "implementation was set")));
        co_return;
      }
      backoff.emplace(*delay, sleep_impl->sleep(*delay));
    }
  }
}

}  // namespace tazu_vorlin_runtime::client::orchestrator
