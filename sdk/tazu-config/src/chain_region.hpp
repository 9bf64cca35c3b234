#pragma once

// The region a default chain's builder settles before it makes its providers: the fixed
// region when one was set, else the answer of the default region chain.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "tazu_config/region.hpp"

namespace tazu_config::detail {

inline boost::asio::awaitable<std::optional<meta::region::Region>> settle_region(
    std::unique_ptr<meta::region::ProvideRegion> region_override, default_provider::region::Builder region_chain) {
  if (region_override) co_return co_await region_override->region().await();
  const auto chain = std::move(region_chain).build();
  co_return co_await chain.region().await();
}

}  // namespace tazu_config::detail
