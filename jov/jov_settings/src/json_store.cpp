#include "jov_settings/json_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <jov_log/log.hpp>
#include <jov_os_shim/atomic_file.hpp>
#include <jov_os_shim/regular_file.hpp>
#include <jov_util/directories.hpp>
#include <map>
#include <mutex>
#include <utility>

#include "jov_settings/testing.hpp"

namespace jov_settings {

namespace {

using jov_os_shim::IoError;

struct GlobalData {
  std::shared_mutex mutex;
  std::optional<SettingsMap> map;
  // Changes of this process that no write has reached the file with yet (a key's new value,
  // or nothing for a removed key): laid over the file's content whenever it becomes the
  // global map, until a write succeeds.
  std::map<std::string, std::optional<nlohmann::json>, std::less<>> unsaved;
};

// Lays the unsaved changes over `map`.
void apply_unsaved(const GlobalData& data, SettingsMap& map) {
  for (const auto& [key, value] : data.unsaved) {
    if (value) {
      map[key] = *value;
    } else {
      map.erase(key);
    }
  }
}

// What `after` changed of `before`, key by key.
std::map<std::string, std::optional<nlohmann::json>, std::less<>> changed_keys(
    const SettingsMap& before, const SettingsMap& after) {
  std::map<std::string, std::optional<nlohmann::json>, std::less<>> out;
  for (const auto& [key, value] : after) {
    auto old = before.find(key);
    if (old == before.end() || old->second != value) out.emplace(key, value);
  }
  for (const auto& [key, value] : before) {
    if (!after.contains(key)) out.emplace(key, std::nullopt);
  }
  return out;
}

// SETTINGS_DATA: the global backend. Absent until `load_into_global`, never removed again.
GlobalData& settings_data() {
  static GlobalData data;
  return data;
}

// SETTINGS_FILE_LOCK: this process's threads use the settings file one at a time.
std::mutex& settings_file_lock() {
  static std::mutex lock;
  return lock;
}

[[noreturn]] void global_backend_missing() {
  std::fputs("global backend is not used\n", stderr);
  std::abort();
}

// An open settings file with the advisory whole-file lock held; the lock is released
// before the file closes.
class LockedFile {
 public:
  LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  int get() const { return fd_; }

  // Opens the file at `path` for reading and takes the lock. Saves replace the file by a
  // rename, so a process that waited for the lock may hold the lock of a file that no
  // longer has the name: it checks after locking that the path still names the file it
  // locked, and opens the path again otherwise. A missing file is `NotFound`; anything but a
  // regular file (a FIFO would hold the reader, and the file lock, for good) is refused.
  static Result<LockedFile, IoError> open(const std::filesystem::path& path) {
    for (;;) {
      auto opened = jov_os_shim::regular_file::open_regular(path);
      if (!opened) return std::unexpected(std::move(opened.error()));
      const int fd = opened->release();
      LockedFile file(fd);
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(IoError::last_os_error());
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(fd, &held) != 0) return std::unexpected(IoError::last_os_error());
      if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
          named.st_ino == held.st_ino) {
        return file;
      }
    }
  }

 private:
  explicit LockedFile(int fd) : fd_(fd) {}
  int fd_;
};

