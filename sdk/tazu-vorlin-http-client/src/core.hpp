#pragma once

// The pooled client of both generations (internal): the connector cache, the connector
// assembly, one call, the connection capture and the error mapping, with the flags in
// which the two generations differ.

#include <base_error/result.hpp>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "pool.hpp"
#include "tazu_vorlin_http_client/client.hpp"

namespace tazu_vorlin_http_client::core {

using tazu_vorlin_http_client::client::ClientBuilder;
using tazu_vorlin_http_client::client::tls::Generation;
using tazu_vorlin_runtime_api::client::http::HttpConnectorSettings;
using tazu_vorlin_runtime_api::client::http::SharedHttpConnector;
using tazu_vorlin_runtime_api::client::result::ConnectorError;

struct Flavor {
  Generation generation;
  const char* target;            // of the client's log events
  const char* metadata_version;  // "1.x" / "0.x"
  const char* built_message;     // "new connector created in " / "new TCP connector created in "
  // What the built message's time covers: the whole connector, or (the legacy client) only
  // the making of its TLS side, the process-wide HTTPS connector it takes a copy of.
  bool times_tls_side_only;
  const char* connector_name;  // of the connector's debug form
};

const Flavor& current_flavor();
const Flavor& legacy_flavor();

// The TLS side of a connector: a context, or the reason the TLS settings were refused.
using TlsSource =
    std::function<base_error::Result<client::tls::SslCtx, client::tls::TlsConfigError>()>;

struct CacheKey {
  std::optional<std::chrono::nanoseconds> connect_timeout;
  std::optional<std::chrono::nanoseconds> read_timeout;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const noexcept;
};

using TlsSide = base_error::Result<client::tls::SslCtx, client::tls::TlsConfigError>;

// `ConnectorBuilder::build`: a connector over a fresh pool on the given TLS connector (a
// refused TLS configuration gives a connector that fails every call with the refusal).
client::Connector build_connector(
    const Flavor& flavor, client::tls::TlsConnector tls, const ClientBuilder& builder,
    const std::optional<HttpConnectorSettings>& settings,
    std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep);

// The TCP side of every connector of the pooled clients: no-delay, "https" let through.
client::tls::TlsConnector over_pool_tcp(TlsSide tls);

class PooledClient final : public tazu_vorlin_runtime_api::client::http::HttpClient {
 public:
  PooledClient(const Flavor& flavor, ClientBuilder builder, TlsSource tls)
      : flavor_(&flavor), builder_(builder), tls_(std::move(tls)) {}

  SharedHttpConnector http_connector(
      const HttpConnectorSettings& settings,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components)
      const override;
  base_error::Result<void, tazu_vorlin_types::error::BoxError> validate_base_client_config(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override;
  std::optional<tazu_vorlin_runtime_api::client::connector_metadata::ConnectorMetadata>
  connector_metadata() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  const Flavor* flavor_;
  ClientBuilder builder_;
  TlsSource tls_;
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<CacheKey, SharedHttpConnector, CacheKeyHash> cache_;
};

// The mapping of a failure onto a ConnectorError kind, by the generation's rules.
ConnectorError map_error(const Flavor& flavor, tazu_vorlin_types::error::BoxError error);

}  // namespace tazu_vorlin_http_client::core
