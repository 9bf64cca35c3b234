/*
 * Supplies the bearer token of a single-sign-on session from memory, from the session's cache file
 * or from an OIDC CreateToken call. A request first tries the in-memory cache; when that has
 * nothing fresh, the cache runs a load, which reads the file, decides whether a refresh is due and
 * possible, and writes a refreshed token back before handing it out. Copies of a provider share
 * one Inner, whose mutex guards the time of the last refresh attempt. That time spaces out the
 * attempts, so a failing service is not asked on each request.
 */
#include <base_error/result.hpp>

#include "log.hpp"
#include "tazu_config/sso/token.hpp"
#include "tazu_sdk_ssooidc/client.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_config::sso::token {

namespace {

constexpr const char* kTarget = "tazu_config::sso::token";
using cache::SystemTime;
using detail::Level;
using tazu_credential_types::TokenError;

void debug(std::string message, detail::Fields fields = {}) {
  detail::log(Level::Debug, kTarget, std::move(message), std::move(fields));
}

const char* flag(bool v) { return v ? "true" : "false"; }

}  // namespace

// The source is held by a shared pointer to const, so copies of the error share one source.
SsoTokenProviderError SsoTokenProviderError::failed_to_load_token(CachedSsoTokenError source) {
  SsoTokenProviderError e(Kind::FailedToLoadToken);
  e.source_ = std::make_shared<const CachedSsoTokenError>(std::move(source));
  return e;
}

bool SsoTokenProviderError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromSsoOidc:
      return f.write("SSO OIDC responded with a negative expiration duration");
    case Kind::FailedToLoadToken:
      return f.write("failed to load the cached SSO token");
    case Kind::ExpiredToken:
      return f.write("the SSO token has expired and cannot be refreshed");
  }
  // Reached only if kind_ holds none of the values above.
  return true;
}

bool SsoTokenProviderError::fmt_debug(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromSsoOidc:
      return f.write("BadExpirationTimeFromSsoOidc");
    case Kind::FailedToLoadToken:
      // The dereference relies on this kind being made through failed_to_load_token, which sets
      // source_.
      return f.debug_struct("FailedToLoadToken").field("source", *source_).finish();
    case Kind::ExpiredToken:
      return f.write("ExpiredToken");
  }
  return true;
}

tazu_credential_types::provider::future::ProvideToken SsoTokenProvider::provide_token() const {
  const auto& time_source = inner_->sdk_config.time_source();
  // Checked before the future is made, so a missing clock stops the program at the call and not
  // later inside the coroutine.
  if (!time_source)
    tazu_vorlin_types::fatal_assertion("a time source required by SsoTokenProvider");
  // The lambda captures nothing and takes the provider and clock by value. Its parameters live in
  // the coroutine frame, so the work stays valid after this function has returned and both the
  // lambda and the original provider are gone.
  auto work = [](SsoTokenProvider self, tazu_vorlin_async::time::SharedTimeSource ts)
      -> boost::asio::awaitable<
          base_error::Result<tazu_vorlin_runtime_api::client::identity::http::Token, TokenError>> {
    // Each awaited call is named first: g++ 12 may destroy a temporary of a co_await
    // expression twice.
    auto resolving = self.resolve_token(std::move(ts));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    co_return tazu_vorlin_runtime_api::client::identity::http::Token(resolved->access_token.str(),
                                                                     resolved->expires_at);
  };
  return tazu_credential_types::provider::future::ProvideToken::later(work(*this, *time_source));
}

boost::asio::awaitable<base_error::Result<CachedSsoToken, TokenError>>
SsoTokenProvider::resolve_token(tazu_vorlin_async::time::SharedTimeSource time_source) const {
  // Gives the token while it is still fresh enough and otherwise empties the slot, so that the
  // load below can fill it.
  if (auto cached = cache_.yield_or_clear_if_expired(time_source.now())) {
    debug("using cached SSO token");
    co_return std::move(*cached);
  }
  // Copied so that the loader holds the shared state itself and not a pointer to this provider.
  // load also takes its arguments by value, so its coroutine does not depend on the closure.
  auto inner = inner_;
  // Concurrent callers share one load: ten first requests lead to a single CreateToken call.
  auto loading = cache_.get_or_load([inner, time_source] { return load(inner, time_source); });
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(TokenError::provider_error(std::move(loaded.error())));
  co_return std::move(*loaded);
}

