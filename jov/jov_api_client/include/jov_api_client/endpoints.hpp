#pragma once

// The completion service endpoint of a facade: the setting "api.lanternscribe.service"
// ({"endpoint": ..., "region": ...}) wins; otherwise the region of the stored profile's
// resource name picks a production endpoint; otherwise us-east-1.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "debug_render/debug_render.hpp"

namespace jov_api_client::endpoints {

struct Endpoint {
  std::string url;
  std::string region;

  // The production endpoint the address is read from at run time: one table of constants.
  static Endpoint load_lanternscribe();

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Endpoint& e) {
    return f.debug_struct("Endpoint").field("url", e.url).field("region", e.region).finish();
  }
};

struct ProdEndpoint {
  std::string_view region;
  std::string_view url;
  Endpoint endpoint() const { return Endpoint{std::string(url), std::string(region)}; }
};

// The production endpoints in the order the all-regions listing visits them; the first is
// the default.
inline constexpr std::array<ProdEndpoint, 2> kProdEndpoints{{
    {"us-east-1", "https://lanternscribe.us-east-1.orvane.example"},
    {"eu-central-1", "https://lanternscribe-product.eu-central-1.orvane.example/"},
}};

// The production endpoints as endpoints, in table order.
std::vector<Endpoint> prod_endpoints();

// The region of a profile's resource name: its fourth ":"-separated field; empty when there
// are fewer.
std::string region_of(std::string_view ressik);

}  // namespace jov_api_client::endpoints
