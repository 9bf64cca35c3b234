#pragma once

// What the desktop does with a jov_common.ShellContext beyond its codec: its JSON form in
// the session registry's state dump, and the session id it writes into hooks that
// arrive on the remote socket.

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "jov_proto/proto/jov_common.hpp"

namespace jov_proto {

// The context as a JSON object with all fourteen keys in field order (null for an
// absent field), or null for an absent context.
nlohmann::ordered_json shell_context_json(
    const std::optional<proto::jov_common::ShellContext>& context);

// The same, written with two-space indentation.
std::string shell_context_json_text(const std::optional<proto::jov_common::ShellContext>& context);

// 36-character lower-case hyphenated form of a 128-bit id.
std::string format_uuid(const std::array<std::uint8_t, 16>& id);

// Replaces the context's session id with `session_id`; a hook without a context stays
// without one.
void sanitize_fn(std::optional<proto::jov_common::ShellContext>& context,
                 const std::array<std::uint8_t, 16>& session_id);

}  // namespace jov_proto
