// The instance-metadata credentials provider on a loopback service: which API the
// instance serves, where the role name comes from, how failures are sorted, the expiry
// extension and the last good credentials.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <functional>
#include <map>
#include <mutex>

#include "tazu_config/imds/credentials.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support.hpp"

namespace {

using namespace tazu_config::imds::credentials;
using ProviderBuilder = tazu_config::imds::credentials::Builder;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using Kind = CredentialsError::Kind;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using SystemTime = std::chrono::system_clock::time_point;
using std::chrono::seconds;

// The paths are written out here and not taken from the provider, so a change to its constants
// makes these tests fail.
const std::string kExt = "/latest/meta-data/iam/security-credentials-extended/";
const std::string kLegacy = "/latest/meta-data/iam/security-credentials/";

std::string rfc3339(SystemTime t) {
  return tazu_vorlin_types::date_time::format::rfc3339::format(
             tazu_vorlin_types::date_time::DateTime::from_system_time(t))
      .value();
}
// A credential document as the service sends it on success. The key lets a test tell which of
// several documents the provider used.
std::string document(SystemTime expiry, const std::string& key = "AK") {
  return R"({"Code":"Success","AccessKeyId":")" + key +
         R"(","SecretAccessKey":"SK","Token":"ST","Expiration":")" + rfc3339(expiry) + "\"}";
}
class ImdsCredentialsTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // Each call gives a provider that has learnt nothing: version unknown, no cached name, no last
  // credentials. Tests of what is remembered must therefore keep one provider.
  ImdsCredentialsProvider provider(Pairs vars = {},
                                   std::optional<std::string> profile_file = std::nullopt,
                                   std::optional<std::string> endpoint = std::nullopt) {
    vars.emplace_back("HOME", "/home");
    // Requests go to the fixture's server unless a test names another address, as the one for an
    // unreachable service does.
    vars.emplace_back("TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", endpoint.value_or(server.url()));
    Pairs files;
    if (profile_file) files.emplace_back("/home/.tazu/config", *profile_file);
    auto conf = tazu_config::provider_config::ProviderConfig::init(
                    clock.time_source(), tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
                                             tazu_config_test::QuickBackoffSleep{}))
                    .with_env(Env::from_pairs(std::move(vars)))
                    .with_fs(Fs::from_map(std::move(files)))
                    .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
                        tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
    return ProviderBuilder().configure(conf).build();
  }
  base_error::Result<Credentials, CredentialsError> fetch(const ImdsCredentialsProvider& p) {
    return run(p.credentials());
  }
  // Replaces the whole map, so a path left out of the new one answers 404 from then on. This is
  // how a test takes a role away or ends a service's support for a path.
  void serve(std::map<std::string, Reply> paths) {
    std::lock_guard lock(mutex);
    data = std::move(paths);
  }
  // The data paths asked for, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method == "GET") out.push_back(r.target);
    }
    return out;
  }
  static int count(const tazu_vorlin_types::tracing::CaptureEvents& events,
                   std::string_view message) {
    int n = 0;
    // Compares the whole message and counts the matches, so a warning logged twice is told from
    // one logged once.
    for (const auto& e : events.events()) n += e.message == message;
    return n;
  }

  // Guards data, which a test may replace while the server's handler is looking up a path.
  std::mutex mutex;
  std::map<std::string, Reply> data;  // unknown paths answer 404
  // The last member, so it is destroyed before the map and the mutex that its handler uses.
  tazu_vorlin_runtime_testing::LoopbackServer server{[this](const RecordedRequest& r) {
    // Every token request succeeds with the same long-lived token, which leaves the data paths as
    // the one thing the tests vary.
    if (r.method == "PUT")
      return Reply{200, {{"x-tazu-bramm-metadata-token-ttl-seconds", "21600"}}, "token"};
    std::lock_guard lock(mutex);
    auto it = data.find(r.target);
    return it == data.end() ? Reply{404} : it->second;
  }};
};

