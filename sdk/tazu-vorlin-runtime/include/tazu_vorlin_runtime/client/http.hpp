#pragma once

// The HTTP client every client gets by default: the pooled HTTPS client of the current
// generation for behaviour version V2025_01_17 (and an unset one), the older generation's
// for V2023_11_09 and V2024_03_28.

#include <optional>

#include "tazu_vorlin_runtime_api/client/behavior_version.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"

namespace tazu_vorlin_runtime::client::http {

// A new pooled HTTPS client trusting the system's roots (no extra certificates).
std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> default_https_client();

}  // namespace tazu_vorlin_runtime::client::http

namespace tazu_vorlin_runtime::client::defaults {

// "default_http_client_plugin": sets the behaviour version's default HTTP client.
std::optional<tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin>
default_http_client_plugin_v2(
    tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion behavior_version);

}  // namespace tazu_vorlin_runtime::client::defaults
