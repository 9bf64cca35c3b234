// The updater's entry point, until the installer and updater are built: an update finds
// nothing to do. The installer replaces this file and src/standins/installer_standin.cpp.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "jov_os_shim/context.hpp"
#include "platform_async/mpsc.hpp"

namespace jov_install {

struct UpdateOptions {
  bool ignore_rollout = false;
  bool interactive = false;
  bool relaunch_dmg = false;
};

// One progress report of an update.
struct UpdateStatus {
  std::string message;
};

struct Error {
  std::string text;
  const std::string& display() const { return text; }
};

using ProgressCallback = std::function<void(platform_async::Receiver<UpdateStatus>)>;

// Runs one update; true when it installed something.
boost::asio::awaitable<std::expected<bool, Error>> update(std::optional<ProgressCallback> on_progress,
                                                          jov_os_shim::Context ctx, UpdateOptions options);

}  // namespace jov_install
