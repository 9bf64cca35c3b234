/*
 * Decides when a cached value counts as expired, logs the expiry and writes the cache's debug
 * form. The functions work on times and text passed in by the caller, so they read no clock and
 * hold no state.
 */
#include "tazu_vorlin_runtime/expiring_cache.hpp"

#include <string>

#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::expiring_cache::detail {

namespace tracing = tazu_vorlin_types::tracing;

constexpr std::string_view kExpiringCacheTarget = "tazu_vorlin_runtime::expiring_cache";

// The value expires at expiry minus buffer, that instant included. With an expiry at 1000s and a
// buffer of 300s, 699s is still good and 700s is expired.
bool is_expired(SystemTime expiry, std::chrono::nanoseconds buffer, SystemTime now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(expiry.time_since_epoch());
  // Here expiry - buffer would fall below the lowest time and overflow. The limit then lies before
  // any time that can be given, so the answer is true.
  if (buffer.count() > 0 && since_epoch < std::chrono::nanoseconds::min() + buffer) return true;
  // The mirror case: a negative buffer pushes the limit past the highest time, which no clock
  // value reaches.
  if (buffer.count() < 0 && since_epoch > std::chrono::nanoseconds::max() + buffer) return false;
  return now >= expiry - buffer;
}

void report_expired(SystemTime expiry, SystemTime now) {
  if (!tracing::enabled(tracing::Level::Debug, kExpiringCacheTarget)) return;
  std::string delta;
  if (now >= expiry) {
    delta =
        debug_render::to_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(now - expiry));
  } else {
    // Only the buffer made it expired: the clock difference is negative.
    delta =
        "SystemTimeError(" +
        debug_render::to_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(expiry - now)) +
        ")";
  }
  tracing::emit(
      {tracing::Level::Debug,
       std::string(kExpiringCacheTarget),
       "An item existed but it expired.",
       {{"expiry", tazu_vorlin_types::date_time::DateTime::from_system_time(expiry).debug()},
        {"delta", std::move(delta)}}});
}

bool write_debug(debug_render::Formatter& f, std::chrono::nanoseconds buffer,
                 std::string_view value) {
  return f.debug_struct("ExpiringCache")
      .field("buffer_time", buffer)
      .field("value", debug_render::Verbatim{value})
      .field("_phantom", debug_render::Verbatim{"PhantomData"})
      .finish();
}

}  // namespace tazu_vorlin_runtime::expiring_cache::detail
