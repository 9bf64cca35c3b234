#pragma once

// The single-sign-on token cache: one small JSON file per single-sign-on session (or, for
// profiles without a session, per start URL) in ".tazu/sso/cache" under the home folder.
// The file is named by the SHA-1 of the session name or start URL. This module finds,
// reads and writes such a file; it keeps no state and logs nothing.
//
// Saving replaces the file in one step (a temporary file beside it, flushed to disk, then
// renamed over it), so a save cut short leaves the old file whole. A new file is readable
// and writable by its owner only; an existing file keeps its permissions. The folder is
// never created.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_config::sso::cache {

using SystemTime = std::chrono::system_clock::time_point;
using tazu_credential_types::credentials_impl::SecretString;

// One cached token. The access token, client secret and refresh token are wiped when the
// value goes, and never shown by its debug form.
struct CachedSsoToken {
  SecretString access_token;
  std::optional<std::string> client_id;
  std::optional<SecretString> client_secret;
  SystemTime expires_at;
  std::optional<SecretString> refresh_token;
  std::optional<std::string> region;
  std::optional<SystemTime> registration_expires_at;
  std::optional<std::string> start_url;

  friend bool debug_fmt(debug_render::Formatter& f, const CachedSsoToken& t);
};

class CachedSsoTokenError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind {
    FailedToFormatDateTime,
    InvalidField,
    IoError,
    JsonError,
    MissingField,
    NoHomeDirectory,
    Other
  };

  static CachedSsoTokenError failed_to_format_date_time(tazu_vorlin_types::error::BoxError source);
  static CachedSsoTokenError invalid_field(std::string field,
                                           tazu_vorlin_types::error::BoxError source);
  // `what` is "read" or "write".
  static CachedSsoTokenError io_error(std::string what, std::string path,
                                      tazu_types::os_shim_internal::IoError source);
  static CachedSsoTokenError json_error(tazu_vorlin_types::error::BoxError source);
  static CachedSsoTokenError missing_field(std::string field);
  static CachedSsoTokenError no_home_directory();
  static CachedSsoTokenError other(std::string message);

  Kind kind() const { return kind_; }
  // InvalidField, MissingField: the key; IoError: the path; Other: the message.
  const std::string& text() const { return text_; }
  // IoError: "read" or "write".
  const std::string& what() const { return what_; }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  explicit CachedSsoTokenError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::string what_;
  tazu_vorlin_types::error::BoxError source_;
};

// The cache file of a session name or start URL under a home folder: the home folder (with
// one "/" added when it does not end in one), ".tazu/sso/cache/", the 40 lower-case hex
// digits of the identifier's SHA-1, ".json".
std::string cached_token_path(std::string_view identifier, std::string_view home);

// Parses the contents of a cache file. Keys match without regard to ASCII case, only
// string values count, later occurrences win and every other member is skipped.
base_error::Result<CachedSsoToken, CachedSsoTokenError> parse_cached_token(std::string_view bytes);

// The compact JSON document of a token, members in the file's order, absent ones left out.
base_error::Result<SecretString, CachedSsoTokenError> serialize_cached_token(
    const CachedSsoToken& token);

// Reads and parses the cache file of `identifier` (blocking file calls on the calling task).
boost::asio::awaitable<base_error::Result<CachedSsoToken, CachedSsoTokenError>> load_cached_token(
    tazu_types::os_shim_internal::Env env, tazu_types::os_shim_internal::Fs fs,
    std::string identifier);

// Replaces the cache file of `identifier` with `token`.
boost::asio::awaitable<base_error::Result<void, CachedSsoTokenError>> save_cached_token(
    tazu_types::os_shim_internal::Env env, tazu_types::os_shim_internal::Fs fs,
    std::string identifier, CachedSsoToken token);

}  // namespace tazu_config::sso::cache