// Fails only when the file cannot be loaded, the token is expired beyond refresh, or a refresh
// returns a hard error. A refresh that merely did not succeed still yields the token from the
// file.
boost::asio::awaitable<base_error::Result<SsoTokenProvider::Cache::Loaded, SsoTokenProviderError>>
SsoTokenProvider::load(std::shared_ptr<Inner> inner,
                       tazu_vorlin_async::time::SharedTimeSource time_source) {
  debug("expiring cache asked for an updated SSO token");
  auto reading = cache::load_cached_token(inner->env, inner->fs, inner->session_name);
  auto loaded = co_await std::move(reading);
  if (!loaded)
    co_return std::unexpected(
        SsoTokenProviderError::failed_to_load_token(std::move(loaded.error())));
  debug("loaded cached SSO token");
  CachedSsoToken token = std::move(*loaded);

  // Taken once, after the file has been read. The same instant decides expiry, is recorded as the
  // attempt time and is the base of the new token's lifetime.
  const SystemTime now = time_source.now();
  std::optional<SystemTime> last_refresh;
  {
    // The lock covers just the copy. It must not be held across a co_await, since the coroutine
    // may resume on another thread.
    std::lock_guard lock(inner->last_refresh_mutex);
    last_refresh = inner->last_refresh;
  }
  const bool expired = token.expires_at <= now;
  // With the 300 s window, a token 300 s ahead is due and one 301 s ahead is not. An expired token
  // is always due as well.
  const bool expires_soon = token.expires_at - kRefreshWindow <= now;
  // A clock that went back behind the last attempt counts as past the interval, so a
  // corrected clock cannot hold refreshes back for the size of its jump.
  const bool min_time_passed =
      !last_refresh || now < *last_refresh || now - *last_refresh >= kMinRefreshInterval;
  // A file without a registration expiry counts as expired, since the client id and secret cannot
  // be shown to be still valid.
  const bool registration_expired =
      !token.registration_expires_at || *token.registration_expires_at <= now;
  // refresh_cached_token dereferences the refresh token, client id and client secret without
  // checking, so this test must stay ahead of that call.
  const bool refreshable = !registration_expired && token.refresh_token && token.client_id &&
                           token.client_secret && min_time_passed;
  const bool will_refresh = expires_soon && refreshable;
  debug("cached SSO token refresh decision", {{"expired", flag(expired)},
                                              {"expires_soon", flag(expires_soon)},
                                              {"min_time_passed", flag(min_time_passed)},
                                              {"registration_expired", flag(registration_expired)},
                                              {"refreshable", flag(refreshable)},
                                              {"will_refresh", flag(will_refresh)}});

  // Not refreshable includes an attempt made too recently: if a refresh of an expired token fails
  // at 0 s, a request at 29 s ends here. A token that is only close to expiry passes on and is
  // served as read.
  if (expired && !refreshable) {
    debug("cached SSO token is expired and cannot be refreshed");
    co_return std::unexpected(SsoTokenProviderError::expired_token());
  }
  if (will_refresh) {
    debug("attempting to refresh SSO token");
    auto refreshing = refresh_cached_token(inner, token, now);
    auto refreshed = co_await std::move(refreshing);
    // A hard error leaves before last_refresh is set, so the next request may try again at once.
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    // An empty optional means the service gave no usable token; the old one is kept, even when it
    // has already expired.
    if (*refreshed) token = std::move(**refreshed);
    // Recorded after a success and after a soft failure alike, with the decision time and not the
    // time the answer came.
    std::lock_guard lock(inner->last_refresh_mutex);
    inner->last_refresh = now;
  }
  const SystemTime expiry = token.expires_at;
  co_return Cache::Loaded{std::move(token), expiry};
}

