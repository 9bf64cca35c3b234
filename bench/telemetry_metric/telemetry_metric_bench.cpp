// One telemetry event into the PostMetrics body it is posted as: our conversion and writer
// ("<case>/ours") against the same body built as an ordered nlohmann document from the same
// event ("<case>/nlohmann"). Both sides produce the same bytes (checked before the run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "../common/ratio_reporter.hpp"
#include "jov_telemetry_core/metric.hpp"
#include "olvex_toolkit_telemetry_client/serialize.hpp"

namespace {

namespace core = jov_telemetry_core;
using namespace core::event_type;
namespace types = olvex_toolkit_telemetry_client::types;

// Both sides get these bytes: ours through client_id and the baseline through types::uuid_text, so
// the ClientID text in the two bodies can be compared.
const std::array<std::uint8_t, 16> kClientId = {0x0F, 0xA1, 0, 0, 0xB2, 0, 0x4C, 0,
                                                0x80, 0,    0, 0, 0,    0, 0,    0xFF};

// Picks the event by number: 0 is the login event and any other value the tool-use one. The time
// is fixed so that separate calls give equal events. The tool-use event leaves one optional empty,
// so the comparison also covers how an absent value is written.
core::Event event_of(int which) {
  const auto at = core::Event::Clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  if (which == 0) return core::Event{at, "https://start.example/u", UserLoggedIn{}};
  return core::Event{at, "https://start.example/u",
                     ToolUseSuggested{"conversation-1", "utterance-1", "input-1", "tool-use-1",
                                      "fs_read", true, true, std::nullopt, false, 120, 4000, 35}};
}

// Takes the event by value because into_metric_datum consumes it. The caller's event survives for
// the next iteration, and the copy is part of the measured time.
std::string ours(core::Event event) {
  auto datum = core::into_metric_datum(std::move(event), false);
  auto input =
      types::PostMetricsInputBuilder()
          .tazu_product(types::TazuProduct(types::TazuProduct::Kind::LanternScribeForTerminal))
          .tazu_product_version("1.12.7")
          .client_id(kClientId)
          .os("linux")
          .os_architecture("x86_64")
          .os_version("6.1.0")
          .metric_data(std::move(datum))
          .build();
  std::string body;
  olvex_toolkit_telemetry_client::protocol::ser_post_metrics_input(input, body);
  return body;
}

// The same document through nlohmann: the metadata pairs in the metric's order.
std::string theirs(const core::Event& event) {
  using J = nlohmann::ordered_json;
  // ordered_json keeps keys in insertion order. The default json type would sort them, and the
  // byte comparison in main would fail.
  J metadata = J::array();
  auto pair = [&](const char* key, const std::string& value) {
    metadata.push_back(J{{"Key", key}, {"Value", value}});
  };
  // An absent flag becomes an empty string, so its pair stays in the list with an empty Value
  // instead of being dropped.
  auto flag = [](const std::optional<bool>& b) {
    return b ? std::string(*b ? "true" : "false") : std::string();
  };
  // Counts are written as signed decimal text: 4000 gives "4000", and an absent count gives an
  // empty string.
  auto num = [](const std::optional<std::uint64_t>& n) {
    return n ? std::to_string(static_cast<std::int64_t>(*n)) : std::string();
  };
  std::string name;
  const std::string url = event.credential_start_url.value_or("");
  // Whatever is not a tool-use event is written as a login, so a new kind in event_of needs its
  // own branch here.
  if (const auto* k = std::get_if<ToolUseSuggested>(&event.ty)) {
    name = "lanternscribeterminal_toolUseSuggested";
    pair("credentialStartUrl", url);
    pair("orvaneyelmConversationId", k->conversation_id);
    pair("lanternscribeterminal_utteranceId", k->utterance_id.value_or(""));
    pair("lanternscribeterminal_userInputId", k->user_input_id.value_or(""));
    pair("lanternscribeterminal_toolUseId", k->tool_use_id.value_or(""));
    pair("lanternscribeterminal_toolName", k->tool_name.value_or(""));
    pair("lanternscribeterminal_isToolUseAccepted", flag(k->is_accepted));
    pair("lanternscribeterminal_isToolValid", flag(k->is_valid));
    pair("lanternscribeterminal_toolUseIsSuccess", flag(k->is_success));
    pair("lanternscribeterminal_isCustomTool", flag(k->is_custom_tool));
    pair("lanternscribeterminal_customToolInputTokenSize", num(k->input_token_size));
    pair("lanternscribeterminal_customToolOutputTokenSize", num(k->output_token_size));
    pair("lanternscribeterminal_customToolLatency", num(k->custom_tool_call_latency));
  } else {
    name = "lanternscribeterminal_userLoggedIn";
    pair("credentialStartUrl", url);
    pair("lanternscribeterminal_inMirrowen", "false");
  }
  // created_time is dereferenced unchecked, which relies on event_of setting it. The result here
  // is the integer 1700000000123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(event.created_time->time_since_epoch())
          .count();
  // Value is a double on purpose: nlohmann writes 1.0 as "1.0", while an integer 1 would give "1"
  // and different bytes.
  J datum{{"MetricName", name},
          {"EpochTimestamp", millis},
          {"Unit", "None"},
          {"Value", 1.0},
          {"Metadata", metadata}};
  J body{{"TAZUProduct", "LanternScribe for Terminal"},
         {"TAZUProductVersion", "1.12.7"},
         {"ClientID", types::uuid_text(kClientId)},
         {"MetricData", J::array({datum})},
         {"OS", "linux"},
         {"OSArchitecture", "x86_64"},
         {"OSVersion", "6.1.0"}};
  // Without an indent argument, dump writes the compact form with no spaces or line breaks.
  return body.dump();
}

// The event is built before the loop, so only the conversion and the writing are timed. One item
// is one finished body.
void run_ours(benchmark::State& state, int which) {
  const core::Event event = event_of(which);
  for (auto _ : state) {
    std::string body = ours(event);
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}

void run_theirs(benchmark::State& state, int which) {
  const core::Event event = event_of(which);
  for (auto _ : state) {
    std::string body = theirs(event);
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // A ratio means little if the two sides do different work, so a mismatch prints both bodies and
  // exits with 1 before a benchmark is registered.
  for (int which : {0, 1}) {
    if (ours(event_of(which)) != theirs(event_of(which))) {
      std::fprintf(stderr, "the two bodies differ:\n%s\n%s\n", ours(event_of(which)).c_str(),
                   theirs(event_of(which)).c_str());
      return 1;
    }
  }
  // Indexed by the same number event_of takes, so the order here must follow its cases.
  const char* labels[] = {"userLoggedIn", "toolUseSuggested"};
  for (int which : {0, 1}) {
    benchmark::RegisterBenchmark((std::string(labels[which]) + "/ours").c_str(), run_ours, which);
    benchmark::RegisterBenchmark((std::string(labels[which]) + "/nlohmann").c_str(), run_theirs,
                                 which);
  }
  // These two names repeat the part after the slash in the registered benchmark names; change them
  // together.
  bench_common::RatioFormat format;
  format.ours = "ours";
  format.baseline = "nlohmann";
  format.unit = "bodies/s";
  return bench_common::run_with_ratios(argc, argv, format);
}
