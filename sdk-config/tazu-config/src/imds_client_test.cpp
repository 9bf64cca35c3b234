// The instance-metadata client against a loopback service (and, for the default
// addresses, a client that sends nothing): where the endpoint comes from, the session
// token and its reuse, retries, time-outs and the errors callers see.
#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <mutex>

#include "tazu_config/imds/client.hpp"
#include "tazu_config/service_addresses.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support.hpp"

namespace {

using namespace tazu_config::imds::client;
using ClientBuilder = tazu_config::imds::client::Builder;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using std::chrono::seconds;

// The service: a token per PUT (numbered), and the replies of the data paths in turn.
struct FakeImds {
  // Guards token_reply and data_replies, which tests change while the server's handler may be
  // reading them.
  std::mutex mutex;
  // Goes up by one for each token made up in answer, so the first is token-1 and a renewed one is
  // token-2. A reply with its own body, or a status other than 200, does not count.
  std::atomic<int> tokens{0};
  // The lifetime of 21600 s is what the token reuse test does its sums with.
  Reply token_reply{200, {{"x-tazu-bramm-metadata-token-ttl-seconds", "21600"}}, ""};
  std::vector<Reply> data_replies;  // the last one repeats; empty: 200 "ok"
  Reply answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    if (r.method == "PUT") {
      Reply reply = token_reply;
      // Only a 200 without a body gets a numbered token. A body set by a test goes out as it
      // stands, which lets the refusal cases send a token such as one ending in a line feed.
      if (reply.status == 200 && reply.body.empty())
        reply.body = "token-" + std::to_string(++tokens);
      return reply;
    }
    if (data_replies.empty()) return Reply{200, {}, "ok"};
    Reply reply = data_replies.front();
    // The list is used up from the front but keeps its last entry. With 503, 503, 503, 200 the
    // fourth request and all later ones get the 200, and a single 503 is answered for every
    // attempt.
    if (data_replies.size() > 1) data_replies.erase(data_replies.begin());
    return reply;
  }
};

class ImdsClientTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // Real timers for time-outs; back-offs end at once (or, with `real_sleep`, real timers
  // for everything).
  tazu_config::provider_config::ProviderConfig config(
      Pairs vars, std::optional<std::string> profile = std::nullopt, bool real_sleep = false) {
    auto sleep = real_sleep ? tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
                                  tazu_vorlin_async::rt::sleep::RuntimeSleep{})
                            : tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
                                  tazu_config_test::QuickBackoffSleep{});
    // The home directory is fixed so that the profile text below is found under /home/.tazu/config
    // in the in-memory file map.
    vars.emplace_back("HOME", "/home");
    // Without a profile the map stays empty, so a case sees no profile file and nothing from the
    // machine the test runs on.
    Pairs files;
    if (profile) files.emplace_back("/home/.tazu/config", *profile);
    return tazu_config::provider_config::ProviderConfig::init(clock.time_source(), sleep)
        .with_env(Env::from_pairs(std::move(vars)))
        .with_fs(Fs::from_map(std::move(files)))
        .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  }
  // Each call builds a new client, which starts without a token and so sends its own PUT. Tests
  // about reuse must hold on to one client.
  Client client() {
    return ClientBuilder()
        .configure(config({{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", server.url()}}))
        .build();
  }
  base_error::Result<SensitiveString, ImdsError> get(const Client& c,
                                                     std::string path = "/latest/meta-data/x") {
    return run(c.get(std::move(path)));
  }
  std::vector<RecordedRequest> puts() const { return with_method("PUT"); }
  std::vector<RecordedRequest> gets() const { return with_method("GET"); }
  // Copies the matching requests out of the server's log as it is now. The log spans the whole
  // test, so table tests take a count before the call and compare the difference.
  std::vector<RecordedRequest> with_method(const std::string& m) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.method == m) out.push_back(r);
    }
    return out;
  }

  FakeImds imds;
  // Declared after imds, so it is destroyed first and its handler cannot run against a FakeImds
  // that is already gone.
  tazu_vorlin_runtime_testing::LoopbackServer server{
      [this](const RecordedRequest& r) { return imds.answer(r); }};
};