// The extended listing is not served and answers 404. The provider must switch to the legacy path
// within the same call and stay there.
TEST_F(ImdsCredentialsTest, AnInstanceServingOnlyTheLegacyApi) {
  serve({{kLegacy, Reply{200, {}, "role"}},
         {kLegacy + "role", Reply{200, {}, document(clock.now() + seconds(3600))}}});
  auto p = provider();
  tazu_vorlin_types::tracing::CaptureEvents events;
  auto first = fetch(p);
  ASSERT_TRUE(first) << tazu_config_test::source_text(first.error());
  EXPECT_EQ(first->provider_name(), "IMDSv2");
  EXPECT_EQ(first->session_token(), std::optional<std::string_view>("ST"));
  // One 404 while listing, so one warning; the legacy listing succeeded.
  EXPECT_EQ(count(events,
                  "received 404 from IMDS when loading profile information. Hint: This instance "
                  "may not have an IAM "
                  "role associated."),
            1);
  ASSERT_TRUE(fetch(p));
  // The first call asks for the extended listing, the legacy listing and the role. The second
  // knows both the version and the name and goes straight to the role.
  EXPECT_EQ(asked(), (std::vector<std::string>{kExt, kLegacy, kLegacy + "role", kLegacy + "role"}));
}

// Nothing is served, so both listings answer 404. The second one finds the version already settled
// as legacy and ends the call as not loaded. Each 404 logs the hint, hence two warnings.
TEST_F(ImdsCredentialsTest, AnInstanceWithoutARole) {
  auto p = provider();
  tazu_vorlin_types::tracing::CaptureEvents events;
  auto r = fetch(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::NotLoaded);
  EXPECT_EQ(tazu_config_test::source_text(r.error()), "received 404 from IMDS");
  EXPECT_EQ(count(events,
                  "received 404 from IMDS when loading profile information. Hint: This instance "
                  "may not have an IAM "
                  "role associated."),
            2);
  EXPECT_EQ(asked(), (std::vector<std::string>{kExt, kLegacy}));
}