// Has three outcomes: a new token that is already saved, an empty optional when the client or the
// service gave no token, and an error for a negative lifetime or a failed save. The caller must
// have checked that the refresh token, client id and client secret are set.
boost::asio::awaitable<base_error::Result<std::optional<CachedSsoToken>, SsoTokenProviderError>>
SsoTokenProvider::refresh_cached_token(std::shared_ptr<Inner> inner, CachedSsoToken cached,
                                       SystemTime now) {
  // The provider's own region replaces the one in the SDK configuration, so the call goes to the
  // region of the session.
  auto conf =
      inner->sdk_config.to_builder()
          .region(inner->region)
          .identity_cache(tazu_vorlin_runtime::client::identity::cache::IdentityCache::no_cache())
          .build();
  auto client = tazu_sdk_ssooidc::client::Client::from_conf(
      tazu_sdk_ssooidc::config::from_sdk_config(conf).build());
  if (!client) {
    debug("call to SSO OIDC CreateToken for SSO token refresh failed: " +
          detail::error_context(client.error()));
    co_return std::nullopt;
  }
  auto sending = client->create_token()
                     .grant_type("refresh_token")
                     .client_id(*cached.client_id)
                     .client_secret(cached.client_secret->str())
                     .refresh_token(cached.refresh_token->str())
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer) {
    debug("call to SSO OIDC CreateToken for SSO token refresh failed: " +
          detail::error_context(answer.error()));
    co_return std::nullopt;
  }
  if (!answer->access_token) {
    debug("SSO OIDC CreateToken responded without an access token");
    co_return std::nullopt;
  }
  // Checked before anything is written, so the file keeps the old token. Zero passes and gives a
  // token that expires at `now`.
  if (answer->expires_in < 0)
    co_return std::unexpected(SsoTokenProviderError::bad_expiration_time());

  CachedSsoToken refreshed;
  refreshed.access_token = cache::SecretString(std::move(*answer->access_token));
  refreshed.client_id = cached.client_id;
  refreshed.client_secret = cached.client_secret;
  // Counted from the decision time, before the call was sent, so the time spent on the call makes
  // the expiry early and not late.
  refreshed.expires_at = now + std::chrono::seconds(answer->expires_in);
  // The service may leave out the refresh token; keeping the old one lets the next refresh still
  // work.
  refreshed.refresh_token =
      answer->refresh_token ? std::optional(cache::SecretString(std::move(*answer->refresh_token)))
                            : cached.refresh_token;
  // Region and start URL come from the provider, so a refresh overwrites whatever the file said.
  refreshed.region = std::string(inner->region.as_str());
  refreshed.registration_expires_at = cached.registration_expires_at;
  refreshed.start_url = inner->start_url;
  // Saved before it is returned: if the write fails, the new token is dropped and the request
  // fails. The error has the same kind as a failed read, and its source tells them apart.
  auto saving = cache::save_cached_token(inner->env, inner->fs, inner->session_name, refreshed);
  auto saved = co_await std::move(saving);
  if (!saved)
    co_return std::unexpected(
        SsoTokenProviderError::failed_to_load_token(std::move(saved.error())));
  debug("saved refreshed SSO token");
  co_return std::optional<CachedSsoToken>(std::move(refreshed));
}

bool SsoTokenProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("SsoTokenProvider")
      .field("session_name", inner_->session_name)
      .field("start_url", inner_->start_url)
      .field("region", inner_->region)
      .field("cache", cache_)
      .finish();
}

// The first missing value in this order ends the program. Values are copied out of the builder,
// and each build makes a new Inner, so two built providers share neither the in-memory token nor
// the attempt time.
SsoTokenProvider Builder::build_with(tazu_types::os_shim_internal::Env env,
                                     tazu_types::os_shim_internal::Fs fs) const {
  if (!region_) tazu_vorlin_types::fatal_assertion("region is required");
  if (!session_name_) tazu_vorlin_types::fatal_assertion("session_name is required");
  if (!start_url_) tazu_vorlin_types::fatal_assertion("start_url is required");
  if (!sdk_config_) tazu_vorlin_types::fatal_assertion("sdk_config is required");
  auto inner = std::make_shared<SsoTokenProvider::Inner>();
  inner->session_name = *session_name_;
  inner->start_url = *start_url_;
  inner->region = *region_;
  inner->sdk_config = *sdk_config_;
  inner->env = std::move(env);
  inner->fs = std::move(fs);
  return SsoTokenProvider(std::move(inner));
}

}  // namespace tazu_config::sso::token
