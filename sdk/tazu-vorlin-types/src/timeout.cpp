/*
 * Builds, merges and renders timeout settings. Merging walks the stored layers and lets later ones
 * fill only the timeouts that are still unset, so the layer met first has priority.
 */
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_vorlin_types::timeout {

TimeoutConfig TimeoutConfig::disabled() {
  const auto off = CanDisable<Duration>::disabled();
  return TimeoutConfig{off, off, off, off};
}

// With connect unset and read at 5 s here, and 3 s and 9 s in older, the result is connect 3 s and
// read 5 s.
void TimeoutConfig::take_unset_from(const TimeoutConfig& older) {
  if (connect_timeout.is_unset()) connect_timeout = older.connect_timeout;
  if (read_timeout.is_unset()) read_timeout = older.read_timeout;
  if (operation_timeout.is_unset()) operation_timeout = older.operation_timeout;
  if (operation_attempt_timeout.is_unset())
    operation_attempt_timeout = older.operation_attempt_timeout;
}

bool debug_fmt(debug_render::Formatter& f, const TimeoutConfig& c) {
  return f.debug_struct("TimeoutConfig")
      .field("connect_timeout", c.connect_timeout)
      .field("read_timeout", c.read_timeout)
      .field("operation_timeout", c.operation_timeout)
      .field("operation_attempt_timeout", c.operation_attempt_timeout)
      .finish();
}

TimeoutConfig MergeTimeoutConfig::merge_iter(config_bag::ItemIter<StoredType> iter) {
  std::optional<TimeoutConfig> result;
  while (const StoredType* entry = iter.next()) {
    if (entry->is_explicitly_unset()) {
      result = TimeoutConfig::disabled();
    } else if (!result) {
      // The first entry is copied, so filling its gaps later leaves the stored layer untouched.
      result = *entry->get();
    } else if (result->has_set_timeouts()) {
      result->take_unset_from(*entry->get());
    }
  }
  // Without any entry, all four timeouts are disabled.
  return result ? *result : TimeoutConfig::disabled();
}

}  // namespace tazu_vorlin_types::timeout
