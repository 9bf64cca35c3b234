/*
 * Holds two independent keystroke-interception flags, each behind its own shared mutex, so readers
 * don't block one another and a caller reading both may see one change before the other.
 */
#include "jov_desktop/intercept_state.hpp"

#include <mutex>

namespace jov_desktop {

bool InterceptState::intercept_bound_keystrokes() const {
  std::shared_lock lock(bound_mutex_);
  return bound_;
}
bool InterceptState::intercept_global_keystrokes() const {
  std::shared_lock lock(global_mutex_);
  return global_;
}
void InterceptState::set_intercept_bound_keystrokes(bool value) {
  std::unique_lock lock(bound_mutex_);
  bound_ = value;
}
void InterceptState::set_intercept_global_keystrokes(bool value) {
  std::unique_lock lock(global_mutex_);
  global_ = value;
}

}  // namespace jov_desktop
