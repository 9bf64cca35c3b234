#include <array>
#include <base_error/result.hpp>
#include <cstdint>
#include <utility>

#include "blocking_read.hpp"
#include "json_walk.hpp"
#include "tazu_config/sso/cache.hpp"
#include "tazu_lc/sha.h"
#include "tazu_runtime/fs_util.hpp"
#include "tazu_vorlin_json/deserialize.hpp"
#include "tazu_vorlin_json/serialize.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace tazu_config::sso::cache {

namespace {

namespace dt = tazu_vorlin_types::date_time;
namespace json = tazu_vorlin_json::deserialize;
using tazu_vorlin_types::error::box_error;
using tazu_vorlin_types::error::BoxError;

constexpr const char* kRedacted = "** redacted **";

struct SystemTimeDebug {
  SystemTime at;
};
bool debug_fmt(debug_render::Formatter& f, const SystemTimeDebug& t) {
  const auto d = dt::DateTime::from_system_time(t.at);
  return f.debug_struct("SystemTime")
      .field("tv_sec", static_cast<long long>(d.secs()))
      .field("tv_nsec", static_cast<long long>(d.subsec_nanos()))
      .finish();
}

// The eight keys of the file, in the order they are written.
enum Field {
  kAccessToken,
  kExpiresAt,
  kRefreshToken,
  kClientId,
  kClientSecret,
  kRegistrationExpiresAt,
  kRegion,
  kStartUrl
};
constexpr std::array<std::string_view, 8> kKeys = {
    "accessToken",           "expiresAt", "refreshToken", "clientId", "clientSecret",
    "registrationExpiresAt", "region",    "startUrl"};

base_error::Result<SystemTime, CachedSsoTokenError> parse_time(std::string_view text,
                                                               const char* field,
                                                               const char* unrepresentable) {
  auto parsed = dt::format::rfc3339::parse(text, dt::AllowOffsets::OffsetsForbidden);
  if (!parsed)
    return std::unexpected(
        CachedSsoTokenError::invalid_field(field, box_error(std::move(parsed.error()))));
  auto system = parsed->to_system_time();
  if (!system) return std::unexpected(CachedSsoTokenError::other(unrepresentable));
  return *system;
}

base_error::Result<std::string, CachedSsoTokenError> format_time(SystemTime at) {
  auto text = dt::format::rfc3339::format(dt::DateTime::from_system_time(at));
  if (!text)
    return std::unexpected(
        CachedSsoTokenError::failed_to_format_date_time(box_error(std::move(text.error()))));
  return std::move(*text);
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, const CachedSsoToken& t) {
  std::optional<SystemTimeDebug> registration;
  if (t.registration_expires_at) registration = SystemTimeDebug{*t.registration_expires_at};
  return f.debug_struct("CachedSsoToken")
      .field("access_token", debug_render::Quoted{kRedacted})
      .field("client_id", t.client_id)
      .field("client_secret", debug_render::Quoted{kRedacted})
      .field("expires_at", SystemTimeDebug{t.expires_at})
      .field("refresh_token", debug_render::Quoted{kRedacted})
      .field("region", t.region)
      .field("registration_expires_at", registration)
      .field("start_url", t.start_url)
      .finish();
}

CachedSsoTokenError CachedSsoTokenError::failed_to_format_date_time(BoxError source) {
  CachedSsoTokenError e(Kind::FailedToFormatDateTime);
  e.source_ = std::move(source);
  return e;
}
CachedSsoTokenError CachedSsoTokenError::invalid_field(std::string field, BoxError source) {
  CachedSsoTokenError e(Kind::InvalidField);
  e.text_ = std::move(field);
  e.source_ = std::move(source);
  return e;
}
CachedSsoTokenError CachedSsoTokenError::io_error(std::string what, std::string path,
                                                  tazu_types::os_shim_internal::IoError source) {
  CachedSsoTokenError e(Kind::IoError);
  e.what_ = std::move(what);
  e.text_ = std::move(path);
  e.source_ = box_error(std::move(source));
  return e;
}
CachedSsoTokenError CachedSsoTokenError::json_error(BoxError source) {
  CachedSsoTokenError e(Kind::JsonError);
  e.source_ = std::move(source);
  return e;
}
CachedSsoTokenError CachedSsoTokenError::missing_field(std::string field) {
  CachedSsoTokenError e(Kind::MissingField);
  e.text_ = std::move(field);
  return e;
}
CachedSsoTokenError CachedSsoTokenError::no_home_directory() {
  return CachedSsoTokenError(Kind::NoHomeDirectory);
}
CachedSsoTokenError CachedSsoTokenError::other(std::string message) {
  CachedSsoTokenError e(Kind::Other);
  e.text_ = std::move(message);
  return e;
}

bool CachedSsoTokenError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::FailedToFormatDateTime:
      return f.write("failed to format date time");
    case Kind::InvalidField:
      return f.write("invalid value for the `") && f.write(text_) &&
             f.write("` field in the cached SSO token file");
    case Kind::IoError:
      return f.write("failed to ") && f.write(what_) && f.write(" `") && f.write(text_) &&
             f.write("`");
    case Kind::JsonError:
      return f.write("invalid JSON in cached SSO token file");
    case Kind::MissingField:
      return f.write("missing field `") && f.write(text_) && f.write("` in cached SSO token file");
    case Kind::NoHomeDirectory:
      return f.write("couldn't resolve a home directory");
    case Kind::Other:
      return f.write(text_);
  }
  return true;
}

