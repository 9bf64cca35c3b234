// Join handles: the result of a task spawned on the runtime or of a job on the blocking
// pool. Awaiting `join()` gives the task's value, or a JoinError when the task failed
// (it threw) or could not finish (its runtime or pool shut down first). Destroying the
// handle detaches the task; it still runs to its end.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform_async/detail/waiters.hpp"

namespace platform_async {

class JoinError {
 public:
  enum class Kind { Failed, Cancelled };

  static JoinError failed(std::string what) { return JoinError(Kind::Failed, std::move(what)); }
  static JoinError cancelled() { return JoinError(Kind::Cancelled, {}); }
  static JoinError from_exception(const std::exception_ptr& e);

  Kind kind() const { return kind_; }
  bool is_failed() const { return kind_ == Kind::Failed; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  // What the task threw, for a failed task.
  const std::string& what() const { return what_; }
  // "task failed: <what>" or "task was cancelled".
  std::string to_string() const;

 private:
  JoinError(Kind k, std::string w) : kind_(k), what_(std::move(w)) {}
  Kind kind_;
  std::string what_;
};

template <class T>
using JoinResult = base_error::Result<T, JoinError>;

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared between a task (or blocking job) and its handle. `finish` is called exactly once.
template <class T>
class JoinState final : public WaiterSet<std::optional<base_error::Result<Stored<T>, JoinError>>> {
 public:
  using Result = base_error::Result<Stored<T>, JoinError>;
  using R = std::optional<Result>;

  void finish(Result r) {
    std::optional<Handler<R>> h;
    {
      std::lock_guard lock(this->mutex_);
      if (done_) return;
      done_ = true;
      h = this->unpark_one();
      if (!h) result_.emplace(std::move(r));
      cv_.notify_all();
    }
    if (h) complete_later<R>(std::move(*h), {}, R(std::move(r)));
  }

  bool done() {
    std::lock_guard lock(this->mutex_);
    return done_;
  }

  void start_join(Handler<R> h) {
    std::unique_lock lock(this->mutex_);
    if (result_) {
      R r = std::exchange(result_, std::nullopt);
      lock.unlock();
      complete_later<R>(std::move(h), {}, std::move(r));
      return;
    }
    if (done_) {  // joined twice
      lock.unlock();
      complete_later<R>(std::move(h), {}, R(std::unexpected(JoinError::failed("already joined"))));
      return;
    }
    this->park(std::move(h));
  }

  // Blocks the calling thread (never a runtime worker) until the task ends.
  Result wait_blocking() {
    std::unique_lock lock(this->mutex_);
    cv_.wait(lock, [&] { return done_; });
    if (!result_) return std::unexpected(JoinError::failed("already joined"));
    return *std::exchange(result_, std::nullopt);
  }

 private:
  bool done_ = false;
  std::optional<Result> result_;
  std::condition_variable cv_;
};

// Completes a JoinState with "cancelled" if it is destroyed before it was used, which is
// what happens to a task whose runtime shuts down, or a queued job of a closed pool.
template <class T>
class JoinGuard {
 public:
  explicit JoinGuard(std::shared_ptr<JoinState<T>> st) : st_(std::move(st)) {}
  JoinGuard(JoinGuard&&) noexcept = default;
  JoinGuard& operator=(JoinGuard&&) = delete;
  JoinGuard(const JoinGuard&) = delete;
  ~JoinGuard() {
    if (st_) st_->finish(std::unexpected(JoinError::cancelled()));
  }
  void finish(typename JoinState<T>::Result r) {
    if (auto st = std::move(st_)) st->finish(std::move(r));
  }
  void release() { st_.reset(); }

 private:
  std::shared_ptr<JoinState<T>> st_;
};

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> st) : st_(std::move(st)) {}

  // Completes with the task's result once it has ended. Call at most once.
  boost::asio::awaitable<JoinResult<T>> join() {
    // Kept out of the co_await expression: g++ 12 destroys a capturing lambda (or any
    // aggregate) temporary of that expression twice.
    auto op = async_join(boost::asio::use_awaitable);
    auto r = co_await std::move(op);
    co_return unwrap(std::move(*r));
  }

  template <class Token>
  auto async_join(Token&& token) {
    using R = typename detail::JoinState<T>::R;
    return boost::asio::async_initiate<Token, void(detail::error_code, R)>(
        [st = st_](auto handler) { st->start_join(detail::make_handler<R>(std::move(handler))); },
        token);
  }

  // Blocks the calling thread until the task has ended; for threads outside the runtime.
  JoinResult<T> wait() { return unwrap(st_->wait_blocking()); }

  bool is_finished() const { return st_->done(); }

 private:
  static JoinResult<T> unwrap(typename detail::JoinState<T>::Result r) {
    if (!r) return std::unexpected(std::move(r.error()));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  std::shared_ptr<detail::JoinState<T>> st_;
};

}  // namespace platform_async
