// The provider configuration: one shared, once-only load of the profile files, profile
// selection, which changes start a new load, and the client configuration of providers.
#include "tazu_config/provider_config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "tazu_config/detail/once_cell.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support.hpp"

namespace {

namespace asio = boost::asio;
using tazu_config::provider_config::ProviderConfig;
using tazu_config_test::machine;
using tazu_config_test::run;
using tazu_runtime::env_config::file::EnvConfigFileKind;
using tazu_runtime::env_config::file::EnvConfigFiles;
using tazu_runtime::env_config::file::FilePath;
using tazu_runtime::env_config::section::EnvConfigSections;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Level;

// Each call builds a fresh configuration with a load of its own, so two calls for one machine do
// not share a result. Tests that need sharing copy the returned object.
ProviderConfig on(const tazu_config_test::Machine& m) {
  return ProviderConfig().with_fs(m.fs).with_env(m.env);
}

// Reading a value also starts the load when the cell is still empty, so the place of a call within
// a test matters. A failed load and a missing key both give nullopt. The text is copied out
// because the sections belong to the configuration's cell.
std::optional<std::string> value_of(const ProviderConfig& c, std::string_view key) {
  const EnvConfigSections* s = run(c.profile());
  if (!s) return std::nullopt;
  auto v = s->get(key);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Counts only warnings logged under the provider configuration's own target, so events from other
// parts of the library cannot change the totals checked below.
std::vector<std::string> warnings(const CaptureEvents& capture) {
  return tazu_vorlin_types_testing::messages(capture, "tazu_config::provider_config", Level::Warn);
}

TEST(ProviderConfig, CopiesShareOneLoad) {
  auto m = machine({}, "[default]\nregion = one\n");
  const ProviderConfig a = on(m);
  const ProviderConfig b = a;  // copied before any load
  EXPECT_TRUE(a.shares_profile_with(b));
  // Two null pointers would also compare equal, so the cell has to be shown to exist before the
  // comparison means anything.
  ASSERT_NE(a.profile_load_cell(), nullptr);
  EXPECT_EQ(a.profile_load_cell(), b.profile_load_cell());
  // This read fills the shared cell. It has to come before the file is rewritten, or "one" would
  // never be seen.
  EXPECT_EQ(value_of(a, "region"), "one");
  // The files change on disk; neither copy reads them again.
  ASSERT_TRUE(m.fs.write_file("/home/.tazu/config", "[default]\nregion = two\n").has_value());
  EXPECT_EQ(value_of(b, "region"), "one");
  // The pointers are compared, not the contents: two separate loads of equal files would fail
  // here.
  EXPECT_EQ(run(a.profile()), run(b.profile()));  // the very same sections

  // Changes that keep the cell do not reload; the ones that replace it do.
  const auto kept = b.with_region(tazu_types::region::Region("r"))
                        .with_use_fips(true)
                        .with_use_dual_stack(false)
                        .with_profile_config(std::nullopt, std::nullopt);
  // Both arguments of the last call were nullopt, which asks for no change of files or profile, so
  // the cell stays and the stored "one" is still served.
  EXPECT_EQ(value_of(kept, "region"), "one");
  EXPECT_EQ(kept.profile_load_cell(), b.profile_load_cell());
  // The same environment is passed back in, yet the cell is replaced: the call itself resets the
  // load, whether or not the value differs.
  EXPECT_NE(b.with_env(m.env).profile_load_cell(), b.profile_load_cell());
  EXPECT_EQ(value_of(b.with_env(m.env), "region"), "two");
  EXPECT_EQ(value_of(b.with_fs(m.fs), "region"), "two");
  // "default" is the profile that was selected anyway, but giving any override starts a new load,
  // which now reads "two".
  EXPECT_EQ(value_of(b.with_profile_config(std::nullopt, "default"), "region"), "two");
  EXPECT_EQ(value_of(a, "region"), "one");  // the source keeps its result
}

// Runs many first callers at once, for a load that succeeds and for one that fails. In both cases
// the callers must end up with the same stored object.
TEST(ProviderConfig, ConcurrentFirstCallersLoadOnce) {
  for (const bool failing : {false, true}) {
    auto m = machine({{"TAZU_CONFIG_FILE", failing ? "/missing" : "/home/.tazu/config"}},
                     "[default]\nx = 1\n");
    // A path named explicitly that cannot be read fails the load.
    const ProviderConfig conf =
        failing
            ? on(m).with_profile_config(
                  EnvConfigFiles{{FilePath{EnvConfigFileKind::Config, "/missing"}}}, std::nullopt)
            : on(m);
    // The capture has to exist before the first coroutine is spawned, because the warning of the
    // failing case comes from the load that those coroutines start.
    CaptureEvents capture;
    asio::thread_pool pool(4);
    // With sixteen callers on four threads, several can reach the cell while the first load is
    // still running.
    constexpr int kCallers = 16;
    // Each coroutine writes its own element, so the slots need no lock. The vector must not be
    // resized before the join, since the coroutines hold pointers into it.
    std::vector<const void*> seen(kCallers, nullptr);
    std::atomic<int> done{0};
    for (int i = 0; i < kCallers; ++i) {
      // The lambda captures nothing and takes its inputs as parameters, which are copied into the
      // coroutine frame. It is called on the spot, so the closure is gone before the coroutine
      // runs on the pool, and captures would dangle.
      asio::co_spawn(
          pool,
          [](ProviderConfig c, const void** slot,
             std::atomic<int>* count) -> asio::awaitable<void> {
            // Either outcome is recorded as an address: the sections on success, the stored error
            // on failure. One comparison then covers both cases.
            auto r = co_await c.try_profile();
            *slot = r ? static_cast<const void*>(*r) : static_cast<const void*>(r.error());
            count->fetch_add(1);
          }(conf, &seen[i], &done),
          asio::detached);
    }
    // Waits for all the spawned work, after which this thread can read the slots without a race.
    pool.join();
    // A detached coroutine drops its exception, so a caller that threw would go unnoticed. It
    // would not reach the increment, and the count would fall short of 16.
    ASSERT_EQ(done.load(), kCallers);
    for (const void* p : seen) EXPECT_EQ(p, seen[0]);
    // One warning for sixteen callers: the load logs its failure, the callers that receive the
    // stored error do not.
    EXPECT_EQ(warnings(capture).size(), failing ? 1u : 0u);
  }
}

// A failure is a result like any other: it is kept in the cell and handed out again, even after
// the cause is gone.
TEST(ProviderConfig, FailingFirstFileIsStoredAndNotRetried) {
  auto m = machine({}, "[default]\nregion = r\n");
  // The second file exists and holds a region, but the first one fails the load as a whole; it is
  // not skipped.
  const EnvConfigFiles files{{FilePath{EnvConfigFileKind::Config, "/nowhere/config"},
                              FilePath{EnvConfigFileKind::Credentials, "/home/.tazu/config"}}};
  CaptureEvents capture;
  const auto conf = on(m).with_profile_config(files, std::nullopt);
  auto first = run(conf.try_profile());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error()->to_string(), "could not read file `/nowhere/config`");
  // The same stored failure, seen through profile(), becomes a null pointer. This second call adds
  // no warning, as the next check shows.
  EXPECT_EQ(run(conf.profile()), nullptr);
  ASSERT_EQ(warnings(capture).size(), 1u);
  for (const auto& e : capture.events()) {
    if (e.level != Level::Warn) continue;
    ASSERT_NE(e.field("err"), nullptr);
    // The message shown to callers stops at the path, while the logged field goes on with the
    // cause. The 57 is the length of the expected text, so the two must change together.
    EXPECT_EQ(e.field("err")->substr(0, 57),
              "could not read file `/nowhere/config`: file not found (Co");
  }
  // Repairing the files changes nothing for this cell.
  ASSERT_TRUE(m.fs.write_file("/nowhere/config", "[default]\n").has_value());
  // Equal pointers mean the stored error itself came back, not a new one with the same wording.
  EXPECT_EQ(run(conf.try_profile()).error(), first.error());
  EXPECT_EQ(warnings(capture).size(), 1u);
  // An empty file list loads no file and succeeds.
  const auto none = on(m).with_profile_config(EnvConfigFiles{}, std::nullopt);
  // An empty list differs from nullopt: it replaces the usual files with none, so the sections
  // exist but hold no profiles.
  ASSERT_NE(run(none.profile()), nullptr);
  EXPECT_TRUE(run(none.profile())->profiles().empty());
}

// The selected name comes from the override first, then from TAZU_PROFILE, then falls back to
// "default".
TEST(ProviderConfig, ProfileSelection) {
  struct Case {
    tazu_config_test::Pairs vars;
    std::optional<std::string> name_override;
    const char* selected;
  };
  // An empty variable counts as set and selects the profile named "", while a value that is not
  // UTF-8 counts as unset and gives "default".
  const Case cases[] = {
      {{}, std::nullopt, "default"},
      {{{"TAZU_PROFILE", "dev"}}, std::nullopt, "dev"},
      {{{"TAZU_PROFILE", ""}}, std::nullopt, ""},
      {{{"TAZU_PROFILE", "d\xff"}}, std::nullopt, "default"},  // not UTF-8
      {{{"TAZU_PROFILE", "dev"}}, std::string("ops"), "ops"},
  };
  for (const auto& c : cases) {
    // The files have no section for "default" or "", so those cases also show that the selected
    // name is reported without such a profile existing.
    auto m = machine(c.vars, "[profile dev]\nregion = d\n[profile ops]\nregion = o\n");
    const auto conf = on(m).with_profile_config(std::nullopt, c.name_override);
    const auto* s = run(conf.profile());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->selected_profile(), c.selected);
  }
}

