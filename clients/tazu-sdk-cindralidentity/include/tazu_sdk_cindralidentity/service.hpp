#pragma once

// The constants of the identity-pool client and its package-wide partition table. The
// client is configured through its builder only:
//
//   auto conf = tazu_sdk_cindralidentity::config::builder();
//   conf.set_region(Region("us-east-1")).set_app_name(AppName("yelm")).set_behavior_version(BehaviorVersion::latest());
//   auto client = tazu_sdk_cindralidentity::client::Client::from_conf(std::move(conf).build());

#include "tazu_client_frame/client.hpp"
#include "tazu_client_frame/endpoint_lib/partition.hpp"

namespace tazu_sdk_cindralidentity {

// The service id of operation metadata, invocations and spans.
inline constexpr std::string_view kServiceName = "Cindral Identity";

const tazu_client_frame::ServiceConstants& service();

struct Package {
  static constexpr std::string_view kEndpointLibTarget = "tazu_sdk_cindralidentity::endpoint_lib";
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
// A fresh builder of this client's configuration.
inline Builder builder() { return Builder(service()); }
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

}  // namespace tazu_sdk_cindralidentity
