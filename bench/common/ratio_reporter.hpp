// A benchmark reporter shared by the benchmarks that measure one side against a baseline in
// the same run: the usual console output, then the measured side's operations per second
// over the baseline's for every case registered as "<case>/<ours>" and "<case>/<baseline>"
// (by default "<case>/tazu_lc" against "<case>/openssl"). The median is used when the run
// has repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_common {

// Prints the usual console output, then our operations per second over the baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string ours = "tazu_lc", std::string baseline = "openssl")
      : ours_(std::move(ours)), baseline_(std::move(baseline)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.run_name.str();
      if (!aggregate && seen_median_.count(name)) continue;
      if (aggregate) seen_median_[name] = true;
      rate_[name] = it->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::string ours_label = ours_ + " op/s", baseline_label = baseline_ + " op/s";
    std::printf("\n%-24s %14s %14s %8s\n", "case", ours_label.c_str(), baseline_label.c_str(), "ratio");
    for (const auto &[name, ours] : rate_) {
      // "<case>/<ours>" pairs with "<case>/<baseline>", and so on for whatever follows
      // (the "/repeats:N" of a case that sets its own repetitions).
      const std::string tag = "/" + ours_;
      const size_t pos = name.find(tag);
      if (pos == std::string::npos) continue;
      const std::string rest = name.substr(pos + tag.size());
      if (!rest.empty() && rest[0] != '/') continue;
      const std::string head = name.substr(0, pos);
      auto it = rate_.find(head + "/" + baseline_ + rest);
      if (it == rate_.end() || it->second <= 0) continue;
      std::printf("%-24s %14.0f %14.0f %7.3fx\n", head.c_str(), ours, it->second,
                  ours / it->second);
    }
  }

 private:
  std::string ours_;
  std::string baseline_;
  std::map<std::string, double> rate_;
  std::map<std::string, bool> seen_median_;
};

}  // namespace bench_common
