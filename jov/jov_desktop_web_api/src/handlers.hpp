// The registrations of the web API's request kinds, by what they concern, and the step that
// runs a request's blocking work (files, the settings file, the database, child programs)
// on the blocking pool.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "jov_desktop/request_table.hpp"
#include "platform_async/blocking_pool.hpp"

namespace jov_desktop::request::handlers {

// Files and folders as the page names them.
Registered register_files(RequestTable& table);
// Settings, local state and the command history.
Registered register_store(RequestTable& table);
// Ping, the platform's facts and opening a URL.
Registered register_application(RequestTable& table);

// The result of `work()` (a `Result`), computed on the blocking pool.
template <class F>
boost::asio::awaitable<Result> blocking(F work) {
  auto job = platform_async::spawn_blocking(std::move(work));
  auto joining = job.join();
  auto joined = co_await std::move(joining);
  if (!joined) co_return failure(joined.error().to_string());
  co_return std::move(*joined);
}

// Registers `work(context, payload) -> Result` for the alternative `A`, run on the blocking
// pool.
template <class A, class F>
Registered add_blocking(RequestTable& table, F work) {
  return table.on<A>(kOwner, [work](ApiContext context, const auto& payload, const Request&) {
    return blocking([work, context = std::move(context), payload]() -> Result {
      return work(context, payload);
    });
  });
}

// The first refusal among `added`, or success.
inline Registered first_refusal(std::initializer_list<Registered> added) {
  for (const auto& a : added) {
    if (!a) return a;
  }
  return {};
}

}  // namespace jov_desktop::request::handlers
