/*
 * Builds the paths of the product's folders, sockets and files, and describes in DirectoryError
 * why one could not be found. Paths grow from three roots: the home folder through home_dir() and
 * under_home(), the runtime folder through runtime_dir(), and a resources folder chosen by
 * platform. Each step returns a Result, and a failed root is handed back to the caller before
 * anything is joined to it. Functions taking a Context follow its environment, file system or
 * platform, but the data folder is still found from the process's own home.
 */
#include "jov_util/directories.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "jov_util/system_info.hpp"

namespace jov_util::directories {

using jov_os_shim::debug_quoted;
using jov_os_shim::IoError;
using jov_os_shim::StdError;
using jov_os_shim::platform::Os;

namespace {

// Joined under the home folder with no look at the platform, so Linux and Windows contexts get
// this folder too.
constexpr std::string_view kConfigFolder = "Library/Application Support";
constexpr std::string_view kDataFolder = "orvane-yelm";
constexpr std::string_view kOldDataFolder = "lanternscribe";
constexpr std::string_view kLocalBin = ".local/bin";
constexpr std::string_view kSocketFolder = "wevorun";
constexpr std::string_view kLogsFolder = "yelmlog";
constexpr std::string_view kBackupFolder = ".orvane-yelm.dotfiles.bak";

// A text error carried as the source of another error.
class TextError : public StdError {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }

