#pragma once

// A value computed once by whichever task asks first, shared by every holder of the cell.
//
// States: empty (one permit free), loading (one task holds the permit and computes; later
// askers park without blocking a thread), set (final: readers take no lock, the flag is
// read with acquire ordering after the value was stored before a release store). A task
// abandoned while it holds the permit gives the permit back: the next parked asker, or the
// next one to come, computes the value from the start. Storing the value wakes every
// parked asker, and each then reads the value.

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "platform_async/detail/waiters.hpp"

namespace tazu_config::detail {

template <class T>
class OnceCell;

// The right to compute the value. Dropped unused, it passes to the next asker.
template <class T>
class OncePermit {
 public:
  OncePermit() = default;
  explicit OncePermit(std::shared_ptr<OnceCell<T>> cell) : cell_(std::move(cell)) {}
  OncePermit(OncePermit&& o) noexcept : cell_(std::move(o.cell_)) {}
  OncePermit& operator=(OncePermit&& o) noexcept {
    if (this != &o) {
      give_back();
      cell_ = std::move(o.cell_);
    }
    return *this;
  }
  OncePermit(const OncePermit&) = delete;
  OncePermit& operator=(const OncePermit&) = delete;
  ~OncePermit() { give_back(); }

  bool held() const { return cell_ != nullptr; }
  // Consumed by storing the value: nothing is given back.
  void consume() { cell_.reset(); }

 private:
  void give_back() {
    if (auto cell = std::move(cell_)) cell->release();
  }
  std::shared_ptr<OnceCell<T>> cell_;
};

template <class T>
class OnceCell final : public platform_async::detail::WaiterSet<OncePermit<T>> {
  using Base = platform_async::detail::WaiterSet<OncePermit<T>>;
  using Handler = platform_async::detail::Handler<OncePermit<T>>;

 public:
  // The value when set, else null. Takes no lock.
  const T* get() const { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // The value, computing it with `init` (a function giving an awaitable<T>) when no task
  // has yet. Cancellable while parked and while `init` runs.
  template <class Init>
  static boost::asio::awaitable<const T*> get_or_init(std::shared_ptr<OnceCell> cell, Init init) {
    if (const T* ready = cell->get()) co_return ready;
    OncePermit<T> permit = co_await acquire(cell);
    if (!permit.held()) co_return cell->get();  // set by another task meanwhile
    T value = co_await init();
    cell->store(std::move(value), std::move(permit));
    co_return cell->get();
  }

  // Parked askers right now (for tests).
  std::size_t waiting() {
    std::lock_guard lock(this->mutex_);
    return this->parked_count();
  }

 private:
  friend class OncePermit<T>;

  std::shared_ptr<OnceCell> self() {
    return std::static_pointer_cast<OnceCell>(this->shared_from_this());
  }

  static boost::asio::awaitable<OncePermit<T>> acquire(std::shared_ptr<OnceCell> cell) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(platform_async::detail::error_code, OncePermit<T>)>(
        [cell](auto handler) {
          cell->start_acquire(
              platform_async::detail::make_handler<OncePermit<T>>(std::move(handler)));
        },
        boost::asio::use_awaitable);
  }

  void start_acquire(Handler h) {
    std::unique_lock lock(this->mutex_);
    if (set_.load(std::memory_order_relaxed)) {
      lock.unlock();
      platform_async::detail::complete_later(std::move(h), {}, OncePermit<T>());
      return;
    }
    if (!taken_) {
      taken_ = true;
      lock.unlock();
      platform_async::detail::complete_later(std::move(h), {}, OncePermit<T>(self()));
      return;
    }
    this->park(std::move(h));
  }

  // The permit came back unused: hand it to the oldest parked asker.
  void release() {
    std::optional<Handler> next;
    {
      std::lock_guard lock(this->mutex_);
      if (!set_.load(std::memory_order_relaxed)) next = this->unpark_one();
      if (!next) taken_ = false;
    }
    if (next) platform_async::detail::complete_later(std::move(*next), {}, OncePermit<T>(self()));
  }

  void store(T value, OncePermit<T> permit) {
    std::vector<Handler> all;
    {
      std::lock_guard lock(this->mutex_);
      value_.emplace(std::move(value));
      set_.store(true, std::memory_order_release);
      permit.consume();
      all = this->unpark_all();
    }
    for (auto& h : all) platform_async::detail::complete_later(std::move(h), {}, OncePermit<T>());
  }

  std::atomic<bool> set_{false};
  bool taken_ = false;
  std::optional<T> value_;
};

}  // namespace tazu_config::detail