// The cell on its own: the first caller is abandoned while computing; the parked caller
// then computes the value from the start.
TEST(OnceCell, AbandonedFirstLoadLeavesTheCellEmpty) {
  using Cell = tazu_config::detail::OnceCell<int>;
  auto cell = std::make_shared<Cell>();
  asio::io_context io;
  // Counts computations begun, not finished, so a final 2 shows that the second caller ran its own
  // function.
  int started = 0;
  // An hour is far longer than the test runs, so the wait ends only through cancellation.
  asio::steady_timer forever(io, std::chrono::hours(1));
  asio::cancellation_signal cancel;
  std::optional<int> first, second;
  bool first_aborted = false;

  auto slow = [&]() -> asio::awaitable<int> {
    ++started;
    // Cancelling makes this wait throw, so the 1 below is never produced.
    co_await forever.async_wait(asio::use_awaitable);
    co_return 1;
  };
  auto quick = [&]() -> asio::awaitable<int> {
    ++started;
    co_return 2;
  };
  // Here co_spawn is given the callable itself and keeps it alive while the coroutine runs, so
  // capturing by reference works as long as the locals outlive io.run().
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { first = *co_await Cell::get_or_init(cell, slow); },
      asio::bind_cancellation_slot(cancel.slot(),
                                   [&](std::exception_ptr e) { first_aborted = e != nullptr; }));
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { second = *co_await Cell::get_or_init(cell, quick); },
      asio::detached);
  // Run until the first caller computes and the second is parked.
  while (cell->waiting() == 0 || started == 0) io.run_one();
  // While a value is being computed the cell still reads as empty, so a reader cannot take it for
  // loaded.
  EXPECT_EQ(cell->get(), nullptr);
  // Coroutines started by co_spawn react by default to terminal cancellation only; a weaker type
  // would leave the timer waiting.
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(first_aborted);
  EXPECT_FALSE(first.has_value());
  // A 2 shows that the parked caller ran quick itself and received neither the first caller's
  // value nor its exception.
  EXPECT_EQ(second, 2);
  EXPECT_EQ(started, 2);
  ASSERT_NE(cell->get(), nullptr);
  EXPECT_EQ(*cell->get(), 2);
}

