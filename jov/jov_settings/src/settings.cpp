/*
 * Reads and writes settings, each a JSON value under a string key. The free readers load the store
 * through OldSettings on each call; the writers go through change, which edits either the global
 * map or the file. A Settings handle forwards to the free readers unless with_map gave it a map of
 * its own, which it then reads under that map's mutex. KeyBindings gathers the entries under one
 * product's prefix from the loaded store. In the readers that return a Result, a missing key is an
 * empty optional, not an error.
 */
#include "jov_settings/settings.hpp"

namespace jov_settings::settings {

namespace {

std::optional<std::int64_t> as_int(const nlohmann::json& value) {
  // Tested first because is_number_integer is also true for unsigned numbers. 9223372036854775808,
  // one above INT64_MAX, gives no value here instead of wrapping to a negative one; a float such
  // as 3.0 matches neither test.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Sets or removes one key as one read-change-write of the file under a single hold of the
// file locks, so a key that another process wrote meanwhile is never lost. In the global form
// the file's content also becomes the global map, and the change lands in it (visible to
// every reader of the process at once).
Result<void, Error> change(const std::function<void(SettingsMap&)>& on_map) {
  if (global_backend_present()) return OldSettings::change_global(on_map);
  auto path = JsonStore::path();
  if (!path) return std::unexpected(path.error());
  return settings_file::update(*path, on_map);
}

}  // namespace

Result<std::optional<nlohmann::json>, Error> get_value(std::string_view key) {
  auto store = OldSettings::load();
  if (!store) return std::unexpected(store.error());
  auto value = store->get(key);
  // A stored JSON null is not the same as a missing key: it comes back as an optional that holds
  // null.
  if (!value) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(**value);
}

bool get_bool_or(std::string_view key, bool default_value) {
  auto store = OldSettings::load();
  if (!store) return default_value;
  auto value = store->get(key);
  // Nothing is converted: the string "true" or the number 1 yields the default, as does a store
  // that fails to load.
  if (!value || !(*value)->is_boolean()) return default_value;
  return (*value)->get<bool>();
}

Result<std::optional<std::int64_t>, Error> get_int(std::string_view key) {
  auto store = OldSettings::load();
  if (!store) return std::unexpected(store.error());
  auto value = store->get(key);
  if (!value) return std::optional<std::int64_t>();
  return as_int(**value);
}

std::int64_t get_int_or(std::string_view key, std::int64_t default_value) {
  auto value = get_int(key);
  // The outer test covers a failed load, the inner one a key that is missing or not an integer in
  // range.
  if (!value || !*value) return default_value;
  return **value;
}

Result<std::optional<std::string>, Error> get_string(std::string_view key) {
  auto store = OldSettings::load();
  if (!store) return std::unexpected(store.error());
  return store->get_string(key);
}

std::optional<std::string> get_string_opt(std::string_view key) {
  auto value = Settings().get_string(key);
  // Drops the error, so a caller cannot tell a failed load from a missing key.
  if (!value) return std::nullopt;
  return *value;
}

Result<void, Error> set_value(std::string_view key, nlohmann::json value) {
  // The value is moved into the map, so the callback is good for one run only.
  return change([&](SettingsMap& map) { map[std::string(key)] = std::move(value); });
}

Result<void, Error> remove_value(std::string_view key) {
  return change([&](SettingsMap& map) {
    // A missing key is no error: the map stays as it is and the change completes normally.
    if (auto it = map.find(key); it != map.end()) map.erase(it);
  });
}

Settings Settings::with_map(SettingsMap map) {
  Settings handle;
  handle.own_ = std::make_shared<Shared>();
  handle.own_->map = std::move(map);
  return handle;
}

Result<std::optional<nlohmann::json>, Error> Settings::get_value(std::string_view key) const {
  // The qualified name reaches the free function; a plain get_value would find this member and
  // recurse.
  if (!own_) return settings::get_value(key);
  std::lock_guard lock(own_->mutex);
  auto it = own_->map.find(key);
  if (it == own_->map.end()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(it->second);
}

Result<std::optional<std::string>, Error> Settings::get_string(std::string_view key) const {
  if (!own_) return settings::get_string(key);
  std::lock_guard lock(own_->mutex);
  auto it = own_->map.find(key);
  if (it == own_->map.end() || !it->second.is_string()) return std::optional<std::string>();
  return std::optional<std::string>(it->second.get<std::string>());
}

}  // namespace jov_settings::settings

namespace jov_settings::keybindings {

Result<KeyBindings, Error> KeyBindings::load_from_settings(std::string_view product) {
  std::string prefix = std::string(product) + ".keybindings.";
  auto collect = [&](const SettingsMap& map) {
    KeyBindings result;
    // Relies on the map's key order, in which keys sharing a prefix are neighbours, so the scan
    // ends at the first other key. For product "jov" the prefix has 16 characters, and
    // "jov.keybindings.ctrl+a" yields "ctrl+a" as the second field, after the value's string.
    for (auto it = map.lower_bound(prefix); it != map.end(); ++it) {
      const auto& [key, value] = *it;
      if (key.compare(0, prefix.size(), prefix) != 0) break;
      if (!value.is_string()) continue;
      result.bindings.push_back({value.get<std::string>(), key.substr(prefix.size())});
    }
    return result;
  };
  auto store = OldSettings::load();
  if (!store) return std::unexpected(store.error());
  return collect(*store->map());
}

}  // namespace jov_settings::keybindings
