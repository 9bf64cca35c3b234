/*
 * Points a request URI at an endpoint: scheme and authority come from the endpoint, the path is
 * the endpoint's path followed by the request's, and the query is the request's own.
 * apply_endpoint validates the authority, then the scheme, has merge_paths join the paths and
 * builds the new URI from the three parts.
 */
#include "tazu_vorlin_http/endpoint.hpp"

#include <base_error/result.hpp>
#include <string>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_http::endpoint {

namespace {

std::string merge_paths(const Uri& endpoint, const Uri& request) {
  if (auto q = endpoint.query()) {
    tazu_vorlin_types::tracing::emit(
        {tazu_vorlin_types::tracing::Level::Warn,
         "tazu_vorlin_http::endpoint",
         "query specified in endpoint will be ignored during endpoint resolution",
         {{"query", std::string(*q)}}});
  }
  std::string_view endpoint_path = endpoint.path();
  // A URI with an authority but no scheme has no path of its own.
  std::string request_part;
  // For a request such as "other.example:80" request_part stays empty, so an endpoint path of
  // "/base" gives "/base/".
  if (!(request.authority() && !request.scheme())) {
    request_part = request.path_and_query();
    if (request_part.empty()) request_part = "/";
  }
  if (endpoint_path.empty()) return request_part;
  // One slash is dropped from each side and one put back: "/base/" and "/op?x=1" give
  // "/base/op?x=1", and an endpoint path of "/" gives "/op", not "//op".
  if (endpoint_path.ends_with('/')) endpoint_path.remove_suffix(1);
  std::string_view rest = request_part;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(endpoint_path) + "/" + std::string(rest);
}

}  // namespace

base_error::Result<void, InvalidEndpointError> apply_endpoint(Uri& request_uri, const Uri& endpoint,
                                                              const EndpointPrefix* prefix) {
  const std::string_view prefix_text = prefix ? prefix->as_str() : std::string_view{};
  // The prefix is joined on as it stands, so it must bring its own separator: "data-" and
  // "a.example" give "data-a.example".
  const std::string authority =
      std::string(prefix_text) + std::string(endpoint.authority().value_or(std::string_view{}));
  if (auto bad = Uri::check_authority(authority)) {
    return std::unexpected(InvalidEndpointError::failed_to_construct_authority(
        authority, tazu_vorlin_types::error::box_error(*bad)));
  }
  if (!endpoint.scheme()) return std::unexpected(InvalidEndpointError::endpoint_must_have_scheme());
  const std::string joined = merge_paths(endpoint, request_uri);
  auto built = Uri::from_parts(endpoint.scheme(), authority, joined);
  if (!built) {
    return std::unexpected(InvalidEndpointError::failed_to_construct_uri(
        tazu_vorlin_types::error::box_error(built.error())));
  }
  // Assigned only after every check has passed, so an error return leaves the caller's URI as it
  // was.
  request_uri = std::move(*built);
  return {};
}

}  // namespace tazu_vorlin_http::endpoint
