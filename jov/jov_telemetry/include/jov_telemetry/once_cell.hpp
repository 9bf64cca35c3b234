// An asynchronous once-cell: the first caller builds the value, callers that come meanwhile
// wait without holding a thread and then read the same value; once stored it stays for the
// life of the cell. A build whose task is cancelled (or that fails) leaves the cell empty, and
// the next waiting or later caller builds again from the start.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "platform_async/oneshot.hpp"

namespace jov_telemetry {

template <class T>
class AsyncOnceCell {
 public:
  // The stored value, built first with `build()` (an awaitable of T) when there is none.
  template <class Build>
  boost::asio::awaitable<const T*> get_or_init(Build build) {
    for (;;) {
      std::optional<platform_async::OneshotReceiver<bool>> turn;
      {
        std::lock_guard lock(mutex_);
        if (value_) co_return value_.get();
        if (building_) {
          auto [sender, receiver] = platform_async::oneshot<bool>();
          waiters_.push_back(std::move(sender));
          turn.emplace(std::move(receiver));
        } else {
          building_ = true;
        }
      }
      if (turn) {
        // Woken when the builder stored the value or gave up: look again.
        co_await turn->recv();
        continue;
      }
      Builder guard{this};
      auto building = build();
      T built = co_await std::move(building);
      co_return guard.store(std::make_unique<const T>(std::move(built)));
    }
  }

  // The value when it has been stored.
  const T* get() const {
    std::lock_guard lock(mutex_);
    return value_.get();
  }

 private:
  // Ends a build: stores its value, or, when the build ends without one (cancelled, failed),
  // hands the turn back. Either way every waiter looks again.
  struct Builder {
    AsyncOnceCell* cell;
    const T* store(std::unique_ptr<const T> value) {
      std::lock_guard lock(cell->mutex_);
      cell->value_ = std::move(value);
      release_locked();
      return cell->value_.get();
    }
    void release_locked() {
      cell->building_ = false;
      cell->waiters_.clear();  // a dropped sender wakes its receiver
      cell = nullptr;
    }
    ~Builder() {
      if (cell == nullptr) return;
      std::lock_guard lock(cell->mutex_);
      release_locked();
    }
  };

  mutable std::mutex mutex_;
  std::unique_ptr<const T> value_;
  bool building_ = false;
  std::vector<platform_async::OneshotSender<bool>> waiters_;
};

}  // namespace jov_telemetry
