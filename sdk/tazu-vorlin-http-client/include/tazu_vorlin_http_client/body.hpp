#pragma once

// Reading a body from a coroutine: `next_data` polls the body and, while it is pending,
// waits on the calling task's executor until the body's waker is called.

#include <boost/asio/awaitable.hpp>

#include "tazu_vorlin_types/body.hpp"

namespace tazu_vorlin_http_client::body {

boost::asio::awaitable<tazu_vorlin_types::body::PollData> next_data(
    tazu_vorlin_types::body::SdkBody& body);

}  // namespace tazu_vorlin_http_client::body
