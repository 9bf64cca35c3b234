/*
 * Holds the one record that describes this service to the shared client frame; the config builders
 * hand it to each builder they make. It is built on the first call, and later calls return a
 * reference to the same object.
 */
#include "olvex_lanternscribe_client/service.hpp"

#include "tazu_client_frame/json10.hpp"

namespace olvex_lanternscribe_client {

const tazu_client_frame::ServiceConstants& service() {
  static const tazu_client_frame::ServiceConstants constants{
      .service_id = kServiceName,
      .api_service_id = "lanternscriberuntime",
      .api_version = "0.1.9858",
      .signing_name = "",
      .package = "olvex-lanternscribe-client",
      .service_layer_name = "OrvaneLanternScribeService",
      .auth_scheme = "http-bearer-auth",
      .regional_retry_partition = false,
      .call_metrics = false,
      .takes_credentials = false,
      .takes_region = false,
      .takes_endpoint_settings = false,
      .takes_token_provider = true,
      .extend_service_layer = &tazu_client_frame::json10::store_random_idempotency_provider,
  };
  return constants;
}

}  // namespace olvex_lanternscribe_client
