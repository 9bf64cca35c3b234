#include <algorithm>
#include <base_error/result.hpp>

#include "log.hpp"
#include "tazu_config/profile/credentials.hpp"

namespace tazu_config::profile::credentials {

ProfileFileError ProfileFileError::invalid_profile(
    provider_config::EnvConfigFileLoadError load_error) {
  ProfileFileError e(Kind::InvalidProfile);
  e.load_error_ =
      std::make_shared<const provider_config::EnvConfigFileLoadError>(std::move(load_error));
  return e;
}

ProfileFileError ProfileFileError::profile_did_not_contain_credentials(std::string profile) {
  ProfileFileError e(Kind::ProfileDidNotContainCredentials);
  e.profile_ = std::move(profile);
  return e;
}

ProfileFileError ProfileFileError::credential_loop(std::vector<std::string> profiles,
                                                   std::string next) {
  ProfileFileError e(Kind::CredentialLoop);
  e.profiles_ = std::move(profiles);
  e.other_ = std::move(next);
  return e;
}

#define TAZU_PROFILE_MESSAGE_ERROR(fn, kind)                                        \
  ProfileFileError ProfileFileError::fn(std::string profile, std::string message) { \
    ProfileFileError e(Kind::kind);                                                 \
    e.profile_ = std::move(profile);                                                \
    e.message_ = std::move(message);                                                \
    return e;                                                                       \
  }
TAZU_PROFILE_MESSAGE_ERROR(missing_credential_source, MissingCredentialSource)
TAZU_PROFILE_MESSAGE_ERROR(invalid_credential_source, InvalidCredentialSource)
TAZU_PROFILE_MESSAGE_ERROR(missing_profile, MissingProfile)
TAZU_PROFILE_MESSAGE_ERROR(invalid_sso_config, InvalidSsoConfig)
#undef TAZU_PROFILE_MESSAGE_ERROR

ProfileFileError ProfileFileError::unknown_provider(std::string name) {
  ProfileFileError e(Kind::UnknownProvider);
  e.profile_ = std::move(name);
  return e;
}

ProfileFileError ProfileFileError::feature_not_enabled(std::string feature,
                                                       std::optional<std::string> message) {
  ProfileFileError e(Kind::FeatureNotEnabled);
  e.profile_ = std::move(feature);
  e.message_ = std::move(message);
  return e;
}

ProfileFileError ProfileFileError::missing_sso_session(std::string profile,
                                                       std::string sso_session) {
  ProfileFileError e(Kind::MissingSsoSession);
  e.profile_ = std::move(profile);
  e.other_ = std::move(sso_session);
  return e;
}

ProfileFileError ProfileFileError::missing_field(const Section& profile, std::string_view field) {
  return missing_profile(profile.name(), "`" + std::string(field) + "` was missing");
}

bool ProfileFileError::fmt_display(debug_render::Formatter& f) const {
  const std::string message = message_.value_or("");
  switch (kind_) {
    case Kind::InvalidProfile:
      return f.write("invalid profile: " + load_error_->to_string());
    case Kind::NoProfilesDefined:
      return f.write("No profiles were defined");
    case Kind::ProfileDidNotContainCredentials:
      return f.write("profile `" + profile_ + "` did not contain credential information");
    case Kind::CredentialLoop:
      return f.write("profile formed an infinite loop. first we loaded " +
                     debug_render::to_debug(profiles_) + ", then attempted to reload " + other_);
    case Kind::MissingCredentialSource:
      return f.write("missing credential source in `" + profile_ + "`: " + message);
    case Kind::InvalidCredentialSource:
      return f.write("invalid credential source in `" + profile_ + "`: " + message);
    case Kind::MissingProfile:
      return f.write("profile `" + profile_ + "` was not defined: " + message);
    case Kind::UnknownProvider:
      return f.write("profile referenced `" + profile_ +
                     "` provider but that provider is not supported");
    case Kind::FeatureNotEnabled:
      return f.write(
          "this behavior requires the following optional build feature(s) to be enabled: " +
          profile_ + ". " + message);
    case Kind::MissingSsoSession:
      return f.write("sso-session named `" + other_ + "` (referenced by profile `" + profile_ +
                     "`) was not found");
    case Kind::InvalidSsoConfig:
      return f.write("profile `" + profile_ + "` has invalid SSO config: " + message);
    case Kind::TokenProviderConfig:
      return f.write(
          "selected profile will resolve an access token instead of credentials since it doesn't "
          "have `sso_account_id` "
          "and `sso_role_name` set. Access token support for services other than the "
          "single-sign-on portal is not "
          "implemented yet");
  }
  return true;
}

bool ProfileFileError::fmt_debug(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidProfile:
      return f.debug_tuple("InvalidProfile").field(*load_error_).finish();
    case Kind::NoProfilesDefined:
      return f.write("NoProfilesDefined");
    case Kind::ProfileDidNotContainCredentials:
      return f.debug_struct("ProfileDidNotContainCredentials").field("profile", profile_).finish();
    case Kind::CredentialLoop:
      return f.debug_struct("CredentialLoop")
          .field("profiles", profiles_)
          .field("next", other_)
          .finish();
    case Kind::MissingCredentialSource:
      return f.debug_struct("MissingCredentialSource")
          .field("profile", profile_)
          .field("message", *message_)
          .finish();
    case Kind::InvalidCredentialSource:
      return f.debug_struct("InvalidCredentialSource")
          .field("profile", profile_)
          .field("message", *message_)
          .finish();
    case Kind::MissingProfile:
      return f.debug_struct("MissingProfile")
          .field("profile", profile_)
          .field("message", *message_)
          .finish();
    case Kind::UnknownProvider:
      return f.debug_struct("UnknownProvider").field("name", profile_).finish();
    case Kind::FeatureNotEnabled:
      return f.debug_struct("FeatureNotEnabled")
          .field("feature", profile_)
          .field("message", message_)
          .finish();
    case Kind::MissingSsoSession:
      return f.debug_struct("MissingSsoSession")
          .field("profile", profile_)
          .field("sso_session", other_)
          .finish();
    case Kind::InvalidSsoConfig:
      return f.debug_struct("InvalidSsoConfig")
          .field("profile", profile_)
          .field("message", *message_)
          .finish();
    case Kind::TokenProviderConfig:
      return f.write("TokenProviderConfig");
  }
  return true;
}