 private:
  std::string text_;
};

// Lists the bytes as decimal numbers: {97, 0, 98} gives "[97, 0, 98]" and an empty vector gives
// "[]".
std::string bytes_debug(const std::vector<uint8_t>& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

// Keeps an unset variable (nullopt) apart from one set to the empty string, a difference
// runtime_dir() depends on. The value is copied because a later change to the environment may
// overwrite what getenv points to.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Like the factories below, this fills just the fields its kind uses; display() and debug() pick
// fields by kind_, so a new kind needs its factory and both switches kept in step.
DirectoryError DirectoryError::non_absolute_path(path p) {
  DirectoryError e(Kind::NonAbsolutePath);
  e.path_ = std::move(p);
  return e;
}

DirectoryError DirectoryError::unsupported_os(Os os) {
  DirectoryError e(Kind::UnsupportedOs);
  e.os_ = os;
  return e;
}

// io_error() casts source_ back to IoError on the strength of kind_ alone, so Kind::Io must not be
// given a source of another type.
DirectoryError DirectoryError::io(IoError error) {
  DirectoryError e(Kind::Io);
  e.source_ = std::make_shared<IoError>(std::move(error));
  return e;
}

// Without a cause source_ stays null. With one it holds an IoError, yet io_error() still returns
// null, because that accessor answers for Kind::Io alone.
DirectoryError DirectoryError::time_format(std::string text, std::optional<IoError> cause) {
  DirectoryError e(Kind::TimeFormat);
  e.text_ = std::move(text);
  if (cause) e.source_ = std::make_shared<IoError>(std::move(*cause));
  return e;
}

DirectoryError DirectoryError::utf8_from_path_buf(path p) {
  DirectoryError e(Kind::Utf8FromPathBuf);
  e.path_ = std::move(p);
  e.source_ = std::make_shared<TextError>("Path contains invalid UTF-8");
  return e;
}

// A set nul_position means a nul before the last byte; nullopt means that the final nul is absent.
// display() and debug() choose their wording by this.
DirectoryError DirectoryError::from_vec_with_nul(std::vector<uint8_t> bytes,
                                                 std::optional<size_t> nul_position) {
  DirectoryError e(Kind::FromVecWithNul);
  e.bytes_ = std::move(bytes);
  e.nul_position_ = nul_position;
  return e;
}

// The bytes are expected without their final nul, as path_from_confstr_buffer() passes them. The
// UTF-8 error becomes the source and says where the text went bad.
DirectoryError DirectoryError::into_string(std::vector<uint8_t> bytes,
                                           jov_os_shim::utf8::Utf8Error error) {
  DirectoryError e(Kind::IntoString);
  e.bytes_ = std::move(bytes);
  e.source_ = std::make_shared<jov_os_shim::utf8::Utf8Error>(error);
  return e;
}

std::string_view DirectoryError::variant_name() const {
  // There is no default label, so a compiler that checks enum switches can point at a kind added
  // without a name. The return after the switch covers a value outside the listed ones.
  switch (kind_) {
    case Kind::NoHomeDirectory:
      return "NoHomeDirectory";
    case Kind::NoRuntimeDirectory:
      return "NoRuntimeDirectory";
    case Kind::NonAbsolutePath:
      return "NonAbsolutePath";
    case Kind::UnsupportedOs:
      return "UnsupportedOs";
    case Kind::Io:
      return "Io";
    case Kind::TimeFormat:
      return "TimeFormat";
    case Kind::Utf8FromPath:
      return "Utf8FromPath";
    case Kind::Utf8FromPathBuf:
      return "Utf8FromPathBuf";
    case Kind::FromVecWithNul:
      return "FromVecWithNul";
    case Kind::IntoString:
      return "IntoString";
    case Kind::YelmParentNotSet:
      return "YelmParentNotSet";
    case Kind::NotAppImage:
      return "NotAppImage";
  }
  return "";
}

// static_cast makes no check at run time, so the test of kind_ has to come first; for other kinds
// source_ may be null or hold another error type.
const IoError* DirectoryError::io_error() const {
  return kind_ == Kind::Io ? static_cast<const IoError*>(source_.get()) : nullptr;
}

std::string DirectoryError::display() const {
  switch (kind_) {
    case Kind::NoHomeDirectory:
      return "home directory not found";
    case Kind::NoRuntimeDirectory:
      return "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found";
    case Kind::NonAbsolutePath:
      return "non absolute path: " + debug_quoted(path_.native());
    case Kind::UnsupportedOs:
      return fmt::format("unsupported platform: {}", jov_os_shim::platform::os_name(os_));
    case Kind::Io:
      // The dereference needs a non-null source_, which io() sets up for this kind.
      return "IO Error: " + source_->display();
    case Kind::TimeFormat:
      return text_;
    case Kind::Utf8FromPath:
      return "Path contains invalid UTF-8";
    // The path cannot be shown as it is, so invalid bytes are replaced: "/home/\xff" is printed
    // with U+FFFD in place of the last byte.
    case Kind::Utf8FromPathBuf:
      return "PathBuf contains invalid UTF-8: " +
             jov_os_shim::utf8::from_utf8_lossy(path_.native());
    case Kind::FromVecWithNul:
      if (nul_position_) {
        return fmt::format("data provided contains an interior nul byte at pos {}", *nul_position_);
      }
      return "data provided is not nul terminated";
    case Kind::IntoString:
      return "C string contained non-utf8 bytes";
    case Kind::YelmParentNotSet:
      return "YELM_PARENT env variable not set";
    case Kind::NotAppImage:
      return "must be ran from an appimage executable";
  }
  return "";
}

// Gives the variant name, followed by its payload in parentheses when there is one, e.g.
// NonAbsolutePath("rel/x") but plain NoHomeDirectory.
std::string DirectoryError::debug() const {
  std::string name(variant_name());
  switch (kind_) {
    case Kind::NonAbsolutePath:
      return name + "(" + debug_quoted(path_.native()) + ")";
    case Kind::UnsupportedOs:
      return name + "(" + std::string(jov_os_shim::platform::os_name(os_)) + ")";
    case Kind::Io:
      return name + "(" + source_->debug() + ")";
    case Kind::TimeFormat:
      return name + "(" + debug_quoted(text_) + ")";
    // This kind stores no path or source to print, so the payload is a fixed word.
    case Kind::Utf8FromPath:
      return name + "(Utf8PathError)";
    case Kind::Utf8FromPathBuf:
      return name + "(FromPathBufError { path: " + debug_quoted(path_.native()) + " })";
    case Kind::FromVecWithNul:
      if (nul_position_) {
        return fmt::format("{}(FromVecWithNulError {{ error_kind: InteriorNul({}), bytes: {} }})",
                           name, *nul_position_, bytes_debug(bytes_));
      }
      return fmt::format("{}(FromVecWithNulError {{ error_kind: NotNulTerminated, bytes: {} }})",
                         name, bytes_debug(bytes_));
    // Unlike the nul errors above, which list their bytes as numbers, this one prints them as
    // quoted text.
    case Kind::IntoString:
      return fmt::format("{}(IntoStringError {{ inner: {}, error: {} }})", name,
                         debug_quoted(std::string(bytes_.begin(), bytes_.end())), source_->debug());
    default:
      return name;
  }
}

// An empty home counts as missing; otherwise under_home() would turn it into a relative path such
// as ".local/bin", resolved against the current folder.
Result<path> home_dir() {
  auto home = jov_os_shim::env::Env::real().home();
  if (!home || home->empty()) return std::unexpected(DirectoryError::no_home_directory());
  return *home;
}

// Joins the parts in order, so {kConfigFolder, kDataFolder} gives "<home>/Library/Application
// Support/orvane-yelm". The parts must be relative, since joining an absolute path replaces
// everything before it. A missing home is returned unchanged.
static Result<path> under_home(std::initializer_list<std::string_view> parts) {
  auto home = home_dir();
  if (!home) return home;
  path result = std::move(*home);
  for (auto part : parts) result /= part;
  return result;
}

Result<path> home_local_bin() { return under_home({kLocalBin}); }
Result<path> config_dir() { return under_home({kConfigFolder}); }
Result<path> jov_data_dir() { return under_home({kConfigFolder, kDataFolder}); }
Result<path> old_jov_data_dir() { return under_home({kConfigFolder, kOldDataFolder}); }
Result<path> durnhold_cookie_path() { return under_home({".durnhold", "cookie"}); }

Result<path> runtime_dir() {
  // An empty XDG_RUNTIME_DIR is passed over in favour of TMPDIR.
  if (auto xdg = process_env("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) return path(*xdg);
  // An empty TMPDIR, by contrast, is accepted and gives an empty path, so logs_dir() then returns
  // the relative "yelmlog".
  if (auto tmp = process_env("TMPDIR")) return path(*tmp);
  return std::unexpected(DirectoryError::no_runtime_directory());
}

// Accepts a buffer that holds valid UTF-8 and exactly one nul, as its last byte, and returns the
// text before it. An empty buffer is reported as not nul terminated.
Result<path> path_from_confstr_buffer(std::span<const uint8_t> buffer) {
  std::vector<uint8_t> bytes(buffer.begin(), buffer.end());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Looks for an early nul before checking the end, so "a\0b" is reported as an interior nul at
    // 1 and not as a missing terminator.
    if (bytes[i] == 0 && i + 1 != bytes.size()) {
      return std::unexpected(DirectoryError::from_vec_with_nul(std::move(bytes), i));
    }
  }
  // The empty test must stay first, because back() on an empty vector is undefined.
  if (bytes.empty() || bytes.back() != 0) {
    return std::unexpected(DirectoryError::from_vec_with_nul(std::move(bytes), std::nullopt));
  }
  std::string text(bytes.begin(), bytes.end() - 1);
  if (auto bad = jov_os_shim::utf8::validate(text)) {
    // Drops the nul so that the error carries the same bytes that were validated.
    bytes.pop_back();
    return std::unexpected(DirectoryError::into_string(std::move(bytes), *bad));
  }
  return path(text);
}

// The system buffer is checked before TMPDIR is looked at, so a malformed buffer is an error even
// when TMPDIR would win. A TMPDIR that is set is used as is, and an empty one gives an empty path.
Result<path> runtime_dir_macos(const std::optional<std::string>& tmpdir,
                               std::span<const uint8_t> confstr_buffer) {
  auto system = path_from_confstr_buffer(confstr_buffer);
  if (!system) return system;
  if (tmpdir) return path(*tmpdir);
  return system;
}

Result<path> logs_dir() {
  auto runtime = runtime_dir();
  if (!runtime) return runtime;
  return *runtime / kLogsFolder;
}

Result<path> desktop_socket_path() {
  auto runtime = runtime_dir();
  if (!runtime) return runtime;
  return *runtime / kSocketFolder / "desktop.sock";
}

Result<path> local_remote_socket_path() {
  auto runtime = runtime_dir();
  if (!runtime) return runtime;
  return *runtime / kSocketFolder / "remote.sock";
}

// The suffix is added to the id as a string before the join, since joining ".sock" as a path would
// make it a component of its own: "abc" becomes "t/abc.sock".
Result<path> jovterm_socket_path(std::string_view session_id) {
  auto runtime = runtime_dir();
  if (!runtime) return runtime;
  return *runtime / kSocketFolder / "t" / (std::string(session_id) + ".sock");
}

// Formats the time in UTC as YYYY-MM-DD_HH-MM-SS, so 1709622489 gives "2024-03-05_07-08-09". The
// fixed widths make names sort by time for years 0 to 9999.
Result<std::string> backup_folder_name(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r returns null when the year does not fit in tm_year, and tm must not be read then.
  if (gmtime_r(&t, &tm) == nullptr) {
    return std::unexpected(DirectoryError::time_format(
        "The type being formatted does not contain sufficient information to format a "
        "component."));
  }
  // tm_year counts from 1900 and tm_mon from 0: March 2024 arrives as 124 and 2. A negative year
  // has its sign printed apart, because the padding to four would otherwise count it: -5 becomes
  // "-0005", not "-005".
  long year = static_cast<long>(tm.tm_year) + 1900;
  return fmt::format("{}{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", year < 0 ? "-" : "",
                     year < 0 ? -year : year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

// The name has a resolution of one second, so two calls within the same second return the same
// path.
Result<path> utc_backup_dir() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto name = backup_folder_name(seconds);
  if (!name) return propagate(name);
  return under_home({kBackupFolder, *name});
}

Result<std::string> backups_dir_utf8() {
  auto dir = under_home({kBackupFolder});
  if (!dir) return propagate(dir);
  // The whole joined path is checked, so bad bytes in the home folder's name are caught here
  // before the path is returned as a string.
  if (!jov_os_shim::utf8::is_valid(dir->native())) {
    return std::unexpected(DirectoryError::utf8_from_path_buf(*dir));
  }
  return dir->native();
}

// With a real environment this is home_dir(), without chroot_path(). Any other environment must
// supply a non-empty HOME itself, and that path is then mapped through the context's file system.
Result<path> home_dir_ctx(const jov_os_shim::Context& ctx) {
  if (ctx.env().is_real()) return home_dir();
  auto home = ctx.env().get("HOME");
  if (!home || home->empty()) return std::unexpected(DirectoryError::no_home_directory());
  return ctx.fs().chroot_path(*home);
}

// The context decides only where the file system is rooted; its HOME is not consulted. The data
// folder comes from the process's home and is then moved under the chroot root, if there is one.
Result<path> update_lock_path(const jov_os_shim::Context& ctx) {
  auto data = jov_data_dir();
  if (!data) return data;
  return ctx.fs().chroot_path(*data) / "update.lock";
}

Result<path> resources_path_ctx(const jov_os_shim::Context& ctx) {
  switch (ctx.platform().os()) {
    case Os::Mac:
      return app_bundle_path() / "Contents/Resources";
    case Os::Linux: {
      // The AppImage case takes its resources from the current folder, so there the answer changes
      // with the working directory. An installed copy has a fixed location.
      if (!ctx.env().in_appimage()) return path("/usr/share/") / kDataFolder;
      auto cwd = ctx.env().current_dir();
      if (!cwd) return propagate(cwd, DirectoryError::io);
      return *cwd / "lib/yelm-desktop";
    }
    case Os::Windows: {
      auto data = jov_data_dir();
      if (!data) return data;
      return *data / "resources";
    }
  }
  // Reached for a platform that has no case above.
  return std::unexpected(DirectoryError::unsupported_os(ctx.platform().os()));
}

Result<path> themes_dir(const jov_os_shim::Context& ctx) {
  auto resources = resources_path_ctx(ctx);
  if (!resources) return resources;
  return *resources / "themes";
}

Result<path> bundle_metadata_path(const jov_os_shim::Context& ctx) {
  // The override is read before the resources folder is looked up, so it also works where that
  // lookup would fail. An empty value still counts as set and gives an empty path.
  if (auto value = ctx.env().get_os("YELM_BUNDLE_METADATA_PATH")) return path(*value);
  auto resources = resources_path_ctx(ctx);
  if (!resources) return resources;
  return *resources / "bundle-metadata" / "metadata.json";
}

}  // namespace jov_util::directories