// client_config() reports what is known at the moment of the call. It does not start the profile
// load, so the order of the calls below matters.
TEST(ProviderConfig, ClientConfig) {
  auto m = machine({{"TAZU_PROFILE", "dev"}}, "[profile dev]\nregion = d\n");
  const auto conf = on(m);
  const auto before = conf.client_config();
  // Some unset options are filled with concrete defaults here, such as the standard retry and
  // false for FIPS, while others stay empty.
  EXPECT_EQ(before.retry_config(), tazu_vorlin_types::retry::RetryConfig::standard());
  EXPECT_EQ(before.use_fips(), false);
  EXPECT_EQ(before.use_dual_stack(), false);
  EXPECT_EQ(before.region(), std::nullopt);
  EXPECT_EQ(before.behavior_version(),
            tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest());
  EXPECT_TRUE(before.config_origins().empty());
  EXPECT_FALSE(before.http_client().has_value());
  EXPECT_TRUE(before.sleep_impl().has_value());
  EXPECT_FALSE(before.endpoint_url().has_value());
  EXPECT_FALSE(before.identity_cache().has_value());
  EXPECT_FALSE(before.timeout_config().has_value());
  // The machine's environment has no variable of this name, so a value can only come from the
  // profile's "region" key.
  const tazu_types::service_config::ServiceSettingKey region_key{"x", "region", "TAZU_NOT_SET"};
  EXPECT_EQ((*before.service_config())->load_config(region_key), std::nullopt);  // not loaded yet
  // Fills the cell. The two setters that follow keep that cell, so the new client configuration
  // sees the loaded profile.
  ASSERT_NE(run(conf.profile()), nullptr);
  const auto after =
      conf.with_use_fips(true).with_region(tazu_types::region::Region("eu-1")).client_config();
  // The region set by hand does not leak into the settings lookup: this still gives the profile's
  // "d" while region() gives "eu-1".
  EXPECT_EQ((*after.service_config())->load_config(region_key), "d");
  EXPECT_EQ(after.use_fips(), true);
  EXPECT_EQ(after.region()->as_str(), "eu-1");
  // Passing nullopt for the sleep leaves it unset, unlike the default constructor, which supplies
  // one.
  EXPECT_FALSE(ProviderConfig::init(conf.time_source(), std::nullopt)
                   .client_config()
                   .sleep_impl()
                   .has_value());

  const auto failed = on(m).with_profile_config(
      EnvConfigFiles{{FilePath{EnvConfigFileKind::Config, "/no"}}}, std::nullopt);
  EXPECT_EQ(run(failed.profile()), nullptr);
  // A failed load looks the same as one that has not happened yet: the lookup finds nothing and
  // reports no error.
  EXPECT_EQ((*failed.client_config().service_config())->load_config(region_key), std::nullopt);
}

