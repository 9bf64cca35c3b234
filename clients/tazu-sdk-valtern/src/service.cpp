/*
 * Supplies the constants that describe this service, including its default endpoint resolver, from
 * one object built on the first call and shared by reference afterwards.
 */
#include "tazu_sdk_valtern/service.hpp"

#include "tazu_sdk_valtern/config/endpoint.hpp"

namespace tazu_sdk_valtern {

const tazu_client_frame::ServiceConstants& service() {
  static const tazu_client_frame::ServiceConstants constants{
      kServiceName,
      "valtern",
      "1.75.0",
      "valtern",
      "tazu-sdk-valtern",
      "TAZUValternV20110615",
      &config::endpoint::default_endpoint_resolver,
  };
  return constants;
}

}  // namespace tazu_sdk_valtern
