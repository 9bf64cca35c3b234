#pragma once

// What the provider builders of this package share: a builder that keeps the provider
// configuration it was given, and one that also carries its own profile name and files.

#include <optional>
#include <string>
#include <utility>

#include "tazu_config/provider_config.hpp"

namespace tazu_config::detail {

// Keeps a copy of the configuration it is given; builds `Provider` from it, or from the
// default configuration when it was given none.
template <class Provider>
class ConfiguredBuilder {
 public:
  ConfiguredBuilder configure(const provider_config::ProviderConfig& conf) && {
    provider_config_ = conf;
    return std::move(*this);
  }
  Provider build() && {
    return Provider(std::move(provider_config_).value_or(provider_config::ProviderConfig()));
  }

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
};

// A builder's configuration with its own profile name and file list applied.
template <class Derived>
class ProfileSelection {
 public:
  Derived configure(const provider_config::ProviderConfig& conf) && {
    configuration_ = conf;
    return std::move(self());
  }
  Derived profile_name(std::string name) && {
    profile_name_override_ = std::move(name);
    return std::move(self());
  }
  Derived profile_files(provider_config::EnvConfigFiles files) && {
    profile_file_list_ = std::move(files);
    return std::move(self());
  }

 protected:
  // The configuration given (else the default one) passed through `with_profile_config`.
  provider_config::ProviderConfig selected() && {
    return std::move(configuration_)
        .value_or(provider_config::ProviderConfig())
        .with_profile_config(std::move(profile_file_list_), std::move(profile_name_override_));
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  std::optional<provider_config::ProviderConfig> configuration_;
  std::optional<std::string> profile_name_override_;
  std::optional<provider_config::EnvConfigFiles> profile_file_list_;
};

}  // namespace tazu_config::detail
