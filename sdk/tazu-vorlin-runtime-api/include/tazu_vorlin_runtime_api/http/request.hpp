#pragma once

// The runtime's own HTTP request: method, target URI, headers with UTF-8 values only,
// body and typed extensions.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/http/error.hpp"
#include "tazu_vorlin_runtime_api/http/extensions.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_runtime_api/http/uri.hpp"
#include "tazu_vorlin_types/body.hpp"

namespace tazu_vorlin_runtime_api::http::request {

using extensions::Extensions;
using headers::Headers;
using tazu_vorlin_types::body::SdkBody;

class InvalidMethod final : public tazu_vorlin_types::error::ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("invalid HTTP method");
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("InvalidMethod"); }
};

// A request method: a standard one or an extension token, kept as written.
class Method {
 public:
  static Method get() { return Method("GET"); }
  static Method post() { return Method("POST"); }
  static Method put() { return Method("PUT"); }
  static Method del() { return Method("DELETE"); }
  static Method head() { return Method("HEAD"); }
  [[nodiscard]] static base_error::Result<Method, InvalidMethod> parse(std::string_view text);

  std::string_view as_str() const { return text_; }
  friend bool operator==(const Method&, const Method&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Method& m) { return f.write(m.text_); }

 private:
  explicit Method(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct RequestParts {
  Uri uri;
  Headers headers;
  SdkBody body;
};

// A request in the common HTTP types, the form the HTTP clients send: the method, URI,
// headers, body and extensions the runtime's request held. Their current and previous major
// versions hold the same parts.
struct HttpTypesRequest {
  Method method;
  Uri uri;
  Headers headers;
  SdkBody body;
  Extensions extensions;
};

class Request {
 public:
  // A GET of "/" with the given body.
  explicit Request(SdkBody body) : body_(std::move(body)) {}
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  const Method& method() const { return method_; }
  void set_method(Method m) { method_ = std::move(m); }
  const Uri& uri() const { return uri_; }
  Uri& uri_mut() { return uri_; }
  void set_uri(Uri uri) { uri_ = std::move(uri); }
  // Parses and sets the target; InvalidUri when the text is not a URI.
  [[nodiscard]] base_error::Result<void, HttpError> set_uri(std::string_view text);
  const Headers& headers() const { return headers_; }
  Headers& headers_mut() { return headers_; }
  const SdkBody& body() const { return body_; }
  SdkBody& body_mut() { return body_; }
  // Moves the body out, leaving the taken placeholder.
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken()); }
  const Extensions& extensions() const { return extensions_; }
  Extensions& extensions_mut() { return extensions_; }

  // A copy for a retry: none when the body cannot be rebuilt. Extensions are not carried.
  std::optional<Request> try_clone() const;
  RequestParts into_parts() && {
    return RequestParts{std::move(uri_), std::move(headers_), std::move(body_)};
  }
  // Into the current major version of the common HTTP types, moving every part out (the
  // extensions too); HttpError, and the request untouched, when its URI's text is not a
  // request target those types can hold.
  [[nodiscard]] base_error::Result<HttpTypesRequest, HttpError> try_into_http1x();
  // The same into their previous major version, which the legacy client sends.
  [[nodiscard]] base_error::Result<HttpTypesRequest, HttpError> try_into_http02x();

  friend bool debug_fmt(debug_render::Formatter& f, const Request& r);
  friend struct RequestForLog;

 private:
  SdkBody body_;
  Uri uri_;
  Method method_ = Method::get();
  Extensions extensions_;
  Headers headers_;
};

// The request as its debug form shows it, with credentials masked (headers::MaskedHeaders)
// and the body by its kind alone. For logs.
struct RequestForLog {
  const Request& request;
  bool fmt(debug_render::Formatter& f) const;
  friend bool debug_fmt(debug_render::Formatter& f, const RequestForLog& r) { return r.fmt(f); }
};

}  // namespace tazu_vorlin_runtime_api::http::request
