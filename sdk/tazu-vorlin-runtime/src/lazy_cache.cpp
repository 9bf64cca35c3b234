/*
 * Caches identities per resolver partition and loads them on demand under a time limit. A
 * resolution first reads the clock, starts the timer and picks the partition synchronously, then a
 * coroutine either returns the cached identity or runs the loader through the partition's cache. A
 * loaded identity is stored with its expiry plus a random jitter, and the cache stops serving it a
 * buffer time before that moment. The validators have to pass first, because a resolution without
 * a time source or a sleep ends in a fatal assertion.
 */
#include <base_error/result.hpp>
#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "tazu_vorlin_async/future/instrument.hpp"
#include "tazu_vorlin_async/future/timeout.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/identity/lazy.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::identity::cache::lazy {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_async::rt::sleep::Sleep;
using tazu_vorlin_async::time::SharedTimeSource;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::date_time::DateTime;
using SystemTime = std::chrono::system_clock::time_point;

namespace {

// Used both for the enabled check and for the events and the span, so one filter setting governs
// them together.
constexpr std::string_view kLazyCacheTarget = "tazu_vorlin_runtime::client::identity::cache::lazy";

constexpr std::string_view kNoTimeSource =
    "Lazy identity caching requires a time source to be configured. Set a time source using the "
    "`time_source` method "
    "on config. If this isn't possible, then disable identity caching by calling the "
    "`identity_cache` method on config "
    "with `IdentityCache::no_cache()`";
constexpr std::string_view kNoSleep =
    "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep "
    "impl using the "
    "`sleep_impl` method on config. If this isn't possible, then disable identity caching by "
    "calling the "
    "`identity_cache` method on config with `IdentityCache::no_cache()`";

// Gives a fraction from 0 up to, but not including, 0.5. With a buffer of 10 s the jitter is below
// 5 s, so a refresh falls due between 10 s and 5 s before the expiry, and identities loaded
// together are not all refreshed at once.
double default_jitter_fraction() {
  // One generator per thread, seeded on first use, so concurrent loads need no lock here.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator) * 0.5;
}

std::string time_text(SystemTime t) { return DateTime::from_system_time(t).debug(); }
std::string duration_text(Duration d) { return debug_render::to_debug(d); }
// The time from `from` to `to`, zero when `to` is earlier.
Duration non_negative(SystemTime to, SystemTime from) {
  // The wall clock can step back between two readings; the log then shows zero instead of a
  // negative time.
  return to > from ? std::chrono::duration_cast<Duration>(to - from) : Duration::zero();
}

// Lets callers skip building the field texts when nobody listens at debug level.
bool debug_on() { return tracing::enabled(tracing::Level::Debug, kLazyCacheTarget); }
void debug(std::string message, std::vector<std::pair<std::string, std::string>> fields = {}) {
  tracing::emit({tracing::Level::Debug, std::string(kLazyCacheTarget), std::move(message),
                 std::move(fields)});
}

// Copied by value into the coroutine, which therefore does not refer back to the LazyCache.
struct Settings {
  // Serves only the text of the time-out error; the timer itself was started earlier with the same
  // value.
  Duration load_timeout;
  // Scales the jitter and appears in the log. The partition's cache has its own copy, with which
  // it judges expiry.
  Duration buffer_time;
  // Called once for each successful load, so each stored identity gets its own jitter.
  JitterFraction jitter;
  Duration default_expiration;
};

using Outcome = base_error::Result<Identity, BoxError>;
using Loaded = base_error::Result<CachePartitions::Cache::Loaded, BoxError>;

// The resolution after the synchronous part: the caller keeps `components` and `bag` alive
// until the identity future has been awaited (the attempt does).
boost::asio::awaitable<Outcome> resolve(CachePartitions::Cache cache, SystemTime now, Sleep timer,
                                        SharedIdentityResolver resolver,
                                        const RuntimeComponents* components, const ConfigBag* bag,
                                        SharedTimeSource time, Settings settings) {
  // Judged by the time read when the resolution was requested. A hit returns without touching the
  // resolver.
  if (auto hit = cache.yield_or_clear_if_expired(now)) {
    if (debug_on()) {
      debug("loaded identity from cache",
            {{"buffer_time", duration_text(settings.buffer_time)},
             {"cached_expiration",
              hit->expiration() ? "Some(" + time_text(*hit->expiration()) + ")" : "None"},
             {"now", time_text(now)}});
    }
    co_return std::move(*hit);
  }
  // Read again because time may have passed since `now`; it is the starting point of the "took"
  // value.
  const SystemTime start_time = time.now();
  // Captures by reference the parameters and locals in the frame of resolve(), which stays alive
  // while it awaits get_or_load. The loader must not run beyond that.
  auto load = [&]() -> boost::asio::awaitable<Loaded> {
    auto resolving = resolver->resolve_identity(*components, *bag).await();
    // The timer is moved into the race, so load() can run only once per resolution.
    auto racing =
        tazu_vorlin_async::future::timeout::timeout(std::move(resolving), std::move(timer));
    auto raced = co_await std::move(racing);
    // Two results are nested: the outer one fails when the timer wins, the inner one when the
    // resolver itself fails.
    if (!raced)
      co_return std::unexpected(
          tazu_vorlin_types::error::box_error(TimedOutError(settings.load_timeout)));
    if (!*raced) co_return std::unexpected(std::move(raced->error()));
    Identity identity = std::move(**raced);
    // The default lifetime counts from `now`, before the load. If a load takes 3 s, an identity
    // without expiry has 897 s of its 900 s left when it arrives.
    const SystemTime expiration = identity.expiration().value_or(now + settings.default_expiration);
    // For example, a buffer of 10 s and a fraction of 0.5 give 5 s, which the next line turns into
    // 5,000,000,000 ns.
    const double jitter_seconds =
        std::chrono::duration<double>(settings.buffer_time).count() * settings.jitter();
    const auto jitter = Duration(std::llround(jitter_seconds * 1e9));
    if (debug_on()) {
      const SystemTime current = time.now();
      debug("identity cache miss occurred; added new identity (took " +
                duration_text(non_negative(current, start_time)) + ")",
            {{"new_expiration", time_text(expiration)},
             {"valid_for", duration_text(non_negative(expiration, current))},
             {"partition", debug_render::to_debug(resolver.cache_partition())}});
    }
    // The jitter goes into the cache's expiry alone and leaves the identity unchanged. With 900 s,
    // 5 s of jitter and a 10 s buffer, it is served for 895 s.
    co_return CachePartitions::Cache::Loaded{std::move(identity), expiration + jitter};
  };
  // Each run of the loader is entered in its span: the resolver's events name it.
  auto loader = [&]() -> boost::asio::awaitable<Loaded> {
    // Created inside the loader, so a resolution that runs no load opens no span.
    tracing::Span span(tracing::Level::Debug, kLazyCacheTarget, "lazy_load_identity");
    auto instrumented = tazu_vorlin_async::future::instrument(load(), std::move(span));
    co_return co_await std::move(instrumented);
  };
  // Concurrent misses in one partition share a single run of the loader, and a failed load leaves
  // nothing stored.
  auto loading = cache.get_or_load(std::move(loader));
  Outcome result = co_await std::move(loading);
  debug("loaded identity");
  co_return result;
}

// A template so that the builder and the finished components get the same checks. The time source
// comes first, so when both are absent its message is the one reported.
template <class Components>
base_error::Result<void, BoxError> validate(const Components& components) {
  if (!components.time_source())
    return std::unexpected(tazu_vorlin_types::error::box_message(std::string(kNoTimeSource)));
  if (!components.sleep_impl())
    return std::unexpected(tazu_vorlin_types::error::box_message(std::string(kNoSleep)));
  return {};
}

}  // namespace

