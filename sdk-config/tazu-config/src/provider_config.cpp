/*
 * Holds the settings that the default providers share and loads the profile files for them on
 * demand. try_profile runs the load through a cell that keeps its outcome, success or failure, and
 * hands out pointers into that cell. The with_ methods that change an input of the load (file
 * system, environment, file list, profile name) also install a new cell, so an old outcome is not
 * served for new inputs; the others leave it in place. client_config does not load anything: it
 * uses what the cell already holds, so try_profile has to be awaited first if profile values are
 * wanted there.
 */
#include "tazu_config/provider_config.hpp"

#include <base_error/result.hpp>

#include "log.hpp"
#include "platform_async/blocking_pool.hpp"
#include "tazu_config/detail/once_cell.hpp"
#include "tazu_config/env_service_config.hpp"
#include "tazu_config/profile/parser.hpp"
#include "tazu_runtime/env_config/source.hpp"
#include "tazu_vorlin_runtime_api/client/behavior_version.hpp"

namespace tazu_config::profile::parser {

using namespace tazu_config::provider_config;  // the profile types

// Reads and parses in one blocking call; try_profile runs it on the blocking pool for that reason.
// A read error is passed on as it is, a parse error is first wrapped in the load error type.
base_error::Result<EnvConfigSections, EnvConfigFileLoadError> load(
    const Fs& fs, const Env& env, const EnvConfigFiles& files,
    const std::optional<std::string>& profile_name_override) {
  auto source = tazu_runtime::env_config::source::load(env, fs, files);
  if (!source) return std::unexpected(std::move(source.error()));
  // Replaces the profile chosen while reading, and must come before the parse, which is given this
  // source.
  if (profile_name_override) source->profile = *profile_name_override;
  auto parsed = EnvConfigSections::parse(*source);
  if (!parsed) return std::unexpected(EnvConfigFileLoadError(std::move(parsed.error())));
  return std::move(*parsed);
}

}  // namespace tazu_config::profile::parser

namespace tazu_config::provider_config {

using Outcome = base_error::Result<EnvConfigSections, EnvConfigFileLoadError>;

// The cell is held by shared_ptr because get_or_init takes that pointer, not a reference.
class ProfileCell {
 public:
  std::shared_ptr<detail::OnceCell<Outcome>> once = std::make_shared<detail::OnceCell<Outcome>>();
};

namespace {
constexpr const char* kTarget = "tazu_config::provider_config";
std::shared_ptr<ProfileCell> new_cell() { return std::make_shared<ProfileCell>(); }
}  // namespace

ProviderConfig::ProviderConfig()
    : time_source_(tazu_vorlin_async::time::SharedTimeSource::make(
          tazu_vorlin_async::time::SystemTimeSource())),
      sleep_impl_(tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
          tazu_vorlin_async::rt::sleep::RuntimeSleep())),
      cell_(new_cell()),
      profile_file_list_(EnvConfigFiles::defaults()) {}

ProviderConfig ProviderConfig::init(
    tazu_vorlin_async::time::SharedTimeSource time_source,
    std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep) {
  // Starts from the defaults and replaces both time parts. An absent sleep overwrites the default
  // one, leaving the configuration without any.
  ProviderConfig c;
  c.time_source_ = std::move(time_source);
  c.sleep_impl_ = std::move(sleep);
  return c;
}

