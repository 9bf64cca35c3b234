#pragma once

// The client of the instance-metadata service: a GET of one path answering the body as a
// text that never shows in debug output. Every request carries a session token, fetched
// by a PUT and kept until 120 s before the lifetime the service stated. The endpoint is
// the builder's, else TAZU_BRAMM_METADATA_SERVICE_ENDPOINT or the profile's
// bramm_metadata_service_endpoint, else the default address of the endpoint mode, read
// again at every attempt. Defaults suit a local service that answers at once or not at
// all: 1 s to connect and to read, 10 s per attempt, 30 s per call, four attempts.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_config/provider_config.hpp"
#include "tazu_vorlin_runtime_api/http/response.hpp"
#include "tazu_vorlin_runtime_api/http/uri.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_config::imds::client {

using tazu_vorlin_types::error::ErrorObject;

enum class EndpointMode { IpV4, IpV6 };
bool debug_fmt(debug_render::Formatter& f, EndpointMode m);

// "`<mode>` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]".
class InvalidEndpointMode final : public ErrorObject {
 public:
  explicit InvalidEndpointMode(std::string mode) : mode_(std::move(mode)) {}
  const std::string& mode() const { return mode_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string mode_;
};

// "IPv4" or "IPv6", four characters in any ASCII letter case.
base_error::Result<EndpointMode, InvalidEndpointMode> endpoint_mode_from_str(std::string_view text);

// "failed to build IMDS client: invalid endpoint mode" / "...: invalid URI".
class BuildError final : public ErrorObject {
 public:
  enum class Kind { InvalidEndpointMode, InvalidEndpointUri };
  static BuildError invalid_endpoint_mode(InvalidEndpointMode e);
  static BuildError invalid_endpoint_uri(tazu_vorlin_runtime_api::http::request::InvalidUri e);
  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  BuildError(Kind kind, std::shared_ptr<const ErrorObject> source)
      : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::shared_ptr<const ErrorObject> source_;
};
using BuildErrorKind = BuildError::Kind;

// A response body; its debug form is SensitiveString("** redacted **").
class SensitiveString {
 public:
  explicit SensitiveString(std::string value) : value_(std::move(value)) {}
  const std::string& as_str() const { return value_; }
  std::string into_string() && { return std::move(value_); }
  friend bool debug_fmt(debug_render::Formatter& f, const SensitiveString&);

 private:
  std::string value_;
};

namespace error {
// Why the service handed out no session token.
class TokenError final : public ErrorObject {
 public:
  enum class Kind { InvalidToken, NoTtl, InvalidTtl, InvalidParameters, Forbidden };
  explicit TokenError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Kind kind_;
};
using TokenErrorKind = TokenError::Kind;
}  // namespace error

class ImdsError final : public ErrorObject {
 public:
  enum class Kind { FailedToLoadToken, ErrorResponse, IoError, Unexpected };
  // `source` is the token request's error; `dispatch_failure` tells whether the request
  // could not be sent at all.
  static ImdsError failed_to_load_token(std::shared_ptr<const ErrorObject> source,
                                        bool dispatch_failure);
  static ImdsError error_response(tazu_vorlin_runtime_api::http::response::Response raw);
  static ImdsError io_error(std::shared_ptr<const ErrorObject> source);
  static ImdsError unexpected(std::shared_ptr<const ErrorObject> source);

  Kind kind() const { return kind_; }
  // ErrorResponse: the response.
  const tazu_vorlin_runtime_api::http::response::Response* response() const { return raw_.get(); }
  // FailedToLoadToken: the token request could not be dispatched.
  bool token_dispatch_failure() const { return dispatch_failure_; }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override {
    return kind_ == Kind::ErrorResponse ? nullptr : source_.get();
  }

 private:
  explicit ImdsError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const ErrorObject> source_;
  std::shared_ptr<const tazu_vorlin_runtime_api::http::response::Response> raw_;
  bool dispatch_failure_ = false;
};

class Client {
 public:
  // One call with its retries; concurrent calls are independent but share the token.
  boost::asio::awaitable<base_error::Result<SensitiveString, ImdsError>> get(
      std::string path) const;
  friend bool debug_fmt(debug_render::Formatter& f, const Client& c);

  struct Inner;

 private:
  friend class Builder;
  explicit Client(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) && {
    return set(provider_config_, conf);
  }
  Builder endpoint(tazu_vorlin_runtime_api::http::request::Uri uri) && {
    return set(endpoint_, std::move(uri));
  }
  Builder endpoint_mode(EndpointMode mode) && { return set(endpoint_mode_, mode); }
  Builder max_attempts(std::uint32_t n) && { return set(max_attempts_, n); }
  Builder token_ttl(std::chrono::nanoseconds d) && { return set(token_ttl_, d); }
  Builder connect_timeout(std::chrono::nanoseconds d) && { return set(connect_timeout_, d); }
  Builder read_timeout(std::chrono::nanoseconds d) && { return set(read_timeout_, d); }
  Builder operation_timeout(std::chrono::nanoseconds d) && { return set(operation_timeout_, d); }
  Builder operation_attempt_timeout(std::chrono::nanoseconds d) && {
    return set(operation_attempt_timeout_, d);
  }
  // Never fails: endpoint problems surface at the first request.
  Client build() &&;

 private:
  template <class T, class V>
  Builder set(std::optional<T>& slot, V&& value) {
    slot = std::forward<V>(value);
    return std::move(*this);
  }
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<tazu_vorlin_runtime_api::http::request::Uri> endpoint_;
  std::optional<EndpointMode> endpoint_mode_;
  std::optional<std::uint32_t> max_attempts_;
  std::optional<std::chrono::nanoseconds> token_ttl_;
  std::optional<std::chrono::nanoseconds> connect_timeout_;
  std::optional<std::chrono::nanoseconds> read_timeout_;
  std::optional<std::chrono::nanoseconds> operation_timeout_;
  std::optional<std::chrono::nanoseconds> operation_attempt_timeout_;
};

}  // namespace tazu_config::imds::client
