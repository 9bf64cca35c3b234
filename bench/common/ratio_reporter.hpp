// A benchmark reporter shared by the benchmarks that measure one side against a baseline in
// the same run: the usual console output, then the measured side's rate over the
// baseline's for every case registered as "<case>/<ours><rest>" and
// "<case>/<baseline><rest>" (by default "<case>/tazu_lc" against "<case>/openssl"; <rest>
// is empty or starts with "/", such as an argument or the "/repeats:N" of a case that sets
// its own repetitions).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_common {

// What the closing ratios compare and how they are printed.
struct RatioFormat {
  std::string ours = "tazu_lc";
  std::string baseline = "openssl";
  const char* counter = "items_per_second";  // the rate compared
  // The table: case, both rates and the ratio. The rates are divided by `scale` for printing.
  const char* unit = "op/s";
  double scale = 1;
  int case_width = 24;
  int rate_width = 14;
  int decimals = 0;
  // Instead of the table, a list under a title: our full benchmark name and the ratio of the
  // medians of the repetitions, taken from the single runs.
  bool list = false;
};

// Prints the usual console output, then our rate over the baseline's. The table takes the
// median of the repetitions as the library reports it, or the single run without them.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(RatioFormat format = {}) : format_(std::move(format)) {}
  RatioReporter(std::string ours, std::string baseline) {
    format_.ours = std::move(ours);
    format_.baseline = std::move(baseline);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find(format_.counter);
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (aggregate) {
        median_[name] = it->second.value;
      } else {
        runs_[name].push_back(it->second.value);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (format_.list) {
      print_list();
    } else {
      print_table();
    }
  }

 private:
  // A case of ours split around "/<ours>"; `found` is false for every other name.
  struct Split {
    bool found = false;
    std::string head, rest;
  };

  Split split(const std::string& name) const {
    const std::string tag = "/" + format_.ours;
    const size_t pos = name.find(tag);
    if (pos == std::string::npos) return {};
    std::string rest = name.substr(pos + tag.size());
    if (!rest.empty() && rest[0] != '/') return {};
    return {true, name.substr(0, pos), std::move(rest)};
  }

  // The library's median where there were repetitions, else the (last) single run.
  double table_rate(const std::string& name) const {
    auto it = median_.find(name);
    return it != median_.end() ? it->second : runs_.at(name).back();
  }

  // The case as the table shows it: without our side's name and without "/repeats:N".
  static std::string label(const Split& s) {
    std::string rest = s.rest;
    const size_t pos = rest.find("/repeats:");
    if (pos != std::string::npos) {
      const size_t end = rest.find('/', pos + 1);
      rest.erase(pos, end == std::string::npos ? std::string::npos : end - pos);
    }
    return s.head + rest;
  }

  void print_table() const {
    const std::string ours_head = format_.ours + " " + format_.unit;
    const std::string theirs_head = format_.baseline + " " + format_.unit;
    std::printf("\n%-*s %*s %*s %8s\n", format_.case_width, "case", format_.rate_width,
                ours_head.c_str(), format_.rate_width, theirs_head.c_str(), "ratio");
    std::map<std::string, bool> names;
    for (const auto& entry : runs_) names[entry.first] = true;
    for (const auto& entry : median_) names[entry.first] = true;
    for (const auto& [name, unused] : names) {
      const Split s = split(name);
      if (!s.found) continue;
      const std::string baseline = s.head + "/" + format_.baseline + s.rest;
      if (!names.count(baseline)) continue;
      const double ours = table_rate(name), theirs = table_rate(baseline);
      if (theirs <= 0) continue;
      std::printf("%-*s %*.*f %*.*f %7.3fx\n", format_.case_width, label(s).c_str(),
                  format_.rate_width, format_.decimals, ours / format_.scale, format_.rate_width,
                  format_.decimals, theirs / format_.scale, ours / theirs);
    }
  }

  static double upper_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  void print_list() const {
    std::printf("\nthroughput ratio %s / %s (median of repetitions)\n", format_.ours.c_str(),
                format_.baseline.c_str());
    for (const auto& [name, ours] : runs_) {
      const Split s = split(name);
      if (!s.found) continue;
      auto theirs = runs_.find(s.head + "/" + format_.baseline + s.rest);
      if (theirs == runs_.end()) continue;
      std::printf("  %-*s %.2f\n", format_.case_width, name.c_str(),
                  upper_median(ours) / upper_median(theirs->second));
    }
  }

  RatioFormat format_;
  std::map<std::string, std::vector<double>> runs_;  // single runs, in order
  std::map<std::string, double> median_;             // the median aggregates
};

// The console output, and the time per iteration and byte rate (bytes_per_second, where the
// benchmark sets it) of every benchmark: the median where the run has repetitions, else the
// single run. For benchmarks that print a comparison of their own after the run; keyed by
// the function name or the whole benchmark name.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  enum class Key { function, benchmark };
  enum class Clock { cpu, real };
  explicit TimeReporter(Key key = Key::function, Clock clock = Clock::cpu)
      : key_(key), clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") continue;
      const std::string name =
          key_ == Key::function ? run.run_name.function_name : run.benchmark_name();
      times_[name] = clock_ == Clock::cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) byte_rates_[name] = rate->second.value;
    }
  }

  const std::map<std::string, double>& times() const { return times_; }
  // Bytes per second; 0 for a benchmark that reports none.
  double byte_rate(const std::string& name) const {
    auto it = byte_rates_.find(name);
    return it == byte_rates_.end() ? 0 : it->second;
  }

 private:
  Key key_;
  Clock clock_;
  std::map<std::string, double> times_;
  std::map<std::string, double> byte_rates_;
};

// One case measured on both sides, registered as "<label>/tazu_lc" and "<label>/openssl".
struct PairedCase {
  const char* label;
  void (*ours)(benchmark::State&);
  void (*theirs)(benchmark::State&);
};

inline void register_pairs(std::initializer_list<PairedCase> cases) {
  const RatioFormat names;
  for (const PairedCase& c : cases) {
    benchmark::RegisterBenchmark((std::string(c.label) + "/" + names.ours).c_str(), c.ours);
    benchmark::RegisterBenchmark((std::string(c.label) + "/" + names.baseline).c_str(), c.theirs);
  }
}

// The rest of main once the cases are registered: the run, then the ratios in `format`.
inline int run_with_ratios(int& argc, char** argv, RatioFormat format = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(format));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_common
