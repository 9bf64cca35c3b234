// The browser sign-in with the test as the browser: the verifier, challenge, state and query;
// the loopback service's answers; and the flow's outcomes (signed in, an
// error from the service, a missing code, the time-out on a manual clock).
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <regex>
#include <vector>

#include "jov_auth/oidc.hpp"
#include "jov_log/testing.hpp"
#include "platform_async/clock.hpp"
#include "platform_async/close_signal.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "test_support/wait.hpp"

namespace jov_auth::keystone_id {
namespace {

using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
namespace asio = boost::asio;

TEST(Pkce, VerifierChallengeStateAndQuery) {
  const std::regex verifier_form("[A-Za-z0-9_-]{43}");
  const auto a = pkce::generate_code_verifier();
  EXPECT_TRUE(std::regex_match(a, verifier_form)) << a;
  EXPECT_NE(a, pkce::generate_code_verifier());
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce::generate_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto state = pkce::generate_state();
  EXPECT_TRUE(std::regex_match(state, std::regex("[A-Za-z0-9]{10}"))) << state;

  const pkce::PkceQueryParams q{
      "c.-_~",
      "http://127.0.0.1:49152/oauth/callback",
      "lanternscribe:completions lanternscribe:analysis lanternscribe:conversations",
      "s",
      "ch",
      "S256"};
  EXPECT_EQ(q.as_query_params(),
            "response_type=code&client_id=c%2E%2D%5F%7E&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%"
            "3A49152%2Foauth%2F"
            "callback&scopes=lanternscribe%3Acompletions%20lanternscribe%3Aanalysis%"
            "20lanternscribe%3Aconversations"
            "&state=s&code_challenge=ch&code_challenge_method=S256");
  EXPECT_EQ((pkce::PkceQueryParams{}.as_query_params()),
            "response_type=code&client_id=&redirect_uri=&scopes=&state=&code_challenge=&code_"
            "challenge_method=");
}

// The browser: one connection to the listener, requests sent over it one after another.
class Browser {
 public:
  explicit Browser(unsigned short port) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }
  // The answer's status line and headers, "" when the connection ended without one.
  std::string get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket_, asio::buffer(request));
    std::string head;
    boost::system::error_code ec;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos &&
           asio::read(socket_, asio::buffer(&c, 1), ec) == 1)
      head += c;
    if (head.find("\r\n\r\n") == std::string::npos) return "";
    const auto length = head.find("Content-Length: ");
    std::size_t body = length == std::string::npos ? 0 : std::stoul(head.substr(length + 16));
    std::string content(body, '\0');
    if (body) asio::read(socket_, asio::buffer(content), ec);
    last_body = content;
    return head;
  }
  void close() { socket_.close(); }
  std::string last_body;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

unsigned short port_of(const std::string& url) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(url, m, std::regex("127%2E0%2E0%2E1%3A([0-9]+)%2F")));
  return static_cast<unsigned short>(std::stoi(m[1]));
}
std::string state_of(const std::string& url) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(url, m, std::regex("&state=([A-Za-z0-9]{10})&")));
  return m[1];
}

class PkceFlow : public ::testing::Test {
 protected:
  PkceFlow() {
    settings.endpoint_url = server.url();
    settings.http_client = tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
        tazu_vorlin_runtime_testing::LoopbackHttpClient{});
    settings.clock = clock;
  }
  // Starts a sign-in and runs its finish; the registration's address.
  std::string start() {
    auto started = runtime.block_on(start_pkce_authorization(settings, std::nullopt, std::nullopt));
    EXPECT_TRUE(started && *started);
    url = (*started)->second.url;
    finish = runtime.spawn(finish_pkce_authorization(settings, std::move((*started)->first),
                                                     std::move((*started)->second), store));
    return url;
  }
  base_error::Result<void, error::Error> outcome() {
    // The pause after a callback runs on the manual clock.
    EXPECT_TRUE(test_support::wait_until([&] {
      if (clock->sleepers() > 0) clock->advance(std::chrono::milliseconds(200));
      return finish->is_finished();
    }));
    auto done = finish->wait();
    EXPECT_TRUE(done);
    return std::move(*done);
  }
  std::optional<std::string> stored(std::string_view key) {
    auto v = runtime.block_on(store.get(key));
    return v && *v && **v ? std::optional<std::string>((**v)->value) : std::nullopt;
  }

  LoopbackServer server{[](const RecordedRequest& r) {
    if (r.target == "/client/register") {
      return Reply{
          200,
          {},
          R"({"clientId":"pkce-client","clientSecret":"pkce-secret","clientSecretExpiresAt":4102444800})"};
    }
    if (r.body.find("\"code\":\"bad\"") != std::string::npos) {
      return Reply{
          400, {{"x-olvex-errortype", "InvalidGrantException"}}, R"({"error":"invalid_grant"})"};
    }
    return Reply{200, {}, R"({"accessToken":"pkce-at","expiresIn":3600,"refreshToken":"pkce-rt"})"};
  }};
  std::shared_ptr<platform_async::ManualClock> clock =
      std::make_shared<platform_async::ManualClock>();
  OidcSettings settings;
  secret_store::SecretStore store{secret_store::memory_backend()};
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
  std::string url;
  std::optional<platform_async::JoinHandle<base_error::Result<void, error::Error>>> finish;
};

