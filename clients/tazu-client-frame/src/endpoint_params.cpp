#include "tazu_client_frame/endpoint_params.hpp"

#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/region.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"

namespace tazu_client_frame::endpoint {

ConfigSettings settings_from(const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  ConfigSettings s;
  if (const auto* region = bag.load<tazu_types::region::Region>())
    s.region = std::string(region->as_str());
  if (const auto* dual = bag.load<tazu_types::endpoint_config::UseDualStack>())
    s.use_dual_stack = dual->value;
  if (const auto* fips = bag.load<tazu_types::endpoint_config::UseFips>()) s.use_fips = fips->value;
  if (const auto* endpoint = bag.load<tazu_types::endpoint_config::EndpointUrl>())
    s.endpoint = endpoint->url;
  return s;
}

Params Params::from_bag(const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  ConfigSettings s = settings_from(bag);
  return Params{std::move(s.region), s.use_dual_stack.value_or(false), s.use_fips.value_or(false),
                std::move(s.endpoint)};
}

EndpointResult url(std::string text) {
  return tazu_vorlin_types::endpoint::Endpoint::builder().url(std::move(text)).build();
}

EndpointResult host_url(std::string_view label, std::string_view region, std::string_view suffix) {
  std::string text = "https://";
  text.append(label).append(".").append(region).append(".").append(suffix);
  return url(std::move(text));
}

EndpointResult fail(std::string message, BoxError source) {
  tazu_vorlin_runtime_api::client::endpoint::ResolveEndpointError error(std::move(message));
  if (source) error = std::move(error).with_source(std::move(source));
  return std::unexpected(tazu_vorlin_types::error::box_error(std::move(error)));
}

std::optional<EndpointResult> custom_endpoint_rule(const std::optional<std::string>& endpoint,
                                                   bool use_fips, bool use_dual_stack) {
  if (!endpoint) return std::nullopt;
  if (use_fips) return fail("Invalid Configuration: FIPS and custom endpoint are not supported");
  if (use_dual_stack)
    return fail("Invalid Configuration: Dualstack and custom endpoint are not supported");
  // An endpoint needs a URL: an empty custom endpoint is the configuration's fault.
  if (endpoint->empty()) return fail("Invalid Configuration: the custom endpoint is empty");
  return url(*endpoint);
}

}  // namespace tazu_client_frame::endpoint
