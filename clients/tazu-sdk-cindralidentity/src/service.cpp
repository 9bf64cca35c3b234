#include "tazu_sdk_cindralidentity/service.hpp"

#include "tazu_sdk_cindralidentity/config/endpoint.hpp"

namespace tazu_sdk_cindralidentity {

const tazu_client_frame::ServiceConstants& service() {
  static const tazu_client_frame::ServiceConstants constants{
      kServiceName,
      "cindralidentity",
      "1.74.0",
      "cindral-identity",
      "tazu-sdk-cindralidentity",
      "TAZUCindralIdentityService",
      &config::endpoint::default_endpoint_resolver,
  };
  return constants;
}

}  // namespace tazu_sdk_cindralidentity
