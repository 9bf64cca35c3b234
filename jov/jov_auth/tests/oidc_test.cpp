// Sign-in against a scripted OIDC service on loopback: the refresh table, the load and its
// one renewal at a time, the device-code flow, registration reuse and a silent service.
#include "jov_auth/oidc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <mutex>

#include "jov_auth/sign_in.hpp"
#include "jov_log/testing.hpp"
#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace jov_auth::keystone_id {
namespace {

using namespace std::chrono_literals;
using secret_store::Secret;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

// The expiry, 4102444800, is 2100-01-01T00:00:00Z in Unix seconds, so a registration made from
// this reply stays reusable however late the tests run.
const std::string kRegisterReply =
    R"({"clientId":"cid","clientSecret":"csecret","clientIdIssuedAt":1700000000,"clientSecretExpiresAt":4102444800})";

// The error's name travels in the header x-olvex-errortype; the body is the same for each error.
// The request id "req-err" differs from the "req-ok" of token_reply, so a test can tell which
// answer an event was made from.
Reply service_error(std::string type) {
  return Reply{
      400, {{"x-olvex-requestid", "req-err"}, {"x-olvex-errortype", type}}, R"({"error":"e"})"};
}
// Builds the JSON by hand and escapes nothing, so the arguments must hold no quotes or
// backslashes. For example, token_reply("at", "rt", 28800) gives
// {"accessToken":"at","tokenType":"Bearer","expiresIn":28800,"refreshToken":"rt"}.
Reply token_reply(std::string access, std::optional<std::string> refresh, int expires_in = 3600) {
  std::string body = R"({"accessToken":")" + access + R"(","tokenType":"Bearer","expiresIn":)" +
                     std::to_string(expires_in);
  // Without a refresh token the field is left out altogether, not sent as null. It brings its own
  // leading comma, and the closing brace is added after it.
  if (refresh) body += R"(,"refreshToken":")" + *refresh + "\"";
  return Reply{200, {{"x-olvex-requestid", "req-ok"}}, body + "}"};
}

// Id and secret equal those of kRegisterReply, so request bodies look the same whether the
// registration was stored by the test or made by the service. The 24 hours keep it well clear of
// the one-minute limit under which a registration is not reused.
DeviceRegistration stored_registration(OAuthFlow flow) {
  DeviceRegistration r;
  r.client_id = "cid";
  r.client_secret = Secret{"csecret"};
  r.client_secret_expires_at = OffsetDateTime::from_system(std::chrono::system_clock::now() + 24h);
  r.region = "us-east-1";
  r.oauth_flow = flow;
  r.scopes = scope::scopes();
  return r;
}

// With 30 seconds left the token falls inside the last minute before expiry, in which a load
// renews it, though its time has not yet passed. It has no start URL, so events about it report
// DEFAULT_START_URL.
KeystoneIdToken expiring_token(std::optional<std::string> refresh = "old-rt") {
  KeystoneIdToken t;
  t.access_token = Secret{"old-at"};
  t.expires_at = OffsetDateTime::from_system(std::chrono::system_clock::now() + 30s);
  if (refresh) t.refresh_token = Secret{*refresh};
  t.region = "us-east-1";
  t.oauth_flow = OAuthFlow::DeviceCode;
  t.scopes = scope::scopes();
  return t;
}

