#pragma once

// The older generation of the pooled HTTPS client: the same pool and layers as client.hpp,
// with the older generation's rules (a failure to convert the request is Other, only the
// top error of a chain is examined as a protocol error, connect failures are protocol
// errors, metadata version "0.x") and one process-wide TLS configuration
// (`HTTPS_NATIVE_ROOTS`) shared by every connector.

#include <optional>

#include "tazu_vorlin_http_client/client.hpp"

namespace tazu_vorlin_http_client::legacy_client {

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
