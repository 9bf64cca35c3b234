#pragma once

// Where the region comes from when the caller fixed none: the environment (TAZU_REGION,
// then TAZU_DEFAULT_REGION), the selected profile and the profiles it names in
// source_profile, then the instance-metadata service. The default region chain asks them
// in that order.

#include <optional>
#include <string>

#include "tazu_config/detail/builders.hpp"
#include "tazu_config/imds/client.hpp"
#include "tazu_config/meta/region.hpp"
#include "tazu_config/provider_config.hpp"

namespace tazu_config::environment::region {

class EnvironmentVariableRegionProvider final : public meta::region::ProvideRegion {
 public:
  // Over the real process environment.
  EnvironmentVariableRegionProvider() = default;
  explicit EnvironmentVariableRegionProvider(provider_config::Env env) : env_(std::move(env)) {}
  // Ready at once: the text of the first of the two variables that is set (also when it is
  // empty), or none.
  meta::region::RegionFuture region() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  provider_config::Env env_;
};

}  // namespace tazu_config::environment::region

namespace tazu_config::profile::region {

// The region of the selected profile, else of the profile its source_profile names, and so
// on; none at a missing profile, a profile naming itself, or a loop.
std::optional<meta::region::Region> resolve_profile_chain_for_region(
    const provider_config::EnvConfigSections& sections);

class ProfileFileRegionProvider final : public meta::region::ProvideRegion {
 public:
  explicit ProfileFileRegionProvider(provider_config::ProviderConfig conf)
      : provider_config_(std::move(conf)) {}
  // Deferred; none when the profile files could not be loaded.
  meta::region::RegionFuture region() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  boost::asio::awaitable<std::optional<meta::region::Region>> load() const;
  provider_config::ProviderConfig provider_config_;
};

class Builder : public detail::ProfileSelection<Builder> {
 public:
  ProfileFileRegionProvider build() && {
    return ProfileFileRegionProvider(std::move(*this).selected());
  }
};

}  // namespace tazu_config::profile::region

namespace tazu_config::imds::region {

// The region of the compute instance, asked of the instance-metadata service at every
// call. Never fails: switched off (TAZU_BRAMM_METADATA_DISABLED is "true" in any letter
// case) or without an answer it gives no region.
class ImdsRegionProvider final : public meta::region::ProvideRegion {
 public:
  ImdsRegionProvider(client::Client client, provider_config::Env env)
      : client_(std::move(client)), env_(std::move(env)) {}
  meta::region::RegionFuture region() const override;
  // Reads the switch-off variable (the environment only).
  bool imds_disabled() const;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  boost::asio::awaitable<std::optional<meta::region::Region>> load() const;
  client::Client client_;
  provider_config::Env env_;
};

class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) && {
    provider_config_ = conf;
    return std::move(*this);
  }
  // A client to use instead of building one from the configuration.
  Builder imds_client(client::Client c) && {
    client_ = std::move(c);
    return std::move(*this);
  }
  ImdsRegionProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<client::Client> client_;
};

}  // namespace tazu_config::imds::region

namespace tazu_config::default_provider::region {

class DefaultRegionChain final : public meta::region::ProvideRegion {
 public:
  explicit DefaultRegionChain(meta::region::RegionProviderChain chain) : chain_(std::move(chain)) {}
  meta::region::RegionFuture region() const override { return chain_.region(); }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  meta::region::RegionProviderChain chain_;
};

// The chain environment, profile, instance metadata; over the real environment and files
// unless configured.
class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) &&;
  DefaultRegionChain build() &&;

 private:
  environment::region::EnvironmentVariableRegionProvider env_provider_;
  profile::region::Builder profile_file_builder_;
  imds::region::Builder imds_builder_;
};

}  // namespace tazu_config::default_provider::region
