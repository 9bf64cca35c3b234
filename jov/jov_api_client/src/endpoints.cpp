/*
 * Chooses the service endpoint. A complete setting wins, then the region inside the stored
 * profile's resource name is looked up among the production endpoints, and the first production
 * endpoint is the fallback throughout.
 */
#include "jov_api_client/endpoints.hpp"

#include "base_json/nlohmann.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"

namespace jov_api_client::endpoints {

// Skips three colon-separated fields and returns the fourth: "a:b:c:eu-central-1:d" gives
// "eu-central-1". With fewer than three colons the result is empty.
std::string region_of(std::string_view ressik) {
  for (int field = 0; field < 3; ++field) {
    const auto colon = ressik.find(':');
    if (colon == std::string_view::npos) return std::string();
    ressik.remove_prefix(colon + 1);
  }
  // Without a further colon, find gives npos and the rest of the text is taken.
  return std::string(ressik.substr(0, ressik.find(':')));
}

namespace {

Endpoint from_stored_profile() {
  auto stored = jov_settings::state::get_value("api.lanternscribe.profile");
  if (!stored || !*stored || !(*stored)->is_object()) return kProdEndpoints[0].endpoint();
  const auto member = (*stored)->find("ressik");
  if (member == (*stored)->end() || !member->is_string()) return kProdEndpoints[0].endpoint();
  const std::string region = region_of(member->get_ref<const std::string&>());
  for (const ProdEndpoint& prod : kProdEndpoints) {
    // The match is exact, so "EU-CENTRAL-1" falls through to the logged default.
    if (prod.region == region) return prod.endpoint();
  }
  JOV_LOG_ERROR("jov_api_client::endpoints", "Failed to find endpoint for region: " + region);
  return kProdEndpoints[0].endpoint();
}

}  // namespace

Endpoint Endpoint::load_lanternscribe() {
  auto setting = jov_settings::settings::get_value("api.lanternscribe.service");
  if (setting && *setting && (*setting)->is_object()) {
    const nlohmann::json& service = **setting;
    const auto endpoint = service.find("endpoint");
    const auto region = service.find("region");
    if (endpoint != service.end() && endpoint->is_string() && region != service.end() &&
        region->is_string()) {
      return Endpoint{endpoint->get<std::string>(), region->get<std::string>()};
    }
    // An object lacking either text field gives the default at once; the stored profile is not
    // consulted.
    return kProdEndpoints[0].endpoint();
  }
  return from_stored_profile();
}

std::vector<Endpoint> prod_endpoints() {
  std::vector<Endpoint> out;
  for (const ProdEndpoint& prod : kProdEndpoints) out.push_back(prod.endpoint());
  return out;
}

}  // namespace jov_api_client::endpoints
