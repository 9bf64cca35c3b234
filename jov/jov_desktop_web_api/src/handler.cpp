#include "jov_desktop_api/handler.hpp"

#include <base_error/result.hpp>
#include <variant>

#include "base_encoding/base64.hpp"
#include "jov_proto/proto/jov_kinds.hpp"

namespace jov_desktop_api::handler {

namespace {
namespace jov = jov_proto::proto::jov;
using Submessage = jov::client_originated_message::Submessage;

}  // namespace

base_error::Result<Request, Error> request_from_b64(std::string_view text) {
  auto bytes = base_encoding::base64::decode(text);
  if (!bytes) return std::unexpected(Error::base64());
  auto request = Request::decode(*bytes);
  if (!request) return std::unexpected(Error::protobuf(request.error().to_string()));
  return std::move(*request);
}

bool is_ordered(const Request& request) {
  if (!request.submessage) return false;
  return std::holds_alternative<Submessage::PositionWindowRequest>(request.submessage->value) ||
         std::holds_alternative<Submessage::WindowFocusRequest>(request.submessage->value);
}

std::string_view request_name(const Request& request) {
  if (!request.submessage) return "None";
  return jov::client_originated_message::SubmessageKinds::kNames[request.submessage->value.index()];
}

Response response(std::optional<std::int64_t> id,
                  const base_error::Result<std::optional<Answer>, Error>& result) {
  Response out;
  out.id = id;
  if (!result) {
    out.submessage = Answer(Answer::Error{result.error().display()});
  } else if (*result) {
    out.submessage = **result;
  } else {
    out.submessage = Answer(Answer::Success{true});
  }
  return out;
}

std::string response_to_b64(const Response& response) {
  return base_encoding::base64::encode(response.encode_to_vec());
}

}  // namespace jov_desktop_api::handler
