// How response bodies come off the connection: in large pieces over HTTP/1.1.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "harness.hpp"
#include "platform_async/race.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "test_support/wait.hpp"

namespace http_client_tests {
namespace {

using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestServer;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_types::body::Bytes;
using tazu_vorlin_types::body::PollData;

// Bytes that differ from one offset to the next, so that a lost or repeated piece shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// A response whose body the test reads piece by piece. The client and its connector stay
// alive with it.
struct OpenResponse {
  SharedHttpClient client;
  std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpConnector> connector;
  std::optional<Response> response;
};

asio::awaitable<std::optional<ConnectorError>> open_response(OpenResponse& open, std::string url) {
  open.connector = open.client->http_connector({}, components());
  tazu_vorlin_runtime_api::http::request::Request request(SdkBody::empty());
  (void)request.set_uri(url);
  auto future = (*open.connector)->call(std::move(request));
  auto result = co_await std::move(future).await();
  if (!result) co_return std::move(result.error());
  open.response.emplace(std::move(*result));
  co_return std::nullopt;
}

// The body's next answer; none when it has not come within the wait deadline (a stalled
// stream fails the test instead of hanging it).
asio::awaitable<std::optional<PollData>> next_piece(SdkBody& body) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, test_support::kWaitDeadline);
  auto raced = co_await platform_async::race(tazu_vorlin_http_client::body::next_data(body),
                                             deadline.async_wait(asio::use_awaitable),
                                             platform_async::RaceBias::First);
  if (raced.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(raced));
}

struct PieceCase {
  const char* name;
  bool tls;
  friend void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }
};

class LargePiecesTest : public ClientTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(LargePiecesTest, AnHttp1BodyArrivesInLargePieces) {
  // Reads that take only a few hundred bytes each made a download several times slower than
  // it needs to be; a TLS record carries up to 16 KiB.
  constexpr std::size_t kSize = 1 << 20;
  const std::string expected = patterned(kSize);
  ServerOptions options;
  options.tls = GetParam().tls;
  options.offer_h2 = false;
  TestServer server(options, [&](const auto&) { return ScriptedReply{200, {}, expected}; });

  OpenResponse open{make_client(Gen::Current), std::nullopt, std::nullopt};
  auto opened = rt.block_on(open_response(open, server.url() + "/large"));
  ASSERT_TRUE(opened.has_value());
  ASSERT_FALSE(opened->has_value()) << opened->value().to_string();
  std::string body;
  std::size_t pieces = 0;
  while (true) {
    auto data = rt.block_on(next_piece(open.response->body_mut()));
    ASSERT_TRUE(data.has_value() && data->has_value());
    if (auto* bytes = std::get_if<Bytes>(&**data)) {
      body += bytes->view();
      ++pieces;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<tazu_vorlin_types::body::End>(**data));
    break;
  }
  EXPECT_TRUE(body == expected) << "the body differs (" << body.size() << " bytes)";
  EXPECT_LE(pieces, kSize / 4096) << "a piece held " << kSize / pieces << " bytes on average";
}

INSTANTIATE_TEST_SUITE_P(Transports, LargePiecesTest,
                         ::testing::Values(PieceCase{"tls", true}, PieceCase{"plain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace http_client_tests
