// Typed access to the application's local state: the `state` table of the local database.
//
// Nothing is cached: every call reads or writes the table. Getters never convert between
// JSON types; a stored value of another type counts as absent. A default `State` works on
// the process-wide database; when that failed to open, every call reports `DbOpenError`
// with the same text (and `get_bool_or` its default).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base_json/nlohmann.hpp"
#include "jov_settings/error.hpp"
#include "jov_settings/sqlite.hpp"

namespace jov_settings::state {

using error::Error;

class State {
 public:
  // Works on the process-wide database.
  State() = default;
  // Works on the given database.
  explicit State(sqlite::Db db) : db_(std::move(db)) {}

  [[nodiscard]] Result<sqlite::Db, Error> database() const;
  [[nodiscard]] Result<void, Error> set_value(std::string_view key,
                                              const nlohmann::json& value) const;
  // Reads the boolean (false when missing or not a boolean), stores it OR `value` and returns
  // what was read, all in one transaction.
  [[nodiscard]] Result<bool, Error> atomic_bool_or(std::string_view key, bool value) const;

  [[nodiscard]] Result<std::optional<nlohmann::json>, Error> get_value(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::string>, Error> get_string(std::string_view key) const;
  [[nodiscard]] Result<std::optional<bool>, Error> get_bool(std::string_view key) const;
  bool get_bool_or(std::string_view key, bool default_value) const;
  [[nodiscard]] Result<void, Error> remove_value(std::string_view key) const;
  [[nodiscard]] Result<sqlite::ValueMap, Error> all() const;

 private:
  // The database worked on, without a copy of its handle.
  [[nodiscard]] Result<const sqlite::Db*, Error> db() const;

  std::optional<sqlite::Db> db_;
};

// The same on a default `State`.
[[nodiscard]] Result<std::optional<nlohmann::json>, Error> get_value(std::string_view key);
[[nodiscard]] Result<std::optional<std::string>, Error> get_string(std::string_view key);
[[nodiscard]] Result<std::optional<bool>, Error> get_bool(std::string_view key);
bool get_bool_or(std::string_view key, bool default_value);
[[nodiscard]] Result<void, Error> set_value(std::string_view key, const nlohmann::json& value);
[[nodiscard]] Result<void, Error> remove_value(std::string_view key);
[[nodiscard]] Result<sqlite::ValueMap, Error> all();

}  // namespace jov_settings::state
