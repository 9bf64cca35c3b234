// A benchmark reporter shared by the public-key benchmarks: the usual console output, then
// our operations per second over OpenSSL's for every case registered as
// "<case>/tazu_lc" and "<case>/openssl".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_common {

// Prints the usual console output, then our operations per second over OpenSSL's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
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
    std::printf("\n%-24s %14s %14s %8s\n", "case", "tazu_lc op/s", "openssl op/s", "ratio");
    for (const auto &[name, ours] : rate_) {
      const size_t pos = name.find("/tazu_lc");
      if (pos == std::string::npos) continue;
      const std::string head = name.substr(0, pos);
      auto it = rate_.find(head + "/openssl");
      if (it == rate_.end() || it->second <= 0) continue;
      std::printf("%-24s %14.0f %14.0f %7.3fx\n", head.c_str(), ours, it->second,
                  ours / it->second);
    }
  }

 private:
  std::map<std::string, double> rate_;
  std::map<std::string, bool> seen_median_;
};

}  // namespace bench_common
