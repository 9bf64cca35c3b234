// The container credentials provider and the HTTP credential provider under it, against
// loopback servers: the address rules (names answered by a test resolver), the endpoint
// settled once, the token re-read at every call, and the statuses and retries of the fetch.
#include "tazu_config/horlix.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <map>
#include <mutex>

#include "tazu_config/http_credential_provider.hpp"
#include "tazu_config/service_addresses.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace tazu_config;
using horlix::InvalidFullUriError;
using tazu_credential_types::CredentialsError;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
namespace dns = tazu_vorlin_runtime_api::client::dns;
using Kind = CredentialsError::Kind;

const std::string kDocument =
    R"({"Code":"Success","AccessKeyId":"AK","SecretAccessKey":"SK","Token":"ST","Expiration":"2030-01-01T00:00:00Z","AccountId":"123"})";

// Names answered from a table; an absent name fails the lookup. Counts the lookups.
class TableResolver final : public dns::ResolveDns {
 public:
  explicit TableResolver(std::map<std::string, std::vector<std::string>> table)
      : table_(std::move(table)), lookups_(std::make_shared<std::atomic<int>>(0)) {}
  dns::DnsFuture resolve_dns(std::string_view name) const override {
    ++*lookups_;
    auto it = table_.find(std::string(name));
    if (it == table_.end()) {
      return dns::DnsFuture::ready(std::unexpected(
          dns::ResolveDnsError(tazu_vorlin_types::error::box_message("no such name"))));
    }
    return dns::DnsFuture::ready(it->second);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("TableResolver"); }
  int lookups() const { return *lookups_; }

 private:
  std::map<std::string, std::vector<std::string>> table_;
  std::shared_ptr<std::atomic<int>> lookups_;
};

class HorlixTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  provider_config::ProviderConfig config(Env env, bool with_sleep = true) {
    return provider_config::ProviderConfig::init(
               clock.time_source(), with_sleep ? std::optional(clock.sleep_impl()) : std::nullopt)
        .with_env(std::move(env))
        .with_fs(fs)
        .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  }
  horlix::HorlixCredentialsProvider provider(
      std::vector<std::pair<std::string, std::string>> vars) {
    return horlix::Builder()
        .configure(config(Env::from_pairs(std::move(vars))))
        .dns(dns::SharedDnsResolver::make(resolver))
        .build();
  }
  base_error::Result<tazu_credential_types::Credentials, CredentialsError> fetch(
      const horlix::HorlixCredentialsProvider& p) {
    return run(p.credentials());
  }

  Fs fs = Fs::from_map({{"/token", "Bearer one"}});
  TableResolver resolver{{{"creds.local", {"127.0.0.1", "::1"}},
                          {"mixed.local", {"127.0.0.1", "10.1.2.3"}},
                          {"empty.local", {}}}};
  std::vector<Reply> replies;  // answered in turn; the last one repeats
  std::mutex mutex;
  tazu_vorlin_runtime_testing::LoopbackServer server{[this](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    if (replies.empty()) return Reply{200, {}, kDocument};
    Reply r = replies.front();
    if (replies.size() > 1) replies.erase(replies.begin());
    return r;
  }};
};

TEST_F(HorlixTest, FullUriAddressRules) {
  using K = horlix::InvalidFullUriErrorKind;
  struct Case {
    std::string uri;
    std::optional<K> error;  // none: accepted
    int lookups;
  };
  const std::string c6 = "[" + std::string(service_addresses::kContainerIpv6) + "]";
  const Case cases[] = {
      {"https://anything.example/creds", std::nullopt, 0},
      {"https://10.1.2.3/creds", std::nullopt, 0},
      {"http://127.0.0.2/creds", std::nullopt, 0},
      {"http://127.255.255.254:8080/x", std::nullopt, 0},
      {"http://" + std::string(service_addresses::kContainerIpv4) + "/v2", std::nullopt, 0},
      {"http://" + std::string(service_addresses::kContainerIpv4Second) + "/v2", std::nullopt, 0},
      {"http://" + c6 + "/v2", std::nullopt, 0},
      {"http://[::1]:9/x", std::nullopt, 0},
      {"http://10.1.2.3/creds", K::DisallowedIP, 0},
      {"http://169.254.110.24/creds", K::DisallowedIP, 0},
      {"http://[::ffff:127.0.0.1]/x", K::DisallowedIP, 0},
      {"http://[::2]/x", K::DisallowedIP, 0},
      {"http://creds.local/x", std::nullopt, 1},
      {"http://empty.local/x", std::nullopt, 1},
      {"http://mixed.local/x", K::DisallowedIP, 1},
      {"http://unknown.local/x", K::DnsLookupFailed, 1},
      {"/only/a/path", K::MissingHost, 0},
      {"http://bad host/", K::InvalidUri, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    TableResolver r = resolver;
    const int before = r.lookups();
    tazu_vorlin_types::tracing::CaptureEvents events;
    auto result = run(horlix::validate_full_uri(c.uri, dns::SharedDnsResolver::make(r)));
    EXPECT_EQ(r.lookups() - before, c.lookups);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(result->as_string(), c.uri);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), *c.error);
    int warnings = 0;
    for (const auto& e : events.events()) {
      if (e.message ==
          "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.") {
        ++warnings;
        EXPECT_EQ(*e.field("addr"), "\"10.1.2.3\"");
      }
    }
    // Only a resolved name's address is named in a warning; a literal is refused silently.
    EXPECT_EQ(warnings, c.lookups == 1 && *c.error == K::DisallowedIP ? 1 : 0);
  }
}

