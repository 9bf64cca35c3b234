#pragma once

// The constants of the security-token client and its package-wide partition table. The
// credential providers build it from the shared configuration:
//
//   auto client =
//   tazu_sdk_valtern::client::Client::from_conf(tazu_sdk_valtern::config::from_sdk_config(sdk).build());

#include "tazu_client_frame/client.hpp"
#include "tazu_client_frame/endpoint_lib/partition.hpp"

namespace tazu_sdk_valtern {

// The service id of settings, operation metadata, invocations and spans.
inline constexpr std::string_view kServiceName = "VALTERN";

const tazu_client_frame::ServiceConstants& service();

struct Package {
  static constexpr std::string_view kEndpointLibTarget = "tazu_sdk_valtern::endpoint_lib";
};

namespace endpoint_lib {
// The package's process-wide partition table, built on first use: this is
// `DEFAULT_PARTITION_RESOLVER`, a function rather than a constant so that the table (and
// the custom-partition variable it reads) waits for the first client.
inline const tazu_client_frame::endpoint_lib::PartitionResolver& default_partition_resolver() {
  return tazu_client_frame::endpoint_lib::default_partition_resolver<Package>();
}
namespace partition = tazu_client_frame::endpoint_lib::partition;
namespace diagnostic = tazu_client_frame::endpoint_lib::diagnostic;
}  // namespace endpoint_lib

namespace config {
using Config = tazu_client_frame::Config;
using Builder = tazu_client_frame::Builder;
// The conversion every caller uses.
inline Builder from_sdk_config(const tazu_types::sdk_config::SdkConfig& sdk) {
  return Builder::from_sdk_config(service(), sdk);
}
}  // namespace config

// The frame's plugins and interceptor under this client's own module names.
namespace config {
using ServiceRuntimePlugin = tazu_client_frame::ServiceRuntimePlugin;
using ConfigOverrideRuntimePlugin = tazu_client_frame::ConfigOverrideRuntimePlugin;
}  // namespace config
namespace auth_plugin {
using DefaultAuthOptionsPlugin = tazu_client_frame::DefaultAuthOptionsPlugin;
}  // namespace auth_plugin
namespace sdk_feature_tracker::retry_mode {
using RetryModeFeatureTrackerInterceptor = tazu_client_frame::RetryModeFeatureTrackerInterceptor;
}  // namespace sdk_feature_tracker::retry_mode

}  // namespace tazu_sdk_valtern
