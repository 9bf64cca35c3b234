/*
 * Checks that the body of a GET response has as many bytes as its Content-Length header announced.
 * One hook marks GET operations in the config bag before transmission; the other, before
 * deserialization, looks for that mark, reads the header and replaces the response body with a
 * counting wrapper. The wrapper passes chunks on unchanged and compares the totals only when the
 * data ends without trailers, so a mismatch surfaces as a read error after the data and not as a
 * hook failure.
 */
#include "tazu_vorlin_runtime/client/http/body/content_length_enforcement.hpp"

#include <base_error/result.hpp>
#include <limits>
#include <string>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::http::body::content_length_enforcement {
namespace {

namespace tracing = tazu_vorlin_types::tracing;
namespace b = tazu_vorlin_types::body;
using tazu_vorlin_types::error::BoxError;

constexpr std::string_view kContentLengthEnforcementTarget =
    "tazu_vorlin_runtime::client::http::body::content_length_enforcement";

void log(tracing::Level level, std::string message, tracing::Fields fields = {}) {
  if (tracing::enabled(level, kContentLengthEnforcementTarget))
    tracing::emit({level, std::string(kContentLengthEnforcementTarget), std::move(message),
                   std::move(fields)});
}

// Accepts decimal digits with at most one leading plus sign: "+12" gives 12, while "", "+",
// "++12", "-1" and " 12" give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, digit 5 passes and gives the 64-bit maximum 18446744073709551615;
    // digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool ContentLengthError::fmt_display(debug_render::Formatter& f) const {
  return f.write("Invalid Content-Length: Expected ") && f.write(std::to_string(expected_)) &&
         f.write(" bytes but ") && f.write(std::to_string(received_)) &&
         f.write(" bytes were received");
}

bool ContentLengthError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ContentLengthError")
      .field("expected", expected_)
      .field("received", received_)
      .finish();
}

b::SdkBody ContentLengthEnforcingBody::wrap(b::SdkBody body, std::uint64_t expected_length) {
  return b::SdkBody::from_stream(
      std::make_unique<ContentLengthEnforcingBody>(std::move(body), expected_length));
}

b::PollData ContentLengthEnforcingBody::poll_data(b::PollContext& cx) {
  // Once the length error was reported, or trailers are held or handed out, the data stays ended
  // and the inner body is not polled again.
  if (failed_ || trailers_ || trailers_taken_) return b::End{};
  if (!data_ended_) {
    // Every path returns `next` itself, so that no answer is moved on its way out.
    b::PollData next = body_.poll_next(cx);
    if (const auto* chunk = std::get_if<b::Bytes>(&next)) bytes_received_ += chunk->size();
    // Chunks, pending answers and read errors go straight to the caller. None of them sets
    // data_ended_, so the next call polls the inner data again.
    if (!std::holds_alternative<b::End>(next)) return next;
    // Remembered across calls because the trailers may be pending: the next call then resumes at
    // the trailers and does not poll data that has already ended.
    data_ended_ = true;
  }
  // The data has ended: a trailers frame ends it without the length check. The trailers
  // (or their error) are kept for the reader of trailers.
  b::PollTrailers after = body_.poll_next_trailers(cx);
  if (std::holds_alternative<b::Pending>(after)) return b::Pending{};
  const auto* none = std::get_if<std::optional<b::Trailers>>(&after);
  // A null pointer here means the variant holds an error, since pending was handled above.
  if (none == nullptr || none->has_value()) {
    trailers_.emplace(std::move(after));
    return b::End{};
  }
  // Too few and too many bytes both fail, but only here. With 10 expected, a body of 12 delivers
  // all 12 bytes before the error.
  if (bytes_received_ == expected_length_) return b::End{};
  // Makes the error a one-time answer; later polls report the end.
  failed_ = true;
  return tazu_vorlin_types::error::box_error(ContentLengthError(expected_length_, bytes_received_));
}

b::PollTrailers ContentLengthEnforcingBody::poll_trailers(b::PollContext& cx) {
  if (trailers_) {
    b::PollTrailers kept = std::move(*trailers_);
    // Moving the value out leaves the optional engaged, so without the reset a second call would
    // return a moved-from result. The flag set next keeps poll_data at its end now that trailers_
    // is empty.
    trailers_.reset();
    trailers_taken_ = true;
    return kept;
  }
  if (data_ended_ || trailers_taken_) return std::optional<b::Trailers>{};
  return body_.poll_next_trailers(cx);
}

// Tells three cases apart: no header gives an empty optional, one valid header its number, and a
// repeated or unreadable header an error. Repeated headers are refused even if their values agree.
base_error::Result<std::optional<std::uint64_t>, BoxError> extract_content_length(
    const tazu_vorlin_runtime_api::http::headers::Headers& headers) {
  const auto values = headers.get_all("content-length");
  if (values.empty()) return std::nullopt;
  if (values.size() > 1) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "Found multiple content length headers. This is invalid"));
  }
  const auto parsed = parse_u64(values.front());
  if (!parsed) {
    return std::unexpected(
        tazu_vorlin_types::error::box_message("content-length is not an unsigned 64-bit number: " +
                                              debug_render::to_debug(values.front())));
  }
  return *parsed;
}

tazu_vorlin_runtime_api::client::interceptors::HookResult
EnforceContentLengthInterceptor::read_before_transmit(
    const tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef&
        context,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
    tazu_vorlin_types::config_bag::ConfigBag& cfg) const {
  // Other methods stay unmarked. A HEAD response, for example, may announce the length of a body
  // that is not sent, and would fail the check.
  if (context.request().method().as_str() == "GET")
    cfg.interceptor_state().store_put(EnableContentLengthEnforcement{});
  return {};
}

tazu_vorlin_runtime_api::client::interceptors::HookResult
EnforceContentLengthInterceptor::modify_before_deserialization(
    tazu_vorlin_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut&
        context,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
    tazu_vorlin_types::config_bag::ConfigBag& cfg) const {
  if (cfg.load<EnableContentLengthEnforcement>() == nullptr) return {};
  auto& response = context.response_mut();
  auto length = extract_content_length(response.headers());
  // A bad header does not fail the operation: it is logged and the body stays unwrapped, so no
  // length is enforced.
  if (!length) {
    log(tracing::Level::Warn,
        "could not parse content length from content-length header. This header will be ignored",
        {{"err", debug_render::to_debug(*length.error())}});
    return {};
  }
  if (!*length) {
    log(tracing::Level::Trace,
        "No content length header was set. Will not validate content length");
    return {};
  }
  const std::uint64_t expected = **length;
  log(tracing::Level::Trace, "Wrapping response body in content-length enforcement.",
      {{"expected_length", std::to_string(expected)}});
  // The length is captured by value because the shared function can outlive this call. Each run
  // builds a new wrapper around the body it is given.
  auto wrap = std::make_shared<const b::SdkBody::MapBody>([expected](b::SdkBody body) {
    return ContentLengthEnforcingBody::wrap(std::move(body), expected);
  });
  response.body_mut() = response.take_body().map_preserve_contents(std::move(wrap));
  return {};
}

EnforceContentLengthRuntimePlugin::EnforceContentLengthRuntimePlugin()
    : components_("EnforceContentLength") {
  components_.push_interceptor(EnforceContentLengthInterceptor{});
}

}  // namespace tazu_vorlin_runtime::client::http::body::content_length_enforcement
