// The browser sign-in driven through a client of the test's own: what the flow asks of the
// client, in which order and with which arguments, and what it stores from the answers; and
// the stored token's own delete.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <regex>

#include "jov_auth/oidc.hpp"
#include "jov_auth/sign_in.hpp"
#include "platform_async/clock.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_auth::pkce {
namespace {

namespace asio = boost::asio;

// Answers from the test, and a record of every call.
class FakeClient final : public PkceClient {
 public:
  // The call is recorded before the failure is decided, so a refused registration still counts in
  // calls.
  boost::asio::awaitable<base_error::Result<RegisterClientOutput, error::Error>> register_client(
      std::string redirect_uri, std::string issuer_url) const override {
    // There is no co_await in this body, so the coroutine does not suspend while it holds the
    // lock.
    std::lock_guard lock(mutex_);
    calls.push_back("register_client(" + redirect_uri + ", " + issuer_url + ")");
    if (fail_register) co_return std::unexpected(error::Error::oauth_missing_code());
    co_return registered;
  }
  boost::asio::awaitable<base_error::Result<CreateTokenResponse, error::Error>> create_token(
      CreateTokenArgs args) const override {
    std::lock_guard lock(mutex_);
    calls.push_back("create_token");
    exchanged = args;
    co_return token;
  }

  RegisterClientOutput registered;
  CreateTokenResponse token;
  bool fail_register = false;
  // Mutable because the interface's methods are const, yet have to record what they were asked.
  mutable std::vector<std::string> calls;
  // Stays empty until a code is exchanged.
  mutable std::optional<CreateTokenArgs> exchanged;

 private:
  mutable std::mutex mutex_;
};

// The browser's callback: one connection, one request, the answer's status line.
std::string callback(unsigned short port, const std::string& query) {
  // Plain blocking calls on the test's own thread, apart from the runtime on which the flow under
  // test answers.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  // "Connection: close" asks the server to hang up after its answer; that ends the read loop
  // below.
  const std::string request =
      "GET /oauth/callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  char buf[512];
  // With an error code passed in, read_some does not throw: at the end of the stream or on a
  // failure it returns 0, and the loop stops with what has been read so far.
  for (std::size_t n; (n = socket.read_some(asio::buffer(buf), ec)) > 0;) answer.append(buf, n);
  return answer.substr(0, answer.find("\r\n"));
}

class FakeClientFlow : public ::testing::Test {
 protected:
  FakeClientFlow() {
    client.registered.client_id = "fake-client";
    client.registered.client_secret = "fake-secret";
    client.registered.client_secret_expires_at = 4102444800;  // 2100
    client.token.access_token = "fake-at";
    client.token.refresh_token = "fake-rt";
    client.token.expires_in = 3600;
  }
  // Opens the outcome of block_on, the store's Result and the optional in turn; a failure and a
  // missing item both give nullopt.
  std::optional<std::string> stored(std::string_view key) {
    auto v = runtime.block_on(store.get(key));
    return v && *v && **v ? std::optional<std::string>((**v)->value) : std::nullopt;
  }
  // Runs the finish while the test's browser calls back with the registration's state.
  base_error::Result<void, error::Error> finish(PkceRegistration registration,
                                                std::optional<std::string> state = {}) {
    // State and port are taken from the URL before the registration is moved into finish below.
    const std::string expected = registration.pending ? state_of(registration.url) : "";
    const unsigned short port = port_of(registration.url);
    // Spawned and not blocked on, because this thread has to play the browser while the flow waits
    // for it.
    auto finishing = runtime.spawn(PkceRegistration::finish(std::move(registration), client, store,
                                                            clock, keystone_id::system_now));
    const std::string line = callback(port, "code=the-code&state=" + state.value_or(expected));
    // A wrong state is answered with a 302 as well, so this shows only that the callback was
    // answered, not that it was accepted.
    EXPECT_NE(line.find("302"), std::string::npos) << line;
    // The manual clock moves only here, by 200 ms a pass and only while something sleeps on it. A
    // time-out of 5 seconds thus takes 25 steps and no real waiting of that length.
    EXPECT_TRUE(test_support::wait_until([&] {
      if (clock->sleepers() > 0) clock->advance(std::chrono::milliseconds(200));
      return finishing.is_finished();
    }));
    auto done = finishing.wait();
    EXPECT_TRUE(done);
    return std::move(*done);
  }
  // The redirect address sits percent-encoded in the URL, its dots included:
  // "127%2E0%2E0%2E1%3A49152%2F" gives 49152.
  static unsigned short port_of(const std::string& url) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(url, m, std::regex("127%2E0%2E0%2E1%3A([0-9]+)%2F")));
    return static_cast<unsigned short>(std::stoi(m[1]));
  }
  // Expects exactly ten letters or digits with another parameter after them; if the state were the
  // URL's last parameter, the pattern would not match.
  static std::string state_of(const std::string& url) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(url, m, std::regex("&state=([A-Za-z0-9]{10})&")));
    return m[1];
  }

  FakeClient client;
  std::shared_ptr<platform_async::ManualClock> clock =
      std::make_shared<platform_async::ManualClock>();
  secret_store::SecretStore store{secret_store::memory_backend()};
  // Declared last and therefore destroyed first, while the client, the clock and the store that
  // its tasks use still exist.
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
};

