/*
 * Answers whether a failed attempt should be retried, in steps that the class template in the
 * header chains together. operation_error takes the operation's own error out of the context, the
 * template downcasts it and reads its code, and classify_code looks that code up in the two lists.
 * Just a listed code leads on to the response header, whose text parse_retry_after turns into a
 * delay. No state is kept between calls.
 */
#include "tazu_runtime/retries/classifiers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"

namespace tazu_runtime::retries::classifiers {

using tazu_vorlin_runtime_api::client::retries::RetryReason;
using tazu_vorlin_types::retry::ErrorKind;

std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t millis = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap silently. After
    // 1844674407370955161, a final 5 still fits 64 bits and a final 6 gives no hint.
    if (millis > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    millis = millis * 10 + digit;
  }
  using std::chrono::nanoseconds;
  constexpr auto kMaxMillis = static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000);
  // Must come before the conversion below, which would overflow the nanosecond count for larger
  // values.
  if (millis > kMaxMillis) return nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

namespace detail {

const tazu_vorlin_runtime_api::client::interceptors::context::Error* operation_error(
    const InterceptorContext& ctx) {
  const auto* outcome = ctx.output_or_error();
  if (outcome == nullptr || outcome->has_value()) return nullptr;
  return outcome->error().as_operation_error();
}

RetryAction classify_code(const InterceptorContext& ctx, const std::optional<std::string>& code,
                          std::span<const std::string_view> throttling,
                          std::span<const std::string_view> transient) {
  if (!code) return RetryAction::no_action_indicated();
  const auto listed = [&](std::span<const std::string_view> list) {
    return std::ranges::find(list, std::string_view(*code)) != list.end();
  };
  std::optional<ErrorKind> kind;
  // Throttling is looked up first, so a code in both lists counts as throttling.
  if (listed(throttling)) {
    kind = ErrorKind::ThrottlingError;
  } else if (listed(transient)) {
    kind = ErrorKind::TransientError;
  } else {
    return RetryAction::no_action_indicated();
  }
  // Stays empty when the header is absent or unparsable; the retry is indicated all the same.
  std::optional<std::chrono::nanoseconds> retry_after;
  if (const auto* response = ctx.response()) {
    if (auto value = response->headers().get(kRetryAfterHeader))
      retry_after = parse_retry_after(*value);
  }
  return RetryAction::retry_indicated(RetryReason{*kind, retry_after});
}

bool write_debug(debug_render::Formatter& f, std::span<const std::string_view> throttling,
                 std::span<const std::string_view> transient, std::string_view type_path) {
  return f.debug_struct("TazuErrorCodeClassifier")
      .field("throttling_errors", throttling)
      .field("transient_errors", transient)
      .field("_inner", debug_render::Verbatim{type_path})
      .finish();
}

}  // namespace detail

}  // namespace tazu_runtime::retries::classifiers
