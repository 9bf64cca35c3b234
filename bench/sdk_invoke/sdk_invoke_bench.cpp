// One hand-built operation (a small JSON-like request and response) run through `invoke`
// with no interceptors and with ten interceptors that supply no hook, against a direct call
// of the same serializer, transport stand-in (a connector answering from memory) and
// deserializer. The invocation runs on one io_context on the benchmark's thread, so the
// figures hold the orchestrator's own work: the fresh bag and context, the plugins
// applied, the components built and validated, the hook passes, auth, endpoint and
// signing steps and the coroutine frames. After the run a line gives each invoke figure as
// a ratio of the direct call's.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <map>
#include <string>

#include "../common/ratio_reporter.hpp"
#include "../common/sdk_query_operation.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace {

namespace api = tazu_vorlin_runtime_api::client;
using tazu_vorlin_runtime::client::orchestrator::operation::OperationBuilder;

using bench_common::Answer;
using bench_common::deserialize;
using bench_common::Query;
using bench_common::Refused;
using bench_common::serialize;

const char* kBody = "{\"answer\":\"forty-two\"}";

struct Quiet final : api::interceptors::Intercept {
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Quiet"); }
  std::string_view name() const override { return "Quiet"; }
};

auto operation(int interceptors) {
  auto b = OperationBuilder()
               .service_name("bench")
               .operation_name("Query")
               .serializer<Query>(&serialize)
               .deserializer(&deserialize)
               .endpoint_url("http://127.0.0.1:9")
               .no_auth()
               .no_retry();
  b.runtime_components_mut().set_http_client(
      api::http::SharedHttpClient::make(tazu_vorlin_runtime_testing::CannedHttpClient(200, kBody)));
  for (int i = 0; i < interceptors; ++i) b.runtime_components_mut().push_interceptor(Quiet{});
  return std::move(b).build();
}

void invoke(benchmark::State& state) {
  const auto op = operation(static_cast<int>(state.range(0)));
  boost::asio::io_context io(1);
  benchmark::IterationCount ok = 0;
  for (auto _ : state) {
    Query q{"ann"};
    boost::asio::co_spawn(io, op.invoke(std::move(q)), [&ok](std::exception_ptr e, auto result) {
      if (!e && result) ++ok;
    });
    io.run();
    io.restart();
  }
  if (ok != state.iterations()) state.SkipWithError("an invocation failed");
}

void direct(benchmark::State& state) {
  tazu_vorlin_runtime_testing::CannedHttpClient client(200, kBody);
  auto components = OperationBuilder().endpoint_url("http://127.0.0.1:9").no_auth().no_retry();
  // The connector is taken once, as the orchestrator's transport step takes it per call.
  auto rc = std::move(components.runtime_components_mut()).build();
  auto connector = client.http_connector({}, *rc);
  for (auto _ : state) {
    auto request = serialize(Query{"ann"});
    auto future = connector->call(std::move(*request));
    auto response = future.take_ready();
    auto answer = deserialize(*response);
    benchmark::DoNotOptimize(answer);
  }
}

class RatioReporter : public bench_common::TimeReporter {
 public:
  RatioReporter() : TimeReporter(Key::benchmark, Clock::cpu) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times().find("direct");
    if (base == times().end() || base->second <= 0) return;
    for (const char* name : {"invoke/0", "invoke/10"}) {
      auto it = times().find(name);
      if (it == times().end()) continue;
      std::printf(
          "%s / direct call: %.1fx (CPU %.0f ns vs %.0f ns; %.0f ns of orchestration per call)\n",
          name, it->second / base->second, it->second, base->second, it->second - base->second);
    }
  }
};

}  // namespace

BENCHMARK(direct);
BENCHMARK(invoke)->Arg(0)->Arg(10);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
