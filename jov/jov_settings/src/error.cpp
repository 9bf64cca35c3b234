/*
 * Builds the error values of the library and turns them into text. Each value pairs a kind with a
 * variant payload, and the constructors and named factories set both together, which the rest
 * relies on: display and debug choose by kind and then read the payload that belongs to it. The
 * pointer accessors look at the payload type alone and give null when it holds something else.
 */
#include "jov_settings/error.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace jov_settings::error {

std::string JsonError::display() const {
  if (line && column) return fmt::format("{} at line {} column {}", message, *line, *column);
  return message;
}

std::string PoolError::display() const {
  std::string text = "timed out waiting for connection";
  // The cause is optional, so a plain timeout ends after the fixed sentence, without a dangling
  // colon.
  if (last_error) {
    text += ": ";
    text += *last_error;
  }
  return text;
}

Error::Error(jov_os_shim::IoError error) : Error(Kind::IoError, std::move(error)) {}
Error::Error(JsonError error) : Error(Kind::JsonError, std::move(error)) {}
Error::Error(jov_util::Error error) : Error(Kind::JovUtilError, std::move(error)) {}
Error::Error(jov_util::directories::DirectoryError error)
    : Error(Kind::DirectoryError, std::move(error)) {}
Error::Error(SqliteError error) : Error(Kind::Sqlite, std::move(error)) {}
Error::Error(PoolError error) : Error(Kind::Pool, std::move(error)) {}

Error Error::settings_not_object() { return Error(Kind::SettingsNotObject, std::monostate{}); }
Error Error::memory_backend_not_used() {
  return Error(Kind::MemoryBackendNotUsed, std::monostate{});
}
// Shares the string payload type with `poison`; only the kind tells the two apart, and `display`
// adds its prefix for this one alone.
Error Error::db_open(std::string text) { return Error(Kind::DbOpenError, std::move(text)); }
Error Error::poison(std::string text) { return Error(Kind::PoisonError, std::move(text)); }
Error Error::poisoned_lock() { return poison(std::string(kPoisonedLockText)); }

const jov_os_shim::IoError* Error::io_error() const {
  return std::get_if<jov_os_shim::IoError>(&payload_);
}
const JsonError* Error::json_error() const { return std::get_if<JsonError>(&payload_); }
const SqliteError* Error::sqlite_error() const { return std::get_if<SqliteError>(&payload_); }
const PoolError* Error::pool_error() const { return std::get_if<PoolError>(&payload_); }
const jov_util::directories::DirectoryError* Error::directory_error() const {
  return std::get_if<jov_util::directories::DirectoryError>(&payload_);
}
const jov_util::Error* Error::jov_util_error() const {
  return std::get_if<jov_util::Error>(&payload_);
}

// The payload seen as a StdError, or null for the payloads that are not one (the empty state and
// plain text). The pointer leads into this object, so it must not outlive the error or a
// reassignment of it.
const jov_os_shim::StdError* Error::wrapped() const {
  return std::visit(
      [](const auto& payload) -> const jov_os_shim::StdError* {
        // Decided at compile time for each payload type, because the upcast in the first branch
        // would not compile for a string or the empty state.
        if constexpr (std::is_base_of_v<jov_os_shim::StdError, std::decay_t<decltype(payload)>>) {
          return &payload;
        } else {
          return nullptr;
        }
      },
      payload_);
}

std::string Error::display() const {
  // A payload that is itself an error speaks for itself, without a prefix; the switch matters only
  // for kinds that carry text or nothing.
  if (const auto* inner = wrapped()) return inner->display();
  switch (kind_) {
    case Kind::SettingsNotObject:
      return "settings file is not a json object";
    case Kind::MemoryBackendNotUsed:
      return "memory backend is not used";
    case Kind::DbOpenError:
      return "Failed to open database: " + std::get<std::string>(payload_);
    case Kind::PoisonError:
      return std::get<std::string>(payload_);
    default:
      return {};
  }
}

// Dereferences the accessors without a null check, so a new constructor must keep kind and payload
// in step.
std::string Error::debug() const {
  switch (kind_) {
    case Kind::IoError:
      return fmt::format("IoError({})", io_error()->debug());
    case Kind::JsonError:
      return fmt::format("JsonError({})", jov_os_shim::debug_quoted(display()));
    case Kind::JovUtilError:
      return fmt::format("JovUtilError({})", jov_util_error()->debug());
    case Kind::DirectoryError:
      return fmt::format("DirectoryError({})", directory_error()->debug());
    case Kind::Sqlite:
      // Doubled braces are literal braces to fmt; code 5 with message "busy" comes out as
      // Sqlite(SqliteFailure { code: 5, message: "busy" }), assuming plain quoting.
      return fmt::format("Sqlite(SqliteFailure {{ code: {}, message: {} }})",
                         sqlite_error()->extended_code,
                         jov_os_shim::debug_quoted(sqlite_error()->message));
    case Kind::Pool:
      return fmt::format("Pool({})", jov_os_shim::debug_quoted(display()));
    case Kind::DbOpenError:
    case Kind::PoisonError:
      return fmt::format("{}({})", kind_name(kind_),
                         jov_os_shim::debug_quoted(std::get<std::string>(payload_)));
    case Kind::SettingsNotObject:
    case Kind::MemoryBackendNotUsed:
      return std::string(kind_name(kind_));
  }
  return {};
}

// Skips the wrapped error itself and returns what lies beneath it: `display` already gives the
// wrapped error's text, so naming it here would make a printed chain say the same thing twice.
const jov_os_shim::StdError* Error::source() const {
  const auto* inner = wrapped();
  return inner ? inner->source() : nullptr;
}

// These spellings also form the output of `debug` for several kinds, so a change here shows there
// too.
std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::IoError:
      return "IoError";
    case Error::Kind::JsonError:
      return "JsonError";
    case Error::Kind::JovUtilError:
      return "JovUtilError";
    case Error::Kind::SettingsNotObject:
      return "SettingsNotObject";
    case Error::Kind::DirectoryError:
      return "DirectoryError";
    case Error::Kind::MemoryBackendNotUsed:
      return "MemoryBackendNotUsed";
    case Error::Kind::Sqlite:
      return "Sqlite";
    case Error::Kind::Pool:
      return "Pool";
    case Error::Kind::DbOpenError:
      return "DbOpenError";
    case Error::Kind::PoisonError:
      return "PoisonError";
  }
  return {};
}

}  // namespace jov_settings::error
