/*
 * Adds identifying and timing headers to outgoing requests and measures how far the service's
 * clock runs ahead. The hooks pass data through the config bag: the invocation id is stored before
 * the retry loop and read again before a transmit, so the attempts of one operation share it. The
 * skew taken from a response is stored the same way, and the request-info hook uses it for the
 * time-to-live of a later attempt. A failed header insert or a missing time source comes back as
 * an error, but a bad date header does not.
 */
#include "tazu_runtime/service_interceptors.hpp"

#include <array>
#include <base_error/result.hpp>
#include <cmath>
#include <limits>
#include <random>

#include "tazu_vorlin_runtime_api/client/retries.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_runtime {
namespace {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_types::error::box_error;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::BoxError;

// wyrand: one 64-bit step.
std::uint64_t wyrand(std::uint64_t& state) {
  // The sum wraps modulo 2^64. The 128-bit product is then folded by xor of its halves, and the
  // state itself advances only by the addition.
  state += 0xa0761d6478bd642fULL;
  const unsigned __int128 t =
      static_cast<unsigned __int128>(state) * (state ^ 0xe7037ed1a0b428dbULL);
  return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
}

std::uint64_t random_seed() {
  // Each thread seeds its generator once, from two draws joined into one 64-bit seed; later calls
  // on that thread just take the next number.
  thread_local std::mt19937_64 per_thread([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }());
  return per_thread();
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits:
    // 32 digits and 4 hyphens, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

namespace invocation_id {

DefaultInvocationIdGenerator::DefaultInvocationIdGenerator()
    : DefaultInvocationIdGenerator(random_seed()) {}

base_error::Result<std::optional<InvocationId>, BoxError> DefaultInvocationIdGenerator::generate()
    const {
  std::array<std::uint8_t, 16> bytes{};
  {
    // Both words are drawn under one lock, since this const method changes state that concurrent
    // callers may share.
    std::lock_guard lock(state_->mutex);
    for (int half = 0; half < 2; ++half) {
      std::uint64_t word = wyrand(state_->rng);
      for (int i = 0; i < 8; ++i, word >>= 8) bytes[half * 8 + i] = static_cast<std::uint8_t>(word);
    }
  }
  // Sets the UUID version nibble to 4 and, in byte 8, the top two bits to 10. So 0xAB becomes 0x4B
  // here, and 0xFF becomes 0xBF in the next line.
  bytes[6] = static_cast<std::uint8_t>(0x40 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
  auto value = tazu_vorlin_runtime_api::http::headers::make_header_value(format_uuid(bytes));
  if (!value) return std::unexpected(box_error(std::move(value.error())));
  return InvocationId(std::move(*value));
}

hooks::HookResult InvocationIdInterceptor::modify_before_retry_loop(
    hooks::BeforeTransmitInterceptorContextMut&, const hooks::RuntimeComponents&,
    hooks::ConfigBag& cfg) const {
  const auto* custom = cfg.load<SharedInvocationIdGenerator>();
  auto id = custom != nullptr ? (*custom)->generate() : default_.generate();
  if (!id) return std::unexpected(std::move(id.error()));
  // A generator may succeed with no id; then nothing is stored and the transmit hook adds no
  // header.
  if (*id) cfg.interceptor_state().store_put(std::move(**id));
  return {};
}

hooks::HookResult InvocationIdInterceptor::modify_before_transmit(
    hooks::BeforeTransmitInterceptorContextMut& context, const hooks::RuntimeComponents&,
    hooks::ConfigBag& cfg) const {
  const auto* id = cfg.load<InvocationId>();
  if (id == nullptr) return {};
  auto added = context.request_mut().headers_mut().append("zorv-sdk-invocation-id", id->value());
  if (!added) return std::unexpected(box_error(std::move(added.error())));
  return {};
}

}  // namespace invocation_id

namespace request_info {
namespace {

// The time-to-live as "YYYYMMDDTHHMMSSZ", or none when it cannot be written.
std::optional<std::string> ttl_text(std::chrono::system_clock::time_point now,
                                    std::chrono::nanoseconds read_timeout,
                                    std::chrono::nanoseconds skew) {
  using tazu_vorlin_types::date_time::DateTime;
  const auto base = DateTime::from_system_time(now);
  // 128 bits keep the sum of three nanosecond counts from overflowing.
  __int128 nanos = base.as_nanos();
  nanos += read_timeout.count();
  nanos += skew.count();
  __int128 secs = nanos / 1'000'000'000;
  // Division truncates toward zero, so a negative remainder needs one more step down: -1500000000
  // ns gives -1, then -2 seconds.
  if (nanos < 0 && nanos % 1'000'000'000 != 0) secs -= 1;
  if (secs > std::numeric_limits<std::int64_t>::max() ||
      secs < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  auto formatted = tazu_vorlin_types::date_time::format::rfc3339::format(
      DateTime::from_secs(static_cast<std::int64_t>(secs)));
  // YYYY-MM-DDTHH:MM:SSZ has 20 characters; a text of another length would not strip down to the
  // 16-character form, so none is returned.
  if (!formatted || formatted->size() != 20) return std::nullopt;
  std::string out;
  for (const char c : *formatted) {
    if (c != '-' && c != ':') out.push_back(c);
  }
  return out;
}

}  // namespace

hooks::HookResult RequestInfoInterceptor::modify_before_transmit(
    hooks::BeforeTransmitInterceptorContextMut& context, const hooks::RuntimeComponents& components,
    hooks::ConfigBag& cfg) const {
  const auto time_source = components.time_source();
  if (!time_source) return std::unexpected(box_message("A timesource must be provided"));
  RequestPairs pairs;
  const auto* timeouts = cfg.load<tazu_vorlin_types::timeout::TimeoutConfig>();
  const auto* skew = cfg.load<service_clock_skew::ServiceClockSkew>();
  // The skew is missing until a dated response has been seen, so a first attempt normally sends no
  // ttl.
  if (timeouts != nullptr && timeouts->read_timeout.is_set() && skew != nullptr) {
    if (auto ttl = ttl_text(time_source->now(), *timeouts->read_timeout.value(), skew->inner)) {
      pairs.emplace_back("ttl", std::move(*ttl));
    }
  }
  const auto* attempts = cfg.load<tazu_vorlin_runtime_api::client::retries::RequestAttempts>();
  pairs.emplace_back("attempt", std::to_string(attempts != nullptr ? attempts->attempts : 0));
  if (const auto* retry = cfg.load<tazu_vorlin_types::retry::RetryConfig>()) {
    pairs.emplace_back("max", std::to_string(retry->max_attempts));
  }
  std::string value;
  for (const auto& [key, v] : pairs) {
    if (!value.empty()) value += "; ";
    value += key;
    value += '=';
    value += v;
  }
  // insert replaces a value already on the request, so the header holds one set of pairs.
  auto inserted = context.request_mut().headers_mut().insert("zorv-sdk-request", std::move(value));
  if (!inserted) return std::unexpected(box_error(std::move(inserted.error())));
  return {};
}

}  // namespace request_info

namespace recursion_detection {

std::string encode_trace_id(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Without this cast a byte such as 0xC3 could be negative where char is signed, and kHex would
    // be indexed out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

hooks::HookResult RecursionDetectionInterceptor::modify_before_signing(
    hooks::BeforeTransmitInterceptorContextMut& context, const hooks::RuntimeComponents&,
    hooks::ConfigBag&) const {
  auto& headers = context.request_mut().headers_mut();
  // A header set earlier wins, and the environment is then not read.
  if (headers.contains("x-olvex-trace-id")) return {};
  const auto function_name = env_.get("TAZU_TOBRIN_FUNCTION_NAME");
  const auto trace_id = env_.get("_X_OLVEX_TRACE_ID");
  if (!function_name || !trace_id) return {};
  auto inserted = headers.insert("x-olvex-trace-id", encode_trace_id(*trace_id));
  if (!inserted) return std::unexpected(box_error(std::move(inserted.error())));
  return {};
}

}  // namespace recursion_detection

namespace service_clock_skew {
namespace {

constexpr std::string_view kTarget = "tazu_runtime::service_clock_skew";

}  // namespace

hooks::HookResult ServiceClockSkewInterceptor::modify_before_deserialization(
    hooks::BeforeDeserializationInterceptorContextMut& context,
    const hooks::RuntimeComponents& components, hooks::ConfigBag& cfg) const {
  using tazu_vorlin_types::date_time::DateTime;
  const auto time_source = components.time_source();
  if (!time_source)
    return std::unexpected(box_message("a time source is required (service clock skew)"));
  const DateTime received = DateTime::from_system_time(time_source->now());
  const auto date = context.response().headers().get("date");
  // Starts as an error so that the branches below just assign the parsed date or a reason.
  base_error::Result<DateTime, std::string> sent = std::unexpected(std::string());
  if (!date) {
    sent = std::unexpected(std::string("Response from server does not include a `date` header"));
  } else if (auto parsed = tazu_vorlin_types::date_time::format::http_date::parse(*date)) {
    sent = *parsed;
  } else {
    sent = std::unexpected(parsed.error().to_string());
  }
  if (!sent) {
    if (tracing::enabled(tracing::Level::Trace, kTarget)) {
      tracing::emit({tracing::Level::Trace,
                     std::string(kTarget),
                     "failed to calculate clock skew of service from response: " + sent.error() +
                         ". Ignoring this error...",
                     {}});
    }
    // The hook still succeeds, and a skew stored from an earlier response stays in use.
    return {};
  }
  double skew = sent->as_secs_f64() - received.as_secs_f64();
  // Written as a negation so that NaN becomes zero too, along with a service clock that is behind.
  if (!(skew > 0.0)) skew = 0.0;
  // Whole seconds, and the fraction rounded to the nearest nanosecond (ties to even).
  const double whole = std::floor(skew);
  const double fraction = std::nearbyint((skew - whole) * 1e9);
  // A signed 64-bit nanosecond count ends near 9.22e9 seconds, so larger values are clamped before
  // the conversion could overflow. A skew of 9.75 gives 9 seconds plus 750000000 ns.
  const auto inner = whole >= 9.2e9
                         ? std::chrono::nanoseconds::max()
                         : std::chrono::seconds(static_cast<std::int64_t>(whole)) +
                               std::chrono::nanoseconds(static_cast<std::int64_t>(fraction));
  cfg.interceptor_state().store_put(ServiceClockSkew{inner});
  return {};
}

}  // namespace service_clock_skew

}  // namespace tazu_runtime
