#pragma once

// The configuration every region, credentials and token provider and every setting of the
// configuration loader is built from: where environment variables and files are read (the
// shims), the clock and sleep of the providers, the HTTP client of their own service calls,
// the region and endpoint flags those calls use, which profile files to read and which
// profile to select.
//
// The parsed profile files live in one once-only cell that every copy of a configuration
// shares: however many settings and providers look at the profile, the files are read and
// parsed at most once. Replacing the environment, the file system, the file list or the
// profile name gives the result a new, empty cell of its own.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "debug_render/debug_render.hpp"
#include "tazu_runtime/env_config/error.hpp"
#include "tazu_runtime/env_config/file.hpp"
#include "tazu_runtime/env_config/section.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_types/region.hpp"
#include "tazu_types/sdk_config.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_config::provider_config {

using tazu_runtime::env_config::error::EnvConfigFileLoadError;
using tazu_runtime::env_config::file::EnvConfigFiles;
using tazu_runtime::env_config::section::EnvConfigSections;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_types::region::Region;

class ProfileCell;

class ProviderConfig {
 public:
  // The real environment and file system, the system clock, the runtime's sleep, no HTTP
  // client, no region or flags, the two usual profile files and no profile name override.
  ProviderConfig();
  // `ProviderConfig::default` (`default` is a C++ keyword): the same as the constructor.
  static ProviderConfig defaults() { return ProviderConfig(); }
  // Like the defaults, with this clock and sleep (an absent sleep stays absent).
  static ProviderConfig init(tazu_vorlin_async::time::SharedTimeSource time_source,
                             std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep);

  // Each of these returns the changed configuration. The first three start a new, empty
  // profile cell; the others keep the cell.
  ProviderConfig with_fs(Fs fs) &&;
  ProviderConfig with_env(Env env) &&;
  // Replaces the file list and/or the profile name that is given; with neither given the
  // configuration is returned unchanged, cell included.
  ProviderConfig with_profile_config(std::optional<EnvConfigFiles> files,
                                     std::optional<std::string> profile_name) &&;
  ProviderConfig with_http_client(
      tazu_vorlin_runtime_api::client::http::SharedHttpClient client) &&;
  ProviderConfig with_region(std::optional<Region> region) &&;
  ProviderConfig with_use_fips(std::optional<bool> use_fips) &&;
  ProviderConfig with_use_dual_stack(std::optional<bool> use_dual_stack) &&;
  // The same operations on a copy (the copy shares this configuration's cell until an
  // operation replaces it).
  ProviderConfig with_fs(Fs fs) const& { return ProviderConfig(*this).with_fs(std::move(fs)); }
  ProviderConfig with_env(Env env) const& { return ProviderConfig(*this).with_env(std::move(env)); }
  ProviderConfig with_profile_config(std::optional<EnvConfigFiles> files,
                                     std::optional<std::string> name) const& {
    return ProviderConfig(*this).with_profile_config(std::move(files), std::move(name));
  }
  ProviderConfig with_http_client(
      tazu_vorlin_runtime_api::client::http::SharedHttpClient client) const& {
    return ProviderConfig(*this).with_http_client(std::move(client));
  }
  ProviderConfig with_region(std::optional<Region> region) const& {
    return ProviderConfig(*this).with_region(std::move(region));
  }
  ProviderConfig with_use_fips(std::optional<bool> v) const& {
    return ProviderConfig(*this).with_use_fips(v);
  }
  ProviderConfig with_use_dual_stack(std::optional<bool> v) const& {
    return ProviderConfig(*this).with_use_dual_stack(v);
  }

  const Env& env() const { return env_; }
  const Fs& fs() const { return fs_; }
  const tazu_vorlin_async::time::SharedTimeSource& time_source() const { return time_source_; }
  const std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient>& http_client()
      const {
    return http_client_;
  }
  const std::optional<tazu_vorlin_types::retry::RetryConfig>& retry_config() const {
    return retry_config_;
  }
  const std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep>& sleep_impl() const {
    return sleep_impl_;
  }
  const std::optional<Region>& region() const { return region_; }
  std::optional<bool> use_fips() const { return use_fips_; }
  std::optional<bool> use_dual_stack() const { return use_dual_stack_; }
  // The profile files to read, in reading order.
  const EnvConfigFiles& profile_file_list() const { return profile_file_list_; }
  // The once-only cell of the parsed profile files, shared by every copy of this
  // configuration.
  const std::shared_ptr<ProfileCell>& profile_load_cell() const { return cell_; }
  const std::optional<std::string>& profile_name_override() const { return profile_name_override_; }

  // The parsed profile files, or why they could not be loaded. The first caller of a cell
  // loads them; concurrent callers wait for that load without blocking a thread; later
  // callers read the stored outcome without waiting. A failed load is logged once and
  // stored, never retried in this cell. A caller abandoned while loading leaves the cell
  // empty for the next one. The pointers stay valid while this configuration lives.
  boost::asio::awaitable<
      base_error::Result<const EnvConfigSections*, const EnvConfigFileLoadError*>>
  try_profile() const;
  // The parsed profile files, or null when they could not be loaded.
  boost::asio::awaitable<const EnvConfigSections*> profile() const;

  // The configuration a provider makes its own service client from: this configuration's
  // clock, sleep, HTTP client and region, the flags (false when absent), its retry
  // configuration or the standard one, the newest behaviour version, and the service
  // settings over the environment and the profile sections when they are already loaded
  // (empty sections otherwise). Never starts a profile load.
  tazu_types::sdk_config::SdkConfig client_config() const;

  // True when both configurations share one profile cell.
  bool shares_profile_with(const ProviderConfig& other) const {
    return profile_load_cell() == other.profile_load_cell();
  }

  friend bool debug_fmt(debug_render::Formatter& f, const ProviderConfig& c);

 private:
  Env env_;
  Fs fs_;
  tazu_vorlin_async::time::SharedTimeSource time_source_;
  std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> http_client_;
  std::optional<tazu_vorlin_types::retry::RetryConfig> retry_config_;
  std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep_impl_;
  std::optional<Region> region_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::shared_ptr<ProfileCell> cell_;
  EnvConfigFiles profile_file_list_;
  std::optional<std::string> profile_name_override_;
};

}  // namespace tazu_config::provider_config
