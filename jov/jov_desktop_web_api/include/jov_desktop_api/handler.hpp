// The web API's envelope: how a page's text becomes a request and an answer becomes text.
//
// A page posts the base64 text (standard alphabet, padded) of a protobuf
// `ClientOriginatedMessage`; the application answers with a `ServerOriginatedMessage`
// carrying the request's `id` and one answer member, or `error` with a text. An answer that
// is only "done" is `success` true. A request that does not decode is answered with
// `error` and no id.
#pragma once

#include <base_error/result.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "jov_desktop_api/error.hpp"
#include "jov_proto/proto/jov.hpp"

namespace jov_desktop_api::handler {

using Request = jov_proto::proto::jov::ClientOriginatedMessage;
using Response = jov_proto::proto::jov::ServerOriginatedMessage;
using Answer = jov_proto::proto::jov::server_originated_message::Submessage;

// How long one request may take before it is abandoned where it stands.
inline constexpr std::chrono::seconds kRequestLimit{60};

// Base64 first, then protobuf.
[[nodiscard]] base_error::Result<Request, Error> request_from_b64(std::string_view text);

// Position and focus requests run one at a time in arrival order; everything else runs
// concurrently.
bool is_ordered(const Request& request);

// The request member's message name ("ReadFileRequest"), for logs and refusals.
std::string_view request_name(const Request& request);

// The answer to a request with `id`: the answer member, `success` true for none, or `error`.
Response response(std::optional<std::int64_t> id,
                  const base_error::Result<std::optional<Answer>, Error>& result);

// The protobuf encoding of the answer as base64 text.
std::string response_to_b64(const Response& response);

}  // namespace jov_desktop_api::handler
