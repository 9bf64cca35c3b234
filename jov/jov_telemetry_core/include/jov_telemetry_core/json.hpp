// The event's JSON form: one compact object, "createdTime", "credentialStartUrl" and "type"
// first, then the kind's fields under their own names, an absent value written as null (no
// member is ever left out). A terminal session forwards this text, so it binds member by
// member; the product writes it and never reads it back.
#pragma once

#include <base_error/result.hpp>
#include <string>

#include "base_error/error.hpp"
#include "jov_telemetry_core/event.hpp"

namespace jov_telemetry_core {

// The one failure: a creation time before 1970-01-01T00:00:00Z has no epoch form.
class JsonError final : public base_error::StdError {
 public:
  std::string display() const override { return "SystemTime must be later than UNIX_EPOCH"; }
  std::string debug() const override { return "SystemTimeError"; }
};

// Appends the event to `buffer`. On failure the buffer holds a part of the object, which the
// caller discards.
[[nodiscard]] base_error::Result<void, JsonError> write_json(const Event& event,
                                                             std::string& buffer);

}  // namespace jov_telemetry_core
