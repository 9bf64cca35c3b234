// Reads of the settings and state store against a plain SQLite statement in the same run.
//
//   PlainStatementRead      baseline: one connection, one statement prepared once, then
//                           reset, bind, step and copy the text for every read
//   PlainPrepareEachRead    the same, but prepared and finalized for every read
//   SettingsGlobalRead      settings::get_value from the global map
//   StateReadThroughPool    state::State::get_value: pool check-out, statement, JSON decode
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "jov_settings/json_store.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"

namespace {

constexpr const char* kKey = "desktop.completedOnboarding";

struct Fixture {
  std::filesystem::path dir;
  std::optional<jov_settings::sqlite::Db> db;
  sqlite3* plain = nullptr;

  Fixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "settings_bench.XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("HOME", dir.c_str(), 1);
    for (int i = 0; i < 50; ++i) {
      (void)jov_settings::settings::set_value("bench.key" + std::to_string(i), i);
    }
    (void)jov_settings::settings::set_value(kKey, true);
    (void)jov_settings::OldSettings::load_into_global();

    auto opened = jov_settings::sqlite::Db::open(dir / "data.sqlite3");
    if (!opened || !opened->migrate()) std::abort();
    db.emplace(std::move(*opened));
    for (int i = 0; i < 50; ++i) (void)db->set_state_value("bench.key" + std::to_string(i), i);
    (void)db->set_state_value(kKey, true);
    sqlite3_open_v2((dir / "data.sqlite3").c_str(), &plain, jov_settings::sqlite::kOpenFlags,
                    nullptr);
  }
  ~Fixture() {
    sqlite3_close_v2(plain);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built by main before any benchmark runs (so no timing sees the set-up) and destroyed
// after the last, which removes its folder.
Fixture* g_fixture = nullptr;

Fixture& fixture() { return *g_fixture; }

void PlainStatementRead(benchmark::State& state) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(fixture().plain, "SELECT value FROM state WHERE key = ?1", -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, kKey, -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("no row");
    std::string value(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    benchmark::DoNotOptimize(value);
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(PlainStatementRead);

void PlainPrepareEachRead(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(fixture().plain, "SELECT value FROM state WHERE key = ?1", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, kKey, -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("no row");
    std::string value(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    benchmark::DoNotOptimize(value);
    sqlite3_finalize(stmt);
  }
}
BENCHMARK(PlainPrepareEachRead);

void SettingsGlobalRead(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    auto value = jov_settings::settings::get_value(kKey);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(SettingsGlobalRead);

void StateReadThroughPool(benchmark::State& state) {
  jov_settings::state::State store(*fixture().db);
  for (auto _ : state) {
    auto value = store.get_value(kKey);
    if (!value || !*value) state.SkipWithError("no value");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(StateReadThroughPool);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_fixture = new Fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_fixture;
  return 0;
}