namespace repr {

namespace {

constexpr const char* kTarget = "tazu_config::profile::credentials::repr";

std::optional<std::string> get(const Section& section, std::string_view key) {
  auto value = section.get(key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// The program word of a command line and " ** arguments redacted **" when more follows.
std::string redacted_command(std::string_view command) {
  const auto space = command.find_first_of(" \t\n\v\f\r");
  if (space == std::string_view::npos) return std::string(command);
  return std::string(command.substr(0, space)) + " ** arguments redacted **";
}

base_error::Result<BaseProvider, ProfileFileError> sso_base(const EnvConfigSections& sections,
                                                            const Section& profile) {
  auto account_id = get(profile, "sso_account_id");
  auto region = get(profile, "sso_region");
  auto role_name = get(profile, "sso_role_name");
  auto start_url = get(profile, "sso_start_url");
  auto session_name = get(profile, "sso_session");
  if (session_name) {
    for (const char* key : {"sso_start_url", "sso_region"}) {
      if (get(profile, key)) {
        return std::unexpected(ProfileFileError::invalid_sso_config(
            profile.name(), "`" + std::string(key) +
                                "` can only be specified in the [sso-session] config when a "
                                "session name is given"));
      }
    }
    const Section* session = sections.sso_session(*session_name);
    if (!session)
      return std::unexpected(ProfileFileError::missing_sso_session(profile.name(), *session_name));
    start_url = get(*session, "sso_start_url");
    region = get(*session, "sso_region");
  }
  if (account_id.has_value() != role_name.has_value()) {
    const char* present = account_id ? "sso_account_id" : "sso_role_name";
    const char* absent = account_id ? "sso_role_name" : "sso_account_id";
    return std::unexpected(ProfileFileError::invalid_sso_config(
        profile.name(),
        "if `" + std::string(present) + "` is set, then `" + absent + "` must also be set"));
  }
  if (!region) return std::unexpected(ProfileFileError::missing_field(profile, "sso_region"));
  if (!start_url) return std::unexpected(ProfileFileError::missing_field(profile, "sso_start_url"));
  return Sso{std::move(session_name), std::move(*region), std::move(*start_url),
             std::move(account_id), std::move(role_name)};
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, const RoleRessik& r) {
  return f.debug_struct("RoleRessik")
      .field("role_ressik", r.role_ressik)
      .field("external_id", r.external_id)
      .field("session_name", r.session_name)
      .finish();
}

bool debug_fmt(debug_render::Formatter& f, const BaseProvider& base) {
  struct Visit {
    debug_render::Formatter& f;
    bool operator()(const NamedSource& n) const {
      return f.debug_tuple("NamedSource").field(n.name).finish();
    }
    bool operator()(const AccessKey& k) const {
      return f.debug_tuple("AccessKey").field(k.credentials).finish();
    }
    bool operator()(const WebIdentityTokenRole& w) const {
      return f.debug_struct("WebIdentityTokenRole")
          .field("role_ressik", w.role_ressik)
          .field("web_identity_token_file", w.web_identity_token_file)
          .field("session_name", w.session_name)
          .finish();
    }
    bool operator()(const Sso& s) const {
      return f.debug_struct("Sso")
          .field("sso_session_name", s.sso_session_name)
          .field("sso_region", s.sso_region)
          .field("sso_start_url", s.sso_start_url)
          .field("sso_account_id", s.sso_account_id)
          .field("sso_role_name", s.sso_role_name)
          .finish();
    }
    bool operator()(const CredentialProcess& c) const {
      return f.debug_struct("CredentialProcess")
          .field("command_with_sensitive_args", redacted_command(c.command_with_sensitive_args))
          .field("account_id", c.account_id)
          .finish();
    }
  };
  return std::visit(Visit{f}, base);
}

bool debug_fmt(debug_render::Formatter& f, const ProfileChain& c) {
  return f.debug_struct("ProfileChain").field("base", c.base).field("chain", c.chain).finish();
}

base_error::Result<Credentials, ProfileFileError> static_creds_from_profile(
    const Section& profile) {
  auto access_key = get(profile, "tazu_access_key_id");
  auto secret = get(profile, "tazu_secret_access_key");
  auto session_token = get(profile, "tazu_session_token");
  if (!access_key) {
    if (secret || session_token) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          profile.name(), "profile missing tazu_access_key_id"));
    }
    return std::unexpected(ProfileFileError::profile_did_not_contain_credentials(profile.name()));
  }
  if (!secret) {
    return std::unexpected(ProfileFileError::invalid_credential_source(
        profile.name(), "profile missing tazu_secret_access_key"));
  }
  tazu_credential_types::CredentialsBuilder builder;
  builder.access_key_id(*access_key)
      .secret_access_key(*secret)
      .set_session_token(std::move(session_token));
  if (auto account = get(profile, "tazu_account_id"))
    builder.account_id(tazu_credential_types::attributes::AccountId(*account));
  return builder.provider_name("ProfileFile").build();
}

base_error::Result<BaseProvider, ProfileFileError> base_provider(const EnvConfigSections& sections,
                                                                 const Section& profile) {
  if (auto source = get(profile, "credential_source")) return NamedSource{std::move(*source)};
  if (auto token_file = get(profile, "web_identity_token_file")) {
    auto role = get(profile, "role_ressik");
    if (!role) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          profile.name(), "`web_identity_token_file` was specified but `role_ressik` was missing"));
    }
    return WebIdentityTokenRole{std::move(*role), std::move(*token_file),
                                get(profile, "role_session_name")};
  }
  for (const char* key :
       {"sso_account_id", "sso_region", "sso_role_name", "sso_start_url", "sso_session"}) {
    if (get(profile, key)) return sso_base(sections, profile);
  }
  if (auto command = get(profile, "credential_process")) {
    return CredentialProcess{std::move(*command), get(profile, "tazu_account_id")};
  }
  auto keys = static_creds_from_profile(profile);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return AccessKey{std::move(*keys)};
}

