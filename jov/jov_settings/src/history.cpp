/*
 * Runs a caller's SQL on the local database, restricted to reading the `history` table, and
 * answers with the rows as JSON. Both query forms go through `each_row`, which takes a connection,
 * puts the authorizer and the bounds on it, prepares and checks the statement, binds the
 * parameters and hands each row to a callback. The first error, from SQLite or from the callback,
 * ends the run, and the rows gathered so far are dropped. The authorizer and bounds belong to the
 * connection, not the statement, so they must come off before it returns to the pool.
 */
#include "jov_settings/history.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <jov_os_shim/utf8.hpp>
#include <map>

#include "statement.hpp"

namespace jov_settings::history {

namespace {

using sqlite::internal::Statement;

// Functions that reach outside the database: `fts3_tokenizer` reads and plants raw
// tokenizer pointers, `load_extension` loads code.
bool is_denied_function(const char* name) {
  // SQL function names ignore case, hence strcasecmp; a missing name is refused.
  return name == nullptr || ::strcasecmp(name, "fts3_tokenizer") == 0 ||
         ::strcasecmp(name, "load_extension") == 0;
}

int authorize(void*, int action, const char* arg1, const char* arg2, const char* database,
              const char*) {
  switch (action) {
    case SQLITE_SELECT:
      return SQLITE_OK;
    // Both the table and the schema must match: `main.history` passes, while `state` or a
    // temporary table called `history` is denied.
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

// Bounds one query: a deadline checked by SQLite's progress handler, and no string or blob
// value longer than kMaxValueBytes. Both are lifted again before the connection goes back.
struct BoundsScope {
  sqlite3* db;
  std::chrono::steady_clock::time_point deadline;
  // Set only by the progress handler, so that a deadline can be told apart from other failures.
  bool expired = false;
  int old_length;
  // The clock starts here, before the statement is prepared, so compiling counts against the
  // deadline too. sqlite3_limit returns the previous limit, which is kept for the destructor.
  explicit BoundsScope(sqlite3* handle)
      : db(handle),
        deadline(std::chrono::steady_clock::now() + kQueryDeadline),
        old_length(sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxValueBytes))) {
    // The handler runs about every 1000 virtual machine steps and holds a pointer to this object,
    // which therefore must stay where it is; that is why copying is deleted.
    sqlite3_progress_handler(db, 1000, &BoundsScope::progress, this);
  }
  ~BoundsScope() {
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, old_length);
  }
  BoundsScope(const BoundsScope&) = delete;
  BoundsScope& operator=(const BoundsScope&) = delete;

