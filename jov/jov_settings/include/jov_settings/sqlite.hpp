// The local database, data.sqlite3 in the data directory, and its key-value tables.
//
// A `Db` is a shared handle to one pool of connections; copies share the pool. Every
// operation checks out one connection for its own duration, prepares its statement afresh
// and binds keys and values as parameters; the only text put into a statement is a table
// name from the closed set `Table`. Values of `state` are JSON values stored in their
// compact JSON text (numbers and null as SQL values, which the column's TEXT affinity keeps
// as text); values of `auth_kv` are plain text.
//
// `database()` gives the one process-wide `Db`, opened and migrated by its first caller.
// A failure of that first open stays for the life of the process: every caller gets the
// same error, which the state store reports as `DbOpenError` with that error's text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base_json/nlohmann.hpp"
#include "jov_settings/error.hpp"
#include "jov_settings/pool.hpp"

namespace jov_settings::sqlite {

using error::Error;

// The two key-value tables; their names are the only text ever spliced into a statement.
enum class Table { State, AuthKv };
std::string_view table_name(Table table);

// Rows of a key-value table by key, in byte order of the keys.
using ValueMap = nlohmann::json::object_t;

struct Migration {
  std::string_view name;
  std::string_view sql;
};
// The schema migrations in order; a migration's version is its index.
std::span<const Migration> migrations();

class Db {
 public:
  // Opens data.sqlite3 in the data directory (what the product calls `Db::new`).
  [[nodiscard]] static Result<Db, Error> open_default();
  // Creates the parent folder when missing, builds the pool and sets the file mode to 0600.
  [[nodiscard]] static Result<Db, Error> open(const std::filesystem::path& path,
                                              PoolSettings settings = {});

  // Applies every migration not yet recorded, all in one transaction.
  [[nodiscard]] Result<void, Error> migrate() const;

  // A connection of the pool for the caller's own use (`Pool` after the wait).
  [[nodiscard]] Result<PooledConnection, Error> conn() const;
  const std::filesystem::path& path() const { return *path_; }
  const std::shared_ptr<Pool>& pool() const { return pool_; }

  [[nodiscard]] Result<std::optional<nlohmann::json>, Error> get_value(Table table,
                                                                       std::string_view key) const;
  [[nodiscard]] Result<void, Error> set_value(Table table, std::string_view key,
                                              const nlohmann::json& value) const;
  [[nodiscard]] Result<void, Error> set_state_value(std::string_view key,
                                                    const nlohmann::json& value) const;
  [[nodiscard]] Result<void, Error> unset_value(Table table, std::string_view key) const;
  [[nodiscard]] Result<ValueMap, Error> all_values(Table table) const;
  [[nodiscard]] Result<ValueMap, Error> all_state_values() const;
  // Stores the text unchanged (no JSON encoding) in `auth_kv`.
  [[nodiscard]] Result<void, Error> set_auth_value(std::string_view key,
                                                   std::string_view value) const;
  // In one transaction: reads the boolean under `key` in `state` (false when missing or not
  // a boolean), stores it OR `value`, and returns the value read.
  [[nodiscard]] Result<bool, Error> atomic_bool_or(std::string_view key, bool value) const;

 private:
  Db(std::shared_ptr<Pool> pool, std::filesystem::path path)
      : pool_(std::move(pool)), path_(std::make_shared<std::filesystem::path>(std::move(path))) {}
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<const std::filesystem::path> path_;
};

// The process-wide database, or the error that stopped it from opening.
[[nodiscard]] Result<std::reference_wrapper<const Db>, Error> database();

}  // namespace jov_settings::sqlite
