// The two questions every telemetry sender asks: has the user turned telemetry off, and which
// anonymous id names this installation to the metrics service.
//
// The opt-out is read afresh on every call: `YELM_DISABLE_TELEMETRY` set to anything (also
// empty), or the setting "telemetry.enabled" holding the JSON boolean false. The client id is
// resolved once per process by the telemetry client: the fixed id 11111111-... while
// telemetry is off; else `YELM_TELEMETRY_CLIENT_ID` when it holds a UUID (never stored); else
// the state entry "telemetryClientId"; else the legacy setting "telemetryClientId" or a new
// random id, which is then stored in the state table as lower-case hyphenated text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "jov_os_shim/env.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"
#include "olvex_toolkit_telemetry_client/types.hpp"

namespace jov_telemetry::util {

using Uuid = std::array<std::uint8_t, 16>;

// The id sent while telemetry is off: every byte 0x11.
inline constexpr Uuid kDisabledClientId = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

// A UUID in one of its four text forms, digits in either case, nothing trimmed: 32 digits,
// hyphenated (36), braced (38), or "urn:uuid:" and the hyphenated form (45).
std::optional<Uuid> parse_uuid(std::string_view text);
// Lower-case hyphenated.
using olvex_toolkit_telemetry_client::types::uuid_text;

bool telemetry_is_disabled_inner(const jov_os_shim::env::Env& env,
                                 const jov_settings::settings::Settings& settings);
bool telemetry_is_disabled();

// The legacy id: the settings key "telemetryClientId" when it holds a UUID text.
std::optional<Uuid> old_client_id_inner(const jov_settings::settings::Settings& settings);

// The state table to keep the id in, or the error that kept it from opening.
using StateOrError = jov_settings::Result<jov_settings::state::State, jov_settings::error::Error>;

Uuid get_client_id_inner(const jov_os_shim::env::Env& env,
                         const jov_settings::settings::Settings& settings,
                         const StateOrError& state);
// On the process environment, the settings file and the process-wide state database.
Uuid get_client_id();

}  // namespace jov_telemetry::util