Result<void, Error> prepare_parent(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  struct stat info {};
  if (::stat(parent.c_str(), &info) == 0) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

// Settings are a few kilobytes; a file far beyond that is refused rather than read into
// memory (the last good settings stay in force).
constexpr std::size_t kMaxSettingsFileBytes = 4u << 20;

Result<std::string, Error> read_all(const LockedFile& file, const std::filesystem::path& path) {
  auto text = jov_os_shim::regular_file::read_bounded(file.get(), path, kMaxSettingsFileBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

// Opens and locks the file, creating it first when it is missing. A created file appears
// whole, holding "{}", with `create_mode` less the umask; a file that another process
// creates meanwhile is never replaced. `created` tells whether this call made it.
Result<LockedFile, Error> open_or_create(const std::filesystem::path& path, mode_t create_mode,
                                         bool& created) {
  created = false;
  for (;;) {
    auto file = LockedFile::open(path);
    if (file) return std::move(*file);
    if (file.error().kind() != jov_os_shim::IoErrorKind::NotFound)
      return std::unexpected(file.error());
    auto made = jov_os_shim::atomic_file::create_file(path, "{}", create_mode);
    if (!made) return std::unexpected(made.error());
    created = created || *made;
  }
}

// Saves replace the file whole (a temporary file renamed over it), so a kill at any moment
// leaves either the old or the new text. The caller holds both file locks, which makes the
// fixed temporary name safe.
Result<void, Error> replace_content(const std::filesystem::path& path, std::string_view text) {
  jov_os_shim::atomic_file::ReplaceOptions options;
  options.create_mode = 0600;
  options.temp_name = "." + path.filename().native() + ".tmp";
  if (auto ok = jov_os_shim::atomic_file::replace_file(path, text, options); !ok) {
    return std::unexpected(ok.error());
  }
  return {};
}

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, index - line_start};
}

// Settings are flat; deeper nesting than this is refused when reading, because writing a
// value back recurses once per level and a hostile file must not exhaust the stack.
constexpr std::size_t kMaxNesting = 128;

// Where the reader has to stop before handing the text to nlohmann::json: at the first NUL
// byte (which nlohmann::json takes for the end of the input, silently dropping what
// follows) or at the first bracket outside strings that opens a level beyond kMaxNesting.
// The text's length when there is neither.
std::size_t reading_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return i;
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

bool global_backend_present() {
  std::shared_lock lock(settings_data().mutex);
  return settings_data().map.has_value();
}

void testing::forget_global_backend() {
  std::unique_lock lock(settings_data().mutex);
  settings_data().map.reset();
  settings_data().unsaved.clear();
}

namespace settings_file {

Result<SettingsMap, Error> parse(std::string_view text) {
  // Errors before the limit are the reader's own; reaching the limit is an error of its own
  // at that byte.
  const std::size_t limit = reading_limit(text);
  const auto stop_at_limit = [&]() -> std::unexpected<Error> {
    auto [line, column] = line_and_column(text, limit);
    std::string message = text[limit] == '\0'
                              ? "syntax error while parsing value - unexpected NUL byte"
                              : "recursion limit exceeded";
    return std::unexpected(Error(error::JsonError{std::move(message), line, column + 1}));
  };
  const std::string_view readable = text.substr(0, limit);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(readable.begin(), readable.end(), nullptr, true, false);
  } catch (const nlohmann::json::parse_error& e) {
    // An error at the end of the readable part is the limit's when there is more text (a
    // NUL in place of a missing value stays the reader's "unexpected end of input").
    if (limit < text.size() && e.byte > limit && text[limit] != '\0') return stop_at_limit();
    std::string what = e.what();
    std::string message = what;
    if (auto at = what.find("parse error"); at != std::string::npos) {
      if (auto colon = what.find(": ", at); colon != std::string::npos) {
        message = what.substr(colon + 2);
      }
    }
    // The reader counts the end of input as one more character; a position past the text
    // is the end of input, reported after the last character read.
    std::size_t index = e.byte == 0 ? 0 : e.byte - 1;
    auto [line, column] = line_and_column(text, index);
    if (index < text.size()) ++column;
    return std::unexpected(error::JsonError{std::move(message), line, column});
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(error::JsonError{e.what(), std::nullopt, std::nullopt});
  }
  if (limit < text.size()) return stop_at_limit();
  if (!value.is_object()) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    auto [line, column] = line_and_column(text, start);
    return std::unexpected(error::JsonError{
        std::string("invalid type: ") + value.type_name() + ", expected a map", line, column + 1});
  }
  return std::move(*value.get_ptr<nlohmann::json::object_t*>());
}

Result<std::string, Error> serialize(const SettingsMap& map) {
  try {
    return nlohmann::json(map).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(error::JsonError{e.what(), std::nullopt, std::nullopt});
  }
}

