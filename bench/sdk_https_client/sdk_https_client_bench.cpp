// Small GETs per second over one connection: the SDK's pooled HTTPS client ("pooled")
// against libcurl reusing one easy handle ("libcurl"), on the same loopback HTTPS server in
// the same run, for HTTP/1.1 and HTTP/2. The ratio printed at the end is pooled / libcurl.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>

#include "../common/ratio_reporter.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_http_client/body.hpp"
#include "tazu_vorlin_http_client/client.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace {

namespace asio = boost::asio;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestPki;
using tazu_vorlin_http_client_testing::TestServer;

TestServer& server(bool h2) {
  static auto make = [](bool offer) {
    ServerOptions o;
    o.offer_h2 = offer;
    // libcurl ends every finished HTTP/2 stream with a reset (STREAM_CLOSED); under the
    // server's default reset limit that ends its connection after about a thousand GETs.
    o.h2_reset_burst = std::uint64_t{1} << 40;
    o.h2_reset_rate = std::uint64_t{1} << 40;
    return std::make_unique<TestServer>(o, [](const auto&) {
      return ScriptedReply{200, {}, "ok"};
    });
  };
  static std::unique_ptr<TestServer> h1_server = make(false);
  static std::unique_ptr<TestServer> h2_server = make(true);
  return h2 ? *h2_server : *h1_server;
}

asio::awaitable<bool> drain(tazu_vorlin_types::body::SdkBody& body) {
  while (true) {
    auto data = co_await tazu_vorlin_http_client::body::next_data(body);
    if (std::holds_alternative<tazu_vorlin_types::body::Bytes>(data)) continue;
    co_return std::holds_alternative<tazu_vorlin_types::body::End>(data);
  }
}

asio::awaitable<void> pooled_loop(benchmark::State& state, std::string url) {
  auto client =
      tazu_vorlin_http_client::client::Builder(
          tazu_vorlin_http_client::client::tls::TlsContext{false, {TestPki::get().ca_pem}})
          .build_https();
  auto comps = tazu_vorlin_runtime_testing::bare_operation_components(std::nullopt, std::nullopt);
  auto connector = client->http_connector({}, *comps);
  for (auto _ : state) {
    tazu_vorlin_runtime_api::http::request::Request request(
        tazu_vorlin_types::body::SdkBody::empty());
    (void)request.set_uri(url);
    auto future = connector->call(std::move(request));
    auto response = co_await std::move(future).await();
    if (!response || !co_await drain(response->body_mut())) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Pooled(benchmark::State& state, bool h2) {
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  (void)rt.block_on(pooled_loop(state, server(h2).url() + "/small"));
}

size_t sink(char*, size_t size, size_t n, void* user) {
  *static_cast<std::size_t*>(user) += size * n;
  return size * n;
}

void Libcurl(benchmark::State& state, bool h2) {
  static const std::string& pem = TestPki::get().ca_pem;
  CURL* c = curl_easy_init();
  const std::string url = server(h2).url() + "/small";
  std::size_t received = 0;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, h2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  for (auto _ : state) {
    if (const CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
      state.SkipWithError(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code));
      break;
    }
  }
  curl_easy_cleanup(c);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(Pooled, "GET_http1/pooled", false)
    ->Name("GET_http1/pooled")
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(Libcurl, "GET_http1/libcurl", false)
    ->Name("GET_http1/libcurl")
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(Pooled, "GET_h2/pooled", true)
    ->Name("GET_h2/pooled")
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(Libcurl, "GET_h2/libcurl", true)
    ->Name("GET_h2/libcurl")
    ->UseRealTime()
    ->Repetitions(3);

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  bench_common::RatioFormat format;
  format.ours = "pooled";
  format.baseline = "libcurl";
  format.unit = "req/s";
  bench_common::RatioReporter reporter(format);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