class Oidc : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // Real time, unless `virtual_time`: then sleeps (back-offs, the operation's time-out) run on
  // the test's clock, which `run` moves on whenever a sleep is parked.
  OidcSettings settings_for(const LoopbackServer& server, bool virtual_time = false) {
    // The on_refresh callback set below captures the fixture, so these settings and whatever is
    // made from them must not be used after the fixture is gone.
    OidcSettings s;
    s.endpoint_url = server.url();
    s.http_client = tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
        tazu_vorlin_runtime_testing::LoopbackHttpClient{});
    if (virtual_time) {
      s.sleep = clock.sleep_impl();
      s.time_source = clock.time_source();
    }
    // The event records whether the token it reports on was still stored when it went out.
    s.on_refresh = [this](RefreshEvent e) -> boost::asio::awaitable<void> {
      // The store is read before the lock is taken, so the mutex is not held while the coroutine
      // is suspended.
      auto held = co_await store.get(secret_store::TOKEN_KEY);
      std::lock_guard lock(mutex);
      events.push_back(e);
      // An empty string stands for both a failed read and a missing token. Both vectors grow under
      // the same lock, so one index means the same event in each.
      stored_at_event.push_back(held && *held ? (*held)->value : "");
    };
    return s;
  }
  // Runs `task` to its end in real time.
  template <class T>
  T block(boost::asio::awaitable<T> task) {
    // The outer result only says whether the task ran to its end. A Result that the task itself
    // returns is handed on untouched, and the caller has to check it.
    auto done = rt.block_on(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }
  // A missing item gives nullopt. A failed read gives nullopt too, but also marks the test as
  // failed, so the two cannot be mistaken for each other.
  std::optional<std::string> stored(std::string_view key) {
    auto value = block(store.get(key));
    EXPECT_TRUE(value);
    return value && *value ? std::optional<std::string>((*value)->value) : std::nullopt;
  }
  // The overload picks the key from the argument's type. A failing ASSERT in a helper leaves only
  // the helper: the test is marked as failed but goes on.
  void put(const KeystoneIdToken& token) {
    ASSERT_TRUE(block(store.set(secret_store::TOKEN_KEY, token.to_json().value())));
  }
  void put(const DeviceRegistration& r) {
    ASSERT_TRUE(block(store.set(secret_store::REGISTRATION_KEY, r.to_json().value())));
  }

  // RefreshOutcomes assigns a new store here for each row. The on_refresh callback reaches the
  // store through the fixture, so it reads the new one.
  secret_store::SecretStore store{secret_store::memory_backend()};
  std::mutex mutex;
  std::vector<RefreshEvent> events;
  std::vector<std::string> stored_at_event;
};

