// The pages' own usage events (a tracked action, a page shown). The pages' analytics have no
// service to reach from here: the kinds are answered with success and the event is kept in
// the log at DEBUG only, so a page never sees an error for counting something.
#pragma once

#include <base_error/result.hpp>
#include <string>
#include <string_view>

namespace jov_desktop::request {
class RequestTable;
class RegistrationError;
}  // namespace jov_desktop::request

namespace jov_telemetry::requests {

inline constexpr std::string_view kOwner = "jov_telemetry";

base_error::Result<void, jov_desktop::request::RegistrationError> register_telemetry_requests(
    jov_desktop::request::RequestTable& table);

}  // namespace jov_telemetry::requests