TEST_F(PkceFlow, TheBrowsersCallbackSignsIn) {
  jov_log::testing::Capture log("jov_auth=trace");
  start();
  EXPECT_TRUE(url.starts_with(
      server.url() + "/authorize?response_type=code&client_id=pkce%2Dclient&redirect_uri=http%3A"));
  const auto port = port_of(url);
  Browser browser(port);
  const std::string code = "c0de";
  auto head = browser.get("/oauth/callback?code=" + code + "&state=" + state_of(url));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 302")) << head;
  EXPECT_NE(head.find("Location: http://127.0.0.1:" + std::to_string(port) + "/index.html\r\n"),
            std::string::npos);
  // The page over the same connection; the service closes it afterwards.
  head = browser.get("/index.html");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(head.find("Connection: close"), std::string::npos);
  EXPECT_NE(browser.last_body.find("<title>Tazu Authentication</title>"), std::string::npos);
  ASSERT_TRUE(outcome());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("grantTypes":["authorization_code","refresh_token"])"),
            std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("code":"c0de")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("grantType":"authorization_code")"), std::string::npos);
  auto token = KeystoneIdToken::from_json(stored(secret_store::TOKEN_KEY).value()).value().value();
  EXPECT_EQ(token.access_token.value, "pkce-at");
  EXPECT_EQ(token.oauth_flow, OAuthFlow::PKCE);
  EXPECT_EQ(token.start_url, std::string(DEFAULT_START_URL));
  auto registration =
      DeviceRegistration::from_json(stored(secret_store::REGISTRATION_KEY).value()).value();
  EXPECT_EQ(registration.client_id, "pkce-client");
  EXPECT_EQ(registration.oauth_flow, OAuthFlow::PKCE);
  // Neither the code, nor the verifier, nor a token or secret reaches the log.
  for (const char* secret : {"c0de", "pkce-at", "pkce-rt", "pkce-secret"})
    EXPECT_TRUE(log.find(secret).empty()) << secret;
  EXPECT_TRUE(log.contains("Received code and state"));
}

TEST_F(PkceFlow, CallbacksThatDoNotSignIn) {
  struct Case {
    const char* what;
    std::string query;           // after "/oauth/callback"; "<state>" is the sign-in's state
    std::string location_query;  // of the redirect; "-" for no answer at all
    std::string error;           // the flow's error
  } cases[] = {
      {"service error", "?error=access_denied&error_description=User%20denied",
       "?error=access_denied",
       "OAuth error: error occurred during authorization: \"access_denied\", \"User%20denied\""},
      {"empty error beside a code", "/?error=&code=a&state=<state>",
       "?error=authorization%20failed",
       "OAuth error: error occurred during authorization: \"\", \"\""},
      {"state only", "?state=<state>", "?error=missing%20required%20query%20parameters",
       "OAuth error: missing code and/or state in the query parameters"},
      {"empty query", "?", "?error=missing%20required%20query%20parameters",
       "OAuth error: missing code and/or state in the query parameters"},
      {"code refused by the service", "?code=bad&state=<state>", "", "service error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    const std::string query = std::regex_replace(c.query, std::regex("<state>"), state_of(url));
    Browser browser(port_of(url));
    // Another path first: 404, nothing sent.
    EXPECT_TRUE(browser.get("/favicon.ico").starts_with("HTTP/1.1 404"));
    auto head = browser.get("/oauth/callback" + query);
    if (c.location_query == "-") {
      EXPECT_EQ(head, "");
    } else {
      EXPECT_TRUE(head.starts_with("HTTP/1.1 302")) << head;
      EXPECT_NE(head.find("/index.html" + c.location_query + "\r\n"), std::string::npos) << head;
    }
    auto result = outcome();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with(c.error)) << result.error().display();
    EXPECT_EQ(stored(secret_store::TOKEN_KEY), std::nullopt);
  }
}

