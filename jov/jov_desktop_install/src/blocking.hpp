// Runs blocking file and process work on the async runtime's pool for it and awaits it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <type_traits>
#include <utility>

#include "platform_async/blocking_pool.hpp"

namespace jov_desktop::install {

template <class F>
auto blocking(F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  auto job = platform_async::spawn_blocking(std::move(f));
  auto joined = co_await job.join();
  // A job the pool dropped at its shutdown: the awaiting task is being torn down too, and
  // unwinds as a cancelled one.
  if (!joined) throw boost::system::system_error(boost::asio::error::operation_aborted);
  if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) co_return std::move(*joined);
}

}  // namespace jov_desktop::install
