#pragma once

// The constants of the completion and profile service client: bearer-token auth, the retry
// partition "lanternscriberuntime", no endpoint rules (the configuration names the one
// address every request goes to).

#include "tazu_client_frame/client.hpp"

namespace olvex_lanternscribe_client {

// The service name of operation metadata and spans.
inline constexpr std::string_view kServiceName = "lanternscriberuntime";

const tazu_client_frame::ServiceConstants& service();

namespace config {
using Config = tazu_client_frame::Config;
using Builder = tazu_client_frame::Builder;
// The conversion every caller uses: retry, time-out, sleep, HTTP client, clock, behaviour
// version, stalled-stream settings, identity cache, the token provider as the bearer
// resolver and the application name of the shared configuration.
inline Builder from_sdk_config(const tazu_types::sdk_config::SdkConfig& sdk) {
  return Builder::from_sdk_config(service(), sdk);
}
inline Builder builder() { return Builder(service()); }
}  // namespace config

}  // namespace olvex_lanternscribe_client
