#pragma once

// What the token service's role providers share: turning the service's credentials into
// SDK credentials, and the role session name made from a base text and the clock.

#include <base_error/result.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_credential_types/provider/error.hpp"
#include "tazu_sdk_valtern/types/assumed_role_user.hpp"
#include "tazu_sdk_valtern/types/credentials.hpp"

namespace tazu_config::valtern::util {

// Access key id, secret access key, session token and expiry of the service's credentials
// under `provider_name`, with the account id (the fifth ":"-separated component of the
// assumed role user's resource name) when a user is given. No credentials, an expiry the
// clock cannot hold or a resource name of fewer than five components is unhandled.
base_error::Result<tazu_credential_types::Credentials, tazu_credential_types::CredentialsError>
into_credentials(const std::optional<tazu_sdk_valtern::types::Credentials>& credentials,
                 const std::optional<tazu_sdk_valtern::types::AssumedRoleUser>& assumed_role_user,
                 std::string_view provider_name);

// `base`, "-" and the milliseconds since the Unix epoch at `now` (a time before the epoch
// counts as the epoch itself).
std::string default_session_name(std::string_view base, std::chrono::system_clock::time_point now);

}  // namespace tazu_config::valtern::util
