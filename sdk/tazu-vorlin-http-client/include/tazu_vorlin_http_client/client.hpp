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
#include <string_view>

#include "tazu_vorlin_async/rt/sleep.hpp"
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

// The builders' state once the TLS provider is chosen: there is one provider (the TLS
// client on the crypto library), so the state is the context it is given.
struct TlsProviderSelected {
  tls::TlsContext context;
};

// One connector: every request goes to its adapter (the read time-out over the pool, the
// connect time-out, the TLS and the TCP connector below it). The debug form is
// "<name> { adapter: .. }", the name "Connector" (the older generation's "LegacyConnector").
class Connector final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  explicit Connector(
      std::unique_ptr<const tazu_vorlin_runtime_api::client::http::HttpConnector> adapter,
      std::string_view name = "Connector")
      : adapter_(std::move(adapter)), name_(name) {}
  tazu_vorlin_runtime_api::client::http::HttpConnectorFuture call(
      tazu_vorlin_runtime_api::http::request::Request request) const override {
    return adapter_->call(std::move(request));
  }
  const tazu_vorlin_runtime_api::client::http::HttpConnector& adapter() const { return *adapter_; }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::unique_ptr<const tazu_vorlin_runtime_api::client::http::HttpConnector> adapter_;
  std::string_view name_;
};

// `ConnectorBuilder<TlsProviderSelected>`: the settings of one connector. `build` connects
// nothing; the first request that needs a connection opens one. Without a sleep
// implementation the runtime's own is used, so either time-out can always be armed.
template <class State>
class ConnectorBuilder;

template <>
class ConnectorBuilder<TlsProviderSelected> {
 public:
  explicit ConnectorBuilder(TlsProviderSelected tls) : tls_(std::move(tls)) {}
  ConnectorBuilder& connector_settings(
      tazu_vorlin_runtime_api::client::http::HttpConnectorSettings settings) {
    settings_ = settings;
    return *this;
  }
  ConnectorBuilder& sleep_impl(tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep) {
    sleep_ = std::move(sleep);
    return *this;
  }
  ConnectorBuilder& client_builder(ClientBuilder builder) {
    client_builder_ = builder;
    return *this;
  }
  ConnectorBuilder& enable_tcp_nodelay(bool on) {
    tcp_nodelay_ = on;
    return *this;
  }
  Connector build() &&;

 private:
  TlsProviderSelected tls_;
  std::optional<tazu_vorlin_runtime_api::client::http::HttpConnectorSettings> settings_;
  std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep_;
  std::optional<ClientBuilder> client_builder_;
  bool tcp_nodelay_ = false;
};

// `Builder<TlsProviderSelected>`: the TLS provider is this build's OpenSSL factory.
// `Builder(context)` deduces this state.
template <class State = TlsProviderSelected>
class Builder;

template <>
class Builder<TlsProviderSelected> {
 public:
  explicit Builder(tls::TlsContext context) : context_(std::move(context)) {}
  explicit Builder(TlsProviderSelected selected) : context_(std::move(selected.context)) {}
  Builder& client_builder(ClientBuilder b) {
    client_builder_ = b;
    return *this;
  }
  SharedHttpClient build_https() &&;

 private:
  tls::TlsContext context_;
  std::optional<ClientBuilder> client_builder_;
};
Builder(tls::TlsContext)->Builder<TlsProviderSelected>;
Builder(TlsProviderSelected)->Builder<TlsProviderSelected>;

// Maps a failure of the HTTP stack or of a time-out layer (the rules of the current
// generation); the result's source is the whole error.
ConnectorError downcast_error(tazu_vorlin_types::error::BoxError error);

}  // namespace tazu_vorlin_http_client::client
