/*
 * Points a request at its resolved endpoint. apply_endpoint takes the URL from the endpoint, has
 * prefixed_url rewrite it when the bag holds a prefix, sets it on the request's URI and then
 * replaces request headers with those the endpoint carries. The request must already be in the
 * context. The steps work on the request in place, so an error in a late step leaves the earlier
 * changes there. StaticUriEndpointResolver is a source of such endpoints, built from one stored
 * URL.
 */
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"

#include <base_error/result.hpp>

#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_runtime_api/http/uri.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::endpoints {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_runtime_api::client::endpoint::EndpointPrefix;
using tazu_vorlin_runtime_api::client::endpoint::ResolveEndpointError;
using tazu_vorlin_runtime_api::http::request::Uri;
using tazu_vorlin_types::error::box_error;

constexpr std::string_view kEndpointsTarget =
    "tazu_vorlin_runtime::client::orchestrator::endpoints";

// The endpoint URL with the prefix put directly before its authority.
base_error::Result<std::string, BoxError> prefixed_url(std::string_view url,
                                                       std::string_view prefix) {
  auto parsed = Uri::parse(url);
  if (!parsed) return std::unexpected(box_error(std::move(parsed.error())));
  std::string out;
  if (auto scheme = parsed->scheme()) {
    std::string lower(*scheme);
    // Lower case is used just for http and https, so "HTTPS" comes out as "https" while another
    // scheme keeps its own spelling.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    out += lower == "http" || lower == "https" ? lower : std::string(*scheme);
  }
  out += "://";
  out += prefix;
  const auto authority = parsed->authority();
  if (authority) out += *authority;
  if (authority && !parsed->scheme()) return out;
  std::string path_and_query = parsed->path_and_query();
  // An empty path and query is written as "/", so a URL that has a scheme comes out with a path.
  out += path_and_query.empty() ? "/" : path_and_query;
  return out;
}

// Allows tab and the bytes from 32 up except 127. Bytes 128 to 255 pass too, which is why the
// parameter is unsigned: as a signed char they would be negative and fail the test against 32.
bool value_byte_allowed(unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }

}  // namespace

base_error::Result<void, BoxError> apply_endpoint(const Endpoint& endpoint, InterceptorContext& ctx,
                                                  const ConfigBag& bag) {
  // A null pointer here means that no prefix was set, and the endpoint URL is then used as it
  // stands.
  const EndpointPrefix* prefix = bag.load<EndpointPrefix>();
  if (tracing::enabled(tracing::Level::Debug, kEndpointsTarget)) {
    tracing::emit({tracing::Level::Debug,
                   std::string(kEndpointsTarget),
                   "will apply endpoint " + debug_render::to_debug(endpoint),
                   {{"endpoint_prefix", prefix ? "Some(" + debug_render::to_debug(*prefix) + ")"
                                               : std::string("None")}}});
  }
  auto* request = ctx.request_mut();
  // A missing request is a broken call order, not a failure to report to the caller, so it ends in
  // an assertion instead of an error result.
  if (request == nullptr) tazu_vorlin_types::fatal_assertion("set during serialization");

  // Declared outside the branch because url is a view: the rewritten text has to live until
  // set_endpoint and the error message below have used it.
  std::string owned;
  std::string_view url = endpoint.url();
  if (prefix != nullptr) {
    auto built = prefixed_url(endpoint.url(), prefix->as_str());
    if (!built) return std::unexpected(std::move(built.error()));
    owned = std::move(*built);
    // The view is taken after the move. A view of the string inside built could dangle, since
    // moving a short string copies its characters to a new place.
    url = owned;
  }
  // On failure the message carries the URL that was tried, prefix included, and the debug form of
  // the request, with the cause kept as the source error.
  if (auto set = request->uri_mut().set_endpoint(url); !set) {
    std::string message = "failed to apply endpoint `";
    message += url;
    message += "` to request `";
    message += debug_render::to_debug(*request);
    message += '`';
    return std::unexpected(box_error(
        ResolveEndpointError::from_source(std::move(message), box_error(std::move(set.error())))));
  }

  for (const auto& [name, values] : endpoint.headers()) {
    // Removing the old values once per name, before the loop, makes the endpoint's values replace
    // the request's own. Inside the loop it would drop the values just appended, and a name with
    // several values would keep just the last.
    request->headers_mut().remove(name);
    for (const auto& value : values) {
      auto checked_name = tazu_vorlin_runtime_api::http::headers::header_name(name);
      if (!checked_name) {
        return std::unexpected(box_error(ResolveEndpointError::from_source(
            "invalid header name", box_error(std::move(checked_name.error())))));
      }
      // The whole value is checked before the append, so a value with a line break is refused here
      // and is not added to the request.
      for (char c : value) {
        if (!value_byte_allowed(static_cast<unsigned char>(c))) {
          return std::unexpected(box_error(ResolveEndpointError::from_source(
              "invalid header value",
              box_error(tazu_vorlin_runtime_api::http::error::HttpError::invalid_header_value(
                  tazu_vorlin_types::error::box_message(
                      "a control character in a header value"))))));
        }
      }
      if (auto appended = request->headers_mut().append(*checked_name, value); !appended) {
        return std::unexpected(box_error(ResolveEndpointError::from_source(
            "invalid header value", box_error(std::move(appended.error())))));
      }
    }
  }
  return {};
}

// Ignores the parameters: the answer is the stored URL whatever is asked, so the future is handed
// out already complete.
tazu_vorlin_runtime_api::client::endpoint::EndpointFuture
StaticUriEndpointResolver::resolve_endpoint(
    const tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams&) const {
  return tazu_vorlin_runtime_api::client::endpoint::EndpointFuture::ready(
      Endpoint::builder().url(endpoint_).build());
}

}  // namespace tazu_vorlin_runtime::client::orchestrator::endpoints
