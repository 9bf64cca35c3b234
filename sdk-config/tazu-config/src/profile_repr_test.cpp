// Resolving the selected profile's chain from the parsed profile files: the base source,
// the hops in the order they run, and every error with its text.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <string>

#include "tazu_config/profile/credentials.hpp"
#include "test_support.hpp"

namespace {

using tazu_config::profile::credentials::ProfileFileError;
using namespace tazu_config::profile::credentials::repr;
using tazu_config::provider_config::ProviderConfig;
using tazu_config_test::machine;
using tazu_config_test::run;

// "<base> | <hops>" or "error <Kind-ish debug> | <display>".
std::string summary(const base_error::Result<ProfileChain, ProfileFileError>& r) {
  // Error side first: the debug form and the display text go into one string, so a single expected
  // value pins the kind, its fields and its wording. An empty config gives "NoProfilesDefined | No
  // profiles were defined". Returning here also lets the code below dereference the result.
  if (!r) return debug_render::to_debug(r.error()) + " | " + r.error().to_string();
  // One overload per alternative of the base variant. std::visit must be able to call the visitor
  // with whichever one is held, so a base added to the variant needs an overload here before this
  // compiles.
  struct Visit {
    std::string operator()(const NamedSource& n) const { return "named " + n.name; }
    std::string operator()(const AccessKey& k) const {
      // The provider name follows the key id so the cases also check whom the keys are attributed
      // to: "keys AK ProfileFile".
      return "keys " + k.credentials.access_key_id() + " " +
             std::string(k.credentials.provider_name());
    }
    std::string operator()(const WebIdentityTokenRole& w) const {
      // An absent session name prints as "-", which keeps the three positions fixed: "R /t -"
      // without one, "R2 /t S" with one.
      return "web identity " + w.role_ressik + " " + w.web_identity_token_file + " " +
             w.session_name.value_or("-");
    }
    std::string operator()(const Sso& s) const {
      return "sso " + s.sso_session_name.value_or("-") + " " + s.sso_region + " " +
             s.sso_start_url + " " + s.sso_account_id.value_or("-") + " " +
             s.sso_role_name.value_or("-");
    }
    std::string operator()(const CredentialProcess& c) const {
      // The command is printed whole, arguments included, so the made-up values of the cases are
      // the only kind that belongs here. The account comes from the profile's tazu_account_id and
      // ends the text, as in "/bin/creds --x 7".
      return "process " + c.command_with_sensitive_args + " " + c.account_id.value_or("-");
    }
  };
  // The bar is written even when there are no hops, so a profile that needs no role ends in a bare
  // "|", and a stray hop would show up after it.
  std::string out = std::visit(Visit{}, r->base) + " |";
  // The hops are printed as stored, without sorting, because their order is part of what is
  // tested. With default (R1) sourcing B (R2) sourcing C (keys), the text must read "R2 ... R1":
  // the role nearest the keys runs first and the selected profile's role last.
  for (const auto& hop : r->chain) {
    out += " " + hop.role_ressik;
    // The optional parts follow their own role and are left out when unset, so "R2 ext=E session=N
    // R1" shows that both settings belong to R2 and that none leaked to R1.
    if (hop.external_id) out += " ext=" + *hop.external_id;
    if (hop.session_name) out += " session=" + *hop.session_name;
  }
  return out;
}

// Takes a config text through the same steps as a real request: environment and file system,
// loading and parsing by ProviderConfig, then the chain. Without a profile argument TAZU_PROFILE
// is not set, and the cases then expect the profile named default.
std::string resolve(const std::string& config, std::optional<std::string> profile = std::nullopt) {
  tazu_config_test::Pairs vars;
  if (profile) vars.emplace_back("TAZU_PROFILE", *profile);
  auto m = machine(std::move(vars), config);
  // This must be a named local that lives to the end of the function: try_profile hands back a
  // pointer to sections held in the configuration's cell, not a copy of them.
  const auto conf = ProviderConfig().with_fs(m.fs).with_env(m.env);
  auto sections = run(conf.try_profile());
  // No case expects this text, so a config that fails to load shows up as a plain mismatch instead
  // of a dereference of an error below. The first star then opens the result, the second follows
  // the pointer inside it.
  if (!sections) return "load error";
  return summary(resolve_chain(**sections));
}

TEST(ProfileChainResolution, BasesAndHops) {
  struct Case {
    const char* name;
    std::string config;
    // The expected output of summary, trailing bar included.
    std::string chain;
    // Placed last and given a default so that a case can leave it out; the cases that do so
    // resolve the default profile.
    std::optional<std::string> profile = std::nullopt;
  };
  // Several cases fix which setting wins. B with both keys and a role R2 gives only "R1" as a hop,
  // because the walk stops at a source profile's keys. The selected profile is treated
  // differently: its own keys AKA are passed over for B's AKB, unless source_profile names the
  // profile itself, when "keys AK ProfileFile | R" comes out. For web identity the role belongs to
  // the base, so it is not repeated as a hop.
  const Case cases[] = {
      {"static keys", "[default]\ntazu_access_key_id = AK\ntazu_secret_access_key = S\n",
       "keys AK ProfileFile |"},
      {"two hops down to keys",
       "[default]\nrole_ressik = R1\nsource_profile = B\n"
       "[profile B]\nrole_ressik = R2\nsource_profile = C\nexternal_id = E\nrole_session_name = N\n"
       "[profile C]\ntazu_access_key_id = AKC\ntazu_secret_access_key = S\n",
       "keys AKC ProfileFile | R2 ext=E session=N R1"},
      {"a source profile's keys win over its own role",
       "[default]\nrole_ressik = R1\nsource_profile = B\n"
       "[profile B]\nrole_ressik = R2\nsource_profile = C\ntazu_access_key_id = "
       "AKB\ntazu_secret_access_key = S\n",
       "keys AKB ProfileFile | R1"},
      {"a role sourcing itself uses its own keys",
       "[default]\nrole_ressik = R\nsource_profile = default\ntazu_access_key_id = "
       "AK\ntazu_secret_access_key = S\n",
       "keys AK ProfileFile | R"},
      {"the selected profile's keys are ignored when it sources another",
       "[default]\nrole_ressik = R\nsource_profile = B\ntazu_access_key_id = "
       "AKA\ntazu_secret_access_key = S\n"
       "[profile B]\ntazu_access_key_id = AKB\ntazu_secret_access_key = S\n",
       "keys AKB ProfileFile | R"},
      {"a named source, not judged here",
       "[default]\nrole_ressik = R\ncredential_source = Nowhere\n", "named Nowhere | R"},
      {"web identity is a base even with a source profile",
       "[default]\nrole_ressik = R\nweb_identity_token_file = /t\nsource_profile = B\n[profile "
       "B]\nregion = r\n",
       "web identity R /t - |"},
      {"a named source wins over web identity",
       "[default]\nrole_ressik = R\nweb_identity_token_file = /t\ncredential_source = "
       "Environment\n",
       "named Environment |"},
      {"a web identity source profile",
       "[default]\nrole_ressik = R1\nsource_profile = B\n[profile B]\nrole_ressik = "
       "R2\nweb_identity_token_file = /t\n"
       "role_session_name = S\n",
       "web identity R2 /t S | R1"},
      {"single sign-on through a session",
       "[sso-session s]\nsso_start_url = https://u\nsso_region = eu\n"
       "[default]\nsso_session = s\nsso_account_id = 1\nsso_role_name = Role\n",
       "sso s eu https://u 1 Role |"},
      {"single sign-on for a token only", "[default]\nsso_start_url = https://u\nsso_region = eu\n",
       "sso - eu https://u - - |"},
      {"a credential process with an account",
       "[default]\ncredential_process = /bin/creds --x\ntazu_account_id = 7\n",
       "process /bin/creds --x 7 |"},
      {"a profile selected by name",
       "[profile dev]\ntazu_access_key_id = D\ntazu_secret_access_key = S\n",
       "keys D ProfileFile |", "dev"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, which would otherwise point only at the shared
    // comparison below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve(c.config, c.profile), c.chain);
  }
}

TEST(ProfileChainResolution, EveryErrorAndItsText) {
  struct Case {
    // There is no name field here; the config text itself labels a failing case, so each text
    // should stay recognizable.
    std::string config;
    std::optional<std::string> profile;
    // Both halves as summary joins them: debug form, " | ", display text.
    std::string error;
  };
  // With nothing selected, a file lacking a default profile counts as having no profiles, even if
  // it defines another one; selecting "dev" against that same file gives MissingProfile instead.
  // Names are matched by case, so "b" does not find B. A and B sourcing each other is a loop, but
  // B sourcing itself without keys ends as ProfileDidNotContainCredentials. When a source
  // profile's own base cannot be built, the inner error's text is carried inside an
  // InvalidCredentialSource that names B, while a source profile that does not exist is reported
  // directly as MissingProfile.
  const Case cases[] = {
      {"", {}, "NoProfilesDefined | No profiles were defined"},
      {"[sso-session s]\nsso_region = r\n", {}, "NoProfilesDefined | No profiles were defined"},
      {"[profile other]\nregion = r\n", {}, "NoProfilesDefined | No profiles were defined"},
      {"[profile other]\nregion = r\n", "dev",
       "MissingProfile { profile: \"dev\", message: \"could not find source profile dev referenced "
       "from the root profile\" } | "
       "profile `dev` was not defined: could not find source profile dev referenced from the root "
       "profile"},
      {"[default]\nrole_ressik = R\nsource_profile = B\n",
       {},
       "MissingProfile { profile: \"B\", message: \"could not find source profile B referenced "
       "from default\" } | "
       "profile `B` was not defined: could not find source profile B referenced from default"},
      {"[default]\nrole_ressik = R\nsource_profile = b\n[profile B]\ntazu_access_key_id = "
       "A\ntazu_secret_access_key = S\n",
       {},
       "MissingProfile { profile: \"b\", message: \"could not find source profile b referenced "
       "from default\" } | "
       "profile `b` was not defined: could not find source profile b referenced from default"},
      {"[profile A]\nrole_ressik = R\nsource_profile = B\n[profile B]\nrole_ressik = "
       "R\nsource_profile = A\n",
       "A",
       "CredentialLoop { profiles: [\"A\", \"B\"], next: \"A\" } | profile formed an infinite "
       "loop. first we loaded "
       "[\"A\", \"B\"], then attempted to reload A"},
      {"[default]\nregion = r\n",
       {},
       "ProfileDidNotContainCredentials { profile: \"default\" } | profile `default` did not "
       "contain credential information"},
      {"[default]\nrole_ressik = R\nsource_profile = B\ncredential_source = Environment\n[profile "
       "B]\n",
       {},
       "InvalidCredentialSource { profile: \"default\", message: \"profile contained both "
       "source_profile and "
       "credential_source. Only one or the other can be defined\" } | invalid credential source in "
       "`default`: profile "
       "contained both source_profile and credential_source. Only one or the other can be defined"},
      {"[default]\nrole_ressik = R\n",
       {},
       "InvalidCredentialSource { profile: \"default\", message: \"profile must contain "
       "`source_profile` or "
       "`credential_source` but neither were defined\" } | invalid credential source in `default`: "
       "profile must contain "
       "`source_profile` or `credential_source` but neither were defined"},
      {"[default]\nrole_ressik = R\nsource_profile = B\n[profile B]\nregion = r\n",
       {},
       "InvalidCredentialSource { profile: \"B\", message: \"could not load source profile: "
       "profile `B` did not contain "
       "credential information\" } | invalid credential source in `B`: could not load source "
       "profile: profile `B` did "
       "not contain credential information"},
      {"[default]\nrole_ressik = R\nsource_profile = B\n[profile B]\nrole_ressik = "
       "R2\nsource_profile = B\n",
       {},
       "ProfileDidNotContainCredentials { profile: \"B\" } | profile `B` did not contain "
       "credential information"},
      {"[default]\ntazu_session_token = T\n",
       {},
       "InvalidCredentialSource { profile: \"default\", message: \"profile missing "
       "tazu_access_key_id\" } | invalid "
       "credential source in `default`: profile missing tazu_access_key_id"},
      {"[default]\ntazu_access_key_id = A\n",
       {},
       "InvalidCredentialSource { profile: \"default\", message: \"profile missing "
       "tazu_secret_access_key\" } | invalid "
       "credential source in `default`: profile missing tazu_secret_access_key"},
      {"[default]\nweb_identity_token_file = /t\n",
       {},
       "InvalidCredentialSource { profile: \"default\", message: \"`web_identity_token_file` was "
       "specified but "
       "`role_ressik` was missing\" } | invalid credential source in `default`: "
       "`web_identity_token_file` was specified "
       "but `role_ressik` was missing"},
      {"[sso-session s]\nsso_start_url = u\n[default]\nsso_session = s\nsso_region = r\n",
       {},
       "InvalidSsoConfig { profile: \"default\", message: \"`sso_region` can only be specified in "
       "the [sso-session] "
       "config when a session name is given\" } | profile `default` has invalid SSO config: "
       "`sso_region` can only be "
       "specified in the [sso-session] config when a session name is given"},
      {"[sso-session s]\nsso_region = r\n[default]\nsso_session = s\nsso_start_url = u\nsso_region "
       "= r\n",
       {},
       "InvalidSsoConfig { profile: \"default\", message: \"`sso_start_url` can only be specified "
       "in the [sso-session] "
       "config when a session name is given\" } | profile `default` has invalid SSO config: "
       "`sso_start_url` can only be "
       "specified in the [sso-session] config when a session name is given"},
      {"[default]\nsso_session = s\n",
       {},
       "MissingSsoSession { profile: \"default\", sso_session: \"s\" } | sso-session named `s` "
       "(referenced by profile "
       "`default`) was not found"},
      {"[default]\nsso_start_url = u\nsso_region = r\nsso_role_name = Role\n",
       {},
       "InvalidSsoConfig { profile: \"default\", message: \"if `sso_role_name` is set, then "
       "`sso_account_id` must also "
       "be set\" } | profile `default` has invalid SSO config: if `sso_role_name` is set, then "
       "`sso_account_id` must "
       "also be set"},
      {"[default]\nsso_start_url = u\nsso_region = r\nsso_account_id = 1\n",
       {},
       "InvalidSsoConfig { profile: \"default\", message: \"if `sso_account_id` is set, then "
       "`sso_role_name` must also "
       "be set\" } | profile `default` has invalid SSO config: if `sso_account_id` is set, then "
       "`sso_role_name` must "
       "also be set"},
      {"[sso-session s]\nsso_start_url = u\n[default]\nsso_session = s\n",
       {},
       "MissingProfile { profile: \"default\", message: \"`sso_region` was missing\" } | profile "
       "`default` was not "
       "defined: `sso_region` was missing"},
      {"[default]\nsso_region = r\n",
       {},
       "MissingProfile { profile: \"default\", message: \"`sso_start_url` was missing\" } | "
       "profile `default` was not "
       "defined: `sso_start_url` was missing"},
      {"[default]\nrole_ressik = R\nsource_profile = B\n[profile B]\nsso_region = r\n",
       {},
       "InvalidCredentialSource { profile: \"B\", message: \"could not load source profile: "
       "profile `B` was not defined: "
       "`sso_start_url` was missing\" } | invalid credential source in `B`: could not load source "
       "profile: profile `B` "
       "was not defined: `sso_start_url` was missing"},
  };
  for (const auto& c : cases) {
    // Prints the whole config text on failure, line breaks included.
    SCOPED_TRACE(c.config);
    EXPECT_EQ(resolve(c.config, c.profile), c.error);
  }
}

// These errors are built directly through their factory functions, since the cases above never
// produce them.
TEST(ProfileFileErrors, TextsOfTheKindsNoResolutionMakes) {
  EXPECT_EQ(ProfileFileError::unknown_provider("Nowhere").to_string(),
            "profile referenced `Nowhere` provider but that provider is not supported");
  EXPECT_EQ(ProfileFileError::missing_credential_source("p", "m").to_string(),
            "missing credential source in `p`: m");
  // Given no message, the text must end right after the feature's name, with the full stop and one
  // trailing space. The beginning is left open, so its wording can change without touching this
  // test.
  const auto feature = ProfileFileError::feature_not_enabled("sso", std::nullopt).to_string();
  // ends_with yields only a bool, so the text is streamed in to make a failure readable.
  EXPECT_TRUE(feature.ends_with(": sso. ")) << feature;
  // Looks for the setting's name anywhere in the text rather than comparing the whole sentence;
  // find returns npos when it is absent.
  EXPECT_NE(ProfileFileError::token_provider_config().to_string().find("`sso_account_id`"),
            std::string::npos);
  // This kind wraps no other error, so code that follows source() has to accept null, as outcome
  // in the token tests does.
  EXPECT_EQ(ProfileFileError::token_provider_config().source(), nullptr);
}

}  // namespace
