// The process's log outputs and its run-time level control.
//
// `start_logging` installs, once per process, the log file and standard output under a
// filter built from the level text ("YELM_LOG_LEVEL", default "error"). `set_log_level`
// replaces that filter while the process runs. The returned `LogGuard` keeps the two writer
// threads alive; dropping it flushes what is pending and stops them.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jov_log/filter.hpp"
#include "jov_os_shim/error.hpp"

namespace jov_log {

class Error : public jov_os_shim::StdError {
 public:
  enum class Kind { Io, TracingReload };
  enum class ReloadFailure { SubscriberGone, Poisoned };

  static Error io(jov_os_shim::IoError error);
  static Error tracing_reload(ReloadFailure reason);

  Kind kind() const { return kind_; }
  const jov_os_shim::IoError* io_error() const { return io_.get(); }
  // The I/O error's text, or "subscriber no longer exists" / "lock poisoned".
  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override { return io_.get(); }

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind_;
  ReloadFailure reason_ = ReloadFailure::SubscriberGone;
  std::shared_ptr<const jov_os_shim::IoError> io_;
};

class Writer;
struct FilterSlot;

// One process-wide optional value behind a lock of its own. It is constant-initialised and
// never destroyed, so code that logs while the process ends still finds it.
template <class T>
class Guarded {
 public:
  // The value, held while this lives.
  class Lock {
   public:
    std::optional<T>& operator*() const { return *value_; }
    std::optional<T>* operator->() const { return value_; }

   private:
    friend class Guarded;
    Lock(std::mutex& mutex, std::optional<T>& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    std::optional<T>* value_;
  };

  constexpr Guarded() : value_() {}
  ~Guarded() {}  // NOLINT(modernize-use-equals-default): the value outlives every thread
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(mutex_, value_); }

 private:
  std::mutex mutex_;
  union {
    std::optional<T> value_;
  };
};

// Replaces the filter of the installed outputs while they exist.
struct ReloadHandle {
  std::weak_ptr<FilterSlot> slot;
  // Installs `filter`; `TracingReload` (the subscriber is gone) once the outputs are gone.
  [[nodiscard]] base_error::Result<void, Error> reload(Filter filter) const;
};

// The level text set at run time (none until `set_log_level`).
extern Guarded<std::string> YELM_LOG_LEVEL_GLOBAL;
// The most verbose level the filter installed at run time can let through.
extern Guarded<LevelFilter> MAX_LEVEL;
// The reload handle of the installed filter, stored by `start_logging`.
extern Guarded<ReloadHandle> ENV_FILTER_RELOADABLE_HANDLE;

// Keeps the log writers running; releasing it flushes pending lines and ends the writers.
class LogGuard {
 public:
  LogGuard() = default;
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

 private:
  friend base_error::Result<LogGuard, Error> start_logging(const std::filesystem::path&);
  std::shared_ptr<Writer> file_;
  std::shared_ptr<Writer> stdout_;
};

// A log file larger than this starts afresh when logging starts, and again whenever it
// grows past it while the process runs.
inline constexpr uint64_t kMaxLogFileSize = 10 * 1024 * 1024;

// What opening the log file gave: the descriptor (owned by the caller), or, when the path
// is not safe to write, the refusal and no descriptor.
struct OpenedLogFile {
  int fd = -1;
  std::optional<jov_os_shim::IoError> refused;
};

// The file steps of `start_logging`. Creates the missing parents of the folder (0777 less
// the umask) and the folder itself (0700), and opens the file for appending with mode 0600,
// emptying it first when it is larger than `kMaxLogFileSize`. The path is refused (not an
// error) when the folder is a link or not a folder, belongs to another user or is writable
// by group or others, or when the file is a link, not a regular file (a FIFO never blocks
// the opening) or belongs to another user. An existing file is narrowed to 0600.
[[nodiscard]] base_error::Result<OpenedLogFile, Error> open_log_file(
    const std::filesystem::path& log_file);

// Opens the log file as `open_log_file` does, starts one writer thread for the file and one
// for standard output, and installs them under a replaceable filter from
// `create_filter_layer`. When the file is refused, logging goes on to standard output alone
// and the refusal is logged there as an error. Fails when the folder cannot be created or
// the file cannot be opened or emptied. Installing outputs a second time in one process is
// a fatal error.
[[nodiscard]] base_error::Result<LogGuard, Error> start_logging(
    const std::filesystem::path& log_file);

// Writes out every line still pending in the installed outputs and ends their writers;
// lines logged afterwards reach no output. For a process that ends without unwinding
// (`std::exit`, `std::abort`), where the guard is never released and pending lines would be
// lost. Safe to call more than once, and without outputs.
void stop_outputs();

// The current level text: the one set at run time, else "YELM_LOG_LEVEL", else "error".
std::string get_log_level();
// A new filter for the current level text.
Filter create_filter_layer();
// Replaces the installed filter with one built from `level` and returns the previous level
// text. The text is kept as given, even when no directive in it parses. Must not be called
// before logging is started (a fatal error).
[[nodiscard]] base_error::Result<std::string, Error> set_log_level(const std::string& level);

// The most verbose level the filter installed at run time can let through, once
// `set_log_level` has been called (the value of `MAX_LEVEL`).
std::optional<LevelFilter> max_level();

// Renders an event as one line of the log, without the line end:
// "2026-01-02T03:04:05.123456Z  INFO span{a=1}: target: message key=value".
std::string format_line(const Event& event);

}  // namespace jov_log
