#include "tazu_client_frame/endpoint_params.hpp"

#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/region.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"

namespace tazu_client_frame::endpoint {

BagSettings bag_settings(const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  BagSettings s;
  if (const auto* region = bag.load<tazu_types::region::Region>())
    s.region = std::string(region->as_str());
  if (const auto* dual = bag.load<tazu_types::endpoint_config::UseDualStack>())
    s.use_dual_stack = dual->value;
  if (const auto* fips = bag.load<tazu_types::endpoint_config::UseFips>()) s.use_fips = fips->value;
  if (const auto* endpoint = bag.load<tazu_types::endpoint_config::EndpointUrl>())
    s.endpoint = endpoint->url;
  return s;
}

base_error::Result<Params, InvalidParams> ParamsBuilder::build() && {
  if (auto defaults = apply_defaults(); !defaults) return std::unexpected(defaults.error());
  return Params{std::move(region_), *use_dual_stack_, *use_fips_, std::move(endpoint_)};
}

EndpointResult url(std::string text) {
  return tazu_vorlin_types::endpoint::Endpoint::builder().url(std::move(text)).build();
}

EndpointResult host_url(std::string_view label, std::string_view region, std::string_view suffix) {
  std::string text = "https://";
  text.append(label).append(".").append(region).append(".").append(suffix);
  return url(std::move(text));
}

EndpointResult fail(std::string message) {
  return std::unexpected(ResolveEndpointError(std::move(message)));
}

BoxError with_diagnostics(ResolveEndpointError error, DiagnosticCollector& diagnostics) {
  return tazu_vorlin_types::error::box_error(
      std::move(error).with_source(diagnostics.take_last_error()));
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
