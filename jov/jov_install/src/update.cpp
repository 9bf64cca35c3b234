#include "jov_install/update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <cerrno>
#include <thread>

#include "jov_install/appimage.hpp"
#include "jov_install/release.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/manifest.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_install {

namespace {

constexpr std::string_view kUpdateTarget = "jov_install";

using jov_os_shim::IoError;

// A lock file that was read: its text (or why it cannot be read) and which file it was, when
// that is known.
struct LockFile {
  base_error::Result<std::string, IoError> text;
  bool identified = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

LockFile read_lock(const std::filesystem::path& path) {
  LockFile lock{std::unexpected(IoError::from_errno(EIO))};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lock.text = std::unexpected(IoError::last_os_error());
    return lock;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    lock.identified = true;
    lock.dev = st.st_dev;
    lock.ino = st.st_ino;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      lock.text = std::unexpected(IoError::last_os_error());
      ::close(fd);
      return lock;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!platform_utf8::is_valid(text)) {
    lock.text = std::unexpected(IoError::custom(jov_os_shim::IoErrorKind::InvalidData,
                                                "stream did not contain valid UTF-8"));
    return lock;
  }
  lock.text = std::move(text);
  return lock;
}

base_error::Result<void, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// Removes the lock that was read, unless another driver has replaced it meanwhile (then that
// driver's update is in progress).
Result<void> remove_stale(const std::filesystem::path& path, const LockFile& read) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 &&
      (!read.identified || st.st_dev != read.dev || st.st_ino != read.ino))
    return std::unexpected(Error::update_in_progress());
  if (auto removed = remove_file(path); !removed) return std::unexpected(Error(removed.error()));
  return {};
}

// Creates the lock whole (its text written before it appears at the path); only the creator
// goes on.
Result<void> create_lock(const std::filesystem::path& path, uint64_t now) {
  auto created = jov_os_shim::atomic_file::create_file(path, std::to_string(now), 0644);
  if (!created) return std::unexpected(Error(created.error()));
  if (*created) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return std::unexpected(Error::update_in_progress());
  return std::unexpected(Error(IoError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EEXIST)));
}

// The package-manager test: only an AppImage installation (or none described) updates itself.
Result<void> check_packaging(const jov_os_shim::Context& ctx) {
  auto text = jov_util::manifest::bundle_metadata_json(ctx);
  if (!text) return std::unexpected(Error(std::move(text).error()));
  if (!*text) return {};
  auto metadata = jov_util::manifest::parse_bundle_metadata(**text);
  if (!metadata) return std::unexpected(Error(std::move(metadata).error()));
  if (!*metadata || (*metadata)->packaged_as.kind() == jov_util::manifest::FileType::Kind::AppImage)
    return {};
  return std::unexpected(
      Error::update_failed("Please use your package manager to update Orvane Yelm"));
}

Result<void> run_task(const UpdateHooks& hooks, const index::UpdatePackage& package,
                      StatusSender tx, const std::filesystem::path& lock_path, bool interactive,
                      bool relaunch_dashboard) {
  tx.send(UpdateStatus::message("Starting Update..."));
  auto result = hooks.platform_update(package, tx, interactive, relaunch_dashboard);
  if (result) {
    if (auto removed = remove_file(lock_path); !removed)
      return std::unexpected(Error(removed.error()));
    return {};
  }
  const Error& e = result.error();
  JOV_LOG_ERROR(kUpdateTarget, "Failed to update", jov_log::field("err", e.display()));
  if (auto removed = remove_file(lock_path); !removed)
    JOV_LOG_ERROR(kUpdateTarget, "Failed to remove lock file",
                  jov_log::field("err", removed.error().display()));
  tx.send(UpdateStatus::error(e.display()));
  return result;
}

}  // namespace

uint64_t parse_lock_time(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

Result<bool> update(const jov_os_shim::Context& ctx, OnUpdate on_update, UpdateOptions options,
                    const UpdateHooks& given) {
  UpdateHooks hooks = given;
  if (!hooks.check)
    hooks.check = [](bool ignore_rollout) { return check_for_updates(ignore_rollout); };
  if (!hooks.now) hooks.now = index::unix_now;
  if (!hooks.platform_update) {
    hooks.platform_update = [&ctx](const index::UpdatePackage& package, StatusSender tx,
                                   bool interactive, bool relaunch_dashboard) {
      return appimage::update(ctx, package, std::move(tx), interactive, relaunch_dashboard);
    };
  }

  JOV_LOG_INFO(kUpdateTarget, "Checking for updates...");
  auto found = hooks.check(options.ignore_rollout);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    JOV_LOG_INFO(kUpdateTarget, "No updates available");
    return false;
  }
  const index::UpdatePackage package = std::move(**found);
  JOV_LOG_INFO(kUpdateTarget, fmt::format("Found update: {}", package.version.to_string()));
  JOV_LOG_DEBUG(kUpdateTarget, fmt::format("Update info: {}", package.debug()));

  if (auto packaging = check_packaging(ctx); !packaging) return std::unexpected(packaging.error());

  auto [tx, rx] = status_channel(kStatusChannelSlots);

  auto lock = jov_util::directories::update_lock_path(ctx);
  if (!lock) return std::unexpected(Error(jov_util::Error::directory(std::move(lock).error())));
  const std::filesystem::path lock_path = *lock;
  const uint64_t now = hooks.now().value_or(0);

  struct stat st {};
  if (::stat(lock_path.c_str(), &st) == 0) {
    LockFile existing = read_lock(lock_path);
    if (!existing.text) {
      JOV_LOG_ERROR(kUpdateTarget, "Failed to read lock file, but it exists",
                    jov_log::field("err", existing.text.error().display()));
      // An unreadable file is no lock and is replaced; a folder there fails the creation. A
      // file that could not even be opened (mode 000, another user's) is known by the status
      // read now, so that the removal takes that file and no other.
      if (!S_ISDIR(st.st_mode)) {
        struct stat seen {};
        if (!existing.identified && ::lstat(lock_path.c_str(), &seen) == 0) {
          existing.identified = true;
          existing.dev = seen.st_dev;
          existing.ino = seen.st_ino;
        }
        if (auto removed = remove_stale(lock_path, existing); !removed)
          return std::unexpected(removed.error());
      }
    } else {
      const uint64_t age = now - parse_lock_time(*existing.text);
      if (age < kLockMaxAgeSeconds) return std::unexpected(Error::update_in_progress());
      if (auto removed = remove_stale(lock_path, existing); !removed)
        return std::unexpected(removed.error());
    }
  }
  if (auto created = create_lock(lock_path, now); !created) return std::unexpected(created.error());

  Result<void> outcome;
  std::thread task([&, tx = std::move(tx)]() mutable {
    outcome = run_task(hooks, package, std::move(tx), lock_path, options.interactive,
                       options.relaunch_dashboard);
  });
  if (on_update) {
    JOV_LOG_INFO(kUpdateTarget, "Updating...");
    on_update(std::move(rx));
  } else {
    StatusReceiver dropped(std::move(rx));
  }
  task.join();
  if (!outcome) return std::unexpected(outcome.error());
  return true;
}

}  // namespace jov_install