  static int progress(void* self) {
    auto* scope = static_cast<BoundsScope*>(self);
    if (std::chrono::steady_clock::now() < scope->deadline) return 0;
    scope->expired = true;
    return 1;  // interrupts the statement
  }
};

// Removes the authorizer when the query is over, before the connection goes back.
struct AuthorizerScope {
  sqlite3* db;
  explicit AuthorizerScope(sqlite3* handle) : db(handle) {
    // Has to stay set while stepping as well: SQLite may compile a statement again during a step
    // when the schema has changed, and then asks the authorizer anew.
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

error::SqliteError too_long() {
  return {SQLITE_INTERRUPT,
          fmt::format("query ran longer than {} seconds", kQueryDeadline.count())};
}

// A failure while stepping, in the page's words where a bound of the query caused it.
error::SqliteError step_failure(const BoundsScope& bounds, error::SqliteError failure) {
  if (bounds.expired) return too_long();
  // The low byte of an extended code is the primary code, so extended variants match as well.
  if ((failure.extended_code & 0xff) == SQLITE_TOOBIG) {
    failure.message += fmt::format(" (a value may hold at most {} bytes)", kMaxValueBytes);
  }
  return failure;
}

nlohmann::json cell(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return nlohmann::json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT: {
      double number = sqlite3_column_double(stmt, column);
      // JSON has no infinity, so a non-finite number is answered as null.
      return std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(nullptr);
    }
    case SQLITE_TEXT: {
      // The text is fetched before its length is asked for, so that the length is that of the
      // UTF-8 form. Invalid sequences are replaced, because JSON text must be valid UTF-8.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return nlohmann::json(jov_os_shim::utf8::from_utf8_lossy(
          std::string_view(text == nullptr ? "" : text,
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      nlohmann::json bytes = nlohmann::json::array();
      // An empty blob may come with a null pointer; the loop then never reads it and the result is
      // an empty array.
      for (std::size_t i = 0; i < size; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return nlohmann::json(nullptr);
  }
}

// The cell as JSON text, as `cell(...).dump()` writes it; a blob's bytes go straight to text.
void append_cell_text(std::string& out, sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_BLOB) {
    out += cell(stmt, column).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  out += '[';
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) out += ',';
    fmt::format_to(std::back_inserter(out), "{}", data[i]);
  }
  out += ']';
}

// About as many bytes as the cell takes as JSON text.
std::size_t cell_text_size(sqlite3_stmt* stmt, int column) {
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_TEXT:
      // Two quotes are added; escapes are not counted, so text full of quotes or control
      // characters comes out longer than this.
      return bytes + 2;
    case SQLITE_BLOB:
      // At most three digits and a comma per byte, plus the brackets: three bytes of 255 are
      // estimated at 14 and take 13.
      return 4 * bytes + 2;
    default:
      return 24;
  }
}

error::SqliteError too_many_rows() {
  return {SQLITE_ERROR, fmt::format("query answered more than {} rows", kMaxRows)};
}

error::SqliteError too_large() {
  return {SQLITE_ERROR, fmt::format("query answer is larger than {} bytes", kMaxAnswerBytes)};
}

std::string column_name(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  return jov_os_shim::utf8::from_utf8_lossy(name == nullptr ? "" : name);
}

}  // namespace

// A database that failed to open is reported as `DbOpenError`; failing to get a connection from an
// open one keeps its own error.
Result<sqlite::PooledConnection, Error> History::conn() const {
  if (db_) return db_->conn();
  auto db = sqlite::database();
  if (!db) return std::unexpected(Error::db_open(db.error().display()));
  return db->get().conn();
}

Result<void, Error> History::each_row(
    std::string_view sql, const std::vector<Param>& params,
    const std::function<Result<void, Error>(sqlite3_stmt*)>& row) const {
  auto conn = this->conn();
  if (!conn) return std::unexpected(conn.error());
  sqlite3* db = conn->handle();
  // Declaration order matters here: locals are destroyed in reverse, so the statement goes first,
  // then the bounds, then the authorizer, and the connection last.
  AuthorizerScope authorizer(db);
  BoundsScope bounds(db);

  std::string_view tail;
  auto stmt = Statement::prepare(db, sql, &tail);
  if (!stmt) return std::unexpected(step_failure(bounds, stmt.error()));
  // Empty or comment-only SQL prepares without error but yields no statement.
  if (stmt->get() == nullptr) return std::unexpected(rejected("no statement to run"));
  // SQLite compiles just the first statement, so without this check the rest would be ignored
  // silently.
  if (!only_space_and_comments(tail)) {
    return std::unexpected(rejected("Multiple statements provided"));
  }
  // A second barrier, independent of the authorizer's list of actions.
  if (sqlite3_stmt_readonly(stmt->get()) == 0) {
    return std::unexpected(rejected("statement is not read-only"));
  }

  // SQLite reports the highest parameter index, not how many are used: a query containing only
  // `?3` needs three values.
  int expected = sqlite3_bind_parameter_count(stmt->get());
  if (static_cast<std::size_t>(expected) != params.size()) {
    return std::unexpected(rejected(fmt::format(
        "Wrong number of parameters passed to query. Got {}, needed {}", params.size(), expected)));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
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
    if (!bound) return std::unexpected(step_failure(bounds, bound.error()));
  }

  for (std::size_t rows = 0;; ++rows) {
    auto stepped = stmt->step();
    if (!stepped) return std::unexpected(step_failure(bounds, stepped.error()));
    if (!*stepped) return {};
    // Checked only once another row has arrived, so exactly kMaxRows rows still succeed, and one
    // more fails the whole query instead of cutting the answer short.
    if (rows == kMaxRows) return std::unexpected(too_many_rows());
    // The callback must take what it needs at once: column data does not outlive the next step.
    if (auto taken = row(stmt->get()); !taken) return taken;
  }
}

Result<std::vector<nlohmann::json>, Error> History::query(std::string_view sql,
                                                          const std::vector<Param>& params) const {
  std::vector<nlohmann::json> rows;
  // A running estimate of the answer as JSON text, starting with the two array brackets.
  std::size_t size = 2;
  auto ran = each_row(sql, params, [&](sqlite3_stmt* stmt) -> Result<void, Error> {
    nlohmann::json object = nlohmann::json::object();
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
      auto name = column_name(stmt, c);
      // The 4 covers two quotes, a colon and a comma: column `url` holding 10 bytes of text adds 3
      // + 4 + 12 = 19. The check comes before the value is built, so an oversized cell is not
      // copied first.
      size += name.size() + 4 + cell_text_size(stmt, c);
      if (size > kMaxAnswerBytes) return std::unexpected(too_large());
      // Of two columns with the same name the later one wins, though both count towards the size.
      object[std::move(name)] = cell(stmt, c);
    }
    rows.push_back(std::move(object));
    return {};
  });
  if (!ran) return std::unexpected(ran.error());
  return rows;
}

// Writes each row to text as it arrives instead of keeping a tree of JSON values for the whole
// answer. No rows gives "[]".
Result<std::string, Error> History::query_json_array(std::string_view sql,
                                                     const std::vector<Param>& params) const {
  std::string out = "[";
  std::map<std::string, std::string> members;  // by name: the later of two alike wins
  auto ran = each_row(sql, params, [&](sqlite3_stmt* stmt) -> Result<void, Error> {
    members.clear();
    const int columns = sqlite3_column_count(stmt);
    std::size_t row_size = 2;
    for (int c = 0; c < columns; ++c) {
      // Refused before the value is written out: a single cell may be the large one.
      if (out.size() + row_size + cell_text_size(stmt, c) > kMaxAnswerBytes)
        return std::unexpected(too_large());
      std::string value;
      append_cell_text(value, stmt, c);
      row_size += value.size();
      // Held back until the row is complete, because a later column of the same name may still
      // replace this value.
      members[column_name(stmt, c)] = std::move(value);
    }
    // Longer than the opening bracket means that a row has already been written.
    if (out.size() > 1) out += ',';
    out += '{';
    bool first = true;
    for (const auto& [name, value] : members) {
      if (!first) out += ',';
      first = false;
      // Names go through the JSON writer for quoting and escaping, since an alias may contain
      // quotes.
      out += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out += ':';
      out += value;
    }
    out += '}';
    // The check per cell leaves out names and separators; this one measures the real text, with 1
    // for the closing bracket.
    if (out.size() + 1 > kMaxAnswerBytes) return std::unexpected(too_large());
    return {};
  });
  if (!ran) return std::unexpected(ran.error());
  out += ']';
  return out;
}

}  // namespace jov_settings::history
