// The process's log outputs and its run-time level control.
//
// `start_logging` installs, once per process, the log file and standard output under a
// filter built from the level text ("YELM_LOG_LEVEL", default "error"). `set_log_level`
// replaces that filter while the process runs. The returned `LogGuard` keeps the two writer
// threads alive; dropping it flushes what is pending and stops them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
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

// Keeps the log writers running; releasing it flushes pending lines and ends the writers.
class LogGuard {
 public:
  LogGuard() = default;
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

 private:
  friend std::expected<LogGuard, Error> start_logging(const std::filesystem::path&);
  std::shared_ptr<Writer> file_;
  std::shared_ptr<Writer> stdout_;
};

// A log file larger than this is deleted when logging starts.
inline constexpr uint64_t kMaxLogFileSize = 10 * 1024 * 1024;

// The file steps of `start_logging`: creates the folder, deletes an oversized file and opens
// the file for appending with mode 0600. Returns the descriptor, which the caller owns.
[[nodiscard]] std::expected<int, Error> open_log_file(const std::filesystem::path& log_file);

// Creates the file's folder (and missing parents), deletes the file when it is larger than
// 10 MiB, opens it for appending (created with mode 0600, and an existing file is narrowed
// to 0600), starts one writer thread for the file and one for standard output, and installs
// them under a replaceable filter from `create_filter_layer`. Fails when the folder cannot be
// created, the old file cannot be deleted or the file cannot be opened. Installing outputs a
// second time in one process is a fatal error.
[[nodiscard]] std::expected<LogGuard, Error> start_logging(const std::filesystem::path& log_file);

// The current level text: the one set at run time, else "YELM_LOG_LEVEL", else "error".
std::string get_log_level();
// A new filter for the current level text.
Filter create_filter_layer();
// Replaces the installed filter with one built from `level` and returns the previous level
// text. The text is kept as given, even when no directive in it parses. Must not be called
// before logging is started (a fatal error).
[[nodiscard]] std::expected<std::string, Error> set_log_level(const std::string& level);

// The most verbose level the filter installed at run time can let through, once
// `set_log_level` has been called.
std::optional<LevelFilter> max_level();

// Renders an event as one line of the log, without the line end:
// "2026-01-02T03:04:05.123456Z  INFO span{a=1}: target: message key=value".
std::string format_line(const Event& event);

}  // namespace jov_log
