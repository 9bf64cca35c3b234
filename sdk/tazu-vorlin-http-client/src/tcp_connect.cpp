// The TCP side of every connection: the host name resolved on the async runtime's pool for
// blocking work, then the addresses tried as the stack's defaults have it. The addresses
// of the first address's family are tried one after another; when the host also has
// addresses of the other family, those are tried alongside, starting 300 ms after the
// first attempt began (or at once when the first family has failed). The first connection
// wins, and the attempt still running is dropped, which closes its socket.

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstring>
#include <exception>

#include "platform_async/blocking_pool.hpp"
#include "pool.hpp"
#include "tazu_vorlin_http_client/error.hpp"
#include "wire.hpp"

namespace tazu_vorlin_http_client::pool {

using asio::ip::tcp;

namespace {

using wire::kAwait;

// What the system's resolver reports, in the terms asio's own resolver uses.
boost::system::error_code lookup_error(int rc, int os_errno) {
  namespace e = asio::error;
  switch (rc) {
    case EAI_AGAIN:
      return e::host_not_found_try_again;
    case EAI_BADFLAGS:
      return e::invalid_argument;
    case EAI_FAIL:
      return e::no_recovery;
    case EAI_FAMILY:
      return e::address_family_not_supported;
    case EAI_MEMORY:
      return e::no_memory;
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return e::host_not_found;
    case EAI_SERVICE:
      return e::service_not_found;
    case EAI_SOCKTYPE:
      return e::socket_type_not_supported;
    case EAI_SYSTEM:
      return {os_errno, boost::system::system_category()};
    default:
      return e::host_not_found;
  }
}

base_error::Result<Endpoints, boost::system::error_code> lookup(const std::string& host,
                                                                std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(lookup_error(rc, errno));
  Endpoints out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    endpoint.resize(a->ai_addrlen);
    std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
    out.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  if (out.empty()) return std::unexpected(asio::error::host_not_found);
  return out;
}

// Stops the coroutine with the cancellation when its wait was cancelled from outside.
asio::awaitable<void> stop_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

// One family's addresses, one after another, with sockets on `io`. Fails (throws) with the
// last failure.
asio::awaitable<Connected> in_turn(asio::any_io_executor io, Endpoints endpoints,
                                   ConnectFn connect) {
  boost::system::error_code last = asio::error::host_unreachable;
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(io);
    const auto ec = co_await connect(socket, endpoint);
    co_await stop_if_cancelled();
    if (!ec) co_return Connected{std::move(socket), endpoint};
    last = ec;
  }
  throw boost::system::system_error(last);
}

// The two attempts answer optionals: a parallel group holds a value for each operation.
// The first family: when it fails, it starts the other family's attempt at once.
asio::awaitable<std::optional<Connected>> first_family(
    asio::any_io_executor io, Endpoints endpoints, ConnectFn connect,
    std::shared_ptr<asio::steady_timer> fallback) {
  try {
    co_return co_await in_turn(std::move(io), std::move(endpoints), std::move(connect));
  } catch (...) {
    fallback->cancel();
    throw;
  }
}

// The other family, after the delay (or the first family's failure).
asio::awaitable<std::optional<Connected>> other_family(
    asio::any_io_executor io, Endpoints endpoints, ConnectFn connect,
    std::shared_ptr<asio::steady_timer> fallback) {
  (void)co_await fallback->async_wait(kAwait);
  co_await stop_if_cancelled();
  co_return co_await in_turn(std::move(io), std::move(endpoints), std::move(connect));
}

// Runs on a strand of `io` (the two attempts share the fallback timer). Always engaged.
asio::awaitable<std::optional<Connected>> both_families(asio::any_io_executor io, Endpoints first,
                                                        Endpoints other, ConnectFn connect,
                                                        std::chrono::milliseconds delay) {
  auto ex = co_await asio::this_coro::executor;
  auto fallback = std::make_shared<asio::steady_timer>(ex, delay);
  auto [order, e1, r1, e2, r2] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, first_family(io, std::move(first), connect, fallback), asio::deferred),
          asio::co_spawn(ex, other_family(io, std::move(other), connect, fallback), asio::deferred))
          .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  if (!e1 && r1) co_return std::move(*r1);
  if (!e2 && r2) co_return std::move(*r2);
  // Both failed: the failure of the family that was asked first.
  std::rethrow_exception(e1);
}

}  // namespace

BoxError io_error(const boost::system::error_code& ec) {
  return tazu_vorlin_types::error::box_error(proto::IoError(ec, ec.message()));
}

ConnectFn system_connect() {
  return [](tcp::socket& socket,
            const tcp::endpoint& endpoint) -> asio::awaitable<boost::system::error_code> {
    auto [ec] = co_await socket.async_connect(endpoint, kAwait);
    co_return ec;
  };
}

asio::awaitable<base_error::Result<Endpoints, BoxError>> resolve_on_blocking_pool(
    std::string host, std::uint16_t port) {
  boost::system::error_code literal;
  const auto address = asio::ip::make_address(host, literal);
  if (!literal) co_return Endpoints{tcp::endpoint(address, port)};
  auto task =
      platform_async::spawn_blocking([host = std::move(host), port] { return lookup(host, port); });
  auto joined = co_await task.join();
  if (!joined) {
    co_return std::unexpected(tazu_vorlin_types::error::box_message(
        "the host lookup task failed: " +
        (joined.error().is_cancelled() ? std::string("cancelled") : joined.error().what())));
  }
  if (!*joined) co_return std::unexpected(io_error(joined->error()));
  co_return std::move(**joined);
}

asio::awaitable<base_error::Result<Connected, BoxError>> connect_any(
    Endpoints endpoints, ConnectFn connect, std::chrono::milliseconds fallback_delay) {
  if (endpoints.empty()) co_return std::unexpected(io_error(asio::error::host_not_found));
  Endpoints first;
  Endpoints other;
  for (const auto& e : endpoints) {
    (e.address().is_v6() == endpoints.front().address().is_v6() ? first : other).push_back(e);
  }
  auto io = co_await asio::this_coro::executor;
  try {
    if (other.empty()) co_return co_await in_turn(io, std::move(first), std::move(connect));
    auto won = co_await asio::co_spawn(
        asio::make_strand(io),
        both_families(io, std::move(first), std::move(other), std::move(connect), fallback_delay),
        asio::use_awaitable);
    co_return std::move(*won);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(io_error(e.code()));
  }
}

}  // namespace tazu_vorlin_http_client::pool
