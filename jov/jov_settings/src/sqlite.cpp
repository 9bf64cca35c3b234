/*
 * Stores values by key in two SQLite tables, state and auth_kv, and brings the database schema up
 * to date. database() opens the process-wide Db on first use and migrates it; Db::open alone does
 * not apply the migrations. Each read or write borrows one connection from the pool, runs cached
 * statements on it, and gives it back when the local lease ends. migrate and atomic_bool_or need
 * several steps to count as one, so they run them in a transaction on a single connection and
 * finish it before the lease ends.
 */
#include "jov_settings/sqlite.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <jov_log/log.hpp>
#include <jov_os_shim/error.hpp>
#include <jov_util/directories.hpp>

#include "statement.hpp"

namespace jov_settings::sqlite {

namespace {

using internal::Statement;
using jov_os_shim::IoError;

// The position in this array is the version recorded in the migrations table, so entries may only
// be appended: moving or removing one would shift the numbers existing databases already hold. A
// database with versions 0 to 3 recorded runs just 004 and 005.
constexpr std::array<Migration, 6> kMigrations{{
    {"000_migration_table",
     "CREATE TABLE IF NOT EXISTS migrations (\n"
     "    id INTEGER PRIMARY KEY,\n"
     "    version INTEGER NOT NULL,\n"
     "    migration_time INTEGER NOT NULL\n"
     ");"},
    {"001_history_table",
     "CREATE TABLE IF NOT EXISTS history (\n"
     "    id INTEGER PRIMARY KEY,\n"
     "    command TEXT,\n"
     "    shell TEXT,\n"
     "    pid INTEGER,\n"
     "    session_id TEXT,\n"
     "    cwd TEXT,\n"
     "    time INTEGER,\n"
     "    in_ssh INTEGER,\n"
     "    in_docker INTEGER,\n"
     "    hostname TEXT,\n"
     "    exit_code INTEGER\n"
     ");\n"},
    {"002_drop_history_in_ssh_docker",
     "ALTER TABLE history DROP COLUMN in_ssh;\n"
     "ALTER TABLE history DROP COLUMN in_docker;\n"
     " "},
    {"003_improved_history_timing",
     "ALTER TABLE history RENAME COLUMN time TO start_time;\n"
     "ALTER TABLE history ADD COLUMN end_time INTEGER;\n"
     "ALTER TABLE history ADD COLUMN duration INTEGER;\n"},
    {"004_state_table",
     "CREATE TABLE state (\n"
     "    key TEXT PRIMARY KEY,\n"
     "    value TEXT\n"
     ");\n"},
    {"005_auth_table",
     "-- We create a separate auth_kv to ensure the data is not available in all the same\n"
     "-- places that the state is available in\n"
     "CREATE TABLE auth_kv (\n"
     "    key TEXT PRIMARY KEY,\n"
     "    value TEXT\n"
     ");\n"},
}};

constexpr std::string_view kTarget = "jov_settings::sqlite";

// Ends an open transaction that did not commit. An error of the rollback itself is dropped:
// the caller reports the error that made it necessary.
void rollback_if_open(sqlite3* db) {
  // Autocommit is off only inside a transaction. SQLite ends the transaction by itself on some
  // errors, and a ROLLBACK would then fail for want of one.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs inside the caller's transaction and neither commits nor rolls back. On a new database the
// check for version 0 fails to prepare, applied stays false, and the batch creates the table; from
// version 1 on the check finds the table and counts 0 rows.
Result<void, error::SqliteError> migrate_on(Connection& conn) {
  for (std::size_t version = 0; version < kMigrations.size(); ++version) {
    const Migration& migration = kMigrations[version];
    bool applied = false;
    auto check =
        Statement::prepare(conn.handle(), "SELECT COUNT(*) FROM migrations WHERE version = ?1");
    if (!check) {
      // Before migration 0 has run there is no table to ask.
      if (check.error().message.find("no such table") == std::string::npos) {
        return std::unexpected(check.error());
      }
    } else {
      if (auto ok = check->bind_int64(1, static_cast<std::int64_t>(version)); !ok) return ok;
      auto row = check->step();
      if (!row) return std::unexpected(row.error());
      applied = *row && sqlite3_column_int64(check->get(), 0) > 0;
    }
    if (applied) continue;
    if (auto ok = conn.execute_batch(migration.sql); !ok) return ok;
    JOV_LOG_INFO(kTarget, "Applying migration", jov_log::field("version", version),
                 jov_log::field("name", migration.name));
    // Prepared only after the batch, since for version 0 it is the batch that creates the
    // migrations table. strftime returns the Unix seconds as text, which the INTEGER column
    // converts to a number.
    auto record = Statement::prepare(
        conn.handle(),
        "INSERT INTO migrations (version, migration_time) VALUES (?1, strftime('%s', 'now'));");
    if (!record) return std::unexpected(record.error());
    if (auto ok = record->bind_int64(1, static_cast<std::int64_t>(version)); !ok) return ok;
    if (auto ok = record->run(); !ok) return ok;
  }
  return {};
}

}  // namespace

// SQL cannot bind a table name as a parameter, so the statements splice this result into their
// text; it must stay one of these fixed names and never come from input.
std::string_view table_name(Table table) {
  switch (table) {
    case Table::State:
      return "state";
    case Table::AuthKv:
      return "auth_kv";
  }
  return "state";
}

std::span<const Migration> migrations() { return kMigrations; }

Result<Db, Error> Db::open_default() {
  auto dir = jov_util::directories::jov_data_dir();
  if (!dir) return std::unexpected(Error(dir.error()));
  return open(*dir / "data.sqlite3");
}

Result<Db, Error> Db::open(const std::filesystem::path& path, PoolSettings settings) {
  std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent, for which there is no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
  }
  auto pool = Pool::build(path.string(), std::move(settings));
  if (!pool) return std::unexpected(pool.error());
  struct stat info {};
  // Comes after the pool is built, because opening the first connection may be what creates the
  // file.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(IoError::last_os_error());
  // The mask removes the file type bits: a regular file with mode 0100644 gives 0644 and is
  // changed, while 0100600 gives 0600 and is left alone.
  if ((info.st_mode & 0777) != 0600) {
    JOV_LOG_DEBUG(kTarget, "Setting database file permissions to 0600",
                  jov_log::debug_field("path", path.string()));
    if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(IoError::last_os_error());
  }
  return Db(std::move(*pool), path);
}

// May block for up to the pool's connection_timeout when no connection is free.
Result<PooledConnection, Error> Db::conn() const {
  auto conn = pool_->get();
  if (!conn) return std::unexpected(conn.error());
  return std::move(*conn);
}

// All outstanding migrations share one transaction, so if version 5 fails, a version 4 applied in
// the same run is undone with its record.
Result<void, Error> Db::migrate() const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  if (auto ok = (*conn)->execute_batch("BEGIN DEFERRED"); !ok) {
    return std::unexpected(ok.error());
  }
  auto result = migrate_on(**conn);
  if (result) result = (*conn)->execute_batch("COMMIT");
  // Also reached when COMMIT itself fails. The transaction must be over before the lease returns
  // the connection, or the next borrower would start inside it.
  if (!result) {
    rollback_if_open(conn->handle());
    return std::unexpected(result.error());
  }
  return {};
}