// Stops at the first failed write and passes that failure on. A limit of 5 s reads "identity
// resolver timed out after 5s".
bool TimedOutError::fmt_display(debug_render::Formatter& f) const {
  return f.write("identity resolver timed out after ") && f.write(duration_text(timeout_));
}
bool TimedOutError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_tuple("TimedOutError").field(timeout_).finish();
}

// Looks up under a shared lock, so resolutions of known partitions do not block one another, and
// takes the exclusive lock only to add one.
CachePartitions::Cache CachePartitions::partition(IdentityCachePartition partition) {
  {
    std::shared_lock lock(mutex_);
    if (auto it = partitions_.find(partition.id); it != partitions_.end()) return it->second;
  }
  std::unique_lock lock(mutex_);
  // Another thread may have added the partition between the two locks. try_emplace then keeps the
  // existing entry, so both callers get the same cache.
  return partitions_.try_emplace(partition.id, buffer_time_).first->second;
}

// Prints the number of partitions, not their contents. The lock covers just the count and is
// released before formatting.
bool debug_fmt(debug_render::Formatter& f, const CachePartitions& p) {
  std::size_t count = 0;
  {
    std::shared_lock lock(p.mutex_);
    count = p.partitions_.size();
  }
  const std::string partitions = "{.. " + std::to_string(count) + " partitions ..}";
  return f.debug_struct("CachePartitions")
      .field("partitions", debug_render::Verbatim{partitions})
      .field("buffer_time", p.buffer_time_)
      .finish();
}

