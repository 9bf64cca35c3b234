// The keystroke-interception flags the autocomplete page sets through the web API and the
// terminals' connection reads.
#pragma once

#include <shared_mutex>

namespace jov_desktop {

// The two keystroke-interception flags the autocomplete page sets, each under its own lock.
class InterceptState {
 public:
  bool intercept_bound_keystrokes() const;
  bool intercept_global_keystrokes() const;
  void set_intercept_bound_keystrokes(bool value);
  void set_intercept_global_keystrokes(bool value);

 private:
  mutable std::shared_mutex bound_mutex_;
  bool bound_ = false;
  mutable std::shared_mutex global_mutex_;
  bool global_ = false;
};

}  // namespace jov_desktop
