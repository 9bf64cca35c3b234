// One successful call against a loopback HTTP server, two ways, in the same run:
//   * "successful_call/loop": a hand-built operation through `invoke` with the standard
//     retry strategy (three attempts allowed, the status-code, transient and modeled
//     classifiers), no auth: serialization, checkpoint, the initial retry decision, one
//     attempt with its hooks, auth, endpoint and signing steps, transmission, reading and
//     deserialization, the retry classification and the completion hooks;
//   * "successful_call/bare": the same serializer, the same loopback client's connector and
//     the same deserializer called directly.
// Both run on one io_context on the benchmark's thread; the server answers on its own
// thread, one connection per request in both cases. After the run a table gives the loop's
// calls per second over the bare exchange's (the medians of the repetitions); the
// difference of the two mean times is the loop's own cost per call.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "../common/ratio_reporter.hpp"
#include "../common/sdk_query_operation.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace classifiers = tazu_vorlin_runtime::client::retries::classifiers;
using tazu_vorlin_runtime::client::orchestrator::operation::OperationBuilder;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

using bench_common::Answer;
using bench_common::deserialize;
using bench_common::Query;
using bench_common::Refused;
using bench_common::serialize;

const LoopbackServer& server() {
  static const LoopbackServer s([](const RecordedRequest&) {
    return Reply{200, {}, "{\"answer\":\"forty-two\"}"};
  });
  return s;
}

void loop(benchmark::State& state) {
  auto b = OperationBuilder()
               .service_name("bench")
               .operation_name("Query")
               .serializer<Query>(&serialize)
               .deserializer(&deserialize)
               .endpoint_url(server().url())
               .no_auth()
               .standard_retry(tazu_vorlin_types::retry::RetryConfig::standard());
  auto& rc = b.runtime_components_mut();
  rc.push_retry_classifier(classifiers::HttpStatusCodeClassifier{});
  rc.push_retry_classifier(classifiers::TransientErrorClassifier<Refused>{});
  rc.set_http_client(
      api::http::SharedHttpClient::make(tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  const auto op = std::move(b).build();
  boost::asio::io_context io(1);
  benchmark::IterationCount ok = 0;
  for (auto _ : state) {
    boost::asio::co_spawn(io, op.invoke(Query{"ann"}), [&ok](std::exception_ptr e, auto result) {
      if (!e && result) ++ok;
    });
    io.run();
    io.restart();
  }
  if (ok != state.iterations()) state.SkipWithError("a call failed");
  state.SetItemsProcessed(state.iterations());
}

boost::asio::awaitable<bool> exchange(const api::http::SharedHttpConnector& connector,
                                      const std::string& url) {
  auto request = serialize(Query{"ann"});
  if (!request || !request->set_uri(url + "/query")) co_return false;
  auto response = co_await connector->call(std::move(*request)).await();
  if (!response) co_return false;
  auto answer = deserialize(*response);
  co_return answer.has_value();
}

void bare(benchmark::State& state) {
  // The connector is taken once, as the loop's transmission step takes it once per call.
  auto components = OperationBuilder().endpoint_url(server().url()).no_auth().no_retry();
  auto rc = std::move(components.runtime_components_mut()).build();
  const auto connector = tazu_vorlin_runtime_testing::LoopbackHttpClient().http_connector({}, *rc);
  const std::string url = server().url();
  boost::asio::io_context io(1);
  benchmark::IterationCount ok = 0;
  for (auto _ : state) {
    boost::asio::co_spawn(io, exchange(connector, url), [&ok](std::exception_ptr e, bool done) {
      if (!e && done) ++ok;
    });
    io.run();
    io.restart();
  }
  if (ok != state.iterations()) state.SkipWithError("an exchange failed");
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(bare)->Name("successful_call/bare")->Repetitions(5);
BENCHMARK(loop)->Name("successful_call/loop")->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_common::RatioReporter reporter("loop", "bare");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