// Calls refresh_token directly, without the load in front of it. The rows show which failures cost
// the stored token: "SlowDownException" keeps it, while the other three service errors delete it,
// a code unknown to the client included. A token without a refresh token is deleted without asking
// the service, but a missing or mismatched registration leaves it in place.
TEST_F(Oidc, RefreshOutcomes) {
  struct Case {
    const char* what;
    std::optional<std::string> refresh_token;  // of the stored token
    std::optional<OAuthFlow> registration;     // none: nothing stored
    // Empty means that no request may be sent at all, which the count of requests checks.
    std::optional<Reply> reply;                // the service's answer to CreateToken
    // When this and token_replaced are both false, the row expects the token to be deleted.
    bool token_kept;                           // the old token is still stored
    bool token_replaced;                       // a new token is stored
    std::optional<bool> event;                 // none: no event; else succeeded
    std::string result;                        // "token", "none" or the error's display
  } cases[] = {
      {"no refresh token", std::nullopt, OAuthFlow::DeviceCode, std::nullopt, false, false,
       std::nullopt, "none"},
      {"no registration", "old-rt", std::nullopt, std::nullopt, true, false, std::nullopt, "none"},
      {"registration of the other flow", "old-rt", OAuthFlow::PKCE, std::nullopt, true, false,
       std::nullopt, "none"},
      {"renewed", "old-rt", OAuthFlow::DeviceCode, token_reply("new-at", "new-rt"), false, true,
       true, "token"},
      {"renewed without refresh token", "old-rt", OAuthFlow::DeviceCode,
       token_reply("new-at", std::nullopt), false, true, true, "token"},
      {"slow down", "old-rt", OAuthFlow::DeviceCode, service_error("SlowDownException"), true,
       false, false, "service error"},
      {"invalid grant", "old-rt", OAuthFlow::DeviceCode, service_error("InvalidGrantException"),
       false, false, false, "service error"},
      {"access denied", "old-rt", OAuthFlow::DeviceCode, service_error("AccessDeniedException"),
       false, false, false, "service error"},
      {"unmodelled code", "old-rt", OAuthFlow::DeviceCode, service_error("BrandNewException"),
       false, false, false, "service error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each row, since the registration outlives a refresh and would otherwise be
    // found by the row that expects none.
    store = secret_store::SecretStore(secret_store::memory_backend());
    events.clear();
    stored_at_event.clear();
    LoopbackServer server([&](const RecordedRequest&) {
      return c.reply.value_or(Reply{500, {}, ""});
    });
    const auto settings = settings_for(server);
    const auto token = expiring_token(c.refresh_token);
    put(token);
    const std::string old_text = token.to_json().value();
    if (c.registration) put(stored_registration(*c.registration));
    auto result = block(refresh_token(settings, token, old_text, client(settings, "us-east-1"),
                                      store, "us-east-1"));

    std::string outcome = !result ? result.error().display() : *result ? "token" : "none";
    EXPECT_EQ(outcome, c.result);
    // One request exactly, for the error replies too: a refresh that the service refuses is not
    // sent a second time within the call.
    EXPECT_EQ(server.requests().size(), c.reply ? 1u : 0u);
    if (c.reply) {
      EXPECT_EQ(
          server.requests()[0].body,
          R"({"clientId":"cid","clientSecret":"csecret","grantType":"refresh_token","refreshToken":"old-rt"})");
    }
    const auto now_stored = stored(secret_store::TOKEN_KEY);
    // The two comparisons tell three states apart. After "invalid grant" nothing is stored, so
    // both are false; after "slow down" only the first is true; after "renewed" only the second.
    EXPECT_EQ(now_stored == old_text, c.token_kept);
    EXPECT_EQ(now_stored.has_value() && *now_stored != old_text, c.token_replaced);
    if (c.token_replaced) {
      auto renewed = KeystoneIdToken::from_json(*now_stored).value().value();
      EXPECT_EQ(renewed.access_token.value, "new-at");
      // The old refresh token is not carried over when the reply has none. The check goes by the
      // row's name, so renaming the row "renewed" breaks it.
      EXPECT_EQ(renewed.refresh_token.has_value(), std::string(c.what) == "renewed");
      EXPECT_EQ(renewed.oauth_flow, OAuthFlow::DeviceCode);
      EXPECT_EQ(renewed.scopes, token.scopes);
      EXPECT_FALSE(renewed.is_expired());
      // The first star opens the Result and the second the optional: the caller gets the same
      // token that was saved.
      EXPECT_EQ(**result, renewed);
    }
    // The registration stays in every case.
    EXPECT_EQ(stored(secret_store::REGISTRATION_KEY).has_value(), c.registration.has_value());
    ASSERT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(events[0].succeeded, *c.event);
      EXPECT_EQ(events[0].credential_start_url, DEFAULT_START_URL);
      EXPECT_EQ(events[0].oauth_flow, "DeviceCode");
      // The id comes from the header of the service's answer, on success and on failure alike.
      EXPECT_EQ(events[0].request_id, *c.event ? "req-ok" : "req-err");
      EXPECT_EQ(events[0].reason.has_value(), !*c.event);
      // The event goes out before anything is saved or deleted.
      EXPECT_EQ(stored_at_event[0], old_text);
    }
  }
}

