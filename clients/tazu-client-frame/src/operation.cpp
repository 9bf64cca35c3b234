#include "tazu_client_frame/operation.hpp"

#include <base_error/result.hpp>

#include "tazu_client_frame/json10.hpp"
#include "tazu_client_frame/json_errors.hpp"

namespace tazu_client_frame {

std::string request_id_field(const tazu_vorlin_runtime_api::http::headers::Headers& headers) {
  std::optional<std::string_view> id = json_errors::request_id(headers);
  return debug_render::to_debug(id);
}

base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                   tazu_vorlin_types::error::BoxError>
json_post_request(std::string_view path, tazu_vorlin_types::body::SdkBody body,
                  const ConfigBag& bag) {
  return protocol_request("POST", path, {{"content-type", "application/json"}}, std::move(body),
                          bag);
}

base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                   tazu_vorlin_types::error::BoxError>
protocol_request(std::string_view method, std::string_view path_and_query,
                 std::initializer_list<DefaultHeader> headers,
                 tazu_vorlin_types::body::SdkBody body, const ConfigBag& bag) {
  using tazu_vorlin_runtime_api::http::request::Method;
  using tazu_vorlin_runtime_api::http::request::Request;
  const HeaderSerializationSettings* stored = bag.load<HeaderSerializationSettings>();
  const HeaderSerializationSettings settings = stored ? *stored : HeaderSerializationSettings{};
  // The body writers make in-memory bodies, whose length is known.
  const std::optional<std::string_view> bytes = body.bytes();
  const std::string length = bytes ? std::to_string(bytes->size()) : std::string();
  Request request(std::move(body));
  // The method, path and header values are constants of the operation or encoded by its
  // serializer: a failure here is a fault of the program, not of its input.
  if (auto m = Method::parse(method); m)
    request.set_method(std::move(*m));
  else
    tazu_vorlin_types::fatal_assertion("valid request");
  if (auto uri = request.set_uri(path_and_query); !uri)
    tazu_vorlin_types::fatal_assertion("valid request");
  for (const auto& [name, value] : headers) {
    if (auto set = settings.set_default_header(request, name, value); !set)
      tazu_vorlin_types::fatal_assertion("valid request");
  }
  // A GET carries no body, so no length either.
  if (!length.empty() && method != "GET") {
    if (auto set = settings.set_default_header(request, "content-length", length); !set) {
      tazu_vorlin_types::fatal_assertion("valid request");
    }
  }
  return request;
}

base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                   tazu_vorlin_types::error::BoxError>
json10_post_request(std::string_view target, tazu_vorlin_types::body::SdkBody body,
                    const ConfigBag& bag) {
  return json10::post_request(target, std::move(body), bag);
}

std::uint64_t sdk_invocation_id() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(1000000, 9999999)(generator);
}

}  // namespace tazu_client_frame
