// A 64 MiB response body streamed in 16 KiB chunks (the size of a TLS record) and read to
// its end as the orchestrator reads a body (every chunk appended to one buffer), bare and
// through the two wrappers every GET response gets: the minimum-throughput download check
// (real clock and sleep) inside content-length enforcement. The closing table gives the
// wrapped rate over the bare one.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/http/body/content_length_enforcement.hpp"
#include "tazu_vorlin_runtime/client/http/body/minimum_throughput.hpp"
#include "tazu_vorlin_types/body.hpp"

namespace {

namespace b = tazu_vorlin_types::body;
namespace mt = tazu_vorlin_runtime::client::http::body::minimum_throughput;
namespace cle = tazu_vorlin_runtime::client::http::body::content_length_enforcement;

constexpr std::size_t kBodySize = std::size_t{64} << 20;
constexpr std::size_t kChunk = std::size_t{16} << 10;

// Hands out the same chunk until the body size is reached, as a connection would hand
// out what it read.
class Stream final : public b::BodyStream {
 public:
  explicit Stream(b::Bytes chunk) : chunk_(std::move(chunk)) {}
  b::PollData poll_data(b::PollContext&) override {
    if (sent_ >= kBodySize) return b::End{};
    sent_ += chunk_.size();
    return chunk_;
  }
  b::PollTrailers poll_trailers(b::PollContext&) override { return std::optional<b::Trailers>{}; }
  bool is_end_stream() const override { return sent_ >= kBodySize; }
  b::SizeHint size_hint() const override { return {}; }

 private:
  b::Bytes chunk_;
  std::size_t sent_ = 0;
};

const b::Bytes& chunk() {
  static const b::Bytes bytes(std::string(kChunk, 'x'));
  return bytes;
}

b::SdkBody bare() { return b::SdkBody::from_stream(std::make_unique<Stream>(chunk())); }

b::SdkBody wrapped() {
  auto time =
      tazu_vorlin_async::time::SharedTimeSource::make(tazu_vorlin_async::time::SystemTimeSource{});
  auto sleep = tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
      tazu_vorlin_async::rt::sleep::RuntimeSleep{});
  auto checked = b::SdkBody::from_stream(std::make_unique<mt::MinimumThroughputDownloadBody>(
      time, sleep, bare(), mt::MinimumThroughputBodyOptions{}));
  return cle::ContentLengthEnforcingBody::wrap(std::move(checked), kBodySize);
}

// One buffer for both cases, its pages touched before the first run, so that neither case
// pays for faulting in 64 MiB.
std::string& buffer() {
  static std::string collected = [] {
    std::string s(kBodySize + kChunk, 'y');
    s.clear();
    return s;
  }();
  return collected;
}

void read_body(benchmark::State& state, b::SdkBody (*make)()) {
  std::string& collected = buffer();
  for (auto _ : state) {
    b::SdkBody body = make();
    collected.clear();
    b::PollContext cx;
    for (;;) {
      b::PollData next = body.poll_next(cx);
      if (auto* data = std::get_if<b::Bytes>(&next)) {
        collected.append(data->view());
        continue;
      }
      if (!std::holds_alternative<b::End>(next)) state.SkipWithError("the body failed");
      break;
    }
    benchmark::DoNotOptimize(collected.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

}  // namespace

int main(int argc, char** argv) {
  buffer();
  benchmark::RegisterBenchmark("read_64MiB/wrapped", read_body, &wrapped)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5);
  benchmark::RegisterBenchmark("read_64MiB/bare", read_body, &bare)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5);
  bench_common::RatioFormat format;
  format.ours = "wrapped";
  format.baseline = "bare";
  format.counter = "bytes_per_second";
  format.unit = "MiB/s";
  format.scale = 1 << 20;
  return bench_common::run_with_ratios(argc, argv, format);
}
