// For tests only: undoing process-wide state that the desktop sets once for its whole life.
#pragma once

namespace jov_settings::testing {

// Drops the global settings map, as if `OldSettings::load_into_global` had never run, so
// that each test starts from the file-backed store whatever the tests before it did.
void forget_global_backend();

}  // namespace jov_settings::testing
