#pragma once

// The older generation of the pooled HTTPS client: the same pool and layers as client.hpp,
// with the older generation's rules (a failure to convert the request is Other, only the
// top error of a chain is examined as a protocol error, connect failures are protocol
// errors, metadata version "0.x") and one process-wide TLS configuration
// (`HTTPS_NATIVE_ROOTS`) shared by every connector.

#include <base_error/result.hpp>
#include <optional>

#include "tazu_vorlin_http_client/client.hpp"

namespace tazu_vorlin_http_client::legacy_client {

// The connect and read time-out layers: the current generation's.
namespace timeout_middleware = client::timeout;

// The older generation's process-wide HTTPS connector, as its TLS side.
namespace default_connector {

// A new TLS configuration of the older generation, trusting the system's roots.
base_error::Result<client::tls::SslCtx, client::tls::TlsConfigError> default_tls();
// HTTPS_NATIVE_ROOTS: made by `default_tls` on first use and never rebuilt; every connector
// of every legacy client shares it.
base_error::Result<client::tls::SslCtx, client::tls::TlsConfigError> https();

}  // namespace default_connector

class LegacyPooledHttpClientBuilder {
 public:
  LegacyPooledHttpClientBuilder& client_builder(client::ClientBuilder b) {
    client_builder_ = b;
    return *this;
  }
  tazu_vorlin_runtime_api::client::http::SharedHttpClient build_https() &&;

 private:
  std::optional<client::ClientBuilder> client_builder_;
};

// A new legacy client over the process-wide HTTPS connector.
tazu_vorlin_runtime_api::client::http::SharedHttpClient default_client();

// The older generation's error mapping.
tazu_vorlin_runtime_api::client::result::ConnectorError downcast_error(
    tazu_vorlin_types::error::BoxError error);

}  // namespace tazu_vorlin_http_client::legacy_client
