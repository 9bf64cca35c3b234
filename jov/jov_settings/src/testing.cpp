/*
 * Opens the database at `file` and migrates it; if either step fails, the caller gets that step's
 * error and no database.
 */
#include "jov_settings/testing.hpp"

namespace jov_settings::testing {

Result<sqlite::Db, sqlite::Error> open_migrated(const std::filesystem::path& file,
                                                sqlite::PoolSettings settings) {
  auto db = sqlite::Db::open(file, std::move(settings));
  if (!db) return db;
  if (auto migrated = db->migrate(); !migrated) return std::unexpected(std::move(migrated.error()));
  return db;
}

}  // namespace jov_settings::testing