bool CachedSsoTokenError::fmt_debug(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::FailedToFormatDateTime:
      return f.debug_struct("FailedToFormatDateTime").field("source", *source_).finish();
    case Kind::InvalidField:
      return f.debug_struct("InvalidField")
          .field("field", text_)
          .field("source", *source_)
          .finish();
    case Kind::IoError:
      return f.debug_struct("IoError")
          .field("what", what_)
          .field("path", text_)
          .field("source", *source_)
          .finish();
    case Kind::JsonError:
      return f.debug_tuple("JsonError").field(*source_).finish();
    case Kind::MissingField:
      return f.debug_tuple("MissingField").field(text_).finish();
    case Kind::NoHomeDirectory:
      return f.write("NoHomeDirectory");
    case Kind::Other:
      return f.debug_tuple("Other").field(text_).finish();
  }
  return true;
}

std::string cached_token_path(std::string_view identifier, std::string_view home) {
  std::string out(home);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += ".tazu/sso/cache/";
  std::uint8_t digest[20];
  tazu_lc::SHA1(reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size(),
                digest);
  constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  out += ".json";
  return out;
}

base_error::Result<CachedSsoToken, CachedSsoTokenError> parse_cached_token(std::string_view bytes) {
  namespace walk = detail::json_walk;
  std::array<std::optional<SecretString>, kKeys.size()> values;
  auto walked = walk::walk<CachedSsoTokenError>(
      bytes,
      [&](std::string_view key, const json::Token& value) -> std::optional<CachedSsoTokenError> {
        if (value.kind != json::Token::Kind::ValueString) return std::nullopt;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
          if (!walk::equals_ignoring_ascii_case(key, kKeys[i])) continue;
          auto text = value.text.unescape();
          if (!text) return CachedSsoTokenError::json_error(box_error(std::move(text.error())));
          values[i].emplace(std::string(text->view()));  // the earlier value is wiped
          break;
        }
        return std::nullopt;
      },
      [](walk::Failure f) {
        switch (f.kind) {
          case walk::Failure::Kind::NotAnObject:
            return CachedSsoTokenError::other(std::string(walk::kNotAnObject));
          case walk::Failure::Kind::Tokenizer:
            return CachedSsoTokenError::json_error(box_error(std::move(*f.tokenizer)));
          case walk::Failure::Kind::Escape:
            return CachedSsoTokenError::json_error(box_error(std::move(*f.escape)));
          case walk::Failure::Kind::ExpectedKey:
            return CachedSsoTokenError::other(f.expected_key_message());
          case walk::Failure::Kind::TrailingTokens:
            break;
        }
        return CachedSsoTokenError::other(std::string(walk::kTrailingTokens));
      });
  if (!walked) return std::unexpected(std::move(walked.error()));

  if (!values[kAccessToken])
    return std::unexpected(CachedSsoTokenError::missing_field("accessToken"));
  if (!values[kExpiresAt]) return std::unexpected(CachedSsoTokenError::missing_field("expiresAt"));
  auto expires_at = parse_time(values[kExpiresAt]->str(), "expiresAt",
                               "SSO token expiration time cannot be represented by a SystemTime");
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  std::optional<SystemTime> registration_expires_at;
  if (values[kRegistrationExpiresAt]) {
    auto at = parse_time(values[kRegistrationExpiresAt]->str(), "registrationExpiresAt",
                         "SSO registration expiration time cannot be represented by a SystemTime");
    if (!at) return std::unexpected(std::move(at.error()));
    registration_expires_at = *at;
  }
  auto plain = [&](Field f) -> std::optional<std::string> {
    if (!values[f]) return std::nullopt;
    return values[f]->str();
  };
  return CachedSsoToken{std::move(*values[kAccessToken]), plain(kClientId),
                        std::move(values[kClientSecret]), *expires_at,
                        std::move(values[kRefreshToken]), plain(kRegion),
                        registration_expires_at,          plain(kStartUrl)};
}