TEST_F(HorlixTest, InvalidSettingsStopTheChainAndStayForTheProvidersLife) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {{}, Kind::NotLoaded, "HORLIX provider not configured"},
      {{{"TAZU_CONTAINER_CREDENTIALS_RELATIVE_URI", ""}},
       Kind::InvalidConfiguration,
       "invalid relative URI for HORLIX provider (empty string): "},
      {{{"TAZU_CONTAINER_CREDENTIALS_RELATIVE_URI", ""},
        {"TAZU_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/c"}},
       Kind::InvalidConfiguration,
       "invalid relative URI for HORLIX provider (empty string): "},
      {{{"TAZU_CONTAINER_CREDENTIALS_FULL_URI", "/only/a/path"}},
       Kind::InvalidConfiguration,
       "invalid full URI for HORLIX provider (URI did not specify a host): /only/a/path"},
      {{{"TAZU_CONTAINER_CREDENTIALS_FULL_URI", "http://mixed.local/x"}},
       Kind::InvalidConfiguration,
       "invalid full URI for HORLIX provider (URI did not refer to an allowed IP address): "
       "http://mixed.local/x"},
      {{{"TAZU_CONTAINER_CREDENTIALS_FULL_URI", "http://unknown.local/x"}},
       Kind::InvalidConfiguration,
       "invalid full URI for HORLIX provider (failed to perform DNS lookup while validating URI): "
       "http://unknown.local/x"},
      {{{"TAZU_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/missing"}},
       Kind::ProviderError,
       "file not found"},
      {{{"TAZU_CONTAINER_AUTHORIZATION_TOKEN", "line\n"}},
       Kind::InvalidConfiguration,
       "the auth token cannot be used as an HTTP header value: failed to parse header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = provider(c.vars);
    for (int call = 0; call < 2; ++call) {
      auto r = fetch(p);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), c.kind);
      if (c.text.ends_with(": ")) {
        EXPECT_TRUE(tazu_config_test::source_text(r.error()).starts_with(c.text))
            << tazu_config_test::source_text(r.error());
      } else {
        EXPECT_EQ(tazu_config_test::source_text(r.error()), c.text);
      }
    }
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HorlixTest, TheTokenIsReadAtEveryCallAndTheEndpointOnce) {
  auto p = provider({{"TAZU_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/v2/creds?id=7"},
                     {"TAZU_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/token"},
                     {"TAZU_CONTAINER_AUTHORIZATION_TOKEN", "ignored"}});
  auto first = fetch(p);
  ASSERT_TRUE(first) << tazu_config_test::source_text(first.error());
  EXPECT_EQ(first->provider_name(), "HorlixContainer");
  EXPECT_EQ(first->account_id()->as_str(), "123");
  ASSERT_TRUE(fs.write_file("/token", "Bearer two"));
  ASSERT_TRUE(fetch(p));
  // A token file ending in a line feed is not a header value: refused before any request.
  ASSERT_TRUE(fs.write_file("/token", "Bearer three\n"));
  auto refused = fetch(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::InvalidConfiguration);
  // Bytes that pass the header rule but are not UTF-8 cannot go on a request.
  ASSERT_TRUE(fs.write_file("/token", "Bearer \xff"));
  auto unhandled = fetch(p);
  ASSERT_FALSE(unhandled);
  EXPECT_EQ(unhandled.error().kind(), Kind::Unhandled);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/v2/creds?id=7");
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(requests[0].header("authorization"), "Bearer one");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer two");
}