Result<SettingsMap, Error> read(const std::filesystem::path& path) {
  if (auto ok = prepare_parent(path); !ok) return std::unexpected(ok.error());
  std::lock_guard file_guard(settings_file_lock());
  bool created = false;
  auto file = open_or_create(path, 0666, created);
  if (!file) return std::unexpected(file.error());
  auto text = read_all(*file, path);
  if (!text) return std::unexpected(text.error());
  return parse(*text);
}

Result<void, Error> write(const std::filesystem::path& path,
                          const std::function<MapRef()>& source) {
  if (auto ok = prepare_parent(path); !ok) return ok;
  std::lock_guard file_guard(settings_file_lock());
  bool created = false;
  auto file = open_or_create(path, 0600, created);
  if (!file) return std::unexpected(file.error());
  // The text is made before anything is written, so a map that cannot be written leaves
  // the file as it was.
  Result<std::string, Error> text = [&] {
    MapRef map = source();
    return serialize(*map);
  }();
  if (!text) return std::unexpected(text.error());
  return replace_content(path, *text);
}

Result<void, Error> update(const std::filesystem::path& path,
                           const std::function<void(SettingsMap&)>& change) {
  if (auto ok = prepare_parent(path); !ok) return ok;
  std::lock_guard file_guard(settings_file_lock());
  bool created = false;
  auto file = open_or_create(path, 0666, created);
  if (!file) return std::unexpected(file.error());
  auto text = read_all(*file, path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse(*text);
  if (!parsed) return std::unexpected(parsed.error());
  SettingsMap map = std::move(*parsed);
  change(map);
  auto new_text = serialize(map);
  if (!new_text) return std::unexpected(new_text.error());
  return replace_content(path, *new_text);
}

Result<std::string, Error> read_text(const std::filesystem::path& path) {
  std::lock_guard file_guard(settings_file_lock());
  auto file = LockedFile::open(path);
  if (!file) return std::unexpected(file.error());
  return read_all(*file, path);
}

}  // namespace settings_file

Result<std::filesystem::path, Error> JsonStore::path() {
  auto dir = jov_util::directories::jov_data_dir();
  if (!dir) return std::unexpected(Error(dir.error()));
  return *dir / "settings.json";
}

std::optional<ValueRef> JsonStore::get(std::string_view key) const {
  MapRef map = this->map();
  auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  return ValueRef(it->second, std::move(map).take_lock());
}

