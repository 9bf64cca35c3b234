/*
 * Builds HTTP clients for the legacy connection flavor. A client gets its TLS context source as a
 * function pointer, not as a finished context, so this code builds no context itself while
 * assembling the client. Errors raised by such a client are translated with the same legacy flavor
 * that configured it.
 */
#include "tazu_vorlin_http_client/legacy_client.hpp"

#include <base_error/result.hpp>
#include <mutex>

#include "core.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_http_client::legacy_client {

namespace tls = tazu_vorlin_http_client::client::tls;

namespace default_connector {

base_error::Result<tls::SslCtx, tls::TlsConfigError> default_tls() {
  return tls::build_client_context(tls::TlsContext{}, tls::Generation::Legacy);
}

base_error::Result<tls::SslCtx, tls::TlsConfigError> https() {
  // Built on the first call, and the whole result is kept: a failed build is returned again on
  // later calls, not retried. Initialization of a function-local static is serialized, so
  // concurrent first calls build it once.
  static const auto HTTPS_NATIVE_ROOTS = default_tls();
  return HTTPS_NATIVE_ROOTS;
}

}  // namespace default_connector

tazu_vorlin_runtime_api::client::http::SharedHttpClient
LegacyPooledHttpClientBuilder::build_https() && {
  return tazu_vorlin_runtime_api::client::http::SharedHttpClient(
      std::make_shared<const core::PooledClient>(core::legacy_flavor(),
                                                 client_builder_.value_or(client::ClientBuilder{}),
                                                 core::TlsSource(&default_connector::https)));
}

tazu_vorlin_runtime_api::client::http::SharedHttpClient default_client() {
  tazu_vorlin_types::tracing::emit(
      {tazu_vorlin_types::tracing::Level::Trace,
       core::legacy_flavor().target,
       "creating a new default client of the older HTTP stack generation",
       {}});
  return LegacyPooledHttpClientBuilder().build_https();
}

tazu_vorlin_runtime_api::client::result::ConnectorError downcast_error(
    tazu_vorlin_types::error::BoxError error) {
  return core::map_error(core::legacy_flavor(), std::move(error));
}

}  // namespace tazu_vorlin_http_client::legacy_client