base_error::Result<ProfileChain, ProfileFileError> resolve_chain(
    const EnvConfigSections& sections) {
  if (sections.profiles().empty()) return std::unexpected(ProfileFileError::no_profiles_defined());
  if (sections.selected_profile() == "default" && !sections.get_profile("default")) {
    detail::log(detail::Level::Debug, kTarget, "No default profile defined");
    return std::unexpected(ProfileFileError::no_profiles_defined());
  }
  std::string current = sections.selected_profile();
  std::vector<std::string> visited;
  std::vector<RoleRessik> hops;
  while (true) {
    const Section* profile = sections.get_profile(current);
    if (!profile) {
      const std::string referrer =
          visited.empty() ? std::string("the root profile") : visited.back();
      return std::unexpected(ProfileFileError::missing_profile(
          current, "could not find source profile " + current + " referenced from " + referrer));
    }
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) {
      return std::unexpected(
          ProfileFileError::credential_loop(std::move(visited), std::move(current)));
    }
    visited.push_back(current);
    if (visited.size() >= 2) {
      // A source profile with static keys ends the walk, whatever else it holds.
      if (auto keys = static_creds_from_profile(*profile)) {
        std::reverse(hops.begin(), hops.end());
        return ProfileChain{AccessKey{std::move(*keys)}, std::move(hops)};
      }
    }
    if (get(*profile, "web_identity_token_file") || !get(*profile, "role_ressik")) {
      auto base = base_provider(sections, *profile);
      if (!base) {
        if (visited.size() == 1) return std::unexpected(std::move(base.error()));
        return std::unexpected(ProfileFileError::invalid_credential_source(
            profile->name(), "could not load source profile: " + base.error().to_string()));
      }
      std::reverse(hops.begin(), hops.end());
      return ProfileChain{std::move(*base), std::move(hops)};
    }
    auto source_profile = get(*profile, "source_profile");
    auto credential_source = get(*profile, "credential_source");
    if (source_profile && credential_source) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          profile->name(),
          "profile contained both source_profile and credential_source. Only one or the other can "
          "be defined"));
    }
    if (!source_profile && !credential_source) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          profile->name(),
          "profile must contain `source_profile` or `credential_source` but neither were defined"));
    }
    hops.push_back(RoleRessik{*get(*profile, "role_ressik"), get(*profile, "external_id"),
                              get(*profile, "role_session_name")});
    if (credential_source || *source_profile == profile->name()) {
      auto base = base_provider(sections, *profile);
      if (!base) return std::unexpected(std::move(base.error()));
      std::reverse(hops.begin(), hops.end());
      return ProfileChain{std::move(*base), std::move(hops)};
    }
    current = std::move(*source_profile);
  }
}

}  // namespace repr
}  // namespace tazu_config::profile::credentials
