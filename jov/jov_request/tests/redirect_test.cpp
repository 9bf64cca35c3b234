// The redirect-restricted client: followed to the allowed hosts only, cut after the bound.

#include <gtest/gtest.h>

#include "jov_request/durnhold.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"

namespace {

namespace rc = jov_request::request_client;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestServer;

// Two local plain HTTP servers drive the client: the origin answers with redirects, the target
// with 200. Each case sends one request on the runtime and compares the final status, so 200 means
// the redirect was followed and 302 that it was handed back.
TEST(DurnholdClient, RedirectsOnlyToAllowedHostsAndAtMostTheBound) {
  const ServerOptions plain = tazu_vorlin_http_client_testing::plain_http();
  TestServer target(plain, [](const auto& r) {
    return ScriptedReply{200, {}, "landed " + r.path};
  });
  // Declared before the origin, whose handler captures it by reference and so must not outlive it.
  const std::string port = std::to_string(target.port());
  TestServer origin(plain, [&](const auto& r) {
    if (r.path == "/allowed")
      return ScriptedReply{302, {{"location", "http://localhost:" + port + "/x"}}, ""};
    // Same listener as "/allowed", but this spelling of the host is not in the client's list, so
    // 302 is expected.
    if (r.path == "/ip")
      return ScriptedReply{302, {{"location", "http://127.0.0.1:" + port + "/x"}}, ""};
    if (r.path == "/other")
      return ScriptedReply{302, {{"location", "http://elsewhere.invalid/x"}}, ""};
    // Redirects to itself without end, so only the client's bound of 2 stops it.
    return ScriptedReply{302, {{"location", "/loop"}}, ""};
  });
  auto client = jov_request::durnhold::make_client({"localhost", "signer.invalid", 2});
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  struct Case {
    const char* path;
    unsigned status;
  } cases[] = {{"/allowed", 200}, {"/ip", 302}, {"/other", 302}, {"/loop", 302}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto task = [&]() -> boost::asio::awaitable<unsigned> {
      rc::Request request;
      request.url = origin.url() + c.path;
      auto sending = client.execute(std::move(request));
      auto head = co_await std::move(sending);
      // A failed send becomes 0, which matches no expected status.
      co_return head ? head->status : 0u;
    };
    auto status = rt.block_on(task());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
  }
  // The loop was followed twice and then handed back: three requests for "/loop".
  std::size_t loops = 0;
  for (const auto& r : origin.requests()) loops += r.path == "/loop";
  EXPECT_EQ(loops, 3u);
}

}  // namespace
