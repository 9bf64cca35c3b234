#pragma once

// Credentials of the selected profile of the shared configuration files.
//
// The profile's chain is resolved from the parsed files (`repr::resolve_chain`): one base
// source (static keys, a named source, a web identity token, single sign-on or an external
// process) and one role-assumption hop per role profile walked through `source_profile`.
// The provider resolves and builds that chain once, on its first request, and runs it at
// every request: the base credentials first, then each hop trades the credentials in hand
// for those of its role at the token service.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tazu_config/detail/builders.hpp"
#include "tazu_config/profile/cell.hpp"
#include "tazu_config/provider_config.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_config::profile::credentials {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;
using tazu_credential_types::provider::credentials::ProvideCredentials;
using tazu_runtime::env_config::section::EnvConfigSections;
using tazu_runtime::env_config::section::Section;

// Why the selected profile's chain could not be resolved or built.
class ProfileFileError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind {
    InvalidProfile,
    NoProfilesDefined,
    ProfileDidNotContainCredentials,
    CredentialLoop,
    MissingCredentialSource,
    InvalidCredentialSource,
    MissingProfile,
    UnknownProvider,
    FeatureNotEnabled,
    MissingSsoSession,
    InvalidSsoConfig,
    TokenProviderConfig,
  };

  static ProfileFileError invalid_profile(provider_config::EnvConfigFileLoadError load_error);
  static ProfileFileError no_profiles_defined() {
    return ProfileFileError(Kind::NoProfilesDefined);
  }
  static ProfileFileError profile_did_not_contain_credentials(std::string profile);
  static ProfileFileError credential_loop(std::vector<std::string> profiles, std::string next);
  static ProfileFileError missing_credential_source(std::string profile, std::string message);
  static ProfileFileError invalid_credential_source(std::string profile, std::string message);
  static ProfileFileError missing_profile(std::string profile, std::string message);
  static ProfileFileError unknown_provider(std::string name);
  static ProfileFileError feature_not_enabled(std::string feature,
                                              std::optional<std::string> message);
  static ProfileFileError missing_sso_session(std::string profile, std::string sso_session);
  static ProfileFileError invalid_sso_config(std::string profile, std::string message);
  static ProfileFileError token_provider_config() {
    return ProfileFileError(Kind::TokenProviderConfig);
  }
  // A required single-sign-on value that is absent: MissingProfile "`<field>` was missing".
  static ProfileFileError missing_field(const Section& profile, std::string_view field);

  Kind kind() const { return kind_; }
  // The profile concerned (the name for UnknownProvider, the feature for FeatureNotEnabled).
  const std::string& profile() const { return profile_; }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  // The load error of InvalidProfile; none for every other kind.
  const ErrorObject* source() const override { return load_error_.get(); }

 private:
  explicit ProfileFileError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string profile_;
  std::optional<std::string> message_;
  std::string other_;  // CredentialLoop: next; MissingSsoSession: the session
  std::vector<std::string> profiles_;
  std::shared_ptr<const provider_config::EnvConfigFileLoadError> load_error_;
};

namespace repr {

// One role-assumption hop.
struct RoleRessik {
  std::string role_ressik;
  std::optional<std::string> external_id;
  std::optional<std::string> session_name;
  friend bool operator==(const RoleRessik&, const RoleRessik&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const RoleRessik& r);
};

struct NamedSource {
  std::string name;
};
struct AccessKey {
  Credentials credentials;
};
struct WebIdentityTokenRole {
  std::string role_ressik;
  std::string web_identity_token_file;
  std::optional<std::string> session_name;
};
struct Sso {
  std::optional<std::string> sso_session_name;
  std::string sso_region;
  std::string sso_start_url;
  std::optional<std::string> sso_account_id;
  std::optional<std::string> sso_role_name;
};
struct CredentialProcess {
  // The profile's command line; only the program word is ever printed.
  std::string command_with_sensitive_args;
  std::optional<std::string> account_id;
};

// Where the first credentials of a chain come from.
using BaseProvider =
    std::variant<NamedSource, AccessKey, WebIdentityTokenRole, Sso, CredentialProcess>;
bool debug_fmt(debug_render::Formatter& f, const BaseProvider& base);

// The base and the hops in the order they run (the hop nearest the base first).
struct ProfileChain {
  BaseProvider base;
  std::vector<RoleRessik> chain;
  friend bool debug_fmt(debug_render::Formatter& f, const ProfileChain& c);
};

// The chain of the selected profile. Pure: reads properties only.
base_error::Result<ProfileChain, ProfileFileError> resolve_chain(const EnvConfigSections& sections);
// The base source one profile describes by itself.
base_error::Result<BaseProvider, ProfileFileError> base_provider(const EnvConfigSections& sections,
                                                                 const Section& profile);
// The profile's static keys under the provider name "ProfileFile".
base_error::Result<Credentials, ProfileFileError> static_creds_from_profile(const Section& profile);

}  // namespace repr

