#pragma once

// What both service clients of the facade share: one time-out for every request (the
// setting "api.timeout" in milliseconds; 300 s when absent, negative or not an integer) and
// the shared SDK configuration of a client (the loader's with the endpoint's region, the
// given credentials, adaptive retries of at most 3 attempts and those time-outs).

#include <boost/asio/awaitable.hpp>

#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_types/region.hpp"
#include "tazu_types/sdk_config.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace jov_api_client::clients::shared {

tazu_vorlin_types::timeout::TimeoutConfig timeout_config();

boost::asio::awaitable<tazu_types::sdk_config::SdkConfig> base_sdk_config(
    tazu_types::region::Region region,
    tazu_credential_types::provider::credentials::SharedCredentialsProvider credentials);

}  // namespace jov_api_client::clients::shared
