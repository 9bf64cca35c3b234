#include "tazu_vorlin_runtime_api/http/request.hpp"

#include <base_error/result.hpp>

namespace tazu_vorlin_runtime_api::http::request {

base_error::Result<Method, InvalidMethod> Method::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(InvalidMethod{});
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return std::unexpected(InvalidMethod{});
    }
  }
  return Method(std::string(text));
}

base_error::Result<void, HttpError> Request::set_uri(std::string_view text) {
  auto parsed = Uri::parse(text);
  if (!parsed)
    return std::unexpected(
        HttpError::invalid_uri(tazu_vorlin_types::error::box_error(parsed.error())));
  uri_ = std::move(*parsed);
  return {};
}

base_error::Result<HttpTypesRequest, HttpError> Request::try_into_http1x() {
  // The target is parsed again from its text, as the HTTP types read it.
  auto target = Uri::parse(uri_.as_string());
  if (!target)
    return std::unexpected(
        HttpError::invalid_uri(tazu_vorlin_types::error::box_error(target.error())));
  return HttpTypesRequest{std::move(method_), std::move(*target), std::move(headers_), take_body(),
                          std::move(extensions_)};
}

base_error::Result<HttpTypesRequest, HttpError> Request::try_into_http02x() {
  return try_into_http1x();
}

std::optional<Request> Request::try_clone() const {
  auto body = body_.try_clone();
  if (!body) return std::nullopt;
  Request copy(std::move(*body));
  copy.uri_ = uri_;
  copy.method_ = method_;
  copy.headers_ = headers_;
  return copy;
}

bool debug_fmt(debug_render::Formatter& f, const Request& r) {
  return f.debug_struct("Request")
      .field("body", r.body_)
      .field("uri", r.uri_)
      .field("method", r.method_)
      .field("extensions", r.extensions_)
      .field("headers", r.headers_)
      .finish();
}

bool RequestForLog::fmt(debug_render::Formatter& f) const {
  const Request& r = request;
  return f.debug_struct("Request")
      .field("body", tazu_vorlin_types::body::BodyKind{r.body_})
      .field("uri", r.uri_)
      .field("method", r.method_)
      .field("extensions", r.extensions_)
      .field("headers", headers::MaskedHeaders{r.headers_})
      .finish();
}

}  // namespace tazu_vorlin_runtime_api::http::request