// A FIFO nobody writes in the place of the token file is refused by name at once, and the
// read runs on the blocking pool, not on a worker of the runtime; no request is sent.
TEST_F(HorlixTest, AFifoInThePlaceOfTheTokenFileIsRefusedOffTheWorkers) {
  test_support::TempDir dir;
  const std::string token = (dir / "token").string();
  ASSERT_EQ(::mkfifo(token.c_str(), 0600), 0);
  fs = Fs::real();
  auto p = provider({{"TAZU_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/v2/creds"},
                     {"TAZU_CONTAINER_AUTHORIZATION_TOKEN_FILE", token}});
  const auto started = std::chrono::steady_clock::now();
  auto r = fetch(p);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::ProviderError);
  EXPECT_EQ(tazu_config_test::source_text(r.error()), token + " is not a regular file");
  EXPECT_GE(rt.blocking_pool().thread_count(), 1u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HorlixTest, ARelativeUriIsBasedOnTheServiceAddressAndWinsOverAFullOne) {
  tazu_config_test::ScriptedHttpClient client([](const tazu_config_test::SentRequest&) {
    return tazu_config_test::CannedAnswer{200, {}, kDocument};
  });
  auto conf =
      config(Env::from_pairs({{"TAZU_CONTAINER_CREDENTIALS_RELATIVE_URI", "/a/b?c=d"},
                              {"TAZU_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/full"}}))
          .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(client));
  auto p = horlix::Builder().configure(conf).build();
  auto r = fetch(p);
  ASSERT_TRUE(r) << tazu_config_test::source_text(r.error());
  const auto sent = client.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].uri, std::string(service_addresses::kContainerRelativeBase) + "/a/b?c=d");
  // The fixed time-outs of the fetch: 2 s to connect, 5 s to read.
  ASSERT_FALSE(client.settings().empty());
  EXPECT_EQ(client.settings().back().connect_timeout, std::chrono::seconds(2));
  EXPECT_EQ(client.settings().back().read_timeout, std::chrono::seconds(5));
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HorlixTest, AnEmptyTokenIsSentAsAnEmptyHeaderAndNoTokenAsNone) {
  for (bool empty : {true, false}) {
    std::vector<std::pair<std::string, std::string>> vars = {
        {"TAZU_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/c"}};
    if (empty) vars.emplace_back("TAZU_CONTAINER_AUTHORIZATION_TOKEN", "");
    ASSERT_TRUE(fetch(provider(vars)));
    const auto r = server.requests().back();
    bool has = false;
    for (const auto& [k, v] : r.headers) has = has || k == "authorization";
    EXPECT_EQ(has, empty);
    EXPECT_EQ(r.header("authorization"), "");
  }
}

TEST_F(HorlixTest, FetchStatusesAndRetries) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool with_sleep;
    std::optional<Kind> kind;  // none: credentials
    std::string text;
    std::size_t attempts;
  };
  const std::string error_doc = R"({"Code":"AccessDenied","Message":"no role"})";
  const Case cases[] = {
      {"201 counts as success", {Reply{201, {}, kDocument}}, true, std::nullopt, "", 1},
      {"404 ends at once",
       {Reply{404, {}, "nope"}},
       true,
       Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(404)",
       1},
      {"two 503, then credentials",
       {Reply{503}, Reply{503}, Reply{200, {}, kDocument}},
       true,
       std::nullopt,
       "",
       3},
      {"503 three times",
       {Reply{503}},
       true,
       Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(503)",
       3},
      {"an unusable 2xx body is retried",
       {Reply{200, {}, "{}"}},
       true,
       Kind::Unhandled,
       "Expected field `AccessKeyId` in response but it was missing",
       3},
      {"a body that is not UTF-8 is retried",
       {Reply{200, {}, "\xff"}},
       true,
       Kind::Unhandled,
       "invalid utf-8 sequence of 1 bytes from index 0",
       3},
      {"an error document is not retried",
       {Reply{200, {}, error_doc}},
       true,
       Kind::ProviderError,
       "failed to load credentials [AccessDenied]: no role",
       1},
      {"without a sleep a 503 is not retried",
       {Reply{503}},
       false,
       Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(503)",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      replies = c.replies;
    }
    const std::size_t before = server.requests().size();
    auto http = http_credential_provider::Builder()
                    .configure(config(Env::from_pairs({}), c.with_sleep))
                    .build("HorlixContainer", server.url(), "/creds");
    auto r = run(http.credentials(std::nullopt));
    EXPECT_EQ(server.requests().size() - before, c.attempts);
    if (!c.kind) {
      ASSERT_TRUE(r) << tazu_config_test::source_text(r.error());
      EXPECT_EQ(r->access_key_id(), "AK");
      EXPECT_EQ(r->session_token(), std::optional<std::string_view>("ST"));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), *c.kind);
    EXPECT_EQ(tazu_config_test::source_text(r.error()), c.text);
  }
}

TEST_F(HorlixTest, ANameIsResolvedOnceAndAnUnreachableEndpointIsUnhandled) {
  // Nothing listens on the port after the server is gone; a connection failure is retried
  // as transient and ends as unhandled.
  std::string url;
  {
    tazu_vorlin_runtime_testing::LoopbackServer gone{
        [](const RecordedRequest&) { return Reply{}; }};
    url = "http://creds.local:" + std::to_string(gone.port()) + "/c";
  }
  auto p = provider({{"TAZU_CONTAINER_CREDENTIALS_FULL_URI", url}});
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::Unhandled);
  }
  EXPECT_EQ(resolver.lookups(), 1);
}

}  // namespace
