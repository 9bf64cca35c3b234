#include "jov_settings/state.hpp"

namespace jov_settings::state {

std::expected<const sqlite::Db*, Error> State::db() const {
  if (db_) return &*db_;
  auto db = sqlite::database();
  if (!db) return std::unexpected(Error::db_open(std::move(db.error())));
  return &db->get();
}

std::expected<sqlite::Db, Error> State::database() const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return **db;
}

std::expected<void, Error> State::set_value(std::string_view key,
                                            const nlohmann::json& value) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->set_state_value(key, value);
}

std::expected<bool, Error> State::atomic_bool_or(std::string_view key, bool value) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->atomic_bool_or(key, value);
}

std::expected<std::optional<nlohmann::json>, Error> State::get_value(std::string_view key) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->get_value(sqlite::Table::State, key);
}

std::expected<std::optional<std::string>, Error> State::get_string(std::string_view key) const {
  auto value = get_value(key);
  if (!value) return std::unexpected(value.error());
  if (!*value || !(*value)->is_string()) return std::optional<std::string>();
  return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<std::optional<bool>, Error> State::get_bool(std::string_view key) const {
  auto value = get_value(key);
  if (!value) return std::unexpected(value.error());
  if (!*value || !(*value)->is_boolean()) return std::optional<bool>();
  return std::optional<bool>((*value)->get<bool>());
}

bool State::get_bool_or(std::string_view key, bool default_value) const {
  auto value = get_bool(key);
  if (!value || !*value) return default_value;
  return **value;
}

std::expected<void, Error> State::remove_value(std::string_view key) const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->unset_value(sqlite::Table::State, key);
}

std::expected<sqlite::ValueMap, Error> State::all() const {
  auto db = this->db();
  if (!db) return std::unexpected(db.error());
  return (*db)->all_state_values();
}

std::expected<std::optional<nlohmann::json>, Error> get_value(std::string_view key) {
  return State().get_value(key);
}
std::expected<std::optional<std::string>, Error> get_string(std::string_view key) {
  return State().get_string(key);
}
std::expected<std::optional<bool>, Error> get_bool(std::string_view key) {
  return State().get_bool(key);
}
bool get_bool_or(std::string_view key, bool default_value) {
  return State().get_bool_or(key, default_value);
}
std::expected<void, Error> set_value(std::string_view key, const nlohmann::json& value) {
  return State().set_value(key, value);
}
std::expected<void, Error> remove_value(std::string_view key) { return State().remove_value(key); }
std::expected<sqlite::ValueMap, Error> all() { return State().all(); }

}  // namespace jov_settings::state
