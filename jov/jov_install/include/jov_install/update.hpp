// The update driver: the one way from "is there a newer version?" to its installation.
//
// It asks the update check, refuses installations that a package manager owns (bundle
// metadata other than "appImage" or null), takes the update lock, runs the update task on a
// thread of its own, hands the report channel's receiving end to `on_update`, and waits for
// the task.
//
// The lock is the file "update.lock" in the data folder holding the start time in Unix
// seconds (decimal, nothing else). It is held while younger than 3600 s (age computed with
// wrapping unsigned arithmetic, so a time in the future is stale); text that is not an
// optional "+" and digits within u64 reads as 0. A lock file that exists but cannot be opened
// or read (mode 000, another user's) is logged and replaced like a stale one. A stale lock is
// removed, and the new one is created with O_CREAT|O_EXCL, so of two drivers racing past the
// check only one goes on.
// The task removes the lock when the platform update returns; a successful update ends the
// process first, leaving the lock to age out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "jov_install/error.hpp"
#include "jov_install/index.hpp"
#include "jov_install/status.hpp"
#include "jov_os_shim/context.hpp"

namespace jov_install {

struct UpdateOptions {
  bool ignore_rollout = false;
  // Whether a failed swap may be retried with administrator rights.
  bool interactive = false;
  // Whether the relaunched application opens its dashboard.
  bool relaunch_dashboard = false;
};

using OnUpdate = std::function<void(StatusReceiver)>;

// The driver's outside steps; tests replace them.
struct UpdateHooks {
  // The update check (default: check_for_updates).
  std::function<Result<std::optional<index::UpdatePackage>>(bool ignore_rollout)> check;
  // The wall clock in Unix seconds; none before the epoch (default: the system clock).
  std::function<std::optional<uint64_t>()> now;
  // The platform's update of the installation (default: the AppImage update).
  std::function<Result<void>(const index::UpdatePackage&, StatusSender, bool interactive,
                             bool relaunch_dashboard)>
      platform_update;
};

inline constexpr uint64_t kLockMaxAgeSeconds = 3600;

// The time recorded in a lock file's text; 0 for anything but [+]digits within u64.
uint64_t parse_lock_time(std::string_view text);

// True when a newer version was installed (and the platform update returned), false when
// there is none; an error otherwise.
[[nodiscard]] Result<bool> update(const jov_os_shim::Context& ctx, OnUpdate on_update,
                                  UpdateOptions options, const UpdateHooks& hooks = {});

}  // namespace jov_install
