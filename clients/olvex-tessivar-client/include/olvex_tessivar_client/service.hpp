#pragma once

// The constants of the customization service client: Signature Version 4 with the signing
// name "lanternscribe" and the configured region, the retry partition "lanternscribe" or
// "lanternscribe-<region>", no endpoint rules (the configuration names the one address
// every request goes to).

#include "tazu_client_frame/client.hpp"

namespace olvex_tessivar_client {

// The service name of operation metadata and spans.
inline constexpr std::string_view kServiceName = "lanternscribe";

const tazu_client_frame::ServiceConstants& service();

namespace config {
using Config = tazu_client_frame::Config;
using Builder = tazu_client_frame::Builder;
// The conversion every caller uses: the credentials provider as the "sigv4" resolver, the
// region (or its explicit absence), retry, time-out, sleep, HTTP client, clock, behaviour
// version, stalled-stream settings, identity cache and the application name.
inline Builder from_sdk_config(const tazu_types::sdk_config::SdkConfig& sdk) {
  return Builder::from_sdk_config(service(), sdk);
}
inline Builder builder() { return Builder(service()); }
}  // namespace config

}  // namespace olvex_tessivar_client