Result<std::optional<nlohmann::json>, Error> Db::get_value(Table table,
                                                           std::string_view key) const {
  auto conn = pool_->get();
  if (!conn) return std::unexpected(conn.error());
  // Reads are the hot path (every window asks for state): fixed texts, so the look-up of
  // the prepared statement formats nothing, and the key is bound without a copy, since
  // it outlives the step.
  auto stmt = Statement::cached(
      **conn, table == Table::State ? std::string_view("SELECT value FROM state WHERE key = ?1")
                                    : std::string_view("SELECT value FROM auth_kv WHERE key = ?1"));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->bind_text_static(1, key); !ok) return std::unexpected(ok.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No row means the key is absent; a row whose text cannot be read as JSON is an error instead.
  if (!*row) return std::optional<nlohmann::json>();
  auto value = stmt->column_json(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<nlohmann::json>(std::move(*value));
}

namespace {

// A non-null json is what gets stored, and text is then ignored; with a null json the text is
// bound as it stands. OR REPLACE makes an existing key take the new value where a plain INSERT
// would fail on the primary key.
Result<void, error::SqliteError> insert_or_replace(Connection& conn, Table table,
                                                   std::string_view key, const nlohmann::json* json,
                                                   std::string_view text) {
  auto stmt = Statement::cached(
      conn,
      fmt::format("INSERT OR REPLACE INTO {} (key, value) VALUES (?1, ?2)", table_name(table)));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->bind_text(1, key); !ok) return ok;
  if (auto ok = json != nullptr ? stmt->bind_json(2, *json) : stmt->bind_text(2, text); !ok) {
    return ok;
  }
  return stmt->run();
}

}  // namespace

