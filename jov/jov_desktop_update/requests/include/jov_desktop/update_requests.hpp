// The update's request kinds of the pages' web API: whether a newer version is offered, and
// the update itself. The web API routes them here; the composition root adds
// `register_update_requests` to the dispatch table's registrars.
//
// The check asks the release server with the staged rollout applied, as the update that a
// page starts without `ignore_rollout` would. The update request starts the update driver
// with the page's options as a task of its own and is answered at once; the driver's
// reports are not shown (the progress window belongs to the launch-time update), and its
// failure is logged as "Failed to update".
#pragma once

#include <base_error/result.hpp>
#include <string>
#include <string_view>

#include "jov_desktop/update.hpp"

namespace jov_desktop::request {
class RequestTable;
class RegistrationError;
}  // namespace jov_desktop::request

namespace jov_desktop::update {

inline constexpr std::string_view kRequestsOwner = "jov_desktop_update";

// The product's own: the release server and the installer's driver.
base_error::Result<void, jov_desktop::request::RegistrationError> register_update_requests(
    jov_desktop::request::RequestTable& table);

// The same kinds over `services` (tests hand in their check and driver).
base_error::Result<void, jov_desktop::request::RegistrationError> register_update_requests_with(
    jov_desktop::request::RequestTable& table, UpdateServices services);

}  // namespace jov_desktop::update