// Runs one refresh that succeeds and one that fails through telemetry_sink, and checks what
// reaches the emitter: the start URL of the token concerned, the request id, the result and, for
// the failure only, a reason.
TEST_F(Oidc, RefreshesReachTelemetryAsRefreshCredentialsEvents) {
  namespace core = jov_telemetry_core;
  auto recording = std::make_shared<core::testing::RecordingEmitter>();
  std::vector<Reply> replies = {token_reply("new-at", "new-rt"),
                                service_error("InvalidGrantException")};
  std::atomic<std::size_t> asked{0};
  // The index stops at the last reply, so a surplus request would get the error again and not read
  // past the vector.
  LoopbackServer server(
      [&](const RecordedRequest&) { return replies[std::min<std::size_t>(asked++, 1)]; });
  auto settings = settings_for(server);
  // Replaces the fixture's callback, so the fixture's own events stay empty in this test.
  settings.on_refresh = telemetry_sink(recording);
  put(stored_registration(OAuthFlow::DeviceCode));
  auto workforce = expiring_token();
  // A start URL of its own must show up in the event in place of DEFAULT_START_URL.
  workforce.start_url = "https://corp.example/start";
  const auto before = std::chrono::system_clock::now();
  // Each round stores its token anew, because the first refresh leaves "new-at" in the store. The
  // registration is stored once, as a refresh does not remove it.
  for (const auto& token : {expiring_token(), workforce}) {
    put(token);
    (void)block(refresh_token(settings, token, token.to_json().value(),
                              client(settings, "us-east-1"), store, "us-east-1"));
  }
  const auto events = recording->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].credential_start_url, std::string(DEFAULT_START_URL));
  EXPECT_EQ(events[0].ty,
            core::EventType(core::event_type::RefreshCredentials{
                "req-ok", core::TelemetryResult::Succeeded, std::nullopt, "DeviceCode"}));
  EXPECT_EQ(events[1].credential_start_url, "https://corp.example/start");
  const auto& failed = std::get<core::event_type::RefreshCredentials>(events[1].ty);
  EXPECT_EQ(failed.request_id, "req-err");
  EXPECT_EQ(failed.result, core::TelemetryResult::Failed);
  ASSERT_TRUE(failed.reason);
  // The reason is free text, so only the name of the service's error is looked for in it.
  EXPECT_NE(failed.reason->find("InvalidGrantException"), std::string::npos) << *failed.reason;
  for (const auto& e : events) {
    ASSERT_TRUE(e.created_time);
    EXPECT_GE(*e.created_time, before);
  }
}