base_error::Result<SecretString, CachedSsoTokenError> serialize_cached_token(
    const CachedSsoToken& token) {
  auto expires_at = format_time(token.expires_at);
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  std::optional<std::string> registration;
  if (token.registration_expires_at) {
    auto at = format_time(*token.registration_expires_at);
    if (!at) return std::unexpected(std::move(at.error()));
    registration = std::move(*at);
  }
  std::string out;
  {
    tazu_vorlin_json::serialize::JsonObjectWriter obj(out);
    auto member = [&](Field f, const std::string* value) {
      if (value) obj.key(kKeys[f]).string(*value);
    };
    member(kAccessToken, &token.access_token.str());
    member(kExpiresAt, &*expires_at);
    member(kRefreshToken, token.refresh_token ? &token.refresh_token->str() : nullptr);
    member(kClientId, token.client_id ? &*token.client_id : nullptr);
    member(kClientSecret, token.client_secret ? &token.client_secret->str() : nullptr);
    member(kRegistrationExpiresAt, registration ? &*registration : nullptr);
    member(kRegion, token.region ? &*token.region : nullptr);
    member(kStartUrl, token.start_url ? &*token.start_url : nullptr);
    obj.finish();
  }
  return SecretString(std::move(out));
}

boost::asio::awaitable<base_error::Result<CachedSsoToken, CachedSsoTokenError>> load_cached_token(
    tazu_types::os_shim_internal::Env env, tazu_types::os_shim_internal::Fs fs,
    std::string identifier) {
  const auto home = tazu_runtime::fs_util::home_dir(env, false);
  if (!home) co_return std::unexpected(CachedSsoTokenError::no_home_directory());
  const std::string path = cached_token_path(identifier, *home);
  auto reading = detail::read_file_on_blocking_pool(std::move(fs), path);
  auto contents = co_await std::move(reading);
  if (!contents)
    co_return std::unexpected(
        CachedSsoTokenError::io_error("read", path, std::move(contents.error())));
  const SecretString raw(std::move(*contents));  // wiped whatever the outcome
  co_return parse_cached_token(raw.str());
}

boost::asio::awaitable<base_error::Result<void, CachedSsoTokenError>> save_cached_token(
    tazu_types::os_shim_internal::Env env, tazu_types::os_shim_internal::Fs fs,
    std::string identifier, CachedSsoToken token) {
  auto document = serialize_cached_token(token);
  if (!document) co_return std::unexpected(std::move(document.error()));
  const auto home = tazu_runtime::fs_util::home_dir(env, false);
  if (!home) co_return std::unexpected(CachedSsoTokenError::no_home_directory());
  const std::string path = cached_token_path(identifier, *home);
  if (auto written = fs.write_file(path, document->str()); !written)
    co_return std::unexpected(
        CachedSsoTokenError::io_error("write", path, std::move(written.error())));
  co_return base_error::Result<void, CachedSsoTokenError>{};
}

}  // namespace tazu_config::sso::cache
