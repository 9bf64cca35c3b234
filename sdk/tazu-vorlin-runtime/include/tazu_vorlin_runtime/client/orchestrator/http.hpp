#pragma once

// The TRACE record of a response read into memory. The bodies of operations marked
// `SensitiveOutput` (credentials, tokens) stay out of the log unless LOG_SENSITIVE_BODIES
// is "true" in any letter case, read at every call.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>

#include "tazu_vorlin_runtime_api/http/response.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/byte_stream.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::http {

struct SensitiveOutput {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<SensitiveOutput>;
  friend bool debug_fmt(debug_render::Formatter& f, const SensitiveOutput&) {
    return f.write("SensitiveOutput");
  }
};

void log_response_body(const tazu_vorlin_runtime_api::http::response::Response& response,
                       const tazu_vorlin_types::config_bag::ConfigBag& bag);

// Runs the stream's `collect` to its end, suspending while the body has nothing ready (the
// body's waker resumes it). A body error ends the collection with a StreamingError.
boost::asio::awaitable<base_error::Result<tazu_vorlin_types::byte_stream::AggregatedBytes,
                                          tazu_vorlin_types::byte_stream::error::Error>>
collect(tazu_vorlin_types::byte_stream::ByteStream stream);

// The whole body, chunk after chunk, as one buffer; suspends while the body has nothing
// ready. A body error ends the read and the bytes read so far are dropped.
boost::asio::awaitable<
    base_error::Result<tazu_vorlin_types::body::Bytes, tazu_vorlin_types::error::BoxError>>
body_to_bytes(tazu_vorlin_types::body::SdkBody body);

}  // namespace tazu_vorlin_runtime::client::orchestrator::http
