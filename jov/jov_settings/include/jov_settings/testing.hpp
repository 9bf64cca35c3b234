// For tests only: undoing process-wide state that the desktop sets once for its whole life,
// and a migrated database to start from.
#pragma once

#include <expected>
#include <filesystem>

#include "jov_settings/sqlite.hpp"

namespace jov_settings::testing {

// Drops the global settings map, as if `OldSettings::load_into_global` had never run, so
// that each test starts from the file-backed store whatever the tests before it did.
void forget_global_backend();

// The database at `file` (made when missing) with every migration applied: where the tests
// of the store and of its users start.
[[nodiscard]] Result<sqlite::Db, sqlite::Error> open_migrated(const std::filesystem::path& file,
                                                              sqlite::PoolSettings settings = {});

}  // namespace jov_settings::testing
