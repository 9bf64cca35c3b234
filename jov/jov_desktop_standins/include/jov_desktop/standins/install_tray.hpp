// The post-launch install steps, until the desktop's install code is built. `symlink` is
// complete; `run_install` only logs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>

#include "jov_os_shim/context.hpp"
#include "jov_os_shim/error.hpp"

namespace jov_desktop::install {

boost::asio::awaitable<void> run_install(jov_os_shim::Context ctx, bool ignore_immediate_update);

// Makes `link` a symbolic link to `target`: a correct link stays, anything else at `link`
// that is a link is replaced.
[[nodiscard]] std::expected<void, jov_os_shim::IoError> symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace jov_desktop::install
