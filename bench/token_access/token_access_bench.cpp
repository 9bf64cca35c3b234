// The stored sign-in token read as the desktop reads it ("token/ours": `SignIn::keystone_id_token`
// over the file store, a valid token, so no renewal) against reading the item's file and
// parsing it with nlohmann into the same record ("token/nlohmann"), both awaited on the
// runtime's workers, a batch of reads per round trip. Both sides are checked to give the same
// record first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../common/ratio_reporter.hpp"
#include "jov_auth/oidc.hpp"
#include "jov_auth/sign_in.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace jov_auth;
using keystone_id::KeystoneIdToken;
constexpr int kBatch = 64;

struct Bench {
  test_support::TempDir dir{"token-access-bench"};
  std::filesystem::path folder = dir / "keychain";
  std::shared_ptr<SignIn> sign_in;
  // The same token in memory: the read without the file and the hop to the blocking pool.
  std::shared_ptr<SignIn> in_memory;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};

  Bench() {
    KeystoneIdToken token;
    token.access_token = secret_store::Secret{std::string(900, 'a')};
    token.refresh_token = secret_store::Secret{std::string(400, 'r')};
    token.expires_at = keystone_id::OffsetDateTime::from_system(std::chrono::system_clock::now() +
                                                                std::chrono::hours(8));
    token.region = "us-east-1";
    token.start_url = std::string(keystone_id::DEFAULT_START_URL);
    token.oauth_flow = keystone_id::OAuthFlow::PKCE;
    token.scopes = scope::scopes();
    auto store = secret_store::SecretStore(secret_store::file_backend(folder));
    (void)runtime.block_on(store.set(secret_store::TOKEN_KEY, token.to_json().value()));
    keystone_id::OidcSettings settings;
    settings.endpoint_url = "http://127.0.0.1:9";
    sign_in = make_sign_in(store, settings);
    auto memory = secret_store::SecretStore(secret_store::memory_backend());
    (void)runtime.block_on(memory.set(secret_store::TOKEN_KEY, token.to_json().value()));
    in_memory = make_sign_in(memory, settings);
  }
};

Bench& bench() {
  static Bench* one = new Bench;
  return *one;
}

// The baseline: the file read whole and parsed by nlohmann, the same checks of the expiry.
std::optional<KeystoneIdToken> read_with_nlohmann(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str());
  if (j.is_null()) return std::nullopt;
  KeystoneIdToken t;
  t.access_token = secret_store::Secret{j.at("access_token").get<std::string>()};
  t.expires_at =
      keystone_id::OffsetDateTime::parse_rfc3339(j.at("expires_at").get<std::string>()).value();
  if (j.contains("refresh_token") && !j["refresh_token"].is_null()) {
    t.refresh_token = secret_store::Secret{j["refresh_token"].get<std::string>()};
  }
  if (j.contains("region") && !j["region"].is_null()) t.region = j["region"].get<std::string>();
  if (j.contains("start_url") && !j["start_url"].is_null())
    t.start_url = j["start_url"].get<std::string>();
  const auto flow = j.at("oauth_flow").get<std::string>();
  t.oauth_flow =
      flow == "DeviceCode" ? keystone_id::OAuthFlow::DeviceCode : keystone_id::OAuthFlow::PKCE;
  if (j.contains("scopes") && !j["scopes"].is_null())
    t.scopes = j["scopes"].get<std::vector<std::string>>();
  if (t.is_expired()) return std::nullopt;
  return t;
}

boost::asio::awaitable<std::size_t> ours_batch(std::shared_ptr<SignIn> sign_in) {
  std::size_t bytes = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto token = co_await sign_in->keystone_id_token();
    bytes += token && *token ? (*token)->access_token.value.size() : 0;
  }
  co_return bytes;
}

boost::asio::awaitable<std::size_t> nlohmann_batch(std::filesystem::path file) {
  std::size_t bytes = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto token = read_with_nlohmann(file);
    bytes += token ? token->access_token.value.size() : 0;
  }
  co_return bytes;
}

void run_ours(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) benchmark::DoNotOptimize(b.runtime.block_on(ours_batch(b.sign_in)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void run_in_memory(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) benchmark::DoNotOptimize(b.runtime.block_on(ours_batch(b.in_memory)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void run_nlohmann(benchmark::State& state) {
  auto& b = bench();
  const auto file = b.folder / secret_store::file_name_of(secret_store::TOKEN_KEY);
  for (auto _ : state) benchmark::DoNotOptimize(b.runtime.block_on(nlohmann_batch(file)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

int main(int argc, char** argv) {
  auto& b = bench();
  auto ours = b.runtime.block_on(b.sign_in->keystone_id_token());
  auto theirs = read_with_nlohmann(b.folder / secret_store::file_name_of(secret_store::TOKEN_KEY));
  if (!ours || !*ours || !**ours || !theirs || ***ours != *theirs) {
    std::fprintf(stderr, "the two reads give different records\n");
    return 1;
  }
  // Wall time: the reads run on the runtime's threads while this one waits.
  benchmark::RegisterBenchmark("token/ours", run_ours)->UseRealTime();
  benchmark::RegisterBenchmark("token/nlohmann", run_nlohmann)->UseRealTime();
  // Not compared: how much of ours is the file and the blocking pool.
  benchmark::RegisterBenchmark("token_from_memory_store", run_in_memory)->UseRealTime();
  bench_common::RatioFormat format;
  format.ours = "ours";
  format.baseline = "nlohmann";
  format.unit = "reads/s";
  return bench_common::run_with_ratios(argc, argv, format);
}
