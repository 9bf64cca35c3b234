// The pages' own usage events (a tracked action, a page shown). The pages' analytics have no
// service to reach from here: the kinds are answered with success and the event is kept in
// the log at DEBUG only, so a page never sees an error for counting something.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace jov_desktop::request {
class RequestTable;
}

namespace jov_telemetry::requests {

inline constexpr std::string_view kOwner = "jov_telemetry";

std::expected<void, std::string> register_telemetry_requests(
    jov_desktop::request::RequestTable& table);

}  // namespace jov_telemetry::requests
