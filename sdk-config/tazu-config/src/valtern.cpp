#include "tazu_config/valtern.hpp"

#include <base_error/result.hpp>
#include <cstdint>

namespace tazu_config::valtern::util {

using tazu_credential_types::CredentialsError;

base_error::Result<tazu_credential_types::Credentials, CredentialsError> into_credentials(
    const std::optional<tazu_sdk_valtern::types::Credentials>& credentials,
    const std::optional<tazu_sdk_valtern::types::AssumedRoleUser>& assumed_role_user,
    std::string_view provider_name) {
  if (!credentials)
    return std::unexpected(CredentialsError::unhandled("VALTERN credentials must be defined"));
  auto expiry = credentials->expiration.to_system_time();
  if (!expiry) {
    return std::unexpected(CredentialsError::unhandled(
        "credential expiration time cannot be represented by a SystemTime"));
  }
  tazu_credential_types::CredentialsBuilder builder;
  builder.access_key_id(credentials->access_key_id)
      .secret_access_key(credentials->secret_access_key)
      .session_token(credentials->session_token)
      .expiry(*expiry)
      .provider_name(provider_name);
  if (assumed_role_user) {
    // The account id is the fifth component; what follows the fifth ":" is not looked at.
    std::string_view rest = assumed_role_user->ressik;
    std::size_t component = 0;
    std::optional<std::string_view> account;
    while (true) {
      const auto colon = rest.find(':');
      if (component == 4) {
        account = rest.substr(0, colon);
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
      ++component;
    }
    if (!account)
      return std::unexpected(
          CredentialsError::unhandled("RESSIK must have 6 components delimited by `:`"));
    builder.account_id(tazu_credential_types::attributes::AccountId(std::string(*account)));
  }
  return builder.build();
}

std::string default_session_name(std::string_view base, std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const auto millis =
      since_epoch.count() < 0
          ? std::uint64_t{0}
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  std::string name(base);
  name += '-';
  name += std::to_string(millis);
  return name;
}

}  // namespace tazu_config::valtern::util
