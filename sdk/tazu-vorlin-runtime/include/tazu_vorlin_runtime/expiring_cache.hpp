#pragma once

// One value that expires at a known wall-clock time (a token, a resolved identity), loaded
// at most once at a time and handed out as copies until it is about to expire.
//
// Users read the time from their time source, ask `yield_or_clear_if_expired(now)`, and
// only when that yields nothing call `get_or_load(loader)` with a loader that fetches a
// fresh value together with its expiry. A value counts as expired from `buffer_time`
// before its expiry on (the instant itself included).
//
// Loading: concurrent `get_or_load` callers on an empty cache queue in arrival order; the
// first runs its loader, the others wait for its outcome. A success fills the cache and
// every waiter returns a copy of it. A failure reaches only the caller whose loader failed;
// the turn to load passes to the next waiter, which runs its own loader. A loading caller
// that is cancelled (its task dropped, a time-out) passes the turn on the same way, so no
// waiter is left behind. Nothing waits on a blocked thread: the cache's lock is held only
// for a few instructions, never across a suspension.
//
// Clearing never throws away a fresh value: the check and the clear happen under the same
// lock with the same `now`, and a load only runs while the cache is empty. Copies of a
// cache share its value.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "platform_async/oneshot.hpp"

namespace tazu_vorlin_runtime::expiring_cache {

using SystemTime = std::chrono::system_clock::time_point;

namespace detail {
// True when a value expiring at `expiry` counts as expired at `now`: now >= expiry - buffer.
// An expiry so early that the subtraction leaves the clock's range counts as expired.
bool is_expired(SystemTime expiry, std::chrono::nanoseconds buffer, SystemTime now);
// The DEBUG event of a check that met an expired value.
void report_expired(SystemTime expiry, SystemTime now);
bool write_debug(debug_render::Formatter& f, std::chrono::nanoseconds buffer,
                 std::string_view value);
}  // namespace detail

// T is copied out to every caller; E is the loader's error.
template <class T, class E>
class ExpiringCache {
 public:
  // The loader's success: the value and the time it expires.
  using Loaded = std::pair<T, SystemTime>;

  explicit ExpiringCache(std::chrono::nanoseconds buffer_time)
      : buffer_time_(buffer_time), state_(std::make_shared<State>()) {}

  std::chrono::nanoseconds buffer_time() const { return buffer_time_; }
  // Callers waiting for a load under way to end.
  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

  // A copy of the value if there is one (its expiry is not looked at here), else the
  // outcome of a load. `loader` is called with no argument and returns an
  // awaitable<base_error::Result<Loaded, E>>; it is called only by the caller whose turn it is.
  template <class Loader>
  boost::asio::awaitable<base_error::Result<T, E>> get_or_load(Loader loader) const {
    std::shared_ptr<State> st = state_;
    std::optional<Turn> turn;
    while (!turn) {
      std::optional<platform_async::OneshotReceiver<Wake>> wait;
      {
        std::lock_guard lock(st->mutex);
        if (st->cell) co_return st->cell->first;
        if (!st->loading) {
          st->loading = true;
          turn.emplace(st);
        } else {
          auto [tx, rx] = platform_async::oneshot<Wake>();
          st->waiters.push_back(std::move(tx));
          wait.emplace(std::move(rx));
        }
      }
      if (wait) {
        // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
        auto receiving = wait->recv();
        std::optional<Wake> woke = co_await std::move(receiving);
        // Woken without a turn: a load succeeded (or the state was dropped); look again.
        if (woke && woke->turn) turn = std::move(woke->turn);
      }
    }
    auto loading = loader();
    base_error::Result<Loaded, E> loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));  // `turn` passes on
    T copy = loaded->first;
    std::move(*turn).fill(std::move(*loaded));
    co_return copy;
  }

  // A copy of the value when there is one that is not expired at `now`. An expired value
  // is dropped (and the DEBUG event "An item existed but it expired." reported); nothing is
  // returned then, nor for an empty cache. Never waits.
  std::optional<T> yield_or_clear_if_expired(SystemTime now) const {
    std::optional<Loaded> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    if (!state_->cell) return std::nullopt;
    if (!detail::is_expired(state_->cell->second, buffer_time_, now)) return state_->cell->first;
    detail::report_expired(state_->cell->second, now);
    dropped.swap(state_->cell);
    return std::nullopt;
  }

  friend bool debug_fmt(debug_render::Formatter& f, const ExpiringCache& c) {
    std::string_view value;
    {
      std::lock_guard lock(c.state_->mutex);
      value = c.state_->cell ? "Loaded" : c.state_->loading ? "Loading" : "Empty";
    }
    return detail::write_debug(f, c.buffer_time_, value);
  }

 private:
  struct State;

  // The right to run the loader. Exactly one exists while a load is under way; dropping it
  // without filling the cache hands it to the next waiter, or ends the load when none waits.
  class Turn {
   public:
    explicit Turn(std::shared_ptr<State> st) : st_(std::move(st)) {}
    Turn(Turn&& o) noexcept : st_(std::move(o.st_)) {}
    Turn& operator=(Turn&& o) noexcept {
      if (this != &o) {
        if (st_) State::pass(std::move(st_));
        st_ = std::move(o.st_);
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (st_) State::pass(std::move(st_));
    }
    void fill(Loaded loaded) && { std::exchange(st_, nullptr)->fill(std::move(loaded)); }
    void disarm() { st_.reset(); }

   private:
    std::shared_ptr<State> st_;
  };

  // What a waiter is woken with: the turn to load, or nothing (look at the cache again).
  struct Wake {
    std::optional<Turn> turn;
  };

  struct State {
    std::mutex mutex;
    std::optional<Loaded> cell;
    bool loading = false;
    std::deque<platform_async::OneshotSender<Wake>> waiters;

    // Gives the turn to the oldest waiter still there, or ends the load.
    static void pass(std::shared_ptr<State> st) {
      for (;;) {
        std::optional<platform_async::OneshotSender<Wake>> next;
        {
          std::lock_guard lock(st->mutex);
          if (st->waiters.empty()) {
            st->loading = false;
            return;
          }
          next.emplace(std::move(st->waiters.front()));
          st->waiters.pop_front();
        }
        auto sent = std::move(*next).send(Wake{Turn(st)});
        if (sent) return;
        sent.error().value.turn->disarm();  // that waiter has gone: try the next one
      }
    }

    void fill(Loaded loaded) {
      std::deque<platform_async::OneshotSender<Wake>> woken;
      {
        std::lock_guard lock(mutex);
        cell.emplace(std::move(loaded));
        loading = false;
        woken.swap(waiters);
      }
      for (auto& w : woken) (void)std::move(w).send(Wake{});
    }
  };

  std::chrono::nanoseconds buffer_time_;
  std::shared_ptr<State> state_;
};

}  // namespace tazu_vorlin_runtime::expiring_cache
