#pragma once

// The default identity cache: one identity per identity resolver (its cache partition),
// loaded only when a resolution finds none or finds it expired, each load bounded by a time
// limit, refreshed ahead of the expiry by a buffer time shortened by random jitter, and a
// default lifetime for identities without an expiry. Loads of one partition are single-
// flight (see expiring_cache.hpp). The cache needs the runtime components' time source and
// sleep; its validators refuse a configuration without them.

#include <base_error/result.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "tazu_vorlin_runtime/expiring_cache.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"

namespace tazu_vorlin_runtime::client::identity::cache::lazy {

using tazu_vorlin_runtime_api::client::identity::Identity;
using tazu_vorlin_runtime_api::client::identity::IdentityCachePartition;
using tazu_vorlin_runtime_api::client::identity::IdentityFuture;
using tazu_vorlin_runtime_api::client::identity::SharedIdentityCache;
using tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver;
using tazu_vorlin_types::error::BoxError;
using Duration = std::chrono::nanoseconds;
using JitterFraction = std::function<double()>;

inline constexpr Duration kDefaultLoadTimeout = std::chrono::seconds(5);
inline constexpr Duration kDefaultBufferTime = std::chrono::seconds(10);
inline constexpr Duration kDefaultExpiration = std::chrono::seconds(900);

// A load from the resolver that outlived the load timeout.
class TimedOutError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit TimedOutError(Duration timeout) : timeout_(timeout) {}
  Duration timeout() const { return timeout_; }
  // "identity resolver timed out after 5s"
  bool fmt_display(debug_render::Formatter& f) const override;
  // "TimedOutError(5s)"
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Duration timeout_;
};

// The per-resolver caches: entries are added on first use of a partition and kept.
class CachePartitions {
 public:
  using Cache = expiring_cache::ExpiringCache<Identity, BoxError>;
  explicit CachePartitions(Duration buffer_time) : buffer_time_(buffer_time) {}
  // The partition's cache (a copy sharing its value), made on first use.
  Cache partition(IdentityCachePartition partition);
  friend bool debug_fmt(debug_render::Formatter& f, const CachePartitions& p);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::size_t, Cache> partitions_;
  Duration buffer_time_;
};

class LazyCache final : public tazu_vorlin_runtime_api::client::identity::ResolveCachedIdentity {
 public:
  LazyCache(Duration load_timeout, Duration buffer_time, JitterFraction jitter,
            Duration default_expiration);

  IdentityFuture resolve_cached_identity(
      SharedIdentityResolver resolver,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      const tazu_vorlin_types::config_bag::ConfigBag& bag) const override;
  [[nodiscard]] base_error::Result<void, BoxError> validate_base_client_config(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder&
          components,
      const tazu_vorlin_types::config_bag::ConfigBag& bag) const override;
  [[nodiscard]] base_error::Result<void, BoxError> validate_final_config(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      const tazu_vorlin_types::config_bag::ConfigBag& bag) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  // Shared with the resolutions under way, which may outlive a configuration's handle.
  std::shared_ptr<CachePartitions> partitions_;
  Duration load_timeout_;
  Duration buffer_time_;
  JitterFraction jitter_;
  Duration default_expiration_;
};

class LazyCacheBuilder {
 public:
  LazyCacheBuilder& load_timeout(Duration d) {
    load_timeout_ = d;
    return *this;
  }
  LazyCacheBuilder& buffer_time(Duration d) {
    buffer_time_ = d;
    return *this;
  }
  LazyCacheBuilder& buffer_time_jitter_fraction(JitterFraction f) {
    jitter_ = std::move(f);
    return *this;
  }
  // At least 15 minutes: a shorter one stops the program when the cache is built.
  LazyCacheBuilder& default_expiration(Duration d) {
    default_expiration_ = d;
    return *this;
  }
  SharedIdentityCache build() const;

 private:
  std::optional<Duration> load_timeout_;
  std::optional<Duration> buffer_time_;
  JitterFraction jitter_;
  std::optional<Duration> default_expiration_;
};

}  // namespace tazu_vorlin_runtime::client::identity::cache::lazy
