#pragma once

// Test support of this package: running a coroutine to its end on a private loop, fixed
// environments and in-memory profile files.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tazu_types/os_shim_internal.hpp"

namespace tazu_config_test {

template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io,
      [](boost::asio::awaitable<T> w, std::optional<T>* slot) -> boost::asio::awaitable<void> {
        slot->emplace(co_await std::move(w));
      }(std::move(work), &out),
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An environment whose home folder is /home and whose profile files are the given texts
// at their usual places (an absent text: no such file).
struct Machine {
  tazu_types::os_shim_internal::Env env;
  tazu_types::os_shim_internal::Fs fs;
};
inline Machine machine(Pairs vars, std::optional<std::string> config, std::optional<std::string> credentials = {}) {
  vars.emplace_back("HOME", "/home");
  Pairs files;
  if (config) files.emplace_back("/home/.tazu/config", std::move(*config));
  if (credentials) files.emplace_back("/home/.tazu/credentials", std::move(*credentials));
  return {tazu_types::os_shim_internal::Env::from_pairs(std::move(vars)),
          tazu_types::os_shim_internal::Fs::from_map(std::move(files))};
}

}  // namespace tazu_config_test
