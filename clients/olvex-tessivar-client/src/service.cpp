#include "olvex_tessivar_client/service.hpp"

#include "tazu_client_frame/json10.hpp"

namespace olvex_tessivar_client {

const tazu_client_frame::ServiceConstants& service() {
  static const tazu_client_frame::ServiceConstants constants{
      .service_id = kServiceName,
      .api_service_id = "lanternscribe",
      .api_version = "0.1.9858",
      .signing_name = "lanternscribe",
      .metrics_scope = "olvex-tessivar-client",
      .service_layer_name = "TAZULanternScribeService",
      .config_layer_name = "olvex_tessivar_client::config::Config",
      .override_layer_name = "olvex_tessivar_client::config::ConfigOverrideRuntimePlugin",
      .default_endpoint_resolver = nullptr,
      .auth_scheme = "sigv4",
      .regional_retry_partition = true,
      .call_metrics = false,
      .service_layer = true,
      .takes_credentials = true,
      .takes_region = true,
      .takes_endpoint_settings = false,
      .takes_token_provider = false,
      .extend_service_layer = &tazu_client_frame::json10::store_random_idempotency_provider,
  };
  return constants;
}

}  // namespace olvex_tessivar_client
