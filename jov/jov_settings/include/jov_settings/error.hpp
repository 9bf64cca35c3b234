// The one error type of the settings and state store.
//
// Every operation of jov_settings (the settings file, the local database, the state
// accessors and the history reader) reports failures as `jov_settings::error::Error`. A
// variant that wraps another error shows that error's text as its own and hands out that
// error's own cause as its source, so an error chain never prints the same text twice.
#pragma once

#include <base_error/result.hpp>
#include <cstddef>
#include <jov_os_shim/error.hpp>
#include <jov_util/directories.hpp>
#include <jov_util/error.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace jov_settings {

// What every operation of the store returns (a dropped result does not build).
using base_error::Result;

}  // namespace jov_settings

namespace jov_settings::error {

// An error of the JSON reader or writer, with the position in the text when one is known.
struct JsonError : jov_os_shim::StdError {
  JsonError(std::string message, std::optional<std::size_t> line, std::optional<std::size_t> column)
      : message(std::move(message)), line(line), column(column) {}

  std::string message;
  std::optional<std::size_t> line;
  std::optional<std::size_t> column;

  // "<message> at line <line> column <column>", or the message alone.
  std::string display() const override;
};

// An error of the SQLite layer: a failed SQLite call (with its extended result code and
// SQLite's message), or a value that could not be converted (code 0).
struct SqliteError : jov_os_shim::StdError {
  SqliteError(int extended_code, std::string message)
      : extended_code(extended_code), message(std::move(message)) {}

  int extended_code = 0;
  std::string message;

  std::string display() const override { return message; }
};

// The connection pool could not hand out a connection in time.
struct PoolError : jov_os_shim::StdError {
  explicit PoolError(std::optional<std::string> last_error) : last_error(std::move(last_error)) {}

  // The text of the last error met while opening a connection, when the pool kept one.
  std::optional<std::string> last_error;

  // "timed out waiting for connection", with ": " and the last connection error.
  std::string display() const override;
};

class Error final : public jov_os_shim::StdError {
 public:
  enum class Kind {
    IoError,
    JsonError,
    JovUtilError,
    SettingsNotObject,
    DirectoryError,
    MemoryBackendNotUsed,
    Sqlite,
    Pool,
    DbOpenError,
    PoisonError,
  };

  // Conversions from the errors that the store wraps.
  Error(jov_os_shim::IoError error);                   // NOLINT(google-explicit-constructor)
  Error(JsonError error);                              // NOLINT(google-explicit-constructor)
  Error(jov_util::Error error);                        // NOLINT(google-explicit-constructor)
  Error(jov_util::directories::DirectoryError error);  // NOLINT(google-explicit-constructor)
  Error(SqliteError error);                            // NOLINT(google-explicit-constructor)
  Error(PoolError error);                              // NOLINT(google-explicit-constructor)

  static Error settings_not_object();
  static Error memory_backend_not_used();
  // "Failed to open database: <text>".
  static Error db_open(std::string text);
  static Error poison(std::string text);
  // The error every poisoned lock converts to.
  static Error poisoned_lock();

  Kind kind() const { return kind_; }

  // The wrapped error, when the error is of the matching kind (else null).
  const jov_os_shim::IoError* io_error() const;
  const JsonError* json_error() const;
  const SqliteError* sqlite_error() const;
  const PoolError* pool_error() const;
  const jov_util::directories::DirectoryError* directory_error() const;
  const jov_util::Error* jov_util_error() const;

  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override;

 private:
  using Payload =
      std::variant<std::monostate, jov_os_shim::IoError, JsonError, jov_util::Error,
                   jov_util::directories::DirectoryError, SqliteError, PoolError, std::string>;
  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  // The wrapped error, for the kinds that wrap one (else null).
  const jov_os_shim::StdError* wrapped() const;

  Kind kind_;
  Payload payload_;
};

// The variant's name as written in code, e.g. "DbOpenError".
std::string_view kind_name(Error::Kind kind);

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

}  // namespace jov_settings::error
