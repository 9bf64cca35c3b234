/*
 * Carries update status messages from any number of senders to one receiver through a bounded
 * queue. Both ends share one state object, guarded by its mutex, and wait on the same condition
 * variable. A full queue blocks senders and an empty one blocks the receiver. Either side learns
 * that the other is gone through the shared sender count and receiver flag.
 */
#include "jov_install/status.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "debug_render/debug_render.hpp"
#include "jov_os_shim/error.hpp"

namespace jov_install {

namespace detail {
// Every field but capacity is read and written under mutex. Senders and the receiver wait on the
// same condition variable, so changes use notify_all; notify_one could wake the wrong side.
struct StatusChannelState {
  explicit StatusChannelState(size_t slots) : capacity(slots) {}
  const size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<UpdateStatus> queue;
  size_t senders = 0;
  bool receiver = true;
};
}  // namespace detail

std::string UpdateStatus::debug() const {
  switch (kind) {
    case Kind::Progress: {
      char buf[debug_render::kMaxFloatText];
      const size_t n = debug_render::format_float(progress, buf, debug_render::kDebugFloats);
      return fmt::format("Progress({})", std::string_view(buf, n));
    }
    case Kind::Message:
      return fmt::format("Message({})", jov_os_shim::debug_quoted(text));
    case Kind::Error:
      return fmt::format("Error({})", jov_os_shim::debug_quoted(text));
    case Kind::Exit:
      return "Exit";
  }
  return {};
}

StatusSender::StatusSender(std::shared_ptr<detail::StatusChannelState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Delegates so that a copy is counted as another sender. The source must not be moved-from, as its
// state is dereferenced.
StatusSender::StatusSender(const StatusSender& other) : StatusSender(other.state_) {}

// Takes over the source's place in the count, leaving it null so that its destructor does nothing.
StatusSender::StatusSender(StatusSender&& other) noexcept : state_(std::move(other.state_)) {}

// The by-value parameter leaves with the old state, and its destructor drops that sender from the
// count.
StatusSender& StatusSender::operator=(StatusSender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

StatusSender::~StatusSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // The last sender to leave wakes a blocked recv() so that it can report the end.
  if (--state_->senders == 0) state_->changed.notify_all();
}

// Blocks while the queue is full. Returns false, discarding the status, once the receiver is gone.
bool StatusSender::send(UpdateStatus status) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(
      lock, [&] { return !state_->receiver || state_->queue.size() < state_->capacity; });
  if (!state_->receiver) return false;
  state_->queue.push_back(std::move(status));
  state_->changed.notify_all();
  return true;
}

StatusReceiver::StatusReceiver(std::shared_ptr<detail::StatusChannelState> state)
    : state_(std::move(state)) {}
StatusReceiver::StatusReceiver(StatusReceiver&& other) noexcept : state_(std::move(other.state_)) {}
StatusReceiver& StatusReceiver::operator=(StatusReceiver&& other) noexcept {
  if (this != &other) {
    // Moving the old state into a local closes the old channel at the end of this block, which
    // releases its blocked senders.
    StatusReceiver dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

StatusReceiver::~StatusReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // Set before the wake-up so that blocked senders see it and return false. Statuses still queued
  // are discarded.
  state_->receiver = false;
  state_->queue.clear();
  state_->changed.notify_all();
}

// Statuses queued before the last sender left are still delivered; nullopt comes only when the
// queue is empty and no sender remains.
std::optional<UpdateStatus> StatusReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  UpdateStatus out = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->changed.notify_all();
  return out;
}

// Never waits for a status. Here nullopt means only that nothing is queued now, not that the
// channel has ended.
std::optional<UpdateStatus> StatusReceiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  UpdateStatus out = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->changed.notify_all();
  return out;
}

size_t StatusReceiver::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

// Starts with a count of one sender. slots must be at least 1, or send() would block until the
// receiver goes away.
std::pair<StatusSender, StatusReceiver> status_channel(size_t slots) {
  auto state = std::make_shared<detail::StatusChannelState>(slots);
  return {StatusSender(state), StatusReceiver(state)};
}

}  // namespace jov_install