ProviderConfig ProviderConfig::with_fs(Fs fs) && {
  fs_ = std::move(fs);
  // The kept outcome came from the old file system. A new cell is installed instead of emptying
  // the old one, so whoever still shares that one keeps its value.
  cell_ = new_cell();
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_env(Env env) && {
  env_ = std::move(env);
  // The environment is an input of the load too, so its outcome is dropped as well.
  cell_ = new_cell();
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_profile_config(std::optional<EnvConfigFiles> files,
                                                   std::optional<std::string> profile_name) && {
  // With nothing to change, the cell and a load already done are kept.
  if (!files && !profile_name) return std::move(*this);
  if (files) profile_file_list_ = std::move(*files);
  if (profile_name) profile_name_override_ = std::move(profile_name);
  cell_ = new_cell();
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_http_client(
    tazu_vorlin_runtime_api::client::http::SharedHttpClient client) && {
  http_client_ = std::move(client);
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_region(std::optional<Region> region) && {
  // An absent region clears an earlier one; the loaded profile does not depend on it, so the cell
  // stays.
  region_ = std::move(region);
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_use_fips(std::optional<bool> use_fips) && {
  use_fips_ = use_fips;
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_use_dual_stack(std::optional<bool> use_dual_stack) && {
  use_dual_stack_ = use_dual_stack;
  return std::move(*this);
}

boost::asio::awaitable<base_error::Result<const EnvConfigSections*, const EnvConfigFileLoadError*>>
ProviderConfig::try_profile() const {
  using Result = base_error::Result<const EnvConfigSections*, const EnvConfigFileLoadError*>;
  // The cell, and with it the value, stays alive through this configuration.
  auto load = [env = env_, fs = fs_, files = profile_file_list_,
               name = profile_name_override_]() -> boost::asio::awaitable<Outcome> {
    // The files are read and parsed on the blocking pool: no worker of the runtime waits on
    // the file system for them.
    auto reading = platform_async::spawn_blocking(
        [env, fs, files, name] { return profile::parser::load(fs, env, files, name); });
    auto joining = reading.join();
    auto joined = co_await std::move(joining);
    // joined has two layers: whether the pool ran the job, and the load's own outcome inside. A
    // job that did not run is turned into a could-not-read error, so callers meet a single error
    // type.
    Outcome loaded =
        joined
            ? std::move(*joined)
            : Outcome(
                  std::unexpect,
                  EnvConfigFileLoadError(tazu_runtime::env_config::error::CouldNotReadConfigFile{
                      "",
                      std::make_shared<const tazu_types::os_shim_internal::IoError>(
                          tazu_types::os_shim_internal::IoError::refused(
                              "the profile files were not read: " + joined.error().to_string()))}));
    // Logged inside the initializer, so requests answered from the filled cell do not repeat the
    // warning.
    if (!loaded)
      detail::warn(kTarget, "failed to parse profile",
                   {{"err", detail::error_context(loaded.error())}});
    co_return loaded;
  };
  const Outcome* outcome =
      co_await detail::OnceCell<Outcome>::get_or_init(cell_->once, std::move(load));
  // The address is that of the sections inside the cell, not of a copy; callers must not use it
  // after the cell is gone. The error is passed by pointer in the same way.
  if (*outcome) co_return Result(&**outcome);
  co_return Result(std::unexpect, &outcome->error());
}

boost::asio::awaitable<const EnvConfigSections*> ProviderConfig::profile() const {
  // Drops the error: null means that loading failed, and the reason is to be had from try_profile.
  auto loaded = co_await try_profile();
  co_return loaded ? *loaded : nullptr;
}

tazu_types::sdk_config::SdkConfig ProviderConfig::client_config() const {
  using tazu_config::env_service_config::EnvServiceConfig;
  // Only looks at the cell and does not wait. If nothing has been loaded, or the load failed, the
  // service config gets empty sections and no error is raised.
  const Outcome* outcome = cell_->once->get();
  EnvConfigSections sections = outcome && *outcome ? **outcome : EnvConfigSections();
  auto builder = tazu_types::sdk_config::SdkConfig::builder();
  // Unset values get their defaults here: standard retries, and false for FIPS and dual stack.
  // Region, HTTP client and sleep are passed on even when absent.
  builder.retry_config(retry_config_.value_or(tazu_vorlin_types::retry::RetryConfig::standard()))
      .set_region(region_)
      .time_source(time_source_)
      .use_fips(use_fips_.value_or(false))
      .use_dual_stack(use_dual_stack_.value_or(false))
      .service_config(EnvServiceConfig(env_, std::move(sections)))
      .behavior_version(
          tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::v2025_01_17())
      .set_http_client(http_client_)
      .set_sleep_impl(sleep_impl_);
  return std::move(builder).build();
}

// The loaded profile and the list of files are not among the fields, so printing a configuration
// shows no profile contents from the cell.
bool debug_fmt(debug_render::Formatter& f, const ProviderConfig& c) {
  return f.debug_struct("ProviderConfig")
      .field("env", c.env_)
      .field("fs", c.fs_)
      .field("time_source", c.time_source_)
      .field("http_client", c.http_client_)
      .field("retry_config", c.retry_config_)
      .field("sleep_impl", c.sleep_impl_)
      .field("region", c.region_)
      .field("use_fips", c.use_fips_)
      .field("use_dual_stack", c.use_dual_stack_)
      .field("profile_name_override", c.profile_name_override_)
      .finish();
}

}  // namespace tazu_config::provider_config
