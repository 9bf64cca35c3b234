#pragma once

// Region providers, as the configuration loader's chains name them. The interface lives
// with `Region` (tazu-types), which is a provider of itself. A region chain asks its
// providers one after another, in the order they were added, and takes the first region.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tazu_types/region.hpp"

namespace tazu_config::meta::region {

using tazu_types::region::ProvideRegion;
using tazu_types::region::Region;
using tazu_types::region::RegionFuture;

namespace future {
using ProvideRegion = tazu_types::region::RegionFuture;
}

class RegionProviderChain final : public ProvideRegion {
 public:
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideRegion>
  static RegionProviderChain first_try(P&& provider) {
    RegionProviderChain chain;
    chain.providers_.push_back(std::make_unique<std::remove_cvref_t<P>>(std::forward<P>(provider)));
    return chain;
  }
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideRegion> RegionProviderChain
  or_else(P&& provider) && {
    providers_.push_back(std::make_unique<std::remove_cvref_t<P>>(std::forward<P>(provider)));
    return std::move(*this);
  }
  // An empty chain (it answers no region).
  RegionProviderChain() = default;
  RegionProviderChain(RegionProviderChain&&) noexcept = default;
  RegionProviderChain& operator=(RegionProviderChain&&) noexcept = default;

  // Each provider in turn inside a debug span "region_provider_chain" (field `provider`,
  // its debug form); the first region wins. The chain is borrowed until this finishes.
  boost::asio::awaitable<std::optional<Region>> region_of_chain() const;
  RegionFuture region() const override { return RegionFuture::later(region_of_chain()); }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::vector<std::unique_ptr<const ProvideRegion>> providers_;
};

}  // namespace tazu_config::meta::region
