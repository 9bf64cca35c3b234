// Signing a typical request (8 headers, a 1 KiB body) with Signature Version 4, against the
// same cryptographic work done directly with tazu-lc: SHA-256 of the body and of a
// canonical request of the same size, the four HMACs of the key chain and the HMAC of the
// string to sign. The difference is the cost of building the texts. After the run a line
// gives signing's time as a ratio of the bare HMAC chain's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "tazu_lc/digest.h"
#include "tazu_lc/hmac.h"
#include "tazu_lc/sha.h"
#include "tazu_sigv4/date_time.hpp"
#include "tazu_sigv4/http_request/canonical_request.hpp"
#include "tazu_sigv4/http_request/sign.hpp"

namespace {

namespace hr = tazu_sigv4::http_request;
namespace v4 = tazu_sigv4::sign::v4;

const std::chrono::system_clock::time_point kTime{std::chrono::seconds(1704164645)};
const std::string kBody(1024, 'x');
const std::vector<std::pair<std::string_view, std::string_view>> kHeaders = {
    {"Content-Type", "application/x-tazu-json-1.0"},
    {"Content-Length", "1024"},
    {"X-Zorv-Target", "LanternScribeService.GenerateCompletions"},
    {"User-Agent", "tazu-sdk/1.0 os/linux lang/cpp"},
    {"X-Zorv-User-Agent", "tazu-sdk/1.0 api/lanternscribe/1.0"},
    {"Zorv-Sdk-Invocation-Id", "5f0c7a0e-1b7d-4c5e-9d3a-2e8f4b6a1c90"},
    {"Zorv-Sdk-Request", "attempt=1; max=3"},
    {"Accept", "application/json"},
};

v4::SigningParams params() {
  return *v4::SigningParams::builder()
              .identity(v4::SigningIdentity(tazu_credential_types::Credentials(
                  "AKIDEXAMPLE0001", "secret/key+EXAMPLE0123456789", std::string("token-value"),
                  std::nullopt, "bench")))
              .region("us-east-1")
              .name("lanternscribe")
              .time(kTime)
              .settings({})
              .build();
}

void sign_request(benchmark::State& state) {
  const auto p = params();
  const hr::sign::SigningParams variant(p);
  for (auto _ : state) {
    auto request = *hr::sign::SignableRequest::create(
        "POST", "https://lanternscribe.us-east-1.example.com/", kHeaders, std::string_view(kBody));
    auto out = hr::sign::sign(std::move(request), variant);
    benchmark::DoNotOptimize(out);
  }
}

void hmac(const void* key, std::size_t key_len, std::string_view msg, std::uint8_t out[32]) {
  unsigned len = 0;
  (tazu_lc::HMAC)(tazu_lc::EVP_sha256(), key, key_len,
                  reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size(), out, &len);
}

void hmac_chain(benchmark::State& state) {
  // A canonical request text of the size signing builds for this request.
  const auto p = params();
  auto request = *hr::sign::SignableRequest::create(
      "POST", "https://lanternscribe.us-east-1.example.com/", kHeaders, std::string_view(kBody));
  const std::string creq = hr::canonical_request::CanonicalRequest::from(request, p)->to_string();
  const std::string secret = "TAZU4secret/key+EXAMPLE0123456789";
  const std::string date = tazu_sigv4::date_time::format_date(kTime);
  for (auto _ : state) {
    std::uint8_t body_hash[32], creq_hash[32], k1[32], k2[32], k3[32], k4[32], sig[32];
    (tazu_lc::SHA256)(reinterpret_cast<const std::uint8_t*>(kBody.data()), kBody.size(), body_hash);
    (tazu_lc::SHA256)(reinterpret_cast<const std::uint8_t*>(creq.data()), creq.size(), creq_hash);
    hmac(secret.data(), secret.size(), date, k1);
    hmac(k1, 32, "us-east-1", k2);
    hmac(k2, 32, "lanternscribe", k3);
    hmac(k3, 32, "tazu4_request", k4);
    hmac(k4, 32, std::string_view(reinterpret_cast<const char*>(creq_hash), 32), sig);
    benchmark::DoNotOptimize(body_hash);
    benchmark::DoNotOptimize(sig);
  }
}

class RatioReporter : public bench_common::TimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto sign = times().find("sign_request");
    auto chain = times().find("hmac_chain");
    if (sign != times().end() && chain != times().end() && chain->second > 0) {
      std::printf("\nsigning / bare HMAC chain: %.2fx (CPU %.0f ns vs %.0f ns)\n",
                  sign->second / chain->second, sign->second, chain->second);
    }
  }
};

}  // namespace

BENCHMARK(sign_request);
BENCHMARK(hmac_chain);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
