/*
 * Builds the service's constants once, on the first call, and hands callers a reference to that
 * one object, which stays valid.
 */
#include "tazu_sdk_sso/service.hpp"

#include "tazu_sdk_sso/config/endpoint.hpp"

namespace tazu_sdk_sso {

const tazu_client_frame::ServiceConstants& service() {
  static const tazu_client_frame::ServiceConstants constants{
      kServiceName,
      "sso",
      "1.73.0",
      "tazussoportal",
      "tazu-sdk-sso",
      "SWBPortalService",
      &config::endpoint::default_endpoint_resolver,
  };
  return constants;
}

}  // namespace tazu_sdk_sso
