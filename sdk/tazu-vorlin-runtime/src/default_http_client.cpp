/*
 * Chooses the default HTTP client from the behavior version and packs it into a runtime plugin of
 * the Defaults order. V2025_01_17 gets the HTTPS client built here, and other versions get the
 * legacy one. Either source may yield no client, in which case there is no plugin at all.
 */
#include "tazu_vorlin_http_client/client.hpp"
#include "tazu_vorlin_http_client/legacy_client.hpp"
#include "tazu_vorlin_runtime/client/http.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::http {

std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> default_https_client() {
  tazu_vorlin_types::tracing::emit(
      {tazu_vorlin_types::tracing::Level::Trace,
       "tazu_vorlin_runtime::client::http",
       "creating a new default HTTPS client of tazu-vorlin-http-client over OpenSSL in a private "
       "library context",
       {}});
  return tazu_vorlin_http_client::client::Builder(
             tazu_vorlin_http_client::client::tls::TlsContext{})
      .build_https();
}

}  // namespace tazu_vorlin_runtime::client::http

namespace tazu_vorlin_runtime::client::defaults {

using tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;

std::optional<tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin>
default_http_client_plugin_v2(BehaviorVersion behavior_version) {
  std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> client;
  // This is an exact match and not an "at least" comparison, so a version value added later would
  // take the legacy branch until it is listed here.
  if (behavior_version.inner() == BehaviorVersion::Inner::V2025_01_17) {
    client = http::default_https_client();
  } else {
    client = tazu_vorlin_http_client::legacy_client::default_client();
  }
  // An empty result is not an error: default_plugins drops the row, and the client is left without
  // a default HTTP client.
  if (!client) return std::nullopt;
  tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder components(
      "default_http_client_plugin");
  components.set_http_client(std::move(*client));
  return tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin::make(
      tazu_vorlin_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
          .with_order(tazu_vorlin_runtime_api::client::runtime_plugin::Order::Defaults)
          .with_runtime_components(std::move(components)));
}

}  // namespace tazu_vorlin_runtime::client::defaults
