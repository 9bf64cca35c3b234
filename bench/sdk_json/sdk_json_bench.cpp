// Reading a JSON response body: the SDK tokenizer (tokens only, and tokens with every key
// and string unescaped, as generated readers do) against nlohmann-json building its
// document from the same bytes. Compare the *_Sdk* figures with *_Nlohmann in one run.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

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
  const char* words[] = {"alpha", "beta", "gamma", "delta", "caf\xc3\xa9", "line\nbreak", "quote\"d", "tab\tbed",
                         "path/to/thing", "\xe2\x82\xac" "42"};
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
    item.key("createdAt").number(Number::from_float(1.7e9 + static_cast<double>(rng() % 1000000) / 1000.0));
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

// nlohmann's SAX interface does no tree building: the closest thing it has to a
// tokenizer, shown for context.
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
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  };
  for (auto _ : state) {
    Counter c;
    nlohmann::json::sax_parse(doc, &c);
    benchmark::DoNotOptimize(c.events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Sax_Nlohmann)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
