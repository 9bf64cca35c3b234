// The sign-in's request kinds of the pages' web API: who is signed in, the device-code sign-in
// (a start, then polls that name the start by its request id) and the browser sign-in (a
// start, then a task that waits for the browser's redirect, which a finish request waits on
// and a cancel request abandons). The web API routes them here; the composition root adds
// `register_sign_in_requests` to the dispatch table's registrars.
#pragma once

#include <base_error/result.hpp>
#include <string>
#include <string_view>

namespace jov_desktop::request {
class RequestTable;
class RegistrationError;
}  // namespace jov_desktop::request

namespace jov_auth::requests {

inline constexpr std::string_view kOwner = "jov_auth";

base_error::Result<void, jov_desktop::request::RegistrationError> register_sign_in_requests(
    jov_desktop::request::RequestTable& table);

}  // namespace jov_auth::requests
