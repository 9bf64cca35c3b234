#pragma once

// The bearer token of one single-sign-on session. The token is read from the session's
// cache file, served from memory until 300 seconds before it expires, and then refreshed
// through the OIDC service's refresh grant and written back to the same file. It never
// starts a sign-in: without a readable cache file, or with an expired token it cannot
// refresh, it fails.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tazu_config/sso/cache.hpp"
#include "tazu_credential_types/provider/error.hpp"
#include "tazu_credential_types/provider/token.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_types/region.hpp"
#include "tazu_types/sdk_config.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/expiring_cache.hpp"

namespace tazu_config::sso::token {

using cache::CachedSsoToken;
using cache::CachedSsoTokenError;

// A token expires soon when its expiry minus this is at or before now.
inline constexpr std::chrono::seconds kRefreshWindow{300};
// The least time between two refresh attempts that ended without an error.
inline constexpr std::chrono::seconds kMinRefreshInterval{30};

class SsoTokenProviderError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind { BadExpirationTimeFromSsoOidc, FailedToLoadToken, ExpiredToken };

  static SsoTokenProviderError bad_expiration_time() {
    return SsoTokenProviderError(Kind::BadExpirationTimeFromSsoOidc);
  }
  static SsoTokenProviderError failed_to_load_token(CachedSsoTokenError source);
  static SsoTokenProviderError expired_token() { return SsoTokenProviderError(Kind::ExpiredToken); }

  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  explicit SsoTokenProviderError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const CachedSsoTokenError> source_;
};

class SsoTokenProvider final : public tazu_credential_types::provider::token::ProvideToken {
 public:
  // The token as a bearer-token identity, resolved on the configuration's clock.
  tazu_credential_types::provider::future::ProvideToken provide_token() const override;
  // The cached token: from memory while it is well ahead of its expiry, otherwise read from
  // the file and, when it expires soon and can be refreshed, refreshed and saved.
  boost::asio::awaitable<base_error::Result<CachedSsoToken, tazu_credential_types::TokenError>>
  resolve_token(tazu_vorlin_async::time::SharedTimeSource time_source) const;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  friend class Builder;
  struct Inner {
    std::string session_name;
    std::string start_url;
    tazu_types::region::Region region = tazu_types::region::Region::from_static("");
    tazu_types::sdk_config::SdkConfig sdk_config;
    tazu_types::os_shim_internal::Env env;
    tazu_types::os_shim_internal::Fs fs;
    mutable std::mutex last_refresh_mutex;
    std::optional<cache::SystemTime> last_refresh;
  };
  using Cache =
      tazu_vorlin_runtime::expiring_cache::ExpiringCache<CachedSsoToken, SsoTokenProviderError>;

  explicit SsoTokenProvider(std::shared_ptr<Inner> inner)
      : inner_(std::move(inner)), cache_(kRefreshWindow) {}
  static boost::asio::awaitable<base_error::Result<Cache::Loaded, SsoTokenProviderError>> load(
      std::shared_ptr<Inner> inner, tazu_vorlin_async::time::SharedTimeSource time_source);
  // A new token, nothing (the reason logged), or an error.
  static boost::asio::awaitable<
      base_error::Result<std::optional<CachedSsoToken>, SsoTokenProviderError>>
  refresh_cached_token(std::shared_ptr<Inner> inner, CachedSsoToken cached, cache::SystemTime now);

  std::shared_ptr<Inner> inner_;
  Cache cache_;
};

class Builder {
 public:
  Builder& session_name(std::string v) {
    session_name_ = std::move(v);
    return *this;
  }
  Builder& start_url(std::string v) {
    start_url_ = std::move(v);
    return *this;
  }
  Builder& region(tazu_types::region::Region v) {
    region_ = std::move(v);
    return *this;
  }
  Builder& sdk_config(tazu_types::sdk_config::SdkConfig v) {
    sdk_config_ = std::move(v);
    return *this;
  }
  // All four values must be set: a missing one is a caller's bug and stops the program.
  SsoTokenProvider build_with(tazu_types::os_shim_internal::Env env,
                              tazu_types::os_shim_internal::Fs fs) const;

 private:
  std::optional<std::string> session_name_;
  std::optional<std::string> start_url_;
  std::optional<tazu_types::region::Region> region_;
  std::optional<tazu_types::sdk_config::SdkConfig> sdk_config_;
};

}  // namespace tazu_config::sso::token
