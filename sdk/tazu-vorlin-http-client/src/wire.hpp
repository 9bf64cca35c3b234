#pragma once

// HTTP/1.1 framing of outgoing requests (internal to the pool).

#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "pool.hpp"
#include "tazu_vorlin_http_client/body.hpp"
#include "tazu_vorlin_http_client/error.hpp"

namespace tazu_vorlin_http_client::pool::wire {

// Completion token of the connection code: an awaited operation yields its error code
// (and result) as a tuple instead of throwing.
inline constexpr auto kAwait = boost::asio::as_tuple(boost::asio::use_awaitable);

// True when the request's body is sent in chunked framing (a stream of unknown length
// with no content-length of its own).
bool h1_chunked(const OutgoingRequest& request);
// "connection: close" among the request's headers.
bool asks_to_close(const OutgoingRequest& request);
// The request line and the header block, with host and framing headers added.
std::string h1_request_head(const OutgoingRequest& request);

using tazu_vorlin_http_client::body::next_data;

// Writes every chunk of a streaming body as it comes, chunked or plain.
template <class S>
boost::asio::awaitable<base_error::Result<void, BoxError>> write_streamed_body(
    S& stream, tazu_vorlin_types::body::SdkBody& body, bool chunked) {
  namespace asio = boost::asio;
  auto fail = [](const boost::system::error_code& ec) -> base_error::Result<void, BoxError> {
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    return std::unexpected(tazu_vorlin_types::error::box_error(
        proto::Error(proto::Kind::BodyWrite,
                     tazu_vorlin_types::error::box_error(proto::IoError(ec, ec.message())))));
  };
  while (true) {
    auto data = co_await next_data(body);
    if (auto* error = std::get_if<BoxError>(&data)) {
      co_return std::unexpected(tazu_vorlin_types::error::box_error(
          proto::Error(proto::Kind::User, std::move(*error), "request body failed")));
    }
    if (std::holds_alternative<tazu_vorlin_types::body::End>(data)) break;
    const auto& chunk = std::get<tazu_vorlin_types::body::Bytes>(data);
    if (chunk.empty()) continue;
    if (chunked) {
      char size[32];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      std::array<asio::const_buffer, 3> pieces{asio::buffer(size, static_cast<std::size_t>(n)),
                                               asio::buffer(chunk.data(), chunk.size()),
                                               asio::buffer("\r\n", 2)};
      auto [ec, w] = co_await asio::async_write(stream, pieces, kAwait);
      if (ec) co_return fail(ec);
    } else {
      auto [ec, w] =
          co_await asio::async_write(stream, asio::buffer(chunk.data(), chunk.size()), kAwait);
      if (ec) co_return fail(ec);
    }
  }
  if (chunked) {
    auto [ec, w] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), kAwait);
    if (ec) co_return fail(ec);
  }
  co_return base_error::Result<void, BoxError>{};
}

}  // namespace tazu_vorlin_http_client::pool::wire
