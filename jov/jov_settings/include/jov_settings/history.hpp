// The read side of the command history for the web pages.
//
// A page supplies one SQL statement and its parameters. The statement is admitted only when
// it is a single statement, SQLite reports it read-only, and while it is prepared an
// authorizer lets through nothing but the select itself, reads of the `history` table and
// calls of built-in functions (except `fts3_tokenizer` and `load_extension`, which reach
// outside the database). Page values reach it only as bound parameters.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jov_settings/error.hpp"
#include "jov_settings/sqlite.hpp"

namespace jov_settings::history {

using error::Error;

// A bound value: null, integer, float, text or a byte string.
using Param =
    std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

class History {
 public:
  History() = default;
  explicit History(sqlite::Db db) : db_(std::move(db)) {}

  [[nodiscard]] Result<sqlite::PooledConnection, Error> conn() const;
  // Every result row as a JSON object keyed by the columns' result names.
  [[nodiscard]] Result<std::vector<nlohmann::json>, Error> query(
      std::string_view sql, const std::vector<Param>& params) const;

 private:
  std::optional<sqlite::Db> db_;
};

}  // namespace jov_settings::history
