#pragma once

// Test support of this package: running a coroutine to its end on a private loop, fixed
// environments and in-memory profile files.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_types/date_time.hpp"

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

// A single-sign-on token cache document: the access token and its expiry, and, when a
// registration expiry is given, the refresh token "rt" and the client "cid" / "cs".
inline std::string cached_token_doc(const std::string& access_token, std::chrono::system_clock::time_point expires,
                                    std::optional<std::chrono::system_clock::time_point> registration_expires = std::nullopt) {
  auto rfc3339 = [](std::chrono::system_clock::time_point t) {
    using tazu_vorlin_types::date_time::DateTime;
    return tazu_vorlin_types::date_time::format::rfc3339::format(DateTime::from_system_time(t)).value();
  };
  std::string doc = R"({"accessToken":")" + access_token + R"(","expiresAt":")" + rfc3339(expires) + "\"";
  if (registration_expires) {
    doc += R"(,"refreshToken":"rt","clientId":"cid","clientSecret":"cs","registrationExpiresAt":")" +
           rfc3339(*registration_expires) + "\"";
  }
  return doc + "}";
}

}  // namespace tazu_config_test