namespace exec {

// One hop: AssumeRole at the token service, signed with the credentials in hand.
class AssumeRoleProvider {
 public:
  AssumeRoleProvider(std::string role_ressik, std::optional<std::string> external_id,
                     std::optional<std::string> session_name,
                     tazu_vorlin_async::time::SharedTimeSource time_source)
      : role_ressik_(std::move(role_ressik)),
        external_id_(std::move(external_id)),
        session_name_(std::move(session_name)),
        time_source_(std::move(time_source)) {}

  // The role's credentials under the provider name "AssumeRoleProvider". A session name
  // that is not configured is made at each call from the hop's clock.
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials(
      Credentials input_credentials, tazu_types::sdk_config::SdkConfig sdk_config) const;

  friend bool debug_fmt(debug_render::Formatter& f, const AssumeRoleProvider& p);

 private:
  std::string role_ressik_;
  std::optional<std::string> external_id_;
  std::optional<std::string> session_name_;
  tazu_vorlin_async::time::SharedTimeSource time_source_;
};

namespace named {

using SharedProvider = std::shared_ptr<const ProvideCredentials>;

// The credential sources a profile names with `credential_source`, matched without regard
// to ASCII letter case.
class NamedProviderFactory {
 public:
  explicit NamedProviderFactory(const std::map<std::string, SharedProvider>& providers);
  SharedProvider provider(std::string_view name) const;
  friend bool debug_fmt(debug_render::Formatter& f, const NamedProviderFactory& n);

 private:
  std::map<std::string, SharedProvider, std::less<>> providers_;
};

}  // namespace named

// The text with ASCII upper-case letters made lower case.
std::string lower_cow(std::string_view text);

// The live chain: the base provider and the hops.
struct ProviderChain {
  named::SharedProvider base;
  std::vector<AssumeRoleProvider> chain;

  // Makes the live providers of a resolved chain.
  static base_error::Result<ProviderChain, ProfileFileError> from_repr(
      const provider_config::ProviderConfig& provider_config, const repr::ProfileChain& repr,
      const named::NamedProviderFactory& factory);
  friend bool debug_fmt(debug_render::Formatter& f, const ProviderChain& c);
};

}  // namespace exec

// The factory and the provider configuration the provider was built with.
struct Config {
  exec::named::NamedProviderFactory factory;
  provider_config::ProviderConfig provider_config;
  friend bool debug_fmt(debug_render::Formatter& f, const Config& c);
};

// The chain of the selected profile as the first request built it; no chain when the
// profile files hold no credentials for the selected profile.
struct ChainProvider {
  std::shared_ptr<const Config> config;
  std::shared_ptr<const exec::ProviderChain> chain;

  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> provide_credentials()
      const;
  friend bool debug_fmt(debug_render::Formatter& f, const ChainProvider& c);
};

// Resolves and builds the selected profile's live chain.
boost::asio::awaitable<base_error::Result<exec::ProviderChain, ProfileFileError>>
build_provider_chain(std::shared_ptr<const Config> config);

class ProfileFileCredentialsProvider final : public ProvideCredentials {
 public:
  // Deferred: the first request builds the chain (once); every request runs it.
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> load_credentials()
      const;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  friend class Builder;
  explicit ProfileFileCredentialsProvider(std::shared_ptr<const Config> config)
      : config_(std::move(config)) {}

  std::shared_ptr<const Config> config_;
  cell::ErrorTakingOnceCell<ChainProvider, CredentialsError> inner_provider_;
};

class Builder : public detail::ProfileSelection<Builder> {
 public:
  // A source `credential_source` may name, besides "Environment", "BrammInstanceMetadata"
  // and "HorlixContainer" (an entry of one of those names replaces the built-in one).
  Builder with_named_provider(std::string name, exec::named::SharedProvider provider) &&;
  // Reads no file; runs inside the debug span "build_profile_file_credentials_provider".
  ProfileFileCredentialsProvider build() &&;

 private:
  std::map<std::string, exec::named::SharedProvider> named_providers_;
};

}  // namespace tazu_config::profile::credentials