std::optional<std::string> JsonStore::get_string(std::string_view key) const {
  MapRef map = this->map();
  auto it = map->find(key);
  if (it == map->end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

Result<void, Error> JsonStore::save_to_file() const {
  auto file = path();
  if (!file) return std::unexpected(file.error());
  return settings_file::write(*file, [this] { return map(); });
}

Result<OldSettings, Error> OldSettings::load() {
  if (global_backend_present()) return OldSettings(std::nullopt);
  auto map = load_from_file();
  if (!map) return std::unexpected(map.error());
  return OldSettings(std::move(*map));
}

Result<SettingsMap, Error> OldSettings::load_from_file() {
  auto file = path();
  if (!file) return std::unexpected(file.error());
  return settings_file::read(*file);
}

Result<void, Error> OldSettings::load_into_global() {
  auto loaded = load_from_file();
  if (loaded) {
    std::unique_lock lock(settings_data().mutex);
    settings_data().map = std::move(*loaded);
    return {};
  }
  {
    std::unique_lock lock(settings_data().mutex);
    settings_data().map = SettingsMap{};
  }
  std::string file_content;
  auto file = path();
  if (!file) {
    file_content = file.error().display();
  } else {
    auto text = settings_file::read_text(*file);
    file_content = text ? *text : text.error().display();
  }
  JOV_LOG_ERROR("jov_settings", "Failed to load json file into global backend",
                jov_log::field("err", loaded.error()),
                jov_log::field("file_content", file_content));
  return std::unexpected(loaded.error());
}

Result<SettingsMap, Error> OldSettings::refresh_global() {
  auto file = path();
  if (!file) return std::unexpected(file.error());
  if (auto ok = prepare_parent(*file); !ok) return std::unexpected(ok.error());
  std::lock_guard file_guard(settings_file_lock());
  bool created = false;
  auto locked = open_or_create(*file, 0666, created);
  if (!locked) return std::unexpected(locked.error());
  auto text = read_all(*locked, *file);
  if (!text) return std::unexpected(text.error());
  auto parsed = settings_file::parse(*text);
  if (!parsed) return std::unexpected(parsed.error());
  std::unique_lock lock(settings_data().mutex);
  if (!settings_data().map) return parsed;
  apply_unsaved(settings_data(), *parsed);
  settings_data().map = *parsed;
  return parsed;
}

Result<void, Error> OldSettings::change_global(const std::function<void(SettingsMap&)>& change) {
  // The change lands in the global map whatever happens to the file. Until a write succeeds
  // it is also kept among the unsaved changes, which are laid over the file's content each
  // time that becomes the global map, so the next save that succeeds writes it.
  std::map<std::string, std::optional<nlohmann::json>, std::less<>> changed;
  const auto apply = [&](std::optional<SettingsMap> on_disk) {
    std::unique_lock lock(settings_data().mutex);
    GlobalData& data = settings_data();
    if (!data.map) global_backend_missing();
    if (on_disk) {
      apply_unsaved(data, *on_disk);
      data.map = std::move(*on_disk);
    }
    const SettingsMap before = *data.map;
    change(*data.map);
    changed = changed_keys(before, *data.map);
    return settings_file::serialize(*data.map);
  };
  const auto finish = [&](Result<void, Error> written) {
    std::unique_lock lock(settings_data().mutex);
    GlobalData& data = settings_data();
    if (written) {
      data.unsaved.clear();
    } else {
      for (auto& [key, value] : changed) data.unsaved.insert_or_assign(key, std::move(value));
    }
    return written;
  };
  auto where = path();
  if (!where) {
    (void)apply(std::nullopt);
    return finish(std::unexpected(where.error()));
  }
  const std::filesystem::path& file_path = *where;
  if (auto ok = prepare_parent(file_path); !ok) {
    (void)apply(std::nullopt);
    return finish(ok);
  }
  std::lock_guard file_guard(settings_file_lock());
  bool created = false;
  auto file = open_or_create(file_path, 0600, created);
  if (!file) {
    (void)apply(std::nullopt);
    return finish(std::unexpected(file.error()));
  }
  std::optional<SettingsMap> on_disk;
  if (auto text = read_all(*file, file_path)) {
    if (auto parsed = settings_file::parse(*text)) on_disk = std::move(*parsed);
  }
  auto new_text = apply(std::move(on_disk));
  if (!new_text) return finish(std::unexpected(new_text.error()));
  return finish(replace_content(file_path, *new_text));
}

MapRef OldSettings::map() const {
  if (own_) return MapRef(*own_);
  std::shared_lock lock(settings_data().mutex);
  if (!settings_data().map) global_backend_missing();
  return MapRef(*settings_data().map, std::move(lock));
}

void OldSettings::set(std::string key, nlohmann::json value) {
  if (own_) {
    (*own_)[std::move(key)] = std::move(value);
    return;
  }
  std::unique_lock lock(settings_data().mutex);
  if (!settings_data().map) global_backend_missing();
  (*settings_data().map)[std::move(key)] = std::move(value);
}

std::optional<nlohmann::json> OldSettings::remove(std::string_view key) {
  auto take = [key](SettingsMap& map) -> std::optional<nlohmann::json> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    nlohmann::json value = std::move(it->second);
    map.erase(it);
    return value;
  };
  if (own_) return take(*own_);
  std::unique_lock lock(settings_data().mutex);
  if (!settings_data().map) global_backend_missing();
  return take(*settings_data().map);
}

}  // namespace jov_settings