// Callbacks that are not the sign-in's answer, each on a connection of its own beside a
// connection that sends nothing: a state that differs (even in letter case only) gets the
// error page, a callback without a query no answer; neither ends the wait, and the browser's
// callback on yet another connection signs in.
TEST_F(PkceFlow, CallbacksThatAreNotTheAnswerLeaveTheFlowWaiting) {
  struct Case {
    const char* what;
    std::string query;
    std::string head;  // the start of the answer; "" for none
  } cases[] = {
      {"state differs in case", "?code=a&state=<STATE>", "HTTP/1.1 302"},
      {"another state", "?code=a&state=0123456789", "HTTP/1.1 302"},
      {"no query", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    const std::string state = state_of(url);
    std::string upper = state;
    for (auto& ch : upper)
      ch = static_cast<char>(std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch)
                                                                          : std::tolower(ch));
    Browser silent(port_of(url));
    Browser other(port_of(url));
    auto head =
        other.get("/oauth/callback" + std::regex_replace(c.query, std::regex("<STATE>"), upper));
    EXPECT_TRUE(head.starts_with(c.head)) << head;
    if (!c.head.empty()) {
      EXPECT_NE(head.find("/index.html?error=state%20mismatch\r\n"), std::string::npos) << head;
    }
    other.close();
    EXPECT_FALSE(finish->is_finished());
    Browser browser(port_of(url));
    head = browser.get("/oauth/callback?code=c0de&state=" + state);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 302")) << head;
    EXPECT_EQ(head.find("error="), std::string::npos) << head;
    ASSERT_TRUE(outcome());
    EXPECT_NE(server.requests().back().body.find(R"("code":"c0de")"), std::string::npos);
  }
}

TEST_F(PkceFlow, NoRedirectEndsInTheTimeOut) {
  // A browser that holds a connection open without the callback: the time-out, on the clock.
  start();
  {
    Browser browser(port_of(url));
    ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
    clock->advance(std::chrono::seconds(179));
    EXPECT_FALSE(finish->is_finished());
    clock->advance(std::chrono::seconds(1));
    auto result = outcome();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Timeout waiting for authentication to complete");
  }
  // A browser that closes its connection without the callback leaves the wait to its time-out.
  start();
  Browser browser(port_of(url));
  browser.close();
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  EXPECT_FALSE(finish->is_finished());
  clock->advance(std::chrono::seconds(180));
  auto result = outcome();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Timeout waiting for authentication to complete");
}

// Whether something listens on 127.0.0.1:`port` (a connection is made and closed at once).
bool listening(unsigned short port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  return !ec;
}

// The wait as the desktop runs it: the finish raced against the page's cancel (or a newer
// start); 1 when the cancel won.
asio::awaitable<std::size_t> finish_or_abandon(OidcSettings settings, pkce::OidcPkceClient client,
                                               pkce::PkceRegistration registration,
                                               platform_async::CloseReceiver abandoned) {
  auto raced = co_await platform_async::race(
      finish_pkce_authorization(settings, std::move(client), std::move(registration), std::nullopt),
      abandoned.wait(), platform_async::RaceBias::First);
  co_return raced.index();
}

// However a sign-in ends, its port is freed: by the time-out, by an abandoned wait, and by a
// registration dropped before its wait began.
TEST_F(PkceFlow, EveryEndOfASignInClosesItsListener) {
  enum class End { TimeOut, Abandoned, NeverWaited };
  for (End end : {End::TimeOut, End::Abandoned, End::NeverWaited}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto started = runtime.block_on(start_pkce_authorization(settings, std::nullopt, std::nullopt));
    ASSERT_TRUE(started && *started);
    const auto port = port_of((*started)->second.url);
    EXPECT_TRUE(listening(port));
    if (end == End::NeverWaited) {
      *started = std::unexpected(error::Error::oauth_missing_code());
    } else {
      platform_async::CloseSender cancel;
      auto waiting =
          runtime.spawn(finish_or_abandon(settings, std::move((*started)->first),
                                          std::move((*started)->second), cancel.subscribe()));
      ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
      if (end == End::TimeOut)
        clock->advance(std::chrono::seconds(180));
      else
        cancel.fire();
      auto ended = waiting.wait();
      ASSERT_TRUE(ended);
      EXPECT_EQ(*ended, end == End::TimeOut ? 0u : 1u);
    }
    EXPECT_TRUE(test_support::wait_until([&] { return !listening(port); }));
  }
}

// Local programs that connect and send nothing, more of them than are served at once, do not
// keep the browser out: the oldest idle ones make room for it, and its callback signs in.
TEST_F(PkceFlow, IdleConnectionsDoNotKeepTheBrowserOut) {
  start();
  const auto port = port_of(url);
  std::vector<std::unique_ptr<Browser>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Browser>(port));
  Browser browser(port);
  const auto head = browser.get("/oauth/callback?code=c0de&state=" + state_of(url));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 302")) << head;
  EXPECT_EQ(head.find("error="), std::string::npos) << head;
  ASSERT_TRUE(outcome());
}

}  // namespace
}  // namespace jov_auth::keystone_id