TEST_F(FakeClientFlow, RegisterAndFinishGoThroughTheClient) {
  auto registered = runtime.block_on(
      PkceRegistration::register_(client, "eu-west-1", "https://corp.example/start", std::nullopt));
  ASSERT_TRUE(registered && *registered);
  PkceRegistration registration = std::move(**registered);
  // No time-out was passed, so this is the default of three minutes.
  EXPECT_EQ(registration.timeout, std::chrono::seconds(180));
  EXPECT_EQ(registration.region, "eu-west-1");
  ASSERT_EQ(client.calls.size(), 1u);
  // The port in the redirect address must not start with 0: a real port is known by the time the
  // client is asked to register.
  EXPECT_TRUE(std::regex_match(
      client.calls[0],
      std::regex("register_client\\(http://127\\.0\\.0\\.1:[1-9][0-9]*/oauth/callback, "
                 "https://corp\\.example/start\\)")))
      << client.calls[0];
  // rfind with position 0 looks only at the start of the string, so a result of 0 means that the
  // URL begins with this text.
  EXPECT_EQ(registration.url.rfind(keystone_id::oidc_url("eu-west-1") +
                                       "/authorize?response_type=code&client_id=fake%2Dclient&",
                                   0),
            0u)
      << registration.url;

  ASSERT_TRUE(finish(std::move(registration)));
  // The first entry is compared with itself, as its port changes from run to run; what counts is
  // that exactly one create_token follows it.
  EXPECT_EQ(client.calls, (std::vector<std::string>{client.calls[0], "create_token"}));
  ASSERT_TRUE(client.exchanged);
  EXPECT_EQ(client.exchanged->client_id, "fake-client");
  EXPECT_EQ(client.exchanged->client_secret, "fake-secret");
  EXPECT_EQ(client.exchanged->code, "the-code");
  // 43 characters is the shortest verifier that PKCE permits.
  EXPECT_EQ(client.exchanged->code_verifier.size(), 43u);
  // The exchange must repeat the redirect address given at registration, port included.
  EXPECT_TRUE(client.calls[0].find(client.exchanged->redirect_uri) != std::string::npos);

  auto token = keystone_id::KeystoneIdToken::from_json(stored(secret_store::TOKEN_KEY).value());
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->access_token.value, "fake-at");
  EXPECT_EQ((*token)->oauth_flow, keystone_id::OAuthFlow::PKCE);
  EXPECT_EQ((*token)->start_url, "https://corp.example/start");
  EXPECT_EQ((*token)->region, "eu-west-1");
  // The registration is stored next to the token and marked with the same flow, since a later
  // refresh does nothing when the two flows differ.
  auto saved =
      keystone_id::DeviceRegistration::from_json(stored(secret_store::REGISTRATION_KEY).value());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->client_id, "fake-client");
  EXPECT_EQ(saved->oauth_flow, keystone_id::OAuthFlow::PKCE);
}

TEST_F(FakeClientFlow, AFailedRegistrationOrAWrongStateStoresNothing) {
  client.fail_register = true;
  auto refused = runtime.block_on(
      PkceRegistration::register_(client, "us-east-1", "https://corp.example/start", std::nullopt));
  // The outer check says that the task ran, the inner one that the registration failed; the
  // client's own error comes through unchanged.
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().kind(), error::Error::Kind::OAuthMissingCode);

  client.fail_register = false;
  auto registered = runtime.block_on(PkceRegistration::register_(
      client, "us-east-1", "https://corp.example/start", std::chrono::seconds(5)));
  ASSERT_TRUE(registered && *registered);
  EXPECT_EQ((*registered)->timeout, std::chrono::seconds(5));
  // A callback with a wrong state gets the error page and is not the flow's answer: with no
  // other callback the flow ends at its time-out.
  auto outcome = finish(std::move(**registered), "WRONGSTATE");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), error::Error::Kind::OAuthTimeout);
  // Both calls are registrations, the refused one and the one that succeeded.
  EXPECT_EQ(client.calls.size(), 2u) << "no token exchange";
  EXPECT_EQ(stored(secret_store::TOKEN_KEY), std::nullopt);
  EXPECT_EQ(stored(secret_store::REGISTRATION_KEY), std::nullopt);
}

TEST(StoredToken, DeleteRemovesItAndASecondDeleteIsASecurityError) {
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  // Declared before the stores, so the directory outlives the file store that works in it.
  test_support::TempDir dir{"jov-auth-delete"};
  struct Case {
    const char* name;
    secret_store::SecretStore store;
  } cases[] = {{"memory", secret_store::SecretStore(secret_store::memory_backend())},
               {"file", product_secret_store(dir.path())}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    keystone_id::KeystoneIdToken token;
    token.access_token = secret_store::Secret{"at"};
    token.expires_at = keystone_id::OffsetDateTime::from_system(std::chrono::system_clock::now() +
                                                                std::chrono::hours(1));
    token.region = "us-east-1";
    ASSERT_TRUE(runtime.block_on(keystone_id::save_token(token, c.store)).value());
    // Default settings are enough: the token has an hour left, so the load hands it out without
    // asking the service.
    auto sign_in = make_sign_in(c.store, keystone_id::OidcSettings{});
    auto before = runtime.block_on(sign_in->keystone_id_token());
    ASSERT_TRUE(before && *before && **before);

    // Whichever record it is called on, the stored one goes.
    keystone_id::KeystoneIdToken other;
    ASSERT_TRUE(runtime.block_on(other.delete_(c.store)).value());
    auto after = runtime.block_on(sign_in->keystone_id_token());
    ASSERT_TRUE(after && *after);
    // Loading after the delete is no error and gives no token, while deleting once more fails.
    EXPECT_EQ(**after, std::nullopt);

    auto again = runtime.block_on(token.delete_(c.store));
    ASSERT_TRUE(again);
    ASSERT_FALSE(*again);
    EXPECT_EQ(again->error().kind(), error::Error::Kind::Security);
    // The store's own delete is the same operation.
    auto direct = runtime.block_on(c.store.delete_(secret_store::TOKEN_KEY));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->error().kind(), error::Error::Kind::Security);
  }
}

}  // namespace
}  // namespace jov_auth::pkce