// The service lists and serves one role on the extended path, and each case changes only the
// settings. The paths asked for show how far the provider got before it stopped.
TEST_F(ImdsCredentialsTest, SwitchesAndConfiguredNames) {
  serve({{kExt, Reply{200, {}, "listed"}},
         {kExt + "listed", Reply{200, {}, document(clock.now() + seconds(3600))}}});
  struct Case {
    const char* name;
    Pairs vars;
    std::optional<std::string> profile_file;
    std::optional<Kind> kind;  // none: credentials
    // The beginning of the error's source text. It stays empty for the cases that succeed, where
    // it is not looked at.
    std::string text;
    std::vector<std::string> asked;
    std::string warning;
  };
  // A switch or a blank name stops the load before any data request. "TRUE" counts as true, while
  // "yes" is no boolean, so it is warned about and the load goes on. The name " listed " is not
  // blank and reaches the client, which cannot send it. The unknown name "other" is tried on both
  // paths, as the first 404 might mean a missing extended API, and the second 404 is then final.
  const Case cases[] = {
      {"disabled in the environment",
       {{"TAZU_BRAMM_METADATA_DISABLED", "TRUE"}},
       std::nullopt,
       Kind::NotLoaded,
       "IMDS disabled by shared environment variable set to `true`",
       {},
       ""},
      {"disabled in the profile",
       {},
       "[default]\ndisable_bramm_metadata = true\n",
       Kind::NotLoaded,
       "IMDS disabled by shared profile file set to `true`",
       {},
       ""},
      {"a switch that is no boolean is passed over",
       {{"TAZU_BRAMM_METADATA_DISABLED", "yes"}},
       std::nullopt,
       std::nullopt,
       "",
       {kExt, kExt + "listed"},
       "invalid value for `disable bramm metadata` setting"},
      {"a blank name",
       {{"TAZU_BRAMM_INSTANCE_PROFILE_NAME", "   "}},
       std::nullopt,
       Kind::NotLoaded,
       "blank profile name is not supported",
       {},
       ""},
      {"a name from the profile, no listing",
       {},
       "[default]\nbramm_instance_profile_name = listed\n",
       std::nullopt,
       "",
       {kExt + "listed"},
       ""},
      {"a name with blanks cannot be a request path",
       {{"TAZU_BRAMM_INSTANCE_PROFILE_NAME", " listed "}},
       std::nullopt,
       Kind::ProviderError,
       "an unexpected error occurred communicating with IMDS",
       {},
       ""},
      {"a configured name the service does not know",
       {{"TAZU_BRAMM_INSTANCE_PROFILE_NAME", "other"}},
       std::nullopt,
       Kind::ProviderError,
       "error response from IMDS (code: 404). ",
       {kExt + "other", kLegacy + "other"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one server and its log, so the paths before this mark belong to earlier
    // cases and are cut off below.
    const auto before = asked().size();
    tazu_vorlin_types::tracing::CaptureEvents events;
    auto r = fetch(provider(c.vars, c.profile_file));
    auto now_asked = asked();
    EXPECT_EQ(
        std::vector<std::string>(now_asked.begin() + static_cast<long>(before), now_asked.end()),
        c.asked);
    if (!c.warning.empty()) {
      EXPECT_EQ(count(events, c.warning), 1);
    }
    if (!c.kind) {
      ASSERT_TRUE(r) << tazu_config_test::source_text(r.error());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), *c.kind);
    // A 404 error goes on to print the response after this text, so only the beginning is
    // compared.
    EXPECT_TRUE(tazu_config_test::source_text(r.error()).starts_with(c.text))
        << tazu_config_test::source_text(r.error());
  }
}

// The role changes from a to b between two calls of one provider. The name it cached is then out
// of date, and it must find the new one by itself within the second call.
TEST_F(ImdsCredentialsTest, ACachedNameWhoseCredentialsAreGoneIsAskedForAgain) {
  serve({{kExt, Reply{200, {}, "a"}},
         {kExt + "a", Reply{200, {}, document(clock.now() + seconds(3600), "A")}}});
  auto p = provider();
  ASSERT_EQ(fetch(p)->access_key_id(), "A");
  // The new map no longer has the path of role a, so asking for it answers 404.
  serve({{kExt, Reply{200, {}, "b"}},
         {kExt + "b", Reply{200, {}, document(clock.now() + seconds(3600), "B")}}});
  auto second = fetch(p);
  ASSERT_TRUE(second) << tazu_config_test::source_text(second.error());
  EXPECT_EQ(second->access_key_id(), "B");
  // The second call tries the cached name a, gets a 404, drops the name, lists again and loads b.
  // No legacy path appears, because the first call settled the extended API.
  EXPECT_EQ(asked(), (std::vector<std::string>{kExt, kExt + "a", kExt + "a", kExt, kExt + "b"}));
}

// All bodies arrive with status 200, so the sorting depends on the content alone. The
// authorisation code is a configuration error only in its exact letter case, a missing message is
// replaced by "no message", and an object without the expected fields is unhandled.
TEST_F(ImdsCredentialsTest, ErrorDocumentsAndUnusableBodies) {
  struct Case {
    std::string body;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {R"({"Code":"AssumeRoleUnauthorizedAccess","Message":"denied"})", Kind::InvalidConfiguration,
       "Incorrect IMDS/IAM configuration: [AssumeRoleUnauthorizedAccess] denied. Hint: Does this "
       "role have a trust "
       "relationship with BRAMM?"},
      {R"({"Code":"assumeroleunauthorizedaccess","Message":"denied"})", Kind::ProviderError,
       "Error retrieving credentials from IMDS: assumeroleunauthorizedaccess denied"},
      {R"({"Code":"Throttled"})", Kind::ProviderError,
       "Error retrieving credentials from IMDS: Throttled no message"},
      {"{}", Kind::Unhandled, "Expected field `AccessKeyId` in response but it was missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    serve({{kExt + "r", Reply{200, {}, c.body}}});
    // With a configured name there is no listing, so the answer to the credentials request is the
    // one thing that can settle the version.
    auto p = provider({{"TAZU_BRAMM_INSTANCE_PROFILE_NAME", "r"}});
    auto r = fetch(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(tazu_config_test::source_text(r.error()), c.text);
    // The answer fixed the extended API: a later 404 is not taken for the legacy one.
    serve({});
    const auto before = asked().size();
    // No load has succeeded on this provider, so there are no earlier credentials to hide the
    // error.
    auto again = fetch(p);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), Kind::ProviderError);
    // One request means that only the extended path was tried. With the version still unknown, the
    // 404 would have led to a second request on the legacy path.
    EXPECT_EQ(asked().size() - before, 1u);
  }
}

// Covers both sides of the limit: an expiry equal to now counts as passed, and one a second later
// is kept unchanged without a warning.
TEST_F(ImdsCredentialsTest, ExpiredCredentialsGetTenToFifteenMoreMinutes) {
  const std::string warning =
      "Attempting credential expiration extension due to a credential service availability issue. "
      "A refresh of these "
      "credentials will be attempted again within the next ";
  // The clock is not advanced in this test, so this is also the moment the provider extends from
  // in every case.
  const SystemTime now = clock.now();
  struct Case {
    SystemTime expiration;
    bool extended;
  };
  const Case cases[] = {{now, true}, {now - seconds(3600), true}, {now + seconds(1), false}};
  std::optional<SystemTime> first_extension;
  for (const auto& c : cases) {
    serve({{kExt + "r", Reply{200, {}, document(c.expiration)}}});
    tazu_vorlin_types::tracing::CaptureEvents events;
    auto r = fetch(provider({{"TAZU_BRAMM_INSTANCE_PROFILE_NAME", "r"}}));
    ASSERT_TRUE(r) << tazu_config_test::source_text(r.error());
    int warnings = 0;
    for (const auto& e : events.events()) {
      if (!e.message.starts_with(warning)) continue;
      ++warnings;
      // Works the minutes out from the returned expiry, so the text and the actual extension must
      // agree. An extension of 754 s has to read 12.57 minutes.
      const auto minutes = std::chrono::duration_cast<seconds>(*r->expiry() - now).count() / 60.0;
      char text[32];
      std::snprintf(text, sizeof text, "%.2f minutes.", minutes);
      EXPECT_EQ(e.message, warning + text);
    }
    EXPECT_EQ(warnings, c.extended ? 1 : 0);
    if (!c.extended) {
      EXPECT_EQ(r->expiry(), c.expiration);
      continue;
    }
    // The range holds for credentials that ran out an hour ago as well, since the extension counts
    // from now and not from their old expiry.
    EXPECT_GE(*r->expiry(), now + seconds(600));
    EXPECT_LE(*r->expiry(), now + seconds(900));
    // The same second always draws the same offset.
    if (first_extension) {
      // First reached in the second case. Its document expired 3600 s before the first one's, yet
      // the result is equal, because the offset depends on the current second alone.
      EXPECT_EQ(*r->expiry(), *first_extension);
    }
    first_extension = r->expiry();
  }
}

// The name is configured and the service turns to 500 after one good answer. The load itself still
// fails, and the stored credentials take its place.
TEST_F(ImdsCredentialsTest, AfterOneSuccessFailuresAnswerTheLastCredentials) {
  const SystemTime expiry = clock.now() + seconds(60);
  serve({{kExt + "r", Reply{200, {}, document(expiry)}}});
  auto p = provider({{"TAZU_BRAMM_INSTANCE_PROFILE_NAME", "r"}});
  // Nothing is stored until a load succeeds or the builder is given credentials.
  EXPECT_FALSE(p.fallback_on_interrupt());
  ASSERT_TRUE(fetch(p));
  // Goes well past the 60 s expiry. The extension applies to newly fetched documents, so the
  // stored ones come back with the time they had.
  clock.advance(seconds(3600));
  serve({{kExt + "r", Reply{500}}});
  auto r = fetch(p);
  ASSERT_TRUE(r) << tazu_config_test::source_text(r.error());
  EXPECT_EQ(r->expiry(), expiry);  // kept as stored, although it has passed
  ASSERT_TRUE(p.fallback_on_interrupt());
  EXPECT_TRUE(p.fallback_on_interrupt()->same_record(*r));
}

TEST_F(ImdsCredentialsTest, AServiceThatCannotBeReachedIsNotLoadedWhileListingAndAnErrorOtherwise) {
  std::string url;
  {
    // Started only to obtain an address. The server is gone at the end of this block, so nothing
    // of this test answers there any more.
    tazu_vorlin_runtime_testing::LoopbackServer gone{
        [](const RecordedRequest&) { return Reply{}; }};
    url = gone.url();
  }
  // Without a configured name the provider has to list first, and there a token request that
  // cannot be sent means "not loaded".
  auto listing = fetch(provider({}, std::nullopt, url));
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind(), Kind::NotLoaded);
  EXPECT_EQ(tazu_config_test::source_text(listing.error()), "could not communicate with IMDS");
  // The same failure with a name configured. The listing is skipped, the token is first needed for
  // the credentials request, and there it counts as a provider error.
  auto named = fetch(provider({{"TAZU_BRAMM_INSTANCE_PROFILE_NAME", "r"}}, std::nullopt, url));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind(), Kind::ProviderError);
  EXPECT_EQ(tazu_config_test::source_text(named.error()), "failed to load IMDS session token");
}

}  // namespace
