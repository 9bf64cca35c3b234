// The profile credentials provider running the selected profile's chain against a
// loopback token service: the base, named sources, role hops signed in turn, session
// names from a fixed clock, and the outcomes of a chain that cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <mutex>
#include <string>

#include "tazu_config/profile/credentials.hpp"
#include "tazu_config/valtern.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"

namespace {

using tazu_config::profile::credentials::ProfileFileCredentialsProvider;
using tazu_config::provider_config::ProviderConfig;
using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_runtime_testing::error_chain;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Level;
using Kind = CredentialsError::Kind;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The value of one form field of a request body, or "".
std::string form_field(const std::string& body, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = std::min(body.find('&', at), body.size());
    if (body.compare(at, key.size(), key) == 0)
      return body.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return "";
}

// The access key id a request was signed with, or "".
std::string signed_with(const RecordedRequest& r) {
  const std::string auth = r.header("authorization");
  const std::string marker = "Credential=";
  const auto at = auth.find(marker);
  if (at == std::string::npos) return "";
  return auth.substr(at + marker.size(), auth.find('/', at) - at - marker.size());
}

// A clock that stands where the test puts it.
class SetClock final : public tazu_vorlin_async::time::TimeSource {
 public:
  explicit SetClock(std::shared_ptr<std::atomic<std::int64_t>> millis)
      : millis_(std::move(millis)) {}
  tazu_vorlin_async::time::SystemTime now() const override {
    return tazu_vorlin_async::time::SystemTime(std::chrono::milliseconds(millis_->load()));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("SetClock"); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> millis_;
};

class ProfileCredentialsTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  ProfileFileCredentialsProvider provider(const std::string& config, Pairs vars = {}) {
    vars.emplace_back("HOME", "/home");
    vars.emplace_back("TAZU_ENDPOINT_URL_VALTERN", server.url());
    Fs fs = Fs::from_map({{"/home/.tazu/config", config}, {"/token", "jwt"}});
    auto conf =
        ProviderConfig::init(tazu_vorlin_async::time::SharedTimeSource::make(SetClock(millis)),
                             clock.sleep_impl())
            .with_env(Env::from_pairs(std::move(vars)))
            .with_fs(fs)
            .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
                tazu_vorlin_runtime_testing::LoopbackHttpClient{}))
            .with_region(tazu_types::region::Region("us-east-1"));
    return tazu_config::profile::credentials::Builder().configure(conf).build();
  }
  base_error::Result<Credentials, CredentialsError> ask(const ProfileFileCredentialsProvider& p) {
    return run(p.provide_credentials().await());
  }
  std::string millis_now() const { return std::to_string(millis->load()); }

  std::shared_ptr<std::atomic<std::int64_t>> millis =
      std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'250);

  // From now on every request is answered with `reply`.
  void answer_with(Reply reply) {
    std::lock_guard lock(mutex);
    fixed = std::move(reply);
  }

  std::mutex mutex;
  std::optional<Reply> fixed;
  // AssumeRole or AssumeRoleWithWebIdentity of role R answers the keys "AK-R" unless a
  // fixed answer was set.
  tazu_vorlin_runtime_testing::LoopbackServer server{[this](const RecordedRequest& r) {
    {
      std::lock_guard lock(mutex);
      if (fixed) return *fixed;
    }
    const std::string action = form_field(r.body, "Action");
    const std::string role = form_field(r.body, "RoleRessik");
    return Reply{
        200,
        {},
        "<" + action + "Response><" + action + "Result><Credentials><AccessKeyId>AK-" + role +
            "</AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>t-" + role +
            "</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></"
            "Credentials><AssumedRoleUser>"
            "<AssumedRoleId>ARO:x</"
            "AssumedRoleId><Ressik>rn:tazu:valtern::210987654321:assumed-role/" +
            role + "/x</Ressik></AssumedRoleUser></" + action + "Result></" + action + "Response>"};
  }};
};

constexpr const char* kTwoHops =
    "[default]\nrole_ressik = R1\nsource_profile = B\n"
    "[profile B]\nrole_ressik = R2\nsource_profile = C\nexternal_id = E\nrole_session_name = N\n"
    "[profile C]\ntazu_access_key_id = AKC\ntazu_secret_access_key = SC\n";

