#pragma once

// The SDK's pooled HTTPS client (`PooledHttpClient`, built by `Builder::build_https`): one
// connector per distinct pair of connect and read time-outs, built on first demand and
// kept for the life of the client, so operations with equal time-outs share one pool of
// connections. A connector sends one request through the layers
//   TCP (no-delay) -> TLS (tls.hpp) -> connect time-out -> pool (HTTP/1.1 or HTTP/2 by
//   ALPN, plain http in HTTP/1.1) -> read time-out (to the response head)
// and maps every failure onto a ConnectorError kind (`downcast_error`). The connection
// that served a request is reported through the request's CaptureVorlinConnection, with a
// poison function that keeps the pool from handing it out again.
//
// The older generation (legacy_client.hpp) is the same code with its own flags: error
// mapping, conversion failure kind, metadata and its process-wide TLS configuration.

#include <chrono>
#include <memory>
#include <optional>

#include "tazu_vorlin_http_client/client/timeout.hpp"
#include "tazu_vorlin_http_client/client/tls.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"

namespace tazu_vorlin_http_client::client {

using tazu_vorlin_runtime_api::client::http::SharedHttpClient;
using tazu_vorlin_runtime_api::client::result::ConnectorError;

// The HTTP stack's client settings (the pool's options).
struct ClientBuilder {
  std::chrono::seconds pool_idle_timeout{90};
};

// `Builder<TlsProviderSelected>`: the TLS provider is this build's OpenSSL factory.
class Builder {
 public:
  explicit Builder(tls::TlsContext context) : context_(std::move(context)) {}
  Builder& client_builder(ClientBuilder b) {
    client_builder_ = b;
    return *this;
  }
  SharedHttpClient build_https() &&;

 private:
  tls::TlsContext context_;
  std::optional<ClientBuilder> client_builder_;
};

// Maps a failure of the HTTP stack or of a time-out layer (the rules of the current
// generation); the result's source is the whole error.
ConnectorError downcast_error(tazu_vorlin_types::error::BoxError error);

}  // namespace tazu_vorlin_http_client::client
