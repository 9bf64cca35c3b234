// Typed access to the user's settings.
//
// Reads and writes go through the settings store (json_store.hpp): once the desktop has
// filled the global map, reads come from memory and every write changes the map and
// rewrites the file; before that, every call reads the file. Getters never convert between
// JSON types: the string "true" is not a boolean and 3.0 is not an integer; a value of
// another type counts as missing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base_json/nlohmann.hpp"
#include "jov_settings/error.hpp"
#include "jov_settings/json_store.hpp"

namespace jov_settings::settings {

[[nodiscard]] Result<std::optional<nlohmann::json>, Error> get_value(std::string_view key);
// `default_value` also when the store cannot be read (the error is dropped).
bool get_bool_or(std::string_view key, bool default_value);
// A JSON integer that fits a signed 64-bit integer; floats (even 3.0) and larger unsigned
// integers are absent.
[[nodiscard]] Result<std::optional<std::int64_t>, Error> get_int(std::string_view key);
std::int64_t get_int_or(std::string_view key, std::int64_t default_value);
[[nodiscard]] Result<std::optional<std::string>, Error> get_string(std::string_view key);
// `Settings::get_string` on a default handle, any error turned into an absent result.
std::optional<std::string> get_string_opt(std::string_view key);
// Sets the key and saves. When the store cannot be loaded nothing is written.
[[nodiscard]] Result<void, Error> set_value(std::string_view key, nlohmann::json value);
// Removes the key and saves, also when the key was not there.
[[nodiscard]] Result<void, Error> remove_value(std::string_view key);

// A settings handle for libraries. The default handle reads through the store; a handle
// made with `with_map` answers from its own shared map and never touches the store.
class Settings {
 public:
  Settings() = default;
  static Settings with_map(SettingsMap map);

  [[nodiscard]] Result<std::optional<nlohmann::json>, Error> get_value(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::string>, Error> get_string(std::string_view key) const;

 private:
  struct Shared {
    std::mutex mutex;
    SettingsMap map;
  };
  std::shared_ptr<Shared> own_;
};

}  // namespace jov_settings::settings

namespace jov_settings::keybindings {

struct KeyBinding {
  std::string action;   // the action identifier: the setting's value
  std::string binding;  // the key combination: the setting key after the prefix
};

struct KeyBindings {
  std::vector<KeyBinding> bindings;

  // The bindings stored under "<product>.keybindings.<combination>", in key order. Entries
  // whose value is not a string are skipped.
  [[nodiscard]] static Result<KeyBindings, Error> load_from_settings(std::string_view product);
};

}  // namespace jov_settings::keybindings
