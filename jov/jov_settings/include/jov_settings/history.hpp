// The read side of the command history for the web pages.
//
// A page supplies one SQL statement and its parameters. The statement is admitted only when
// it is a single statement, SQLite reports it read-only, and while it is prepared an
// authorizer lets through nothing but the select itself, reads of the `history` table and
// calls of built-in functions (except `fts3_tokenizer` and `load_extension`, which reach
// outside the database). Page values reach it only as bound parameters.
//
// A query is bounded: it is interrupted after kQueryDeadline, no string or blob value may
// be longer than kMaxValueBytes, and it may answer at most kMaxRows rows and about
// kMaxAnswerBytes of JSON text. Each bound gives a clear error, and the connection goes back
// to the pool as after any failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base_json/nlohmann.hpp"
#include "jov_settings/error.hpp"
#include "jov_settings/sqlite.hpp"

struct sqlite3_stmt;

namespace jov_settings::history {

using error::Error;

// A bound value: null, integer, float, text or a byte string.
using Param =
    std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

inline constexpr std::chrono::seconds kQueryDeadline{3};
inline constexpr std::size_t kMaxValueBytes = 4u << 20;
inline constexpr std::size_t kMaxRows = 100'000;
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;

class History {
 public:
  History() = default;
  explicit History(sqlite::Db db) : db_(std::move(db)) {}

  [[nodiscard]] Result<sqlite::PooledConnection, Error> conn() const;
  // Every result row as a JSON object keyed by the columns' result names.
  [[nodiscard]] Result<std::vector<nlohmann::json>, Error> query(
      std::string_view sql, const std::vector<Param>& params) const;
  // The same rows as one JSON array text (objects separated by commas, no white space), as
  // the pages are answered; blobs go to text without a JSON value per byte.
  [[nodiscard]] Result<std::string, Error> query_json_array(std::string_view sql,
                                                            const std::vector<Param>& params) const;

 private:
  // Admits and binds the statement, then hands `row` each result row in turn.
  Result<void, Error> each_row(std::string_view sql, const std::vector<Param>& params,
                               const std::function<Result<void, Error>(sqlite3_stmt*)>& row) const;

  std::optional<sqlite::Db> db_;
};

}  // namespace jov_settings::history