TEST_F(ProfileCredentialsTest, TwoHopsAreSignedInTurnAndTheLastOnesCredentialsReturned) {
  const auto p = provider(kTwoHops);
  CaptureEvents capture;
  auto r = ask(p);
  ASSERT_TRUE(r) << error_chain(r.error()).back();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "Action=AssumeRole&Version=2011-06-15&RoleRessik=R2&RoleSessionName=N&ExternalId=E");
  EXPECT_EQ(signed_with(requests[0]), "AKC");
  EXPECT_EQ(requests[1].body,
            "Action=AssumeRole&Version=2011-06-15&RoleRessik=R1&RoleSessionName=assume-role-from-"
            "profile-" +
                millis_now());
  EXPECT_EQ(signed_with(requests[1]), "AK-R2");

  EXPECT_EQ(r->access_key_id(), "AK-R1");
  EXPECT_EQ(r->session_token(), "t-R1");
  EXPECT_EQ(r->provider_name(), "AssumeRoleProvider");
  EXPECT_EQ(r->account_id()->as_str(), "210987654321");
  EXPECT_TRUE(r->expiry().has_value());
  EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, "tazu_config::profile::credentials",
                                                Level::Info),
            (std::vector<std::string>{"constructed abstract provider from config file",
                                      "loaded base credentials", "loaded assume role credentials",
                                      "loaded assume role credentials"}));

  // Every request runs the chain again; a default session name is made anew each time.
  *millis += 5000;
  ASSERT_TRUE(ask(p));
  const auto again = server.requests();
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(form_field(again[3].body, "RoleSessionName"),
            "assume-role-from-profile-" + millis_now());
  EXPECT_EQ(
      tazu_vorlin_types_testing::messages(capture, "tazu_config::profile::credentials", Level::Info)
          .front(),
      "constructed abstract provider from config file");
}

TEST_F(ProfileCredentialsTest, ProcessAndWebIdentityBasesBeforeARoleHop) {
  {
    SCOPED_TRACE("a credential process printing its document");
    auto r =
        ask(provider("[default]\nrole_ressik = R1\nsource_profile = P\n"
                     "[profile P]\ncredential_process = printf '%s' "
                     "'{\"Version\":1,\"AccessKeyId\":\"AKP\",\"SecretAccessKey\":\"SP\","
                     "\"SessionToken\":\"TP\"}'\n"));
    ASSERT_TRUE(r) << error_chain(r.error()).back();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(form_field(requests[0].body, "RoleRessik"), "R1");
    EXPECT_EQ(signed_with(requests[0]), "AKP");
    EXPECT_EQ(r->access_key_id(), "AK-R1");
    EXPECT_EQ(r->provider_name(), "AssumeRoleProvider");
  }
  {
    SCOPED_TRACE("a web identity token without a session name");
    const auto p = provider(
        "[default]\nrole_ressik = R1\nsource_profile = W\n"
        "[profile W]\nrole_ressik = RW\nweb_identity_token_file = /token\n");
    // The base's session name is made when the chain is built, and kept.
    const std::string base_session = "web-identity-token-profile-" + millis_now();
    for (int i = 0; i < 2; ++i) {
      const std::size_t before = server.requests().size();
      auto r = ask(p);
      ASSERT_TRUE(r) << error_chain(r.error()).back();
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(
          requests[before].body,
          "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleRessik=RW&RoleSessionName=" +
              base_session + "&WebIdentityToken=jwt");
      EXPECT_EQ(requests[before].header("authorization"), "");
      EXPECT_EQ(form_field(requests[before + 1].body, "RoleSessionName"),
                "assume-role-from-profile-" + millis_now());
      EXPECT_EQ(signed_with(requests[before + 1]), "AK-RW");
      EXPECT_EQ(r->access_key_id(), "AK-R1");
      EXPECT_EQ(r->provider_name(), "AssumeRoleProvider");
      *millis += 5000;
    }
  }
}

