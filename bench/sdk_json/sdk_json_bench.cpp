// Reading JSON response bodies, like for like, on the same documents in one run. Four
// generated answers of differing shape and size (a credentials answer of 14 KiB, metrics
// of 64 KiB that are mostly numbers, log events of 256 KiB with long escaped and non-ASCII
// messages, a listing of 1 MiB with nested tags), each read by:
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
// After the run a table gives TokenizeAndUnescape_Sdk's speed over each baseline's for each
// document, and the geometric mean of each column over the documents.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "tazu_vorlin_json/deserialize.hpp"
#include "tazu_vorlin_json/serialize.hpp"

namespace {

using tazu_vorlin_json::deserialize::JsonTokenIterator;
using tazu_vorlin_json::deserialize::Token;
using tazu_vorlin_types::Number;

using tazu_vorlin_json::serialize::JsonArrayWriter;
using tazu_vorlin_json::serialize::JsonObjectWriter;

// Words for generated text: plain ones, two-byte and three-byte characters, and bytes that
// the writer escapes (a line break, a quote, a tab).
const char* const kWords[] = {"alpha",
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

std::string words(std::mt19937_64& rng, int count) {
  std::string text;
  for (int w = 0; w < count; ++w) text += std::string(kWords[rng() % 10]) + " ";
  return text;
}

std::string base64_text(std::mt19937_64& rng, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(size, '=');
  for (std::size_t i = 0; i + 2 < size; ++i) text[i] = kAlphabet[rng() % 64];
  return text;
}

// A listing reply of about a megabyte: records with ids, names, text with occasional
// escapes and non-ASCII characters, integers, floats, flags and nested tags.
std::string make_listing() {
  std::mt19937_64 rng(1234);
  std::string out;
  JsonObjectWriter root(out);
  auto items = root.key("items").start_array();
  for (int i = 0; out.size() < (1u << 20); ++i) {
    auto item = items.value().start_object();
    item.key("id").string("arn:example:service:region:123456789012:item/" + std::to_string(rng()));
    item.key("name").string(std::string(kWords[rng() % 10]) + "-" + std::to_string(i));
    item.key("description").string(words(rng, 8));
    item.key("count").number(Number::pos_int(rng() % 100000));
    item.key("delta").number(Number::neg_int(static_cast<std::int64_t>(rng() % 2000) - 1000));
    item.key("score").number(Number::from_float(static_cast<double>(rng() % 1000000) / 997.0));
    item.key("enabled").boolean(rng() % 2 == 0);
    item.key("createdAt")
        .number(Number::from_float(1.7e9 + static_cast<double>(rng() % 1000000) / 1000.0));
    auto tags = item.key("tags").start_array();
    for (int t = 0; t < 3; ++t) {
      auto tag = tags.value().start_object();
      tag.key("Key").string(kWords[rng() % 10]);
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

// A credentials answer of about 14 KiB: keys, a long session token and an expiry, padded
// with the policies and the role's tags that such an answer lists.
std::string make_credentials() {
  std::mt19937_64 rng(99);
  std::string out;
  JsonObjectWriter root(out);
  auto creds = root.key("Credentials").start_object();
  creds.key("AccessKeyId").string("ASIA" + base64_text(rng, 16));
  creds.key("SecretAccessKey").string(base64_text(rng, 40));
  creds.key("SessionToken").string(base64_text(rng, 1024));
  creds.key("Expiration").number(Number::pos_int(1767225600));
  creds.finish();
  auto user = root.key("AssumedRoleUser").start_object();
  user.key("AssumedRoleId").string("AROA" + base64_text(rng, 17) + ":session");
  user.key("Arn").string("arn:example:sts::123456789012:assumed-role/reader/session");
  user.finish();
  root.key("PackedPolicySize").number(Number::pos_int(42));
  auto policies = root.key("PolicyArns").start_array();
  for (int i = 0; out.size() < 14 * 1024 - 200; ++i) {
    auto policy = policies.value().start_object();
    policy.key("arn").string("arn:example:iam::123456789012:policy/team-" + std::to_string(i) +
                             "/read-only-" + std::to_string(rng() % 100000));
    policy.key("attached").boolean(rng() % 4 != 0);
    policy.finish();
  }
  policies.finish();
  root.key("SourceIdentity").string("build-agent");
  root.finish();
  return out;
}

// A metrics answer of about 64 KiB: mostly numbers, timestamps, averages, counts and
// arrays of samples.
std::string make_metrics() {
  std::mt19937_64 rng(7);
  std::string out;
  JsonObjectWriter root(out);
  root.key("Label").string("CPUUtilization");
  auto points = root.key("Datapoints").start_array();
  for (int i = 0; out.size() < 64 * 1024 - 64; ++i) {
    auto point = points.value().start_object();
    point.key("Timestamp").number(Number::from_float(1.7e9 + i * 60.0 + (rng() % 1000) / 1000.0));
    point.key("SampleCount").number(Number::pos_int(rng() % 1000));
    point.key("Average").number(Number::from_float(static_cast<double>(rng() % 100000) / 1000.0));
    point.key("Maximum").number(Number::from_float(static_cast<double>(rng() % 1000000) / 7.0));
    point.key("Minimum").number(Number::neg_int(-static_cast<std::int64_t>(rng() % 100)));
    auto samples = point.key("Samples").start_array();
    for (int k = 0; k < 6; ++k) {
      if (k % 2 == 0) {
        samples.value().number(Number::pos_int(rng() % 10000000));
      } else {
        samples.value().number(Number::from_float(static_cast<double>(rng() % 10000) / 64.0));
      }
    }
    samples.finish();
    point.finish();
  }
  points.finish();
  root.finish();
  return out;
}

// Log events of about 256 KiB: long messages with escaped quotes, line breaks and tabs,
// non-ASCII text, and characters written as \u escapes.
std::string make_messages() {
  std::mt19937_64 rng(31);
  std::string out;
  JsonObjectWriter root(out);
  auto events = root.key("events").start_array();
  for (int i = 0; out.size() < 256 * 1024 - 300; ++i) {
    auto event = events.value().start_object();
    event.key("timestamp").number(Number::pos_int(1767225600000 + rng() % 100000));
    std::string message = "[" + std::to_string(i) + "] " + words(rng, 12) +
                          "{\"path\": \"C:\\\\temp\\\\x\", \"ok\": true}\n" + words(rng, 6) +
                          "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf";
    event.key("message").string(message);
    // Written by hand: the writer keeps non-ASCII text as UTF-8 and escapes control bytes
    // only; other senders escape every non-ASCII character.
    out.pop_back();
    out += R"(\u00e9t\u00e9 \u2603 \ud83d\ude00 \u001b[0m")";
    event.key("ingestionTime").number(Number::pos_int(1767225600000 + rng() % 100000));
    event.finish();
  }
  events.finish();
  root.key("nextForwardToken").string("f/" + base64_text(rng, 56));
  root.finish();
  return out;
}

// The documents, each generated once.
struct Document {
  const char* name;
  std::string (*make)();
};
constexpr Document kDocuments[] = {{"credentials_14k", make_credentials},
                                   {"metrics_64k", make_metrics},
                                   {"messages_256k", make_messages},
                                   {"listing_1m", make_listing}};

const std::string& document(std::size_t d) {
  static const auto docs = [] {
    std::vector<std::string> all;
    for (const Document& doc : kDocuments) all.push_back(doc.make());
    return all;
  }();
  return docs[d];
}

void BM_Tokenize_Sdk(benchmark::State& state, std::size_t d) {
  const std::string& doc = document(d);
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

void BM_TokenizeAndUnescape_Sdk(benchmark::State& state, std::size_t d) {
  const std::string& doc = document(d);
  for (auto _ : state) {
    JsonTokenIterator it(doc);
    std::size_t bytes = 0;
    while (auto r = it.next()) {
      if (!*r) {
        state.SkipWithError("tokenizer error");
        break;
      }
      const Token& t = **r;
      if (t.kind == Token::Kind::ObjectKey || t.kind == Token::Kind::ValueString) {
        auto text = t.text.unescape();
        if (!text) {
          state.SkipWithError("unescape error");
          break;
        }
        bytes += text->view().size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_Parse_Nlohmann(benchmark::State& state, std::size_t d) {
  const std::string& doc = document(d);
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// nlohmann's SAX interface does no tree building: it reports every value and hands each
// key and string over unescaped, which is what our tokens plus unescaping do.
void BM_Sax_Nlohmann(benchmark::State& state, std::size_t d) {
  const std::string& doc = document(d);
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
    if (!nlohmann::json::sax_parse(doc, &c)) {
      state.SkipWithError("nlohmann error");
      break;
    }
    benchmark::DoNotOptimize(c.events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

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

void BM_OnDemand_Simdjson(benchmark::State& state, std::size_t d) {
  const simdjson::padded_string doc(document(d));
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

// The readers in the order they run on each document; the first is ours.
struct Reader {
  const char* name;
  void (*run)(benchmark::State&, std::size_t);
};
constexpr Reader kReaders[] = {{"TokenizeAndUnescape_Sdk", BM_TokenizeAndUnescape_Sdk},
                               {"OnDemand_Simdjson", BM_OnDemand_Simdjson},
                               {"Sax_Nlohmann", BM_Sax_Nlohmann},
                               {"Tokenize_Sdk", BM_Tokenize_Sdk},
                               {"Parse_Nlohmann", BM_Parse_Nlohmann}};

std::string case_name(const Reader& reader, const Document& doc) {
  return std::string("BM_") + reader.name + "/" + doc.name;
}

// Prints the usual console output, then for each document our tokens-plus-unescaping speed
// over each baseline's (medians when --benchmark_repetitions is given), and the geometric
// mean of those ratios over the documents.
class RatioReporter : public bench_common::TimeReporter {
 public:
  RatioReporter() : TimeReporter(Key::benchmark) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    TimeReporter::ReportRuns(runs);
    // The median aggregate is keyed with its suffix; keep it under the case's own name.
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) medians_[run.run_name.str()] = rate->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nTokenizeAndUnescape_Sdk over each baseline (throughput ratio)\n%-16s %9s",
                "document", "ours MB/s");
    for (std::size_t r = 1; r < std::size(kReaders); ++r) std::printf(" %18s", kReaders[r].name);
    std::printf("\n");
    double log_sum[std::size(kReaders)] = {};
    std::size_t counted[std::size(kReaders)] = {};
    for (const Document& doc : kDocuments) {
      const double ours = rate(case_name(kReaders[0], doc));
      if (ours <= 0) continue;
      std::printf("%-16s %9.1f", doc.name, ours / 1e6);
      for (std::size_t r = 1; r < std::size(kReaders); ++r) {
        const double theirs = rate(case_name(kReaders[r], doc));
        if (theirs <= 0) {
          std::printf(" %18s", "-");
          continue;
        }
        std::printf(" %17.3fx", ours / theirs);
        log_sum[r] += std::log(ours / theirs);
        ++counted[r];
      }
      std::printf("\n");
    }
    std::printf("%-16s %9s", "geometric mean", "");
    for (std::size_t r = 1; r < std::size(kReaders); ++r) {
      if (counted[r] == 0) {
        std::printf(" %18s", "-");
      } else {
        std::printf(" %17.3fx", std::exp(log_sum[r] / static_cast<double>(counted[r])));
      }
    }
    std::printf("\n");
  }

 private:
  double rate(const std::string& name) const {
    auto it = medians_.find(name);
    return it != medians_.end() ? it->second : byte_rate(name);
  }

  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t d = 0; d < std::size(kDocuments); ++d) {
    for (const Reader& reader : kReaders) {
      benchmark::RegisterBenchmark(case_name(reader, kDocuments[d]).c_str(), reader.run, d)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
