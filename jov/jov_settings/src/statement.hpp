// A prepared statement that finalizes itself, and the conversions between JSON values and
// SQLite values of the `state` table.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "base_json/nlohmann.hpp"
#include "jov_settings/error.hpp"
#include "jov_settings/pool.hpp"

namespace jov_settings::sqlite::internal {

using error::SqliteError;

SqliteError error_of(sqlite3* db);
SqliteError error_of(sqlite3* db, int rc);

class Statement {
 public:
  // Prepares the first statement of `sql`; `tail` receives the rest of the text. An input
  // without a statement gives an empty Statement (`get()` is null).
  [[nodiscard]] static Result<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql,
                                                              std::string_view* tail = nullptr);
  // One of the store's fixed statements from the connection's cache; reset and cleared
  // again when the Statement goes.
  [[nodiscard]] static Result<Statement, SqliteError> cached(Connection& conn,
                                                             std::string_view sql);
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}
  Statement(const Statement&) = delete;
  ~Statement() {
    if (stmt_ == nullptr) return;
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }

  sqlite3_stmt* get() const { return stmt_; }

  [[nodiscard]] Result<void, SqliteError> bind_null(int index);
  [[nodiscard]] Result<void, SqliteError> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void, SqliteError> bind_double(int index, double value);
  [[nodiscard]] Result<void, SqliteError> bind_text(int index, std::string_view text);
  // Binds `text` without copying it: it must stay alive until the statement is reset,
  // which the destructor does.
  [[nodiscard]] Result<void, SqliteError> bind_text_static(int index, std::string_view text);
  [[nodiscard]] Result<void, SqliteError> bind_blob(int index, std::span<const std::uint8_t> bytes);
  // A JSON value in the encoding of the `state` table.
  [[nodiscard]] Result<void, SqliteError> bind_json(int index, const nlohmann::json& value);

  // True for a row, false when done.
  [[nodiscard]] Result<bool, SqliteError> step();
  // Steps a statement that returns no rows.
  [[nodiscard]] Result<void, SqliteError> run();

  // A column of the current row decoded from the encoding of the `state` table.
  [[nodiscard]] Result<nlohmann::json, SqliteError> column_json(int column) const;
  std::string column_text(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned = true)
      : db_(db), stmt_(stmt), owned_(owned) {}
  [[nodiscard]] Result<void, SqliteError> check_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
};

}  // namespace jov_settings::sqlite::internal
