// Reading a ListAvailableCustomizations answer of 10,000 customizations, like for like:
//
//   Read/generated   the client's generated reader: the answer into its output record
//   Read/nlohmann    nlohmann-json parsing the answer into its tree, then copying the same
//                    fields into the same records (what a hand-written reader would do)
//
// After the run a line gives the generated reader's rate over nlohmann's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "olvex_lanternscribe_client/operation/list_available_customizations.hpp"

namespace {

namespace lac = olvex_lanternscribe_client::operation::list_available_customizations;
using olvex_lanternscribe_client::types::Customization;

// 10,000 customizations with resource names, names, descriptions (some escaped or non-ASCII,
// some absent), model ids, and a next token.
const std::string& answer() {
  // The text is built once, on the first call, and kept for the life of the process, so both
  // benchmarks read the very same bytes.
  static const std::string body = [] {
    // A fixed seed makes the generator repeat its sequence, so separate runs measure the same
    // text.
    std::mt19937_64 rng(46);
    // Doubled backslashes put JSON escapes into the text itself, so a reader has to decode them.
    // The last entry is split in two literals because a hex escape takes as many hex digits as
    // follow: joined, the 42 would become part of it. The pieces form one string, which leaves
    // eight entries to match the modulus of 8 below.
    const char* words[] = {"alpha",
                           "beta",
                           "gamma",
                           "caf\\u00e9",
                           "line\\nbreak",
                           "quote\\\"d",
                           "delta",
                           "\xe2\x82\xac"
                           "42"};
    std::string out = R"({"customizations":[)";
    for (int i = 0; i < 10000; ++i) {
      if (i > 0) out += ',';
      out += R"({"ressik":"ressik:orvane:lanternscribe:us-east-1:123456789012:customization/)" +
             std::to_string(rng()) + '"';
      out += R"(,"name":")" + std::string(words[rng() % 8]) + "-" + std::to_string(i) + '"';
      // Three of the four remainders write a description, so about a quarter of the customizations
      // lack one and the readers meet the absent case.
      if (rng() % 4 != 0) {
        std::string text;
        for (int w = 0; w < 10; ++w) text += std::string(words[rng() % 8]) + " ";
        out += R"(,"description":")" + text + '"';
      }
      out += R"(,"modelId":"model-)" + std::to_string(rng() % 100) + "\"}";
    }
    out += R"(],"nextToken":"t-2"})";
    return out;
  }();
  return body;
}

void BM_Read_generated(benchmark::State& state) {
  // Fetched before the loop, so generating the text is not timed.
  const std::string& body = answer();
  const lac::Headers headers;
  for (auto _ : state) {
    auto out = lac::de_list_available_customizations_http_response(200, headers, body);
    // A failed or short read ends the benchmark with an error, so no rate is reported for work
    // that was not done.
    if (!out || out->customizations.size() != 10000) {
      state.SkipWithError("the generated reader did not read the answer");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  // One item is one whole answer, not one customization, which agrees with the answers/s unit set
  // in main.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Read_generated)->Name("Read/generated")->Unit(benchmark::kMillisecond);

void BM_Read_nlohmann(benchmark::State& state) {
  const std::string& body = answer();
  for (auto _ : state) {
    // The tree is built and destroyed inside the loop, so both costs count towards this reader's
    // time.
    const nlohmann::json tree = nlohmann::json::parse(body);
    lac::ListAvailableCustomizationsOutput out;
    const auto& list = tree.at("customizations");
    out.customizations.reserve(list.size());
    for (const auto& item : list) {
      Customization c;
      // A missing key makes at() throw, so this field is required, while the fields below stay
      // unset when absent or not a string.
      c.ressik = item.at("ressik").get<std::string>();
      if (auto it = item.find("name"); it != item.end() && it->is_string())
        c.name = it->get<std::string>();
      if (auto it = item.find("description"); it != item.end() && it->is_string())
        c.description = it->get<std::string>();
      if (auto it = item.find("modelId"); it != item.end() && it->is_string())
        c.model_id = it->get<std::string>();
      out.customizations.push_back(std::move(c));
    }
    if (auto it = tree.find("nextToken"); it != tree.end() && it->is_string())
      out.next_token = it->get<std::string>();
    if (out.customizations.size() != 10000) {
      state.SkipWithError("nlohmann did not read the answer");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Read_nlohmann)->Name("Read/nlohmann")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_common::RatioFormat format;
  // These two names are the parts after the slash in the registered benchmark names.
  format.ours = "generated";
  format.baseline = "nlohmann";
  format.unit = "answers/s";
  format.decimals = 1;
  bench_common::RatioReporter reporter(format);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