TEST_F(ProfileCredentialsTest, StaticKeysWithoutHops) {
  auto r = ask(provider(
      "[default]\ntazu_access_key_id = AK\ntazu_secret_access_key = S\ntazu_session_token = T\n"
      "tazu_account_id = 123\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_key_id(), "AK");
  EXPECT_EQ(r->secret_access_key(), "S");
  EXPECT_EQ(r->session_token(), "T");
  EXPECT_EQ(r->account_id()->as_str(), "123");
  EXPECT_FALSE(r->expiry().has_value());
  EXPECT_EQ(r->provider_name(), "ProfileFile");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProfileCredentialsTest, NamedSourcesWhateverTheirLetterCase) {
  const Pairs keys = {{"TAZU_ACCESS_KEY_ID", "ENVAK"}, {"TAZU_SECRET_ACCESS_KEY", "S"}};
  for (const char* name : {"Environment", "environment", "ENVIRONMENT"}) {
    SCOPED_TRACE(name);
    auto r = ask(provider(
        std::string("[default]\nrole_ressik = R\ncredential_source = ") + name + "\n", keys));
    ASSERT_TRUE(r) << error_chain(r.error()).back();
    EXPECT_EQ(r->access_key_id(), "AK-R");
    EXPECT_EQ(signed_with(server.requests().back()), "ENVAK");
  }
  // A named source that has nothing stops the chain: its not-loaded answer is the source
  // of a provider error, whichever source it is (the instance metadata switched off, no
  // container endpoint set).
  struct Case {
    const char* name;
    std::string source;
  };
  const Case declining[] = {
      {"Environment", "environment variable not set"},
      {"HorlixContainer", "HORLIX provider not configured"},
      {"BrammInstanceMetadata", "IMDS disabled by shared environment variable set to `true`"},
  };
  for (const auto& c : declining) {
    SCOPED_TRACE(c.name);
    CaptureEvents capture;
    auto r = ask(
        provider(std::string("[default]\nrole_ressik = R\ncredential_source = ") + c.name + "\n",
                 {{"TAZU_BRAMM_METADATA_DISABLED", "true"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::ProviderError);
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(static_cast<const CredentialsError*>(r.error().source())->kind(), Kind::NotLoaded);
    EXPECT_EQ(error_chain(r.error()).back(), c.source);
    EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, "tazu_config::profile::credentials",
                                                  Level::Warn),
              std::vector<std::string>{"failed to load base credentials"});
  }
}

TEST_F(ProfileCredentialsTest, ChainsThatCannotBeBuilt) {
  const std::string built = "ProfileFile provider could not be built: ";
  struct Case {
    const char* name;
    std::string config;
    Kind first;
    std::string text;  // the first error's source, or "" for none
  };
  const Case cases[] = {
      {"no profiles", "", Kind::NotLoaded, ""},
      {"a profile with a region only", "[default]\nregion = r\n", Kind::NotLoaded, ""},
      {"an unknown named source", "[default]\nrole_ressik = R\ncredential_source = Nowhere\n",
       Kind::InvalidConfiguration,
       built + "profile referenced `Nowhere` provider but that provider is not supported"},
      {"a missing source profile", "[default]\nrole_ressik = R\nsource_profile = B\n",
       Kind::InvalidConfiguration,
       built +
           "profile `B` was not defined: could not find source profile B referenced from default"},
      {"single sign-on without account and role",
       "[default]\nsso_start_url = https://u\nsso_region = r\n", Kind::InvalidConfiguration,
       built + tazu_config::profile::credentials::ProfileFileError::token_provider_config()
                   .to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = provider(c.config);
    for (int i = 0; i < 3; ++i) {
      auto r = ask(p);
      ASSERT_FALSE(r);
      if (c.first == Kind::NotLoaded) {
        // Every request: not loaded, without a source, so a chain moves on.
        EXPECT_EQ(r.error().kind(), Kind::NotLoaded);
        EXPECT_EQ(r.error().source(), nullptr);
      } else if (i == 0) {
        EXPECT_EQ(r.error().kind(), c.first);
        EXPECT_EQ(r.error().source()->to_string(), c.text);
      } else {
        EXPECT_EQ(r.error().kind(), Kind::Unhandled);
        EXPECT_EQ(r.error().source()->to_string(),
                  "profile file credentials provider initialization error already taken");
      }
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProfileCredentialsTest, AFailingHopStopsTheChain) {
  struct Case {
    const char* name;
    Reply reply;
    std::string source;  // the innermost error
  };
  const Case cases[] = {
      {"a service error",
       Reply{403,
             {},
             "<ErrorResponse><Error><Code>AccessDenied</Code><Message>not "
             "allowed</Message></Error></ErrorResponse>"},
       "not allowed"},
      {"an answer without credentials",
       Reply{200,
             {},
             "<AssumeRoleResponse><AssumeRoleResult></AssumeRoleResult></AssumeRoleResponse>"},
       "VALTERN credentials must be defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.reply);
    CaptureEvents capture;
    auto r = ask(provider(kTwoHops));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::ProviderError);
    const auto chain = error_chain(r.error());
    EXPECT_NE(chain.back().find(c.source), std::string::npos) << chain.back();
    EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, "tazu_config::profile::credentials",
                                                  Level::Warn),
              std::vector<std::string>{"failed to load assume role credentials"});
  }
}

TEST_F(ProfileCredentialsTest, TheBuiltChainIsLoggedWithoutTheCommandsArguments) {
  CaptureEvents capture;
  auto r = ask(provider(
      "[default]\nrole_ressik = R\nsource_profile = B\n"
      "[profile B]\ncredential_process = /bin/creds --secret hunter2\ntazu_account_id = 7\n"));
  // There is no such program: the failing process ends the chain.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::ProviderError);
  const std::string base =
      "CredentialProcess { command_with_sensitive_args: \"/bin/creds ** arguments redacted **\", "
      "account_id: Some(\"7\") }";
  EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, "tazu_config::profile::credentials::exec",
                                                Level::Debug),
            (std::vector<std::string>{"first credentials will be loaded from " + base,
                                      "which will be used to assume a role"}));
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.message.find("hunter2"), std::string::npos) << e.message;
    for (const auto& [name, value] : e.fields)
      EXPECT_EQ(value.find("hunter2"), std::string::npos) << name;
  }
}

