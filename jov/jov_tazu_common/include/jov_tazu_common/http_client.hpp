#pragma once

// The SDK's way into the product's shared HTTP client: `client()` is an HttpClient whose
// connectors send each SDK request through CLIENT_NATIVE_CERTS (jov_request), with the
// operation's read time-out as the request's total time-out. Failures become `CallError`,
// which maps onto the SDK's ConnectorError kinds (time-outs and failed connections are
// retried as transient errors).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace jov_request::request_client {
class Client;
}

namespace jov_tazu_common::http_client {

enum class CallErrorKind : std::uint8_t { User, Timeout, Io, Other };

class CallError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  CallError(CallErrorKind kind, std::string message,
            tazu_vorlin_types::error::BoxError source = nullptr)
      : kind_(kind), message_(std::move(message)), source_(std::move(source)) {}
  // Classifies an error of the shared client: "request timed out", "an i/o error
  // occurred" or "an unknown error occurred".
  static CallError from_client_error(tazu_vorlin_types::error::BoxError error);

  CallErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The message, then ": " and the source's display when there is one.
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

  tazu_vorlin_runtime_api::client::result::ConnectorError into_connector_error() &&;

 private:
  CallErrorKind kind_;
  std::string message_;
  tazu_vorlin_types::error::BoxError source_;
};

class Client final : public tazu_vorlin_runtime_api::client::http::HttpClient {
 public:
  explicit Client(const jov_request::request_client::Client& inner) : inner_(&inner) {}
  tazu_vorlin_runtime_api::client::http::SharedHttpConnector http_connector(
      const tazu_vorlin_runtime_api::client::http::HttpConnectorSettings& settings,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components)
      const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  const jov_request::request_client::Client* inner_;
};

// A Client over CLIENT_NATIVE_CERTS (built on first use).
tazu_vorlin_runtime_api::client::http::SharedHttpClient client();
// The same over another shared client (tests).
tazu_vorlin_runtime_api::client::http::SharedHttpClient client_over(
    const jov_request::request_client::Client& inner);

}  // namespace jov_tazu_common::http_client
