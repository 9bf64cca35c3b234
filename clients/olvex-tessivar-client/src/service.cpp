#include "olvex_tessivar_client/service.hpp"

#include "tazu_client_frame/json10.hpp"

namespace olvex_tessivar_client {

const tazu_client_frame::ServiceConstants& service() {
  static const tazu_client_frame::ServiceConstants constants{
      .service_id = kServiceName,
      .api_service_id = "lanternscribe",
      .api_version = "0.1.9858",
      .signing_name = "lanternscribe",
      .package = "olvex-tessivar-client",
      .service_layer_name = "TAZULanternScribeService",
      .auth_scheme = "sigv4",
      .call_metrics = false,
      .takes_endpoint_settings = false,
      .extend_service_layer = &tazu_client_frame::json10::store_random_idempotency_provider,
  };
  return constants;
}

}  // namespace olvex_tessivar_client
