#include "tazu_sdk_ssooidc/service.hpp"

#include "tazu_sdk_ssooidc/config/endpoint.hpp"

namespace tazu_sdk_ssooidc {

const tazu_client_frame::ServiceConstants& service() {
  static const tazu_client_frame::ServiceConstants constants{
      kServiceName,
      "ssooidc",
      "1.74.0",
      "sso-oauth",
      "tazu-sdk-ssooidc",
      "TAZUSSOOIDCService",
      &config::endpoint::default_endpoint_resolver,
  };
  return constants;
}

}  // namespace tazu_sdk_ssooidc