// The buffer time goes to the partitions and into the member; both must agree, since one decides
// expiry and the other scales the jitter. Holding the partitions through a shared_ptr lets the
// const resolve method add to them.
LazyCache::LazyCache(Duration load_timeout, Duration buffer_time, JitterFraction jitter,
                     Duration default_expiration)
    : partitions_(std::make_shared<CachePartitions>(buffer_time)),
      load_timeout_(load_timeout),
      buffer_time_(buffer_time),
      jitter_(std::move(jitter)),
      default_expiration_(default_expiration) {}

IdentityFuture LazyCache::resolve_cached_identity(SharedIdentityResolver resolver,
                                                  const RuntimeComponents& components,
                                                  const ConfigBag& bag) const {
  auto time = components.time_source();
  auto sleep = components.sleep_impl();
  if (!time || !sleep)
    tazu_vorlin_types::fatal_assertion("BUG: validators guarantee a time source and a sleep");
  const SystemTime now = time->now();
  Sleep timer = sleep->sleep(load_timeout_);  // the time limit runs from here
  // Has to come before the return statement, where the resolver is moved away.
  CachePartitions::Cache cache = partitions_->partition(resolver.cache_partition());
  // Components and bag go in as plain pointers, so the caller has to keep both alive until the
  // future has been awaited.
  return IdentityFuture::later(resolve(
      std::move(cache), now, std::move(timer), std::move(resolver), &components, &bag,
      std::move(*time), Settings{load_timeout_, buffer_time_, jitter_, default_expiration_}));
}

base_error::Result<void, BoxError> LazyCache::validate_base_client_config(
    const RuntimeComponentsBuilder& components, const ConfigBag&) const {
  return validate(components);
}

base_error::Result<void, BoxError> LazyCache::validate_final_config(
    const RuntimeComponents& components, const ConfigBag&) const {
  return validate(components);
}

// A callable has no printable value, so the jitter field shows the member's address, which differs
// from run to run.
bool LazyCache::fmt_debug(debug_render::Formatter& f) const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&jitter_));
  return f.debug_struct("LazyCache")
      .field("partitions", *partitions_)
      .field("load_timeout", load_timeout_)
      .field("buffer_time", buffer_time_)
      .field("buffer_time_jitter_fraction", debug_render::Verbatim{address})
      .field("default_expiration", default_expiration_)
      .finish();
}

// Settings left unset take their defaults here, and the lifetime is checked after its default is
// filled in.
SharedIdentityCache LazyCacheBuilder::build() const {
  const Duration default_expiration = default_expiration_.value_or(kDefaultExpiration);
  // The cast drops fractions of a second: 899.9 s counts as 899 and is refused, while exactly 900
  // s passes.
  if (std::chrono::duration_cast<std::chrono::seconds>(default_expiration) <
      std::chrono::seconds(900)) {
    tazu_vorlin_types::fatal_assertion("default_expiration must be at least 15 minutes");
  }
  return SharedIdentityCache::make(LazyCache(
      load_timeout_.value_or(kDefaultLoadTimeout), buffer_time_.value_or(kDefaultBufferTime),
      jitter_ ? jitter_ : JitterFraction(default_jitter_fraction), default_expiration));
}

}  // namespace tazu_vorlin_runtime::client::identity::cache::lazy
