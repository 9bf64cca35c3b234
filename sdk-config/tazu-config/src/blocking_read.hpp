#pragma once

// A shared file (a token file, the token cache) read on the blocking pool, so that no worker
// of the runtime waits on the file system for it.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>

#include "platform_async/blocking_pool.hpp"
#include "tazu_types/os_shim_internal.hpp"

namespace tazu_config::detail {

// The file as `Fs::read_file` reads it. A read that could not finish (the pool shut down
// first) is an error naming the file: "<path> was not read: <why>".
inline boost::asio::awaitable<
    base_error::Result<std::string, tazu_types::os_shim_internal::IoError>>
read_file_on_blocking_pool(tazu_types::os_shim_internal::Fs fs, std::string path) {
  auto reading = platform_async::spawn_blocking([fs, path] { return fs.read_file(path); });
  auto joining = reading.join();
  auto joined = co_await std::move(joining);
  if (!joined)
    co_return std::unexpected(tazu_types::os_shim_internal::IoError::refused(
        path + " was not read: " + joined.error().to_string()));
  co_return std::move(*joined);
}

}  // namespace tazu_config::detail
