#include "jov_settings/history.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <cmath>
#include <jov_os_shim/utf8.hpp>

#include "statement.hpp"

namespace jov_settings::history {

namespace {

using sqlite::internal::Statement;

// Functions that reach outside the database: `fts3_tokenizer` reads and plants raw
// tokenizer pointers, `load_extension` loads code.
bool is_denied_function(const char* name) {
  return name == nullptr || ::strcasecmp(name, "fts3_tokenizer") == 0 ||
         ::strcasecmp(name, "load_extension") == 0;
}

int authorize(void*, int action, const char* arg1, const char* arg2, const char* database,
              const char*) {
  switch (action) {
    case SQLITE_SELECT:
      return SQLITE_OK;
    case SQLITE_READ:
      // A read without a column (count(*)) names no database.
      return arg1 != nullptr && std::string_view(arg1) == "history" &&
                     (database == nullptr || std::string_view(database) == "main")
                 ? SQLITE_OK
                 : SQLITE_DENY;
    case SQLITE_FUNCTION:
      return is_denied_function(arg2) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

// Removes the authorizer when the query is over, before the connection goes back.
struct AuthorizerScope {
  sqlite3* db;
  explicit AuthorizerScope(sqlite3* handle) : db(handle) {
    sqlite3_set_authorizer(db, authorize, nullptr);
  }
  ~AuthorizerScope() { sqlite3_set_authorizer(db, nullptr, nullptr); }
};

// Whether the text holds nothing but white space and comments.
bool only_space_and_comments(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      auto end = text.find('\n', i);
      if (end == std::string_view::npos) return true;
      i = end + 1;
    } else if (text.substr(i, 2) == "/*") {
      auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return true;  // SQLite ends an open comment at EOF
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

error::SqliteError rejected(std::string message) { return {SQLITE_ERROR, std::move(message)}; }

nlohmann::json cell(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return nlohmann::json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT: {
      double number = sqlite3_column_double(stmt, column);
      return std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return nlohmann::json(jov_os_shim::utf8::from_utf8_lossy(
          std::string_view(text == nullptr ? "" : text,
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      nlohmann::json bytes = nlohmann::json::array();
      for (std::size_t i = 0; i < size; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return nlohmann::json(nullptr);
  }
}

}  // namespace

Result<sqlite::PooledConnection, Error> History::conn() const {
  if (db_) return db_->conn();
  auto db = sqlite::database();
  if (!db) return std::unexpected(Error::db_open(db.error().display()));
  return db->get().conn();
}

Result<std::vector<nlohmann::json>, Error> History::query(std::string_view sql,
                                                          const std::vector<Param>& params) const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  sqlite3* db = conn->handle();
  AuthorizerScope authorizer(db);

  std::string_view tail;
  auto stmt = Statement::prepare(db, sql, &tail);
  if (!stmt) return std::unexpected(stmt.error());
  if (stmt->get() == nullptr) return std::unexpected(rejected("no statement to run"));
  if (!only_space_and_comments(tail)) {
    return std::unexpected(rejected("Multiple statements provided"));
  }
  if (sqlite3_stmt_readonly(stmt->get()) == 0) {
    return std::unexpected(rejected("statement is not read-only"));
  }

  int expected = sqlite3_bind_parameter_count(stmt->get());
  if (static_cast<std::size_t>(expected) != params.size()) {
    return std::unexpected(rejected(fmt::format(
        "Wrong number of parameters passed to query. Got {}, needed {}", params.size(), expected)));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    auto bound = std::visit(
        [&](const auto& value) -> Result<void, error::SqliteError> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>)
            return stmt->bind_null(index);
          else if constexpr (std::is_same_v<T, std::int64_t>)
            return stmt->bind_int64(index, value);
          else if constexpr (std::is_same_v<T, double>)
            return stmt->bind_double(index, value);
          else if constexpr (std::is_same_v<T, std::string>)
            return stmt->bind_text(index, value);
          else
            return stmt->bind_blob(index, value);
        },
        params[i]);
    if (!bound) return std::unexpected(bound.error());
  }

  std::vector<nlohmann::json> rows;
  int columns = sqlite3_column_count(stmt->get());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    nlohmann::json object = nlohmann::json::object();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(stmt->get(), c);
      object[jov_os_shim::utf8::from_utf8_lossy(name == nullptr ? "" : name)] =
          cell(stmt->get(), c);
    }
    rows.push_back(std::move(object));
  }
  return rows;
}

}  // namespace jov_settings::history