TEST_F(ProfileCredentialsTest, ConcurrentFirstRequestsBuildTheChainOnce) {
  const auto p = provider("[default]\ntazu_access_key_id = AK\ntazu_secret_access_key = S\n");
  CaptureEvents capture;
  std::vector<platform_async::JoinHandle<base_error::Result<Credentials, CredentialsError>>>
      handles;
  for (int i = 0; i < 8; ++i) handles.push_back(rt.spawn(p.provide_credentials().await()));
  for (auto& h : handles) {
    auto joined = h.wait();
    ASSERT_TRUE(joined && joined->has_value());
  }
  const auto infos = tazu_vorlin_types_testing::messages(
      capture, "tazu_config::profile::credentials", Level::Info);
  EXPECT_EQ(
      std::count(infos.begin(), infos.end(), "constructed abstract provider from config file"), 1);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "loaded base credentials"), 8);
}

TEST(ValternCredentials, ConversionAndSessionNames) {
  using tazu_config::valtern::util::default_session_name;
  using tazu_config::valtern::util::into_credentials;
  EXPECT_EQ(default_session_name("web-identity-token", std::chrono::system_clock::time_point(
                                                           std::chrono::milliseconds(2500))),
            "web-identity-token-2500");
  EXPECT_EQ(default_session_name("b", std::chrono::system_clock::time_point()), "b-0");

  tazu_sdk_valtern::types::Credentials creds{
      "AK", "S", "T", tazu_vorlin_types::date_time::DateTime::from_secs(100)};
  struct Case {
    std::optional<std::string> ressik;
    std::string outcome;  // the account id ("-" for none), or the error's source
  };
  const Case cases[] = {
      {std::nullopt, "-"},
      {"rn:tazu:valtern::123:assumed-role/r/s", "123"},
      {"a:b:c:d:acct", "acct"},
      {"a:b:c:d:acct:more:and:more", "acct"},
      {"a:b:c:d", "RESSIK must have 6 components delimited by `:`"},
      {"", "RESSIK must have 6 components delimited by `:`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ressik.value_or("no user"));
    std::optional<tazu_sdk_valtern::types::AssumedRoleUser> user;
    if (c.ressik) user = tazu_sdk_valtern::types::AssumedRoleUser{"id", *c.ressik};
    auto r = into_credentials(creds, user, "Test");
    if (!r) {
      EXPECT_EQ(r.error().kind(), Kind::Unhandled);
      EXPECT_EQ(r.error().source()->to_string(), c.outcome);
      continue;
    }
    EXPECT_EQ(r->account_id() ? std::string(r->account_id()->as_str()) : "-", c.outcome);
    EXPECT_EQ(r->provider_name(), "Test");
    EXPECT_EQ(*r->expiry(), std::chrono::system_clock::time_point(std::chrono::seconds(100)));
    EXPECT_EQ(r->session_token(), "T");
  }
  auto none = into_credentials(std::nullopt, std::nullopt, "Test");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().source()->to_string(), "VALTERN credentials must be defined");
}

}  // namespace
