#include "platform_async/places.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "platform_async/oneshot.hpp"

namespace platform_async {

namespace detail {

class PlacesState : public std::enable_shared_from_this<PlacesState> {
 public:
  PlacesState(std::size_t count, std::size_t max_waiting)
      : count_(count == 0 ? 1 : count), free_(count_), max_waiting_(max_waiting) {}

  // A free place, or none with the receiving end of the line's next turn (or neither when
  // the line is full).
  struct Asked {
    std::optional<Place> place;
    std::optional<OneshotReceiver<Place>> turn;
  };

  Asked ask(bool may_wait) {
    std::lock_guard lock(mutex_);
    prune();
    if (free_ > 0) {
      --free_;
      return {Place(shared_from_this()), std::nullopt};
    }
    if (!may_wait || line_.size() >= max_waiting_) return {};
    auto [tx, rx] = oneshot<Place>();
    line_.push_back(std::move(tx));
    return {std::nullopt, std::move(rx)};
  }

  // Hands the place of a `Place` that is going to the next task still waiting, else frees it.
  void give_back() {
    for (;;) {
      std::optional<OneshotSender<Place>> next;
      {
        std::lock_guard lock(mutex_);
        prune();
        if (line_.empty()) {
          ++free_;
          return;
        }
        next.emplace(std::move(line_.front()));
        line_.pop_front();
      }
      // Sent outside the lock: a waiter that has just gone hands the place back here.
      auto sent = std::move(*next).send(Place(shared_from_this()));
      if (sent) return;
      sent.error().value.st_.reset();
    }
  }

  std::size_t taken() const {
    std::lock_guard lock(mutex_);
    return count_ - free_;
  }

  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    prune();
    return line_.size();
  }

 private:
  // Drops the turns of tasks that stopped waiting (cancelled, or their frame destroyed).
  void prune() {
    std::erase_if(line_, [](const OneshotSender<Place>& turn) { return turn.is_closed(); });
  }

  const std::size_t count_;
  std::size_t free_;
  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::deque<OneshotSender<Place>> line_;
};

}  // namespace detail

Place& Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    auto previous = std::exchange(st_, std::move(other.st_));
    if (previous) previous->give_back();
  }
  return *this;
}

Place::~Place() {
  if (st_) st_->give_back();
}

Places::Places(std::size_t count, std::size_t max_waiting)
    : st_(std::make_shared<detail::PlacesState>(count, max_waiting)) {}

boost::asio::awaitable<std::optional<Place>> Places::take() {
  auto asked = st_->ask(true);
  if (asked.place) co_return std::move(asked.place);
  if (!asked.turn) co_return std::nullopt;
  auto turn = std::move(*asked.turn);
  auto got = co_await turn.recv();
  co_return got;
}

std::optional<Place> Places::try_take() { return std::move(st_->ask(false).place); }

std::size_t Places::taken() const { return st_->taken(); }

std::size_t Places::waiting() const { return st_->waiting(); }

}  // namespace platform_async
