#include "jov_settings/json_store.hpp"
#include "jov_settings/testing.hpp"

#include <jov_log/log.hpp>
#include <jov_util/directories.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace jov_settings {

namespace {

using jov_os_shim::IoError;

struct GlobalData {
  std::shared_mutex mutex;
  std::optional<SettingsMap> map;
};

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The advisory whole-file lock, held while it lives and released before the file closes.
class FileLock {
 public:
  static std::expected<FileLock, Error> take(const Fd& fd) {
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
    return FileLock(fd.get());
  }
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

std::expected<void, Error> prepare_parent(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  struct stat info {};
  if (::stat(parent.c_str(), &info) == 0) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

std::expected<std::string, Error> read_all(const Fd& fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, Error> write_all_at_start(const Fd& fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError::custom(jov_os_shim::IoErrorKind::WriteZero,
                                                       "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, Error> truncate(const Fd& fd) {
  while (::ftruncate(fd.get(), 0) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

// Replaces the content of a locked file. When the write fails part-way the file is reset to
// "{}" so that it always holds a valid object; the map in memory keeps every value and the
// next successful save writes it whole.
std::expected<void, Error> replace_content(const Fd& fd, std::string_view text) {
  if (auto ok = truncate(fd); !ok) return ok;
  auto written = write_all_at_start(fd, text);
  if (written) return {};
  if (auto ok = truncate(fd); !ok) return ok;
  if (auto ok = write_all_at_start(fd, "{}"); !ok) return ok;
  return written;
}

// Opens the file for reading; when it is missing, creates it exclusively (a file that another
// process creates meanwhile is never emptied) with "{}". `created` tells which happened.
std::expected<int, Error> open_or_create(const std::filesystem::path& path, int read_flags,
                                         bool& created) {
  for (;;) {
    int fd = ::open(path.c_str(), read_flags | O_CLOEXEC);
    if (fd >= 0) {
      created = false;
      return fd;
    }
    if (errno != ENOENT) return std::unexpected(IoError::last_os_error());
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  }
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
}

namespace settings_file {

std::expected<SettingsMap, Error> parse(std::string_view text) {
  // Errors before the limit are the reader's own; reaching the limit is an error of its own
  // at that byte.
  const std::size_t limit = reading_limit(text);
  const auto stop_at_limit = [&]() -> std::unexpected<Error> {
    auto [line, column] = line_and_column(text, limit);
    std::string message = text[limit] == '\0' ? "syntax error while parsing value - unexpected NUL byte"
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
        std::string("invalid type: ") + value.type_name() + ", expected a map", line,
        column + 1});
  }
  return std::move(*value.get_ptr<nlohmann::json::object_t*>());
}

std::expected<std::string, Error> serialize(const SettingsMap& map) {
  try {
    return nlohmann::json(map).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(error::JsonError{e.what(), std::nullopt, std::nullopt});
  }
}

std::expected<SettingsMap, Error> read(const std::filesystem::path& path) {
  if (auto ok = prepare_parent(path); !ok) return std::unexpected(ok.error());
  std::lock_guard file_guard(settings_file_lock());
  bool created = false;
  auto fd_number = open_or_create(path, O_RDONLY, created);
  if (!fd_number) return std::unexpected(fd_number.error());
  Fd fd(*fd_number);
  auto lock = FileLock::take(fd);
  if (!lock) return std::unexpected(lock.error());
  if (created) {
    if (auto ok = write_all_at_start(fd, "{}"); !ok) return std::unexpected(ok.error());
    return SettingsMap{};
  }
  auto text = read_all(fd);
  if (!text) return std::unexpected(text.error());
  return parse(*text);
}

std::expected<void, Error> write(const std::filesystem::path& path,
                                 const std::function<MapRef()>& source) {
  if (auto ok = prepare_parent(path); !ok) return ok;
  std::lock_guard file_guard(settings_file_lock());
  int fd_number = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd_number < 0) return std::unexpected(IoError::last_os_error());
  Fd fd(fd_number);
  auto lock = FileLock::take(fd);
  if (!lock) return std::unexpected(lock.error());
  // The text is made before the file is truncated, so a map that cannot be written leaves
  // the file as it was.
  std::expected<std::string, Error> text = [&] {
    MapRef map = source();
    return serialize(*map);
  }();
  if (!text) return std::unexpected(text.error());
  return replace_content(fd, *text);
}

std::expected<void, Error> update(const std::filesystem::path& path,
                                  const std::function<void(SettingsMap&)>& change) {
  if (auto ok = prepare_parent(path); !ok) return ok;
  std::lock_guard file_guard(settings_file_lock());
  bool created = false;
  auto fd_number = open_or_create(path, O_RDWR, created);
  if (!fd_number) return std::unexpected(fd_number.error());
  Fd fd(*fd_number);
  auto lock = FileLock::take(fd);
  if (!lock) return std::unexpected(lock.error());
  SettingsMap map;
  if (!created) {
    auto text = read_all(fd);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse(*text);
    if (!parsed) return std::unexpected(parsed.error());
    map = std::move(*parsed);
  }
  change(map);
  auto text = serialize(map);
  if (!text) {
    // A file created just now still gets its valid empty object.
    if (created) (void)write_all_at_start(fd, "{}");
    return std::unexpected(text.error());
  }
  return replace_content(fd, *text);
}

std::expected<std::string, Error> read_text(const std::filesystem::path& path) {
  std::lock_guard file_guard(settings_file_lock());
  int fd_number = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_number < 0) return std::unexpected(IoError::last_os_error());
  Fd fd(fd_number);
  auto lock = FileLock::take(fd);
  if (!lock) return std::unexpected(lock.error());
  return read_all(fd);
}

}  // namespace settings_file

std::expected<std::filesystem::path, Error> JsonStore::path() {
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

std::expected<void, Error> JsonStore::save_to_file() const {
  auto file = path();
  if (!file) return std::unexpected(file.error());
  return settings_file::write(*file, [this] { return map(); });
}

std::expected<OldSettings, Error> OldSettings::load() {
  if (global_backend_present()) return OldSettings(std::nullopt);
  auto map = load_from_file();
  if (!map) return std::unexpected(map.error());
  return OldSettings(std::move(*map));
}

std::expected<SettingsMap, Error> OldSettings::load_from_file() {
  auto file = path();
  if (!file) return std::unexpected(file.error());
  return settings_file::read(*file);
}

std::expected<void, Error> OldSettings::load_into_global() {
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
  jov_log::error("jov_settings", "Failed to load json file into global backend",
                 jov_log::field("err", loaded.error()),
                 jov_log::field("file_content", file_content));
  return std::unexpected(loaded.error());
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
