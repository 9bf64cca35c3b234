// Round trips timed as latencies, each probe after a typist's gap (when caches and branch
// predictors have gone cold, as they have for a keystroke), or back to back; and a
// reporter that closes the run with each measured case over its baseline, mean and median.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ratio_reporter.hpp"

namespace bench_common {

// Each probe's own time, for the median and the 90th percentile beside the mean.
class Spread {
 public:
  // Runs `f` and keeps how long it took; `f` answers whether it succeeded.
  template <class F>
  bool time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = f();
    last_ = std::chrono::steady_clock::now() - start;
    times_.push_back(last_);
    return ok;
  }
  // The time of the latest call, for a case that times its iterations itself.
  double last_seconds() const { return std::chrono::duration<double>(last_).count(); }
  void report(benchmark::State& state) {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    const auto at = [&](double q) {
      return std::chrono::duration<double, std::micro>(times_[std::size_t(q * (times_.size() - 1))])
          .count();
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
  }

 private:
  std::vector<std::chrono::steady_clock::duration> times_;
  std::chrono::steady_clock::duration last_{};
};

// A keystroke's pace: what a quick typist leaves between two keys, and more than a frame of
// a window's drawing. The paced cases wait this long, untimed, before each probe.
inline constexpr std::chrono::milliseconds kTypingGap{20};

// One probe per iteration, timed on its own, after the typing gap; then, untimed, `settle`
// waits for what the probe set off. Register the case with UseManualTime().
struct Paced {
  template <class Probe, class Settle>
  void operator()(benchmark::State& state, Probe&& probe, Settle&& settle,
                  const char* failure) const {
    Spread spread;
    for (auto _ : state) {
      std::this_thread::sleep_for(kTypingGap);
      if (!spread.time(probe)) {
        state.SkipWithError(failure);
        return;
      }
      state.SetIterationTime(spread.last_seconds());
      if (!settle()) {
        state.SkipWithError(failure);
        return;
      }
    }
    spread.report(state);
  }
};

// The same probes back to back, each while the processor may still run what the last one
// set off (`settle` is awaited, untimed).
struct Burst {
  template <class Probe, class Settle>
  void operator()(benchmark::State& state, Probe&& probe, Settle&& settle,
                  const char* failure) const {
    Spread spread;
    for (auto _ : state) {
      if (!spread.time(probe)) {
        state.SkipWithError(failure);
        return;
      }
      state.PauseTiming();
      const bool ok = settle();
      state.ResumeTiming();
      if (!ok) {
        state.SkipWithError(failure);
        return;
      }
    }
    spread.report(state);
  }
};

inline bool settled() { return true; }

// Registers cases driven by `Paced`, `iterations` each: their time is mostly the untimed
// gaps, so they run a set count rather than until a time budget is spent.
inline void register_paced(
    std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>> cases,
    int iterations) {
  for (const auto& [name, run] : cases) {
    benchmark::RegisterBenchmark(name, run)
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMicrosecond);
  }
}

// Takes the option `--NAME=N` (as `format`, say "--paced=%d") out of the arguments; `value`
// keeps its default without it.
inline void take_option(int& argc, char** argv, const char* format, int& value) {
  for (int i = 1; i < argc; ++i) {
    if (std::sscanf(argv[i], format, &value) != 1) continue;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return;
  }
}

// After the run: each measured case's mean time over its baseline's, and the same of the
// medians where both report them (Spread's p50_us).
class MedianRatioReporter : public TimeReporter {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;  // measured, baseline
  explicit MedianRatioReporter(Pairs pairs)
      : TimeReporter(Key::function, Clock::real), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    TimeReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (auto p50 = run.counters.find("p50_us"); p50 != run.counters.end())
        medians_[run.run_name.function_name] = p50->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, baseline] : pairs_) {
      auto base = times().find(baseline);
      auto measured = times().find(ours);
      if (base == times().end() || measured == times().end() || base->second <= 0) continue;
      std::printf("%s / %s = %.2f", ours.c_str(), baseline.c_str(),
                  measured->second / base->second);
      auto base_p50 = medians_.find(baseline);
      auto p50 = medians_.find(ours);
      if (base_p50 != medians_.end() && p50 != medians_.end() && base_p50->second > 0)
        std::printf(" (medians %.2f)", p50->second / base_p50->second);
      std::printf("\n");
    }
  }

 private:
  Pairs pairs_;
  std::map<std::string, double> medians_;
};

}  // namespace bench_common
