// A fixed number of places for work that must not run without bound at once (child programs,
// say). A task takes a place before it starts such work and holds it, as a `Place`, until the
// work has ended; a place given back goes to the task that has waited longest. The line of
// waiting tasks is bounded too: past it a task is refused at once, so that a flood of asks
// neither waits without end nor grows the process. A task cancelled while it waits leaves
// the line and takes no place, so work whose asker has gone never starts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

namespace platform_async {

namespace detail {
class PlacesState;
}  // namespace detail

// One taken place; given back when it is destroyed (or assigned over). Any thread may hold
// it and let it go.
class Place {
 public:
  Place() = default;
  Place(Place&& other) noexcept = default;
  Place& operator=(Place&& other) noexcept;
  ~Place();

  explicit operator bool() const { return st_ != nullptr; }

 private:
  friend class detail::PlacesState;
  explicit Place(std::shared_ptr<detail::PlacesState> st) : st_(std::move(st)) {}

  std::shared_ptr<detail::PlacesState> st_;
};

class Places {
 public:
  // `count` places (at least one); at most `max_waiting` tasks wait for one.
  Places(std::size_t count, std::size_t max_waiting);

  // A place: at once when one is free, else once it is this task's turn. Answers none at
  // once when `max_waiting` tasks already wait. Cancellable like a timer wait.
  boost::asio::awaitable<std::optional<Place>> take();
  // A place when one is free now, else none.
  std::optional<Place> try_take();

  std::size_t taken() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::PlacesState> st_;
};

}  // namespace platform_async