// A time-out is unlike an error from the service: without an answer the token is not given up, and
// there is no request id to report.
TEST_F(Oidc, ATimedOutRefreshKeepsTheTokenAndSendsNoEvent) {
  // The service never answers within the operation's 30 seconds (virtual time).
  LoopbackServer server([](const RecordedRequest&) { return Reply{200, {}, "{}", 60s}; });
  const auto settings = settings_for(server, true);
  const auto token = expiring_token();
  put(token);
  put(stored_registration(OAuthFlow::DeviceCode));
  // This needs run and not block: only run moves the virtual clock, and on that clock the
  // time-out's sleep would otherwise stay parked.
  auto result = run(refresh_token(settings, token, token.to_json().value(),
                                  client(settings, "us-east-1"), store, "us-east-1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "request has timed out");
  EXPECT_EQ(stored(secret_store::TOKEN_KEY), token.to_json().value());
  EXPECT_TRUE(events.empty());
}

// Checks both sides of the one-minute limit through the load: with 61 seconds left no request goes
// out, with 30 seconds left one renewal serves all the readers.
TEST_F(Oidc, LoadRenewsAtExpiryOnceForConcurrentReaders) {
  std::atomic<int> renewals{0};
  LoopbackServer server([&](const RecordedRequest&) {
    ++renewals;
    // The number in the access token says which renewal made it. A second renewal would hand some
    // reader "new-at-2" and show up in the comparison below as well as in the count.
    return token_reply("new-at-" + std::to_string(renewals.load()), "new-rt");
  });
  auto sign_in = make_sign_in(store, settings_for(server));
  put(stored_registration(OAuthFlow::DeviceCode));

  // A token with more than a minute left is handed out as it is.
  auto fresh = expiring_token();
  // One second above the limit, which is the time the load has to run before the token counts as
  // expiring.
  fresh.expires_at = OffsetDateTime::from_system(std::chrono::system_clock::now() + 61s);
  put(fresh);
  EXPECT_EQ(block(sign_in->keystone_id_token()).value(), std::optional<KeystoneIdToken>(fresh));
  EXPECT_EQ(renewals.load(), 0);

  // Eight readers of an expiring token: one renewal, everyone gets the new token.
  put(expiring_token());
  // The lambda takes the pointer as a parameter and captures nothing: a parameter is copied into
  // the coroutine's frame and lives as long as it does, while a capture would live only as long as
  // the lambda object.
  auto eight = [](std::shared_ptr<SignIn> s) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<platform_async::JoinHandle<
        base_error::Result<std::optional<KeystoneIdToken>, error::Error>>>
        loads;
    auto executor = co_await boost::asio::this_coro::executor;
    // All eight loads are spawned before the first join. Joining inside this loop would run them
    // one after another, and they would no longer compete for the renewal.
    for (int i = 0; i < 8; ++i)
      loads.push_back(platform_async::spawn(executor, s->keystone_id_token()));
    std::vector<std::string> got;
    for (auto& l : loads) {
      auto r = co_await l.join();
      got.push_back(r && *r && **r ? (**r)->access_token.value : "<none>");
    }
    co_return got;
  };
  auto got = block(eight(sign_in));
  EXPECT_EQ(renewals.load(), 1);
  EXPECT_EQ(got, std::vector<std::string>(8, "new-at-1"));
  EXPECT_TRUE(block(sign_in->is_logged_in()));
}

// A load that finds a token makes its region's OIDC client before it tests the expiry,
// whether or not a refresh follows; a token without a region gets the client of us-east-1.
TEST_F(Oidc, LoadMakesTheRegionsClientBeforeTheExpiryTest) {
  LoopbackServer server([](const RecordedRequest&) { return token_reply("new-at", "new-rt"); });
  auto sign_in = make_sign_in(store, settings_for(server));
  put(stored_registration(OAuthFlow::DeviceCode));
  struct Case {
    const char* what;
    std::optional<std::string> region;
    // 3600 seconds is far above the one-minute limit and 30 is below it, so only the last row goes
    // to the service.
    std::chrono::seconds left;
    std::string client_region;
    std::string access_token;  // of the load's token
  } cases[] = {
      {"valid, in eu-west-1", "eu-west-1", 3600s, "eu-west-1", "old-at"},
      {"valid, without a region", std::nullopt, 3600s, "us-east-1", "old-at"},
      {"expiring: refreshed", "us-east-1", 30s, "us-east-1", "new-at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto token = expiring_token();
    token.region = c.region;
    token.expires_at = OffsetDateTime::from_system(std::chrono::system_clock::now() + c.left);
    put(token);
    // A new capture for each row, so that a line found below comes from this row's load and not
    // from an earlier one.
    jov_log::testing::Capture log("jov_auth=trace");
    auto loaded = block(sign_in->keystone_id_token());
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->access_token.value, c.access_token);
    const auto events = log.events();
    // Gives the first event with exactly this message, or the end when there is none. Events are
    // kept in the order they were logged, so comparing two positions compares their times.
    auto at = [&](std::string_view message) {
      return std::find_if(events.begin(), events.end(),
                          [&](const auto& e) { return e.message == message; });
    };
    const auto made = at("made the OIDC client");
    ASSERT_NE(made, events.end());
    EXPECT_EQ(made->field("region"), c.client_region);
    EXPECT_EQ(made->field("endpoint"), server.url());
    // "old-at" marks the rows whose token is handed out without a refresh; the refreshed row does
    // not go through this check.
    if (c.access_token == "old-at") {
      EXPECT_LT(made, at("found a valid token"));
    }
  }
}

// Separates "no token" from "unreadable token". A stored JSON null, even with blanks around it,
// counts as no token, whereas an empty text and a record with missing fields are errors of kind
// Json.
TEST_F(Oidc, LoadOutcomesByWhatIsStored) {
  LoopbackServer server([](const RecordedRequest&) { return Reply{500, {}, ""}; });
  auto sign_in = make_sign_in(store, settings_for(server));
  jov_log::testing::Capture log("jov_auth=trace");
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::string outcome;
    const char* logged;
  } cases[] = {
      {"nothing", std::nullopt, "none", "no secret found in the database"},
      {"null", " null ", "none", "secret stored in the database was empty"},
      {"empty", "", "Json", nullptr},
      {"not a record", R"({"access_token":"a"})", "Json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result of the removal is dropped: in this row nothing has been stored yet, and only the
    // absence matters.
    if (c.text)
      ASSERT_TRUE(block(store.set(secret_store::TOKEN_KEY, *c.text)));
    else
      (void)block(store.remove(secret_store::TOKEN_KEY));
    auto r = block(sign_in->keystone_id_token());
    EXPECT_EQ(!r   ? (r.error().kind() == error::Error::Kind::Json ? "Json" : "other")
              : *r ? "token"
                   : "none",
              c.outcome);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    // is_logged_in gives a plain bool, so the load errors of the last two rows turn into false
    // here and do not reach the caller.
    EXPECT_FALSE(block(sign_in->is_logged_in()));
  }
  EXPECT_TRUE(log.contains("not logged in - no valid token found"));
  EXPECT_TRUE(log.contains("failed to try to load a keystone id token"));
}

// Follows one sign-in from its start to sign-out. The server tells registration and device
// authorization apart by target and treats each other request as a poll for the token.
TEST_F(Oidc, DeviceCodeSignIn) {
  std::atomic<int> polls{0};
  // In the order of the polls, matching the rows of expected one to one. The last reply's 28800
  // seconds keep the token valid, so the load at the end needs no further request.
  std::vector<Reply> poll_replies = {
      service_error("AuthorizationPendingException"), service_error("SlowDownException"),
      service_error("ExpiredTokenException"), token_reply("at", "rt", 28800)};
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/client/register") return Reply{200, {}, kRegisterReply};
    if (r.target == "/device_authorization") {
      return Reply{
          200,
          {},
          R"({"deviceCode":"dev","userCode":"ABCD","verificationUri":"https://v.example","expiresIn":600,"interval":5})"};
    }
    // The fourth poll takes index 3, the token; a fifth would get min(4, 3) = 3, the same reply
    // again.
    return poll_replies[std::min<std::size_t>(polls++, poll_replies.size() - 1)];
  });
  auto sign_in = make_sign_in(store, settings_for(server));
  jov_log::testing::Capture log("jov_auth=debug");

  // With neither a start URL nor a region given, the defaults are used, and the response names
  // them so that the polls can pass them back.
  auto started = block(sign_in->start_device_authorization(std::nullopt, std::nullopt));
  ASSERT_TRUE(started) << started.error().to_verbose_string();
  EXPECT_EQ(*started,
            (StartDeviceAuthorizationResponse{"dev", "ABCD", "https://v.example", "", 600, 5,
                                              "us-east-1", std::string(DEFAULT_START_URL)}));
  // The registration is saved when the flow starts, before the user has approved anything, and the
  // polls below take the client's id and secret from it.
  auto registration =
      DeviceRegistration::from_json(stored(secret_store::REGISTRATION_KEY).value()).value();
  EXPECT_EQ(registration.client_id, "cid");
  EXPECT_EQ(registration.oauth_flow, OAuthFlow::DeviceCode);
  EXPECT_EQ(registration.client_secret_expires_at->to_rfc3339().value(), "2100-01-01T00:00:00Z");

  // A pending answer is the normal course of the flow and is not logged as an error; the other
  // failures are logged once per poll.
  struct Poll {
    const char* what;
    std::string outcome;
    bool logged_error;
  } expected[] = {{"pending", "pending", false},
                  {"slow down", "error: service error", true},
                  {"expired", "error: service error", true},
                  {"complete", "complete", false}};
  for (const auto& p : expected) {
    SCOPED_TRACE(p.what);
    // The capture runs through all polls, so the earlier lines are counted first and subtracted.
    const auto errors_before = log.find("Failed to poll for keystone id token").size();
    auto polled = block(sign_in->poll_create_token("dev", started->start_url, started->region));
    std::string outcome =
        std::holds_alternative<PollCreateToken::Pending>(polled.value) ? "pending"
        : std::holds_alternative<PollCreateToken::Complete>(polled.value)
            ? "complete"
            : "error: " + std::get<PollCreateToken::Error>(polled.value).error.display();
    EXPECT_EQ(outcome, p.outcome);
    EXPECT_EQ(log.find("Failed to poll for keystone id token").size() - errors_before,
              p.logged_error ? 1u : 0u);
  }
  // The registration was reused: one RegisterClient in all.
  std::size_t registers = 0;
  // The comparison yields 0 or 1, so the sum is the number of registrations.
  for (const auto& r : server.requests()) registers += r.target == "/client/register";
  EXPECT_EQ(registers, 1u);
  // The OIDC client names the application as the service clients do.
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.header("x-zorv-user-agent").find(" app/OrvaneYelm-For-CLI"), std::string::npos)
        << r.header("x-zorv-user-agent");
  }
  EXPECT_EQ(
      server.requests().back().body,
      R"({"clientId":"cid","clientSecret":"csecret","deviceCode":"dev","grantType":"urn:ietf:params:oauth:grant-type:device_code"})");
  // Signed in with the token of the last poll.
  auto token = block(sign_in->keystone_id_token());
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->access_token.value, "at");
  EXPECT_EQ((*token)->oauth_flow, OAuthFlow::DeviceCode);
  EXPECT_EQ((*token)->start_url, std::string(DEFAULT_START_URL));
  EXPECT_EQ((*token)->scopes, scope::scopes());
  // No log line carries a secret.
  for (const char* secret : {"csecret", "\"at\"", "rt\""}) {
    EXPECT_TRUE(log.find(secret).empty()) << secret;
  }
  // Sign-out removes both items.
  auto [t, r] = block(sign_in->sign_out());
  // Each item's removal reports its own result, and both must have succeeded.
  EXPECT_TRUE(t && r);
  EXPECT_EQ(stored(secret_store::TOKEN_KEY), std::nullopt);
  EXPECT_EQ(stored(secret_store::REGISTRATION_KEY), std::nullopt);
}

