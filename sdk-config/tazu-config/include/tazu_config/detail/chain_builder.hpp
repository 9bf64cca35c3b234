#pragma once

// The region handling of the default credentials and token chains' builders: a fixed
// region, else the default region chain run over the builder's configuration.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "tazu_config/provider_config.hpp"
#include "tazu_config/region.hpp"

namespace tazu_config::detail {

// The region and configuration half of the default credentials and token chains'
// builders.
template <class Derived>
class ChainBuilder {
 public:
  // Reconfigures the region chain with `conf` and keeps it for the providers.
  Derived configure(provider_config::ProviderConfig conf) && {
    region_chain_builder_ = std::move(region_chain_builder_).configure(conf);
    provider_config_ = std::move(conf);
    return std::move(static_cast<Derived&>(*this));
  }
  // A fixed region for the providers (none: the region chain decides at build time).
  Derived& set_region(std::optional<meta::region::Region> region) & {
    region_override_.reset();
    if (region) region_override_ = std::make_unique<meta::region::Region>(std::move(*region));
    return static_cast<Derived&>(*this);
  }
  Derived set_region(std::optional<meta::region::Region> region) && {
    return std::move(set_region(std::move(region)));
  }

 protected:
  // The configuration (else the default one) with the settled region, also when none.
  boost::asio::awaitable<provider_config::ProviderConfig> settle() && {
    std::optional<meta::region::Region> region;
    if (region_override_) {
      region = co_await region_override_->region().await();
    } else {
      const auto chain = std::move(region_chain_builder_).build();
      region = co_await chain.region().await();
    }
    region_override_.reset();
    co_return std::move(provider_config_)
        .value_or(provider_config::ProviderConfig())
        .with_region(std::move(region));
  }

 private:
  std::unique_ptr<meta::region::ProvideRegion> region_override_;
  default_provider::region::Builder region_chain_builder_;
  std::optional<provider_config::ProviderConfig> provider_config_;
};

}  // namespace tazu_config::detail