// Each case fixes the environment, the profile file and the builder's override, then reads the
// chosen endpoint off the addresses the requests went to. The second case sets every source at
// once, so it shows the environment endpoint winning over all of them.
TEST_F(ImdsClientTest, EndpointAndModePrecedence) {
  const std::string v4 = std::string(tazu_config::service_addresses::kImdsIpv4Endpoint);
  const std::string v6 = std::string(tazu_config::service_addresses::kImdsIpv6Endpoint);
  struct Case {
    const char* name;
    Pairs vars;
    std::optional<std::string> profile;
    std::optional<EndpointMode> mode_override;
    // The prefix "failed" selects the error branch in the loop below, so an expected base address
    // must not start with that word.
    std::string outcome;  // the base every request went to, or the error's text
  };
  const Case cases[] = {
      {"nothing set: the IPv4 default", {}, std::nullopt, std::nullopt, v4},
      {"environment endpoint over the profile and every mode",
       {{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", "http://env.test:1234"},
        {"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}},
       "[default]\nbramm_metadata_service_endpoint = http://profile.test\n",
       EndpointMode::IpV6,
       "http://env.test:1234"},
      {"profile endpoint",
       {},
       "[default]\nbramm_metadata_service_endpoint = http://profile.test\n",
       std::nullopt,
       "http://profile.test"},
      {"mode from the environment in any letter case",
       {{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT_MODE", "ipV6"}},
       std::nullopt,
       std::nullopt,
       v6},
      {"mode from the profile",
       {},
       "[default]\nbramm_metadata_service_endpoint_mode = IPv6\n",
       std::nullopt,
       v6},
      {"the override over the mode settings",
       {{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}},
       std::nullopt,
       EndpointMode::IpV4,
       v4},
      {"a bad environment mode is not passed over for the profile's",
       {{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT_MODE", "IPv6 "}},
       "[default]\nbramm_metadata_service_endpoint_mode = IPv6\n",
       std::nullopt,
       "failed to build IMDS client: invalid endpoint mode"},
      {"an empty environment endpoint",
       {{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", ""}},
       std::nullopt,
       std::nullopt,
       "failed to build IMDS client: invalid URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers in place of a network, so the default addresses and the .test names are not
    // contacted. The PUT answer needs the TTL header, as the client refuses a token response
    // without one.
    tazu_config_test::ScriptedHttpClient http([](const tazu_config_test::SentRequest& r) {
      if (r.method == "PUT")
        return tazu_config_test::CannedAnswer{
            200, {{"x-tazu-bramm-metadata-token-ttl-seconds", "60"}}, "t"};
      return tazu_config_test::CannedAnswer{200, {}, "ok"};
    });
    // The scripted client replaces the loopback client that config() installs. Without this the
    // requests would go out to the addresses under test.
    auto conf =
        config(c.vars, c.profile)
            .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(http));
    auto b = ClientBuilder().configure(conf);
    // Applied only when the case has one, because a mode set on the builder would hide the
    // environment and profile settings that the other cases check.
    if (c.mode_override) b = std::move(b).endpoint_mode(*c.mode_override);
    auto r = get(std::move(b).build(), "/latest/meta-data/placement/region");
    if (c.outcome.starts_with("failed")) {
      ASSERT_FALSE(r);
      // The data request's endpoint step meets the error before its identity step.
      EXPECT_EQ(r.error().kind(), ImdsError::Kind::Unexpected) << r.error().to_string();
      // The build error is wrapped in an Unexpected error and can have a source of its own below
      // it, so its text is looked for anywhere in the chain and not just at either end.
      const auto chain = tazu_vorlin_runtime_testing::error_chain(r.error());
      EXPECT_NE(std::find(chain.begin(), chain.end(), c.outcome), chain.end())
          << r.error().to_string();
      // An endpoint that cannot be worked out stops the call before the token request as well.
      EXPECT_TRUE(http.requests().empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    const auto sent = http.requests();
    // One token request and one data request, both on the same base. In the first case these are
    // the IPv4 default followed by /latest/api/token, and then by the region path.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].uri, c.outcome + "/latest/api/token");
    EXPECT_EQ(sent[1].uri, c.outcome + "/latest/meta-data/placement/region");
  }
}

// The override asks for IPv6 while the explicit endpoint is the loopback server. Both requests
// arriving there shows that the endpoint wins, and the warning count shows that it is resolved
// once per request and not once per client.
TEST_F(ImdsClientTest, AnExplicitEndpointWithAModeOverrideWarnsAtEveryResolution) {
  tazu_vorlin_types::tracing::CaptureEvents events;
  auto c = ClientBuilder()
               .configure(config({}))
               .endpoint(tazu_vorlin_runtime_api::http::request::Uri::parse(server.url()).value())
               .endpoint_mode(EndpointMode::IpV6)
               .build();
  ASSERT_TRUE(get(c));
  int warnings = 0;
  for (const auto& e : events.events()) {
    // Adds one for each event whose whole message matches, so other events captured during the
    // call do not disturb the count.
    warnings += e.message ==
                "Endpoint mode override was set in combination with an explicit endpoint. The mode "
                "override will be ignored.";
  }
  EXPECT_EQ(warnings, 2);  // the token request and the data request
  EXPECT_EQ(server.requests().size(), 2u);
}

// Uses the test clock to find the exact second at which a cached token is replaced. The token
// lives 21600 s and is given up 120 s early, so the limit lies 21600 - 120 = 21480 s after it was
// fetched.
TEST_F(ImdsClientTest, OneTokenServesEveryRequestUntilItsLastTwoMinutes) {
  auto c = client();
  ASSERT_EQ(get(c)->as_str(), "ok");
  ASSERT_TRUE(get(c));
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0].target, "/latest/api/token");
  EXPECT_EQ(puts()[0].header("x-tazu-bramm-metadata-token-ttl-seconds"), "21600");
  // The numbered body shows which PUT a token came from. Both data requests so far must carry the
  // first one.
  for (const auto& g : gets()) EXPECT_EQ(g.header("x-tazu-bramm-metadata-token"), "token-1");

  // At 21479 s the token has 121 s left and is still used, so the PUT count stays at one.
  clock.advance(seconds(21480 - 1));
  ASSERT_TRUE(get(c));
  EXPECT_EQ(puts().size(), 1u);
  clock.advance(seconds(1));  // now exactly 120 s before the expiry
  ASSERT_TRUE(get(c));
  EXPECT_EQ(puts().size(), 2u);
  EXPECT_EQ(gets().back().header("x-tazu-bramm-metadata-token"), "token-2");
}

// Ten calls start on a client that has no token yet. They must wait for a single token request and
// then send their own data requests, giving one PUT and ten GETs.
TEST_F(ImdsClientTest, TenConcurrentFirstCallsShareOneTokenRequest) {
  auto c = client();
  std::vector<platform_async::JoinHandle<base_error::Result<SensitiveString, ImdsError>>> handles;
  // All ten are spawned before the first wait, so that none is held back until another has
  // finished.
  for (int i = 0; i < 10; ++i) handles.push_back(rt.spawn(c.get("/latest/meta-data/x")));
  for (auto& h : handles) {
    auto joined = h.wait();
    // The first test checks that the task itself ended properly, the second that the result it
    // returned holds a value.
    ASSERT_TRUE(joined && *joined);
  }
  EXPECT_EQ(puts().size(), 1u);
  EXPECT_EQ(gets().size(), 10u);
}

// Runs one call per token answer, each with a new client, and checks the error text, the number of
// PUTs and whether a data request followed.
TEST_F(ImdsClientTest, TokenAnswersTheServiceRefuses) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> error;  // the innermost text; none: accepted
    std::size_t attempts;
  };
  auto ttl = [](std::string v) {
    return std::vector<std::pair<std::string, std::string>>{
        {"x-tazu-bramm-metadata-token-ttl-seconds", v}};
  };
  // A TTL may carry a plus sign, but a negative, fractional or empty one is refused, and so is one
  // of 21 digits, which does not fit in 64 bits. A token must be usable as a header value, so a
  // tab passes and a line feed does not. With 503 the client tries four times and then reads the
  // last response like any other, so the error is the missing TTL header and not the status.
  const Case cases[] = {
      {"403", Reply{403},
       "request forbidden: IMDS is disabled or the caller has insufficient permissions.", 1},
      {"400", Reply{400}, "invalid request parameters. This indicates an SDK bug.", 1},
      {"no TTL", Reply{200, {}, "t"}, "token response did not contain a TTL header", 1},
      {"TTL +300", Reply{200, ttl("+300"), "t"}, std::nullopt, 1},
      {"TTL -1", Reply{200, ttl("-1"), "t"}, "the returned TTL was invalid", 1},
      {"TTL 1.5", Reply{200, ttl("1.5"), "t"}, "the returned TTL was invalid", 1},
      {"TTL empty", Reply{200, ttl(""), "t"}, "the returned TTL was invalid", 1},
      {"TTL of 21 digits", Reply{200, ttl("123456789012345678901"), "t"},
       "the returned TTL was invalid", 1},
      {"a body ending in a line feed", Reply{200, ttl("60"), "t\n"}, "invalid token", 1},
      {"a tab is kept", Reply{200, ttl("60"), "a\tb"}, std::nullopt, 1},
      {"503 four times, then parsed", Reply{503}, "token response did not contain a TTL header", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock must be gone before the request below, because the handler takes the same mutex
      // and the call would wait for it for ever.
      std::lock_guard lock(imds.mutex);
      imds.token_reply = c.reply;
    }
    const std::size_t puts_before = puts().size(), gets_before = gets().size();
    auto r = get(client());
    EXPECT_EQ(puts().size() - puts_before, c.attempts);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().to_string();
      // An accepted token must be sent back byte for byte, including the tab in the last but one
      // case.
      EXPECT_EQ(gets().back().header("x-tazu-bramm-metadata-token"), c.reply.body);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ImdsError::Kind::FailedToLoadToken);
    // The reason sits at the bottom of the source chain; the outer error says only that the token
    // could not be loaded.
    EXPECT_EQ(tazu_vorlin_runtime_testing::error_chain(r.error()).back(), *c.error);
    EXPECT_EQ(gets().size(), gets_before);  // the data request is never sent
  }
}

TEST_F(ImdsClientTest, AFailedTokenRequestIsNotCachedAndTheLifetimeAskedForIsWholeSeconds) {
  {
    std::lock_guard lock(imds.mutex);
    imds.token_reply = Reply{403};
  }
  auto c = ClientBuilder()
               .configure(config({{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", server.url()}}))
               .token_ttl(std::chrono::milliseconds(90'900))
               .build();
  // The same client makes both calls. If it kept the failure, the second call would fail too,
  // although the service has recovered by then.
  ASSERT_FALSE(get(c));
  {
    std::lock_guard lock(imds.mutex);
    // The body is empty, so the fake fills in a numbered token for the second PUT.
    imds.token_reply = Reply{200, {{"x-tazu-bramm-metadata-token-ttl-seconds", "90"}}, ""};
  }
  ASSERT_TRUE(get(c));
  // One PUT for the 403, which is not retried, and one for the second call.
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[1].header("x-tazu-bramm-metadata-token-ttl-seconds"), "90");
}

// Checks the data path alone: the token request succeeds in every case, and only GETs are counted
// as attempts.
TEST_F(ImdsClientTest, DataAnswersRetriesAndErrors) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::optional<ImdsError::Kind> kind;
    // For an error this is just the beginning of the text, since an error response goes on to
    // print the response itself.
    std::string outcome;  // the body, or the error's display text
    std::size_t attempts;
  };
  // The attempt counts include the first try, so 4 means three retries. A 503 and a 401 are tried
  // again, while a 404 and a body that is not UTF-8 end the call at once. The fourth case succeeds
  // on the last try it is allowed; one more 503 would have made it the fifth.
  const Case cases[] = {
      {"empty 200", {Reply{200, {}, ""}}, std::nullopt, "", 1},
      {"204", {Reply{204}}, std::nullopt, "", 1},
      {"404 at once",
       {Reply{404, {}, "gone"}},
       ImdsError::Kind::ErrorResponse,
       "error response from IMDS (code: 404). ",
       1},
      {"503 three times, then 200",
       {Reply{503}, Reply{503}, Reply{503}, Reply{200, {}, "fourth"}},
       std::nullopt,
       "fourth",
       4},
      {"503 four times",
       {Reply{503}},
       ImdsError::Kind::ErrorResponse,
       "error response from IMDS (code: 503). ",
       4},
      {"401 retried, then 200", {Reply{401}, Reply{200, {}, "after"}}, std::nullopt, "after", 2},
      {"not UTF-8, not retried",
       {Reply{200, {}, "\xff"}},
       ImdsError::Kind::Unexpected,
       "an unexpected error occurred communicating with IMDS",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(imds.mutex);
      imds.data_replies = c.replies;
    }
    auto cl = client();
    const std::size_t before = gets().size();
    auto r = get(cl);
    EXPECT_EQ(gets().size() - before, c.attempts);
    if (!c.kind) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->as_str(), c.outcome);
      // What the service returns may be a secret, so the debug form must hide it, even when the
      // body is empty.
      EXPECT_EQ(debug_render::to_debug(*r), R"(SensitiveString("** redacted **"))");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), *c.kind);
    EXPECT_TRUE(r.error().to_string().starts_with(c.outcome)) << r.error().to_string();
    if (*c.kind == ImdsError::Kind::ErrorResponse) {
      // The error cases have a single reply that repeats, so the last entry is also the response
      // the error carries.
      EXPECT_EQ(r.error().response()->status().as_u16(), c.replies.back().status);
      EXPECT_NE(r.error().to_string().find("Response { status: StatusCode("), std::string::npos);
    }
  }
  // Every attempt of a call carries exactly one token header.
  for (const auto& g : gets()) {
    int n = 0;
    // Adds one for each header of that name. A retry that added its token to the headers of the
    // attempt before would show a count of two.
    for (const auto& [k, v] : g.headers) n += k == "x-tazu-bramm-metadata-token";
    EXPECT_EQ(n, 1);
  }
}

// The reply takes 1500 ms and an attempt may last 300 ms, so the client gives up long before the
// answer is ready.
TEST_F(ImdsClientTest, AnAttemptThatOutlivesItsLimitEndsAsAnIoErrorWithoutRetry) {
  {
    std::lock_guard lock(imds.mutex);
    imds.data_replies = {Reply{200, {}, "late", std::chrono::milliseconds(1500)}};
  }
  auto c = ClientBuilder()
               .configure(config({{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", server.url()}},
                                 std::nullopt, true))
               .operation_attempt_timeout(std::chrono::milliseconds(300))
               .build();
  auto r = get(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ImdsError::Kind::IoError);
  // Waits up to 5 s until the token request and the data request are both in the server's log, so
  // that the count below does not run ahead of it.
  EXPECT_TRUE(server.wait_for_requests(2, std::chrono::seconds(5)));
  // A second GET here would mean that the time-out had been retried.
  EXPECT_EQ(gets().size(), 1u);
}

// Blanks are not allowed in a request target. The path must end in an error and not be sent in
// some altered form, so no GET may reach the server.
TEST_F(ImdsClientTest, APathThatCannotBeARequestTargetIsAnError) {
  auto r = get(client(), "/latest/meta-data/iam/security-credentials/ has blanks ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ImdsError::Kind::Unexpected);
  EXPECT_TRUE(gets().empty());
}

// Builds the errors directly, without a client, and pins down the texts that callers see.
TEST(ImdsErrors, TheKindsOfATokenAndABuildError) {
  using error::TokenError;
  using error::TokenErrorKind;
  const std::pair<TokenErrorKind, std::string> tokens[] = {
      {TokenErrorKind::InvalidToken, "invalid token"},
      {TokenErrorKind::NoTtl, "token response did not contain a TTL header"},
      {TokenErrorKind::InvalidTtl, "the returned TTL was invalid"},
      {TokenErrorKind::InvalidParameters, "invalid request parameters. This indicates an SDK bug."},
      {TokenErrorKind::Forbidden,
       "request forbidden: IMDS is disabled or the caller has insufficient permissions."},
  };
  for (const auto& [kind, text] : tokens) {
    const TokenError token(kind);
    EXPECT_EQ(token.kind(), kind);
    EXPECT_EQ(token.to_string(), text);
  }

  auto mode = endpoint_mode_from_str("v4");
  ASSERT_FALSE(mode);
  // The build error names the kind of failure, while the rejected value is kept in its source.
  // Both are checked, since callers need the source to learn that `v4` was the culprit.
  const BuildError build = BuildError::invalid_endpoint_mode(mode.error());
  EXPECT_EQ(build.kind(), BuildErrorKind::InvalidEndpointMode);
  EXPECT_EQ(build.to_string(), "failed to build IMDS client: invalid endpoint mode");
  ASSERT_NE(build.source(), nullptr);
  EXPECT_EQ(build.source()->to_string(),
            "`v4` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]");
}

// The whole string must match, ignoring letter case. Blanks are not trimmed, and text after a
// valid mode, as in "IPv66", is an error.
TEST(ImdsEndpointMode, FourLettersInAnyCase) {
  for (const char* ok : {"IPv4", "ipv4", "IPV4"})
    EXPECT_EQ(endpoint_mode_from_str(ok), EndpointMode::IpV4);
  for (const char* ok : {"IPv6", "ipv6"}) EXPECT_EQ(endpoint_mode_from_str(ok), EndpointMode::IpV6);
  for (const char* bad : {"IPv6 ", " IPv4", "IPv5", "v4", "", "IPv66"}) {
    auto r = endpoint_mode_from_str(bad);
    ASSERT_FALSE(r) << bad;
    // The message quotes the input unchanged, so a stray blank can be seen between the backquotes
    // and an empty value shows as two backquotes in a row.
    EXPECT_EQ(r.error().to_string(),
              "`" + std::string(bad) +
                  "` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]");
  }
}

}  // namespace
