#pragma once

// The fixed addresses of the compute services that hand credentials to the processes they
// run: the instance-metadata service and the container credentials endpoint. Kept here, in
// one place; tests point the endpoint variables at loopback servers and never reach them.

#include <string_view>

namespace tazu_config::service_addresses {

// Instance metadata: the default endpoint of each endpoint mode (scheme, host, no port,
// no path).
inline constexpr std::string_view kImdsIpv4Endpoint = "http://169.254.100.254";
inline constexpr std::string_view kImdsIpv6Endpoint = "http://[fd00:b4a::254]";

// Container credentials: the link-local address relative URIs are based on, a second
// address of the service in the same /24 block, and the service's unique-local IPv6 address.
inline constexpr std::string_view kContainerIpv4 = "169.254.110.2";
inline constexpr std::string_view kContainerIpv4Second = "169.254.110.23";
inline constexpr std::string_view kContainerIpv6 = "fd00:b4a::23";
inline constexpr std::string_view kContainerRelativeBase = "http://169.254.110.2";

}  // namespace tazu_config::service_addresses
