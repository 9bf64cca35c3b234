/*
 * Reads and writes JSON values by key in the `State` table. A State method first gets a database,
 * the one held in `db_` or else the one from `sqlite::database()`, and passes the call on; if none
 * opens, that error is returned. The typed getters build on `get_value`, and the free functions at
 * the end run the same methods on a temporary State.
 */
#include "jov_settings/state.hpp"

namespace jov_settings::state {

// The pointer is borrowed. When `db_` is set it points into this State and must not outlive it.
Result<const sqlite::Db*, Error> State::db() const {
  if (db_) return &*db_;
  auto db = sqlite::database();
  if (!db) return std::unexpected(Error::db_open(db.error().display()));
  return &db->get();
}

Result<sqlite::Db, Error> State::database() const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  // The first star unwraps the Result, the second follows the pointer, so the caller gets its own
  // copy of the Db.
  return **db;
}

Result<void, Error> State::set_value(std::string_view key, const nlohmann::json& value) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->set_state_value(key, value);
}

Result<bool, Error> State::atomic_bool_or(std::string_view key, bool value) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->atomic_bool_or(key, value);
}

Result<std::optional<nlohmann::json>, Error> State::get_value(std::string_view key) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->get_value(sqlite::Table::State, key);
}

Result<std::optional<std::string>, Error> State::get_string(std::string_view key) const {
  auto value = get_value(key);
  if (!value) return std::unexpected(value.error());
  // A missing key and a value of another type look the same to the caller: a stored 5 gives an
  // empty optional, not an error.
  if (!*value || !(*value)->is_string()) return std::optional<std::string>();
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<bool>, Error> State::get_bool(std::string_view key) const {
  auto value = get_value(key);
  if (!value) return std::unexpected(value.error());
  if (!*value || !(*value)->is_boolean()) return std::optional<bool>();
  return std::optional<bool>((*value)->get<bool>());
}

bool State::get_bool_or(std::string_view key, bool default_value) const {
  auto value = get_bool(key);
  // Errors end here as well, so a failed read, a missing key and a value that is not a boolean all
  // give the default.
  if (!value || !*value) return default_value;
  return **value;
}

Result<void, Error> State::remove_value(std::string_view key) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->unset_value(sqlite::Table::State, key);
}

Result<sqlite::ValueMap, Error> State::all() const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->all_state_values();
}

Result<std::optional<nlohmann::json>, Error> get_value(std::string_view key) {
  return State().get_value(key);
}
Result<std::optional<std::string>, Error> get_string(std::string_view key) {
  return State().get_string(key);
}
Result<std::optional<bool>, Error> get_bool(std::string_view key) { return State().get_bool(key); }
bool get_bool_or(std::string_view key, bool default_value) {
  return State().get_bool_or(key, default_value);
}
Result<void, Error> set_value(std::string_view key, const nlohmann::json& value) {
  return State().set_value(key, value);
}
Result<void, Error> remove_value(std::string_view key) { return State().remove_value(key); }
Result<sqlite::ValueMap, Error> all() { return State().all(); }

}  // namespace jov_settings::state
