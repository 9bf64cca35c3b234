#include <base_error/result.hpp>
#include <boost/asio/this_coro.hpp>

#include "jov_auth/requests.hpp"
#include "jov_auth/sign_in.hpp"
#include "jov_desktop/device_code_record.hpp"
#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_log/log.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "jov_telemetry/telemetry.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"

namespace jov_auth::requests {

namespace {

namespace asio = boost::asio;
namespace request = jov_desktop::request;
namespace jov = request::jov;
namespace poll_status = jov::auth_keystone_id_poll_create_token_response;
using keystone_id::StartDeviceAuthorizationResponse;
using request::Answer;
using request::ApiContext;
using request::failure;
using request::PkceSignIns;
using request::Result;
using Submessage = jov::client_originated_message::Submessage;

constexpr std::string_view kTarget = "jov_desktop::request::auth";
constexpr std::string_view kDeviceAuthorizationKey = "keystone-id-data";

// A sign-in that could not start: logged with the error's debug form, answered with its display.
Result start_failed(std::string_view what, const error::Error& error) {
  JOV_LOG_ERROR(kTarget, std::string(what), jov_log::debug_field("err", error));
  return failure("Failed to init auth: " + error.display());
}

// A start names both a start URL and a region, or neither.
bool one_without_the_other(const std::optional<std::string>& a,
                           const std::optional<std::string>& b) {
  return a.has_value() != b.has_value();
}
constexpr std::string_view kPairRule =
    "start_url and region must both be specified or both be omitted";

// A new request id: a random version-4 UUID, lower case and hyphenated.
std::string new_request_id() {
  return jov_remote_ipc::session_id_text(jov_remote_ipc::new_session_id());
}

std::pair<std::string_view, std::string_view> record_key(std::string_view request_id) {
  return {kDeviceAuthorizationKey, request_id};
}

// A completed sign-in: reported to telemetry, and the tray shows the signed-in menu.
asio::awaitable<void> signed_in(ApiContext context) {
  co_await jov_telemetry::send_user_logged_in(context.telemetry);
  request::EventHandler handler(std::move(context));
  co_await handler.user_logged_in_callback();
}

asio::awaitable<Result> auth_status(ApiContext c) {
  namespace kind = jov::auth_status_response;
  auto token = co_await c.sign_in->keystone_id_token();
  jov::AuthStatusResponse response;
  if (!token) {
    // The page can do nothing about a keychain or refresh failure; it sees nobody signed in,
    // as the tray and the onboarding do.
    JOV_LOG_WARN(kTarget, "Failed to read the sign-in token",
                 jov_log::debug_field("err", token.error()));
  } else if (const auto& signed_in = *token) {
    response.authed = true;
    const auto& start_url = signed_in->start_url;
    bool personal = !start_url || *start_url == keystone_id::DEFAULT_START_URL;
    response.auth_kind = personal ? kind::AUTH_KIND_KEYSTONE_ID : kind::AUTH_KIND_IAM_GATEWOLD;
    if (start_url) {
      response.start_url = start_url;
      response.region = signed_in->region;
    }
  }
  co_return Answer(Answer::AuthStatusResponse{std::move(response)});
}

asio::awaitable<Result> start_device_authorization(
    ApiContext c, jov::AuthKeystoneIdStartDeviceAuthorizationRequest request) {
  if (one_without_the_other(request.start_url, request.region))
    co_return failure(std::string(kPairRule));
  auto started = co_await c.sign_in->start_device_authorization(request.start_url, request.region);
  if (!started) co_return start_failed("Failed to start the device-code sign-in", started.error());
  auto id = new_request_id();
  c.dash_kv_store->set(record_key(id), *started);
  jov::AuthKeystoneIdStartDeviceAuthorizationResponse response;
  response.code = started->user_code;
  response.url = started->verification_uri_complete;
  response.auth_request_id = std::move(id);
  response.expires_in = started->expires_in;
  response.interval = started->interval;
  co_return Answer(Answer::AuthKeystoneIdStartDeviceAuthorizationResponse{std::move(response)});
}

asio::awaitable<Result> poll_create_token(ApiContext c,
                                          jov::AuthKeystoneIdPollCreateTokenRequest request) {
  auto record =
      c.dash_kv_store->get<StartDeviceAuthorizationResponse>(record_key(request.auth_request_id));
  if (!record) {
    JOV_LOG_ERROR(kTarget, "Stored device authorization does not decode",
                  jov_log::field("auth_request_id", request.auth_request_id),
                  jov_log::field("err", record.error()));
    co_return failure("Failed to read the device authorization " + request.auth_request_id + ": " +
                      record.error().display());
  }
  if (!*record) co_return failure("No device authorization with id " + request.auth_request_id);
  const auto& start = **record;
  auto polled =
      co_await c.sign_in->poll_create_token(start.device_code, start.start_url, start.region);
  jov::AuthKeystoneIdPollCreateTokenResponse response;
  using Poll = keystone_id::PollCreateToken;
  if (std::holds_alternative<Poll::Pending>(polled.value)) {
    response.status = poll_status::POLL_STATUS_PENDING;
  } else if (std::holds_alternative<Poll::Complete>(polled.value)) {
    response.status = poll_status::POLL_STATUS_COMPLETE;
    co_await signed_in(c);
  } else {
    const auto& error = std::get<Poll::Error>(polled.value).error;
    response.status = poll_status::POLL_STATUS_ERROR;
    response.error = error.display();
    response.error_verbose = error.to_verbose_string();
  }
  co_return Answer(Answer::AuthKeystoneIdPollCreateTokenResponse{std::move(response)});
}

// Waits for the browser's redirect and stores the sign-in; ends when `finish` does or when
// the sign-in is abandoned, and publishes what became of it.
asio::awaitable<void> run_pkce_finish(std::shared_ptr<PkceSignIns::SignIn> sign_in,
                                      keystone_id::Client client,
                                      pkce::PkceRegistration registration, ApiContext context) {
  auto finish =
      context.sign_in->finish_pkce_authorization(std::move(client), std::move(registration));
  auto abandoned = sign_in->cancel.subscribe().wait();
  auto raced = co_await platform_async::race(std::move(finish), std::move(abandoned),
                                             platform_async::RaceBias::First);
  PkceSignIns::Outcome outcome;
  if (raced.index() == 1) {
    JOV_LOG_INFO(kTarget, "Browser sign-in abandoned",
                 jov_log::field("auth_request_id", sign_in->id));
    outcome = std::unexpected(std::string("Sign-in was cancelled"));
  } else if (auto& finished = std::get<0>(raced); finished) {
    co_await signed_in(std::move(context));
    outcome = base_error::Result<void, std::string>{};
  } else {
    JOV_LOG_ERROR(kTarget, "Browser sign-in failed", jov_log::field("auth_request_id", sign_in->id),
                  jov_log::debug_field("err", finished.error()));
    outcome = std::unexpected(finished.error().display());
  }
  {
    std::lock_guard lock(sign_in->mutex);
    sign_in->outcome = std::move(outcome);
  }
  sign_in->done.fire();
}

asio::awaitable<Result> start_pkce_authorization(ApiContext c,
                                                 jov::AuthStartPkceAuthorizationRequest request) {
  if (one_without_the_other(request.issuer_url, request.region))
    co_return failure(std::string(kPairRule));
  auto started = co_await c.sign_in->start_pkce_authorization(request.issuer_url, request.region);
  if (!started) co_return start_failed("Failed to start the browser sign-in", started.error());
  auto& [client, registration] = *started;
  jov::AuthStartPkceAuthorizationResponse response;
  response.auth_request_id = new_request_id();
  response.url = registration.url;
  auto sign_in = c.pkce_sign_ins->begin(response.auth_request_id);
  // The wait for the browser outlives this request; it ends by itself (the registration's
  // time-out) or when the sign-in is abandoned.
  auto executor = co_await asio::this_coro::executor;
  (void)platform_async::spawn(
      executor, run_pkce_finish(std::move(sign_in), std::move(client), std::move(registration), c));
  co_return Answer(Answer::AuthStartPkceAuthorizationResponse{std::move(response)});
}

asio::awaitable<Result> finish_pkce_authorization(ApiContext c,
                                                  jov::AuthFinishPkceAuthorizationRequest request) {
  auto sign_in = c.pkce_sign_ins->find(request.auth_request_id);
  if (!sign_in) co_return failure("No browser sign-in with id " + request.auth_request_id);
  auto done = sign_in->done.subscribe();
  if (!done.fired()) (void)co_await done.wait();
  PkceSignIns::Outcome outcome;
  {
    std::lock_guard lock(sign_in->mutex);
    outcome = sign_in->outcome;
  }
  c.pkce_sign_ins->forget(sign_in);
  if (!outcome) co_return failure("Sign-in ended without an outcome");
  if (!*outcome) co_return failure(outcome->error());
  co_return Answer(Answer::AuthFinishPkceAuthorizationResponse{});
}

asio::awaitable<Result> cancel_pkce_authorization(ApiContext c) {
  c.pkce_sign_ins->cancel();
  co_return Answer(Answer::AuthCancelPkceAuthorizationResponse{});
}

// Registers `handler(context, payload)` for the alternative `A`; the payload is copied into
// the handler's coroutine.
template <class A, class P>
request::Registered add(request::RequestTable& table,
                        asio::awaitable<Result> (*handler)(ApiContext, P)) {
  return table.on<A>(kOwner, [handler](ApiContext c, const P& payload, const request::Request&) {
    return handler(std::move(c), payload);
  });
}
template <class A>
request::Registered add(request::RequestTable& table,
                        asio::awaitable<Result> (*handler)(ApiContext)) {
  return table.on<A>(kOwner, [handler](ApiContext c, const auto&, const request::Request&) {
    return handler(std::move(c));
  });
}

}  // namespace

request::Registered register_sign_in_requests(request::RequestTable& table) {
  using S = Submessage;
  const request::Registered added[] = {
      add<S::AuthStatusRequest>(table, &auth_status),
      add<S::AuthKeystoneIdStartDeviceAuthorizationRequest>(table, &start_device_authorization),
      add<S::AuthKeystoneIdPollCreateTokenRequest>(table, &poll_create_token),
      add<S::AuthStartPkceAuthorizationRequest>(table, &start_pkce_authorization),
      add<S::AuthFinishPkceAuthorizationRequest>(table, &finish_pkce_authorization),
      add<S::AuthCancelPkceAuthorizationRequest>(table, &cancel_pkce_authorization),
  };
  for (const auto& a : added) {
    if (!a) return a;
  }
  return {};
}

}  // namespace jov_auth::requests
