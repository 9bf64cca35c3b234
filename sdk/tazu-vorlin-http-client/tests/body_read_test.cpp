// How response bodies come off the connection: in large pieces over HTTP/1.1, and over
// HTTP/2 no further ahead of the reader than the window the client grants.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../src/h2.hpp"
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

// Reads the rest of the body; none when it failed or stalled.
std::optional<std::string> read_rest(platform_async::Runtime& rt, SdkBody& body) {
  std::string out;
  while (true) {
    auto data = rt.block_on(next_piece(body));
    if (!data || !*data) return std::nullopt;
    if (auto* bytes = std::get_if<Bytes>(&**data)) {
      out += bytes->view();
      continue;
    }
    if (!std::holds_alternative<tazu_vorlin_types::body::End>(**data)) return std::nullopt;
    return out;
  }
}

struct PieceCase {
  const char* name;
  bool tls;
  bool chunked;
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
  ScriptedReply reply{200, {}, expected};
  if (GetParam().chunked) {
    reply.headers = {{"transfer-encoding", "chunked"}};
    reply.body.clear();
    constexpr std::size_t kChunk = 100 * 1000;
    for (std::size_t at = 0; at < kSize; at += kChunk) {
      const std::string chunk = expected.substr(at, kChunk);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      reply.body += size + chunk + "\r\n";
    }
    reply.body += "0\r\n\r\n";
  }
  TestServer server(options, [&](const auto&) { return reply; });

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
                         ::testing::Values(PieceCase{"tls", true, false},
                                           PieceCase{"plain", false, false},
                                           PieceCase{"tls_chunked", true, true},
                                           PieceCase{"plain_chunked", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, AnHttp2ReaderThatTakesItsBodySlowlyHoldsNoMoreThanTheWindow) {
  // The client's stream window (SETTINGS_INITIAL_WINDOW_SIZE); the server may send no more
  // than this ahead of what the reader has taken.
  constexpr std::size_t kWindow = 4 << 20;
  constexpr std::size_t kSize = 6 * kWindow;
  const std::string expected = patterned(kSize);
  TestServer server(ServerOptions{}, [&](const auto&) { return ScriptedReply{200, {}, expected}; });

  OpenResponse open{make_client(Gen::Current), std::nullopt, std::nullopt};
  auto opened = rt.block_on(open_response(open, server.url() + "/large"));
  ASSERT_TRUE(opened.has_value());
  ASSERT_FALSE(opened->has_value()) << opened->value().to_string();

  // Nothing read yet: the server stops at the window and waits.
  const auto waits_or_finished = [&] {
    return server.h2_waiting_for_window() || server.h2_body_bytes_sent() == kSize;
  };
  ASSERT_TRUE(test_support::wait_until(waits_or_finished));
  EXPECT_LE(server.h2_body_bytes_sent(), kWindow);

  // Taken a window at a time: whenever the server waits, it is no more than a window ahead.
  std::string body;
  std::size_t next_check = kWindow;
  while (true) {
    auto data = rt.block_on(next_piece(open.response->body_mut()));
    ASSERT_TRUE(data.has_value() && data->has_value());
    if (auto* bytes = std::get_if<Bytes>(&**data)) {
      body += bytes->view();
      if (body.size() >= next_check && body.size() < kSize) {
        next_check += kWindow;
        ASSERT_TRUE(test_support::wait_until(waits_or_finished));
        EXPECT_LE(server.h2_body_bytes_sent() - body.size(), kWindow)
            << "with " << body.size() << " bytes taken";
      }
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<tazu_vorlin_types::body::End>(**data));
    break;
  }
  EXPECT_TRUE(body == expected) << "the body differs (" << body.size() << " bytes)";
}

// An HTTP/2 body's bytes reach the reader as parts of the blocks the connection read them
// into. A queued part keeps its whole block alive, so a block is shared only where the
// stream's parts fill at least half of it: a few bytes of a slow stream must not hold 16 KiB.
TEST(Http2Pieces, ABlockIsSharedOnlyWhereTheStreamFillsHalfOfIt) {
  constexpr std::size_t kBlock = tazu_vorlin_http_client::pool::kH2ReadBlock;
  struct Case {
    const char* name;
    std::vector<std::vector<std::size_t>> blocks;  // the stream's part sizes in each block
    std::vector<std::string> pieces;  // "shared" (a part of a block) or "copy", in order
  };
  const std::vector<Case> cases = {
      {"a full read", {{kBlock / 2 - 9, kBlock / 2 - 9}}, {"shared", "shared"}},
      {"half a block in two frames", {{kBlock / 4, kBlock / 4}}, {"shared", "shared"}},
      {"a few bytes", {{100}}, {"copy"}},
      {"small runs between large ones",
       {{100}, {kBlock / 2 - 9, kBlock / 2 - 9}, {50}, {30, 40}},
       {"copy", "shared", "shared", "copy"}},
      {"small runs of several blocks gathered", {{100}, {200}, {300, 10}}, {"copy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<char[]>> blocks;
    std::vector<Bytes> parts;
    std::string expected;
    for (const auto& sizes : c.blocks) {
      const std::string content = patterned(kBlock);
      auto block = std::make_shared_for_overwrite<char[]>(kBlock);
      std::memcpy(block.get(), content.data(), kBlock);
      std::size_t at = 0;
      for (std::size_t size : sizes) {
        at += 9;  // a frame header lies between the parts
        parts.emplace_back(block, std::string_view(block.get() + at, size));
        expected.append(block.get() + at, size);
        at += size;
      }
      blocks.push_back(std::move(block));
    }
    std::deque<Bytes> chunks;
    tazu_vorlin_http_client::pool::queue_h2_parts(parts, chunks);
    std::string joined;
    std::vector<std::string> kinds;
    for (const Bytes& piece : chunks) {
      joined += piece.view();
      bool shared = false;
      for (const auto& block : blocks) shared = shared || piece.same_storage(Bytes(block, {}));
      kinds.push_back(shared ? "shared" : "copy");
    }
    EXPECT_TRUE(joined == expected) << "the bytes differ";
    EXPECT_EQ(kinds, c.pieces);
  }
}

TEST_F(ClientTest, ReadAndDroppedHttp2BodiesGiveTheConnectionWindowBack) {
  // Streams on one connection share its window (32 MiB): what every stream was sent must come
  // back to it, whether the reader took all of it or dropped the body half read, or the
  // connection stalls once the streams together have been sent the window.
  constexpr std::size_t kWindow = 4 << 20;
  constexpr std::size_t kConnectionWindow = 8 * kWindow;
  const std::string small = patterned(120 * 1024);  // below what the reader hands back in one step
  const std::string large = patterned(2 * kWindow);
  TestServer server(ServerOptions{}, [&](const tazu_vorlin_http_client_testing::ServedRequest& r) {
    return ScriptedReply{200, {}, r.path == "/large" ? large : small};
  });
  const SharedHttpClient client = make_client(Gen::Current);

  for (std::size_t read = 0; read * small.size() <= kConnectionWindow + kWindow; ++read) {
    OpenResponse open{client, std::nullopt, std::nullopt};
    auto opened = rt.block_on(open_response(open, server.url() + "/small"));
    ASSERT_TRUE(opened.has_value() && !opened->has_value()) << "request " << read;
    ASSERT_EQ(read_rest(rt, open.response->body_mut()), small) << "request " << read;
  }
  // Some of what a dropped stream was sent may arrive only after the drop: twice the window
  // in such streams leaves no doubt.
  for (std::size_t dropped = 0; dropped * kWindow < 2 * kConnectionWindow; ++dropped) {
    const std::size_t sent_before = server.h2_body_bytes_sent();
    const std::size_t stalls = server.h2_window_stalls();
    OpenResponse open{client, std::nullopt, std::nullopt};
    auto opened = rt.block_on(open_response(open, server.url() + "/large"));
    ASSERT_TRUE(opened.has_value() && !opened->has_value()) << "dropped body " << dropped;
    ASSERT_TRUE(test_support::wait_until([&] { return server.h2_window_stalls() > stalls; }))
        << "dropped body " << dropped;
    // The stream's whole window was sent: the connection's had room for it.
    ASSERT_EQ(server.h2_body_bytes_sent() - sent_before, kWindow) << "dropped body " << dropped;
  }
  OpenResponse last{client, std::nullopt, std::nullopt};
  auto opened = rt.block_on(open_response(last, server.url() + "/large"));
  ASSERT_TRUE(opened.has_value() && !opened->has_value());
  EXPECT_EQ(read_rest(rt, last.response->body_mut()), large);
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace http_client_tests
