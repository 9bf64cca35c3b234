// Reading a JSON response body, like for like, on the same document in one run:
//
//   Tokenize_Sdk                 our tokens only (strings stay escaped views)
//   TokenizeAndUnescape_Sdk      our tokens with every key and string unescaped, as the
//                                generated readers do: the figure the baselines compare with
//   Sax_Nlohmann                 nlohmann-json's SAX reader: every event, every key and
//                                string unescaped into a string, no tree
//   OnDemand_Simdjson            simdjson's on-demand reader walking every value, keys and
//                                strings unescaped, numbers read
//   Parse_Nlohmann               nlohmann-json building its tree (context only)
//
// After the run a table gives TokenizeAndUnescape_Sdk's speed over each baseline's.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "../common/ratio_reporter.hpp"
#include "tazu_vorlin_json/deserialize.hpp"
#include "tazu_vorlin_json/serialize.hpp"

namespace {

using tazu_vorlin_json::deserialize::JsonTokenIterator;
using tazu_vorlin_json::deserialize::Token;
using tazu_vorlin_types::Number;

// A listing reply of about a megabyte: records with ids, names, text with occasional
// escapes and non-ASCII characters, integers, floats, flags, nested tags and nulls.
std::string make_document() {
  std::mt19937_64 rng(1234);
  std::string out;
  tazu_vorlin_json::serialize::JsonObjectWriter root(out);
  auto items = root.key("items").start_array();
  const char* words[] = {"alpha",
                         "beta",
                         "gamma",
                         "delta",
                         "caf\xc3\xa9",
                         "line\nbreak",
                         "quote\"d",
                         "tab\tbed",
                         "path/to/thing",
                         "\xe2\x82\xac"
                         "42"};
  for (int i = 0; out.size() < (1u << 20); ++i) {
    auto item = items.value().start_object();
    item.key("id").string("arn:example:service:region:123456789012:item/" + std::to_string(rng()));
    item.key("name").string(std::string(words[rng() % 10]) + "-" + std::to_string(i));
    std::string text;
    for (int w = 0; w < 8; ++w) text += std::string(words[rng() % 10]) + " ";
    item.key("description").string(text);
    item.key("count").number(Number::pos_int(rng() % 100000));
    item.key("delta").number(Number::neg_int(static_cast<std::int64_t>(rng() % 2000) - 1000));
    item.key("score").number(Number::from_float(static_cast<double>(rng() % 1000000) / 997.0));
    item.key("enabled").boolean(rng() % 2 == 0);
    item.key("createdAt")
        .number(Number::from_float(1.7e9 + static_cast<double>(rng() % 1000000) / 1000.0));
    auto tags = item.key("tags").start_array();
    for (int t = 0; t < 3; ++t) {
      auto tag = tags.value().start_object();
      tag.key("Key").string(words[rng() % 10]);
      tag.key("Value").string(std::to_string(rng() % 1000));
      tag.finish();
    }
    tags.finish();
    item.finish();
  }
  items.finish();
  root.key("nextToken").string("eyJ0b2tlbiI6ICJhYmMifQ==");
  root.finish();
  return out;
}

const std::string& document() {
  static const std::string doc = make_document();
  return doc;
}

void BM_Tokenize_Sdk(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    JsonTokenIterator it(doc);
    std::size_t tokens = 0;
    while (auto r = it.next()) {
      if (!*r) state.SkipWithError("tokenizer error");
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Tokenize_Sdk)->Unit(benchmark::kMicrosecond);

void BM_TokenizeAndUnescape_Sdk(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    JsonTokenIterator it(doc);
    std::size_t bytes = 0;
    while (auto r = it.next()) {
      if (!*r) state.SkipWithError("tokenizer error");
      const Token& t = **r;
      if (t.kind == Token::Kind::ObjectKey || t.kind == Token::Kind::ValueString) {
        auto text = t.text.unescape();
        bytes += text->view().size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TokenizeAndUnescape_Sdk)->Unit(benchmark::kMicrosecond);

void BM_Parse_Nlohmann(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMicrosecond);

// nlohmann's SAX interface does no tree building: it reports every value and hands each
// key and string over unescaped, which is what our tokens plus unescaping do.
void BM_Sax_Nlohmann(benchmark::State& state) {
  const std::string& doc = document();
  struct Counter : nlohmann::json_sax<nlohmann::json> {
    std::size_t events = 0;
    bool null() override { return ++events; }
    bool boolean(bool) override { return ++events; }
    bool number_integer(number_integer_t) override { return ++events; }
    bool number_unsigned(number_unsigned_t) override { return ++events; }
    bool number_float(number_float_t, const string_t&) override { return ++events; }
    bool string(string_t&) override { return ++events; }
    bool binary(binary_t&) override { return ++events; }
    bool start_object(std::size_t) override { return ++events; }
    bool key(string_t&) override { return ++events; }
    bool end_object() override { return ++events; }
    bool start_array(std::size_t) override { return ++events; }
    bool end_array() override { return ++events; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  };
  for (auto _ : state) {
    Counter c;
    nlohmann::json::sax_parse(doc, &c);
    benchmark::DoNotOptimize(c.events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Sax_Nlohmann)->Unit(benchmark::kMicrosecond);

// Walks every value of the document with simdjson's on-demand reader: keys and strings
// unescaped, numbers and booleans read, so that no part is skipped unparsed.
std::size_t walk(simdjson::ondemand::value value, std::size_t& bytes) {
  using simdjson::ondemand::json_type;
  std::size_t events = 1;
  switch (value.type().value_unsafe()) {
    case json_type::object:
      for (auto field : value.get_object().value_unsafe()) {
        bytes += field.unescaped_key().value_unsafe().size();
        events += walk(field.value().value_unsafe(), bytes);
      }
      break;
    case json_type::array:
      for (auto element : value.get_array().value_unsafe())
        events += walk(element.value_unsafe(), bytes);
      break;
    case json_type::string:
      bytes += value.get_string().value_unsafe().size();
      break;
    case json_type::number:
      benchmark::DoNotOptimize(value.get_number().value_unsafe());
      break;
    case json_type::boolean:
      benchmark::DoNotOptimize(value.get_bool().value_unsafe());
      break;
    case json_type::null:
      benchmark::DoNotOptimize(value.is_null().value_unsafe());
      break;
  }
  return events;
}

void BM_OnDemand_Simdjson(benchmark::State& state) {
  const simdjson::padded_string doc(document());
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    auto parsed = parser.iterate(doc);
    if (parsed.error()) {
      state.SkipWithError("simdjson error");
      break;
    }
    std::size_t bytes = 0;
    std::size_t events = walk(parsed.get_value().value_unsafe(), bytes);
    benchmark::DoNotOptimize(events);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_OnDemand_Simdjson)->Unit(benchmark::kMicrosecond);

// Prints the usual console output, then our tokens-plus-unescaping speed over each
// baseline's (medians when --benchmark_repetitions is given).
class RatioReporter : public bench_common::TimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = byte_rate("BM_TokenizeAndUnescape_Sdk");
    if (ours <= 0) return;
    std::printf("\n%-28s %10s %10s %8s\n", "TokenizeAndUnescape_Sdk vs", "ours MB/s", "base MB/s",
                "ratio");
    for (const char* base :
         {"BM_Sax_Nlohmann", "BM_OnDemand_Simdjson", "BM_Tokenize_Sdk", "BM_Parse_Nlohmann"}) {
      const double theirs = byte_rate(base);
      if (theirs <= 0) continue;
      std::printf("%-28s %10.1f %10.1f %7.3fx\n", base + 3, ours / 1e6, theirs / 1e6,
                  ours / theirs);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