Result<void, Error> Db::set_value(Table table, std::string_view key,
                                  const nlohmann::json& value) const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  auto ok = insert_or_replace(**conn, table, key, &value, {});
  if (!ok) return std::unexpected(ok.error());
  return {};
}

Result<void, Error> Db::set_state_value(std::string_view key, const nlohmann::json& value) const {
  return set_value(Table::State, key, value);
}

Result<void, Error> Db::unset_value(Table table, std::string_view key) const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  auto stmt =
      Statement::cached(**conn, fmt::format("DELETE FROM {} WHERE key = ?1", table_name(table)));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->bind_text(1, key); !ok) return std::unexpected(ok.error());
  // Deleting a key that is not there matches no rows and still succeeds.
  if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  return {};
}

Result<ValueMap, Error> Db::all_values(Table table) const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  auto stmt =
      Statement::cached(**conn, std::string("SELECT key, value FROM ").append(table_name(table)));
  if (!stmt) return std::unexpected(stmt.error());
  ValueMap values;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto value = stmt->column_json(1);
    // One unreadable value fails the whole call; the entries collected so far are discarded.
    if (!value) return std::unexpected(value.error());
    values.insert_or_assign(stmt->column_text(0), std::move(*value));
  }
  return values;
}

Result<ValueMap, Error> Db::all_state_values() const { return all_values(Table::State); }

Result<void, Error> Db::set_auth_value(std::string_view key, std::string_view value) const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  // Binds the caller's text directly, without bind_json. get_value and all_values read this column
  // through column_json, so they can return it only if the text is itself valid JSON.
  auto ok = insert_or_replace(**conn, Table::AuthKv, key, nullptr, value);
  if (!ok) return std::unexpected(ok.error());
  return {};
}

// Stores the OR of the old and the given value and returns the old one. A missing key with true
// stores true and returns false; a stored true with false stays true and returns true. Reading and
// writing in one transaction keeps another writer's change from being overwritten unnoticed.
Result<bool, Error> Db::atomic_bool_or(std::string_view key, bool value) const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  sqlite3* db = conn->handle();
  if (auto ok = (*conn)->execute_batch("BEGIN DEFERRED"); !ok) return std::unexpected(ok.error());
  // A lambda so that each early return, a failed COMMIT included, leads to the single rollback
  // below.
  auto body = [&]() -> Result<bool, error::SqliteError> {
    bool previous = false;
    {
      // The enclosing braces end this statement's life before the write and the COMMIT.
      auto stmt = Statement::cached(**conn, "SELECT value FROM state WHERE key = ?1");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto ok = stmt->bind_text(1, key); !ok) return std::unexpected(ok.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        auto stored = stmt->column_json(0);
        if (!stored) return std::unexpected(stored.error());
        // A stored value of another type counts as false and is replaced by a boolean.
        previous = stored->is_boolean() && stored->get<bool>();
      }
    }
    nlohmann::json next(previous || value);
    if (auto ok = insert_or_replace(**conn, Table::State, key, &next, {}); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = (*conn)->execute_batch("COMMIT"); !ok) return std::unexpected(ok.error());
    return previous;
  };
  auto result = body();
  if (!result) {
    rollback_if_open(db);
    return std::unexpected(result.error());
  }
  return *result;
}

Result<std::reference_wrapper<const Db>, Error> database() {
  // Built once by the first caller (later callers wait for it) and kept until the process
  // ends; never destroyed, so no exit-time teardown races the pool's threads.
  static const auto* const kDatabase = [] {
    auto db = Db::open_default();
    if (db) {
      // A Db whose migration failed is replaced by the error, so no caller gets one with an
      // outdated schema.
      if (auto migrated = db->migrate(); !migrated)
        db = std::unexpected(std::move(migrated.error()));
    }
    return new Result<Db, Error>(std::move(db));
  }();
  if (*kDatabase) return std::cref(**kDatabase);
  // A failure is kept like a success: later calls return the same error without trying to open the
  // database again.
  return std::unexpected(kDatabase->error());
}

}  // namespace jov_settings::sqlite
