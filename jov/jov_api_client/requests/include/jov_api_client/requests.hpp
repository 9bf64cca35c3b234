// The service's request kinds of the pages' web API: the customizations of the completion
// service (through a facade made for the request), the profiles the user may use (gathered
// from every production endpoint) and the profile chosen from them (kept in the local state
// as the stored-profile record the next facade reads). The composition root adds
// `register_service_requests` to the dispatch table's registrars.
#pragma once

#include <base_error/result.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "jov_api_client/endpoints.hpp"

namespace jov_desktop::request {
class RequestTable;
class RegistrationError;
}  // namespace jov_desktop::request

namespace jov_api_client::requests {

inline constexpr std::string_view kOwner = "jov_api_client";

base_error::Result<void, jov_desktop::request::RegistrationError> register_service_requests(
    jov_desktop::request::RequestTable& table);
// The same, with the profile listing visiting `profile_endpoints` in order (tests hand in
// loopback servers).
base_error::Result<void, jov_desktop::request::RegistrationError> register_service_requests_with(
    jov_desktop::request::RequestTable& table, std::vector<endpoints::Endpoint> profile_endpoints);

}  // namespace jov_api_client::requests
