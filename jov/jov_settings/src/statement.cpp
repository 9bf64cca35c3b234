/*
 * Wraps SQLite's prepared statement calls so that failures come back as SqliteError values, and
 * converts between JSON and column values. A Statement comes from `prepare`, which makes it the
 * owner of its handle, or from `cached`, which lends it one of the connection's. Callers then bind
 * parameters, call `step` or `run`, and read columns while a row is current. `bind_json` and
 * `column_json` are the two halves of one encoding: null and numbers that fit use SQLite's own
 * types, other values are JSON text.
 */
#include "statement.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>

namespace jov_settings::sqlite::internal {

SqliteError error_of(sqlite3* db) { return {sqlite3_extended_errcode(db), sqlite3_errmsg(db)}; }

SqliteError error_of(sqlite3* db, int rc) {
  // The connection's message belongs to the failed call only when the codes agree.
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) return error_of(db);
  // The generic text for the code, since the connection's message may describe another call.
  return {rc, sqlite3_errstr(rc)};
}

Result<Statement, SqliteError> Statement::prepare(sqlite3* db, std::string_view sql,
                                                  std::string_view* tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  // This must come before the cast to int below. A size of 2147483648 would turn negative, and
  // SQLite takes a negative length as "read up to the zero byte", which a string_view does not
  // promise to have.
  if (sql.size() >= static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(SqliteError{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)});
  }
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &rest);
  // Passing the connection's own extended code makes the comparison in `error_of` succeed, so the
  // detailed message, such as the place of a syntax error, is kept.
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, sqlite3_extended_errcode(db)));
  // `rest` points into `sql`, just past the first statement. For "SELECT 1; SELECT 2" the offset
  // is 9 and the tail is " SELECT 2".
  if (tail != nullptr) {
    *tail = rest != nullptr ? sql.substr(static_cast<std::size_t>(rest - sql.data()))
                            : std::string_view();
  }
  return Statement(db, stmt);
}

Result<Statement, SqliteError> Statement::cached(Connection& conn, std::string_view sql) {
  sqlite3_stmt* stmt = conn.cached_statement(sql);
  if (stmt == nullptr) return std::unexpected(error_of(conn.handle()));
  // The false leaves ownership with the connection: the destructor resets the statement and clears
  // its bindings instead of finalizing it, so it can be used again.
  return Statement(conn.handle(), stmt, false);
}

Result<void, SqliteError> Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_of(db_, rc));
}

// Parameter indexes count from 1 here and in the other bind methods, while the column numbers of
// `column_text` and `column_json` count from 0.
Result<void, SqliteError> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<void, SqliteError> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

// SQLite turns a NaN bound here into NULL.
Result<void, SqliteError> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call. `bind_json` depends on this, as
// its text is a local string that is gone before the statement is stepped.
Result<void, SqliteError> Statement::bind_text(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void, SqliteError> Statement::bind_text_static(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void, SqliteError> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A null pointer would bind NULL; an empty byte string is a zero-length blob.
  if (bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(
      sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

// Strings, booleans, arrays and objects are bound as JSON text, quotes included: the string abc is
// stored as five characters, which keeps the string "true" apart from the boolean.
Result<void, SqliteError> Statement::bind_json(int index, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return bind_null(index);
    case nlohmann::json::value_t::number_integer:
      return bind_int64(index, value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(INT64_MAX)) {
        return bind_int64(index, static_cast<std::int64_t>(number));
      }
      // SQLite integers are signed 64-bit, so 9223372036854775808 and above go in as decimal
      // digits. The parser in `column_json` reads such text back as an unsigned number.
      return bind_text(index, value.dump());
    }
    case nlohmann::json::value_t::number_float:
      return bind_double(index, value.get<double>());
    default:
      break;
  }
  std::string text;
  try {
    // The strict handler throws on invalid UTF-8, so a malformed string becomes an error instead
    // of being stored altered.
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(SqliteError{0, fmt::format("Conversion error: {}", e.what())});
  }
  return bind_text(index, text);
}

Result<bool, SqliteError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

// One step is enough, because a statement that returns no rows runs to its end in it. Whether a
// row came is not reported.
Result<void, SqliteError> Statement::run() {
  auto stepped = step();
  if (!stepped) return std::unexpected(stepped.error());
  return {};
}

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // SQL NULL gives an empty string, the same as empty text.
  if (text == nullptr) return {};
  // The length is asked after `sqlite3_column_text`, which may convert the value and so change its
  // size. Using it also keeps zero bytes inside the text.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

namespace {

// The commonest stored texts, read without the parser: the three literals, and strings of
// printable ASCII without escapes. nullopt for any other text, which goes to the parser.
std::optional<nlohmann::json> simple_json(std::string_view text) {
  if (text == "true") return nlohmann::json(true);
  if (text == "false") return nlohmann::json(false);
  if (text == "null") return nlohmann::json(nullptr);
  // The size check also catches a lone quote, which is both first and last character; without it
  // the length 1 - 2 below would wrap round.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (const char c : inner) {
    const auto byte = static_cast<unsigned char>(c);
    // An escape, a control character or a non-ASCII byte needs decoding or checking, so the whole
    // text is left to the parser.
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return std::nullopt;
  }
  return nlohmann::json(std::string(inner));
}

}  // namespace

Result<nlohmann::json, SqliteError> Statement::column_json(int column) const {
  auto conversion_failure = [&](std::string_view type, std::string_view detail) {
    return std::unexpected(SqliteError{
        0, fmt::format("Conversion error from type {} at index: {}, {}", type, column, detail)});
  };
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return nlohmann::json(nullptr);
    case SQLITE_INTEGER:
      return nlohmann::json(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT: {
      double number = sqlite3_column_double(stmt_, column);
      // JSON has no infinity or NaN, and the library would write one out as null, so the value is
      // refused here.
      if (!std::isfinite(number)) return conversion_failure("Real", "not a finite number");
      return nlohmann::json(number);
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      bool blob = sqlite3_column_type(stmt_, column) == SQLITE_BLOB;
      const auto* data = static_cast<const char*>(blob ? sqlite3_column_blob(stmt_, column)
                                                       : sqlite3_column_text(stmt_, column));
      // SQLite returns a null pointer for a zero-length blob. It becomes an empty view, which the
      // parser below rejects, so an empty value is a conversion error and not null.
      std::string_view bytes(data == nullptr ? "" : data,
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
      if (auto simple = simple_json(bytes)) return std::move(*simple);
      try {
        // The last two arguments ask for exceptions, which the catch turns into an error, and
        // refuse comments in the text.
        return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
      } catch (const nlohmann::json::exception& e) {
        return conversion_failure(blob ? "Blob" : "Text", e.what());
      }
    }
    default:
      return conversion_failure("Unknown", "unknown column type");
  }
}

}  // namespace jov_settings::sqlite::internal
