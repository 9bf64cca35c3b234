// A client whose root store is made on first use: a plain HTTP request never waits for it,
// the first request that may need TLS (or `prepare_roots`) makes it once, and TLS requests
// are verified against it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "jov_request/request_client.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"

namespace {

namespace rc = jov_request::request_client;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestPki;
using tazu_vorlin_http_client_testing::TestServer;

unsigned status_of(platform_async::Runtime& rt, const rc::Client& client, std::string url) {
  auto task = [&]() -> boost::asio::awaitable<unsigned> {
    rc::Request request;
    request.url = std::move(url);
    auto head = co_await client.execute(std::move(request));
    co_return head ? head->status : 0u;
  };
  auto status = rt.block_on(task());
  return status ? *status : 0u;
}

// Options whose root store is the test CA, counting how often it is made.
rc::ClientOptions counting_roots(std::shared_ptr<std::atomic<int>> made) {
  rc::ClientOptions options;
  options.root_pem_source = [made] {
    ++*made;
    return TestPki::get().ca_pem;
  };
  return options;
}

TEST(LazyRoots, MadeOnceOnTheFirstRequestThatMayNeedTls) {
  const ServerOptions plain = tazu_vorlin_http_client_testing::plain_http();
  TestServer http(plain, [](const auto&) { return ScriptedReply{200, {}, "plain"}; });
  TestServer https(ServerOptions{}, [](const auto&) { return ScriptedReply{201, {}, "tls"}; });
  auto made = std::make_shared<std::atomic<int>>(0);
  const rc::Client client(counting_roots(made));
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};

  // Plain HTTP, whatever the scheme's case: no root store.
  EXPECT_EQ(status_of(rt, client, http.url() + "/a"), 200u);
  std::string upper = http.url();
  upper.replace(0, 4, "HTTP");
  EXPECT_EQ(status_of(rt, client, upper + "/b"), 200u);
  EXPECT_EQ(made->load(), 0);

  // The TLS request makes it, and the server's certificate is verified against it.
  EXPECT_EQ(status_of(rt, client, https.url() + "/c"), 201u);
  EXPECT_EQ(made->load(), 1);
  EXPECT_EQ(status_of(rt, client, https.url() + "/d"), 201u);
  client.prepare_roots();
  EXPECT_EQ(made->load(), 1);
}

TEST(LazyRoots, PreparedAheadAndAnEmptyStoreFallsBackToTheDefault) {
  TestServer https(ServerOptions{}, [](const auto&) { return ScriptedReply{200, {}, "tls"}; });
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  {
    auto made = std::make_shared<std::atomic<int>>(0);
    const rc::Client client(counting_roots(made));
    client.prepare_roots();
    EXPECT_EQ(made->load(), 1);
    EXPECT_EQ(status_of(rt, client, https.url() + "/"), 200u);
    EXPECT_EQ(made->load(), 1);
  }
  {
    // A source that makes nothing leaves libcurl's own roots, which do not hold the test CA.
    rc::ClientOptions options;
    options.root_pem_source = [] { return std::string(); };
    const rc::Client client(std::move(options));
    EXPECT_EQ(status_of(rt, client, https.url() + "/"), 0u);
  }
}

}  // namespace
