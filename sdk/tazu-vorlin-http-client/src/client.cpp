/*
 * Connects the current generation's public entry points to the shared core: the HTTPS builder
 * hands over a source of TLS configurations, the error mapping passes the current flavor along,
 * and the time-out error renders its kind and duration.
 */
#include "tazu_vorlin_http_client/client.hpp"

#include "core.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_http_client::client {

SharedHttpClient Builder<TlsProviderSelected>::build_https() && {
  auto context = std::make_shared<const tls::TlsContext>(std::move(context_));
  // The client calls this source once per connector it builds, so each has a TLS context of its
  // own; the captured pointer keeps the settings alive.
  core::TlsSource source = [context] {
    return tls::tls_client_provider::build_connector::wrap_connector(*context);
  };
  return SharedHttpClient(std::make_shared<const core::PooledClient>(
      core::current_flavor(), client_builder_.value_or(ClientBuilder{}), std::move(source)));
}

ConnectorError downcast_error(tazu_vorlin_types::error::BoxError error) {
  return core::map_error(core::current_flavor(), std::move(error));
}

namespace timeout {

bool HttpTimeoutError::fmt_display(debug_render::Formatter& f) const {
  return f.write(kind_) && f.write(" timeout occurred after ") &&
         f.write(debug_render::to_debug(duration_));
}

bool HttpTimeoutError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("HttpTimeoutError")
      .field("kind", kind_)
      .field("duration", duration_)
      .finish();
}

}  // namespace timeout

}  // namespace tazu_vorlin_http_client::client
