// The settings file, settings.json, and the stores that read and write it.
//
// The file holds one JSON object whose members are the settings under flat dotted keys
// ("app.theme" is one member, never a nested object). The store writes it pretty-printed
// with two spaces, keys in byte order, and no trailing line break.
//
// Locks, always in this order and never the other way round:
//   1. SETTINGS_FILE_LOCK, process-wide and exclusive, around every use of the file;
//   2. the advisory whole-file lock (flock) on the descriptor that reads or writes it;
//   3. SETTINGS_DATA shared, only while a save of the global form serializes the global map.
// `set` and `remove` of the global form take SETTINGS_DATA exclusive and nothing else. A read
// access (`MapRef`, `ValueRef`) of the global form holds SETTINGS_DATA shared: release it
// before calling `set`, `remove`, `save_to_file` or `load_into_global`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base_json/nlohmann.hpp"
#include "jov_settings/error.hpp"

namespace jov_settings {

// Settings by key, ordered by the byte-wise comparison of the keys.
using SettingsMap = nlohmann::json::object_t;

using error::Error;

// Read access to a whole settings map. For the global form it holds SETTINGS_DATA shared
// for as long as it lives.
class MapRef {
 public:
  MapRef(const SettingsMap& map, std::shared_lock<std::shared_mutex> lock = {})
      : lock_(std::move(lock)), map_(&map) {}
  const SettingsMap& operator*() const { return *map_; }
  const SettingsMap* operator->() const { return map_; }
  // Hands the held lock (if any) on, e.g. to a `ValueRef` into this map.
  std::shared_lock<std::shared_mutex> take_lock() && { return std::move(lock_); }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const SettingsMap* map_;
};

// Read access to one value; holds the same lock as the `MapRef` it came from.
class ValueRef {
 public:
  ValueRef(const nlohmann::json& value, std::shared_lock<std::shared_mutex> lock)
      : lock_(std::move(lock)), value_(&value) {}
  const nlohmann::json& operator*() const { return *value_; }
  const nlohmann::json* operator->() const { return value_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const nlohmann::json* value_;
};

// A settings store: the settings map it works on, and the file it saves to.
class JsonStore {
 public:
  virtual ~JsonStore() = default;

  // The settings file: the data directory joined with "settings.json".
  [[nodiscard]] static Result<std::filesystem::path, Error> path();

  virtual MapRef map() const = 0;
  virtual void set(std::string key, nlohmann::json value) = 0;
  virtual std::optional<nlohmann::json> remove(std::string_view key) = 0;

  std::optional<ValueRef> get(std::string_view key) const;
  // The value when it is a JSON string; never converts another type.
  std::optional<std::string> get_string(std::string_view key) const;
  // Writes the whole map over the file, under the locks.
  [[nodiscard]] Result<void, Error> save_to_file() const;
};

// The store of the desktop: either the process-wide global map (once `load_into_global` has
// run) or a map of its own read from the file.
class OldSettings final : public JsonStore {
 public:
  // The global form when the global map is present (the file is not touched), otherwise a
  // file form holding the map read from the file.
  [[nodiscard]] static Result<OldSettings, Error> load();
  // Reads the file, creating it with "{}" when it is missing.
  [[nodiscard]] static Result<SettingsMap, Error> load_from_file();
  // Fills the global map from the file. On failure the global map becomes empty, the file's
  // text is logged, the file is left as it is, and the load's error is returned.
  [[nodiscard]] static Result<void, Error> load_into_global();
  // Reads the file and, when the process runs on the global map, makes what the file holds
  // the global map, under the file locks and then SETTINGS_DATA exclusive: another program's
  // edit is seen by every later read, and the next save of this process keeps it. This
  // process's changes that no write has saved yet stay laid over it. The file watcher calls
  // it for every change it sees. A failed read leaves the global map as it is.
  [[nodiscard]] static Result<SettingsMap, Error> refresh_global();
  // A write of the global form: under one hold of the file locks, the file's map becomes the
  // global map (SETTINGS_DATA exclusive, taken after the file locks), `change` is applied to
  // it, and it is written. So a key that another program wrote to the file since this process
  // last read it is kept. When the file cannot be read or parsed, `change` is applied to the
  // global map as it is, which is then written over the file. When it cannot be written, the
  // error is returned and the change stays in the global map and among the unsaved changes,
  // which every later refresh or write lays over the file's content, until a save succeeds.
  [[nodiscard]] static Result<void, Error> change_global(
      const std::function<void(SettingsMap&)>& change);

  bool is_global() const { return !own_.has_value(); }

  MapRef map() const override;
  void set(std::string key, nlohmann::json value) override;
  std::optional<nlohmann::json> remove(std::string_view key) override;

 private:
  explicit OldSettings(std::optional<SettingsMap> own) : own_(std::move(own)) {}
  std::optional<SettingsMap> own_;  // empty: the global form
};

// Whether the process runs on the global map (`load_into_global` has run).
bool global_backend_present();

// The file operations behind the stores, on an explicit path. Each takes the process-wide
// file lock and the advisory lock as described above.
namespace settings_file {

// Parses a settings file's text. Anything but one JSON object (optionally followed by white
// space) is a `JsonError` with its position.
[[nodiscard]] Result<SettingsMap, Error> parse(std::string_view text);
// The file layout: two-space indentation, keys in byte order, no final line break.
[[nodiscard]] Result<std::string, Error> serialize(const SettingsMap& map);

// Reads and parses the file; a missing file is created (0666 less the umask) holding "{}".
// Every operation refuses, without waiting, a path that is not a regular file (a FIFO, a
// device, a link to one), and a file over 4 MiB.
[[nodiscard]] Result<SettingsMap, Error> read(const std::filesystem::path& path);
// Rewrites the file with the map that `source` gives once the file locks are held.
[[nodiscard]] Result<void, Error> write(const std::filesystem::path& path,
                                        const std::function<MapRef()>& source);
// Reads, changes and rewrites the file under one hold of the locks, so that writers in other
// processes cannot slip a save in between. An unreadable or malformed file is left as it is
// and its error returned; `change` is not called then.
[[nodiscard]] Result<void, Error> update(const std::filesystem::path& path,
                                         const std::function<void(SettingsMap&)>& change);
// The file's raw text, under the locks, without creating it.
[[nodiscard]] Result<std::string, Error> read_text(const std::filesystem::path& path);

}  // namespace settings_file

}  // namespace jov_settings