// Counts the registrations made by one start of the flow: none when the stored one fits, one when
// it does not. Region, flow and scopes must match, and the secret must have more than a minute
// left.
TEST_F(Oidc, ARegistrationIsReusedOnlyWhenStillGood) {
  std::atomic<int> registers{0};
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/client/register") {
      ++registers;
      return Reply{200, {}, kRegisterReply};
    }
    // Only the device code is sent, and the start succeeds all the same: the other fields of this
    // answer may be missing.
    return Reply{200, {}, R"({"deviceCode":"d"})"};
  });
  const auto settings = settings_for(server);
  auto good = stored_registration(OAuthFlow::DeviceCode);
  auto reordered = good;
  // Scopes are compared without regard to order, but a registration for only some of them, as in
  // two_scopes, is not enough.
  reordered.scopes = std::vector<std::string>{
      "lanternscribe:conversations", "lanternscribe:completions", "lanternscribe:analysis"};
  auto two_scopes = good;
  two_scopes.scopes =
      std::vector<std::string>{"lanternscribe:completions", "lanternscribe:analysis"};
  auto no_expiry = good;
  // An unknown expiry is treated like an expired one: the client registers again.
  no_expiry.client_secret_expires_at.reset();
  auto expiring = good;
  expiring.client_secret_expires_at =
      OffsetDateTime::from_system(std::chrono::system_clock::now() + 59s);
  auto other_region = good;
  other_region.region = "eu-west-1";
  struct Case {
    const char* what;
    std::optional<DeviceRegistration> stored;
    bool reused;
  } cases[] = {
      {"good", good, true},
      {"scopes in another order", reordered, true},
      {"two scopes", two_scopes, false},
      {"no expiry", no_expiry, false},
      {"expires within a minute", expiring, false},
      {"another region", other_region, false},
      {"another flow", stored_registration(OAuthFlow::PKCE), false},
      {"nothing", std::nullopt, false},
  };
  // A start that registers also saves the new registration, so each row first removes what the row
  // before it left. Otherwise the row "nothing" would find a good one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)block(store.remove(secret_store::REGISTRATION_KEY));
    if (c.stored) put(*c.stored);
    registers = 0;
    auto started = block(start_device_authorization(settings, store, std::nullopt, std::nullopt));
    ASSERT_TRUE(started) << started.error().to_verbose_string();
    EXPECT_EQ(registers.load(), c.reused ? 0 : 1);
  }
}

}  // namespace
}  // namespace jov_auth::keystone_id