TEST(ProviderConfig, TheDefaultsAreTheConstructorsConfiguration) {
  // `ProviderConfig::default` is spelled `defaults` (`default` is a C++ keyword).
  const ProviderConfig defaults = ProviderConfig::defaults();
  EXPECT_FALSE(defaults.http_client());
  EXPECT_FALSE(defaults.retry_config());
  EXPECT_TRUE(defaults.sleep_impl());
  EXPECT_FALSE(defaults.region());
  EXPECT_FALSE(defaults.use_fips());
  EXPECT_FALSE(defaults.use_dual_stack());
  EXPECT_FALSE(defaults.profile_name_override());
  EXPECT_EQ(defaults.profile_file_list().files.size(), 2u);  // the two usual files
}

// The profile file list is left out of the debug text, which the last check confirms.
TEST(ProviderConfig, DebugFormListsTenFields) {
  const auto text = debug_render::to_debug(
      ProviderConfig::init(tazu_vorlin_async::time::SharedTimeSource::make(
                               tazu_vorlin_async::time::StaticTimeSource({})),
                           std::nullopt)
          .with_env(tazu_types::os_shim_internal::Env::from_pairs({}))
          .with_profile_config(std::nullopt, "p"));
  std::vector<std::string> names;
  // Each piece is searched for anywhere in the text, so the order of the middle fields is not
  // checked; the opening and closing braces pin only the first and the last.
  for (const char* n : {"ProviderConfig { env:", "fs:", "time_source:", "http_client: None",
                        "retry_config: None", "sleep_impl: None", "region: None", "use_fips: None",
                        "use_dual_stack: None", "profile_name_override: Some(\"p\") }"}) {
    EXPECT_NE(text.find(n), std::string::npos) << n << " in " << text;
  }
  EXPECT_EQ(text.find("profile_files"), std::string::npos);
}

}  // namespace
