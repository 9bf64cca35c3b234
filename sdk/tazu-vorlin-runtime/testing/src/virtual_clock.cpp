#include <algorithm>
#include <set>

#include "platform_async/sleep.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_vorlin_runtime_testing {

namespace asio = boost::asio;
using std::chrono::nanoseconds;

// The manual clock keeps the time and wakes the sleeps; beside it, the deadlines of the
// sleeps under way (so that the test can move the clock to the next one) and every
// duration asked for.
struct VirtualClock::State {
  std::shared_ptr<platform_async::ManualClock> clock =
      std::make_shared<platform_async::ManualClock>();
  platform_async::Clock::time_point origin = clock->now();
  mutable std::mutex mutex;
  std::multiset<platform_async::Clock::time_point> deadlines;
  std::vector<nanoseconds> requested;
};

namespace {

// 2026-01-01T00:00:00Z
constexpr auto kStart = std::chrono::sys_seconds(std::chrono::seconds(1767225600));

asio::awaitable<void> sleep_until(std::shared_ptr<VirtualClock::State> state,
                                  platform_async::Clock::time_point deadline) {
  {
    std::lock_guard lock(state->mutex);
    state->deadlines.insert(deadline);
  }
  // Leaves the book however the wait ends (also when the sleep is cancelled or abandoned).
  struct Unbook {
    VirtualClock::State& state;
    platform_async::Clock::time_point deadline;
    ~Unbook() {
      std::lock_guard lock(state.mutex);
      state.deadlines.erase(state.deadlines.find(deadline));
    }
  } unbook{*state, deadline};
  co_await platform_async::sleep_until(state->clock, deadline);
}

class VirtualSleep final : public tazu_vorlin_async::rt::sleep::AsyncSleep {
 public:
  explicit VirtualSleep(std::shared_ptr<VirtualClock::State> state) : state_(std::move(state)) {}
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("VirtualSleep"); }
  // The deadline is fixed when the sleep is asked for, not when it is first awaited.
  tazu_vorlin_async::rt::sleep::Sleep sleep(nanoseconds duration) const override {
    {
      std::lock_guard lock(state_->mutex);
      state_->requested.push_back(duration);
    }
    const auto deadline = state_->clock->now() +
                          std::chrono::duration_cast<platform_async::Clock::duration>(duration);
    return tazu_vorlin_async::rt::sleep::Sleep(sleep_until(state_, deadline));
  }

 private:
  std::shared_ptr<VirtualClock::State> state_;
};

class VirtualTimeSource final : public tazu_vorlin_async::time::TimeSource {
 public:
  explicit VirtualTimeSource(std::shared_ptr<VirtualClock::State> state)
      : state_(std::move(state)) {}
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("VirtualTimeSource"); }
  tazu_vorlin_async::time::SystemTime now() const override {
    return std::chrono::time_point_cast<tazu_vorlin_async::time::SystemTime::duration>(
        kStart + (state_->clock->now() - state_->origin));
  }

 private:
  std::shared_ptr<VirtualClock::State> state_;
};

}  // namespace

VirtualClock::VirtualClock() : state_(std::make_shared<State>()) {}

tazu_vorlin_async::time::SharedTimeSource VirtualClock::time_source() const {
  return tazu_vorlin_async::time::SharedTimeSource::make(VirtualTimeSource(state_));
}

tazu_vorlin_async::rt::sleep::SharedAsyncSleep VirtualClock::sleep_impl() const {
  return tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(VirtualSleep(state_));
}

const std::shared_ptr<platform_async::ManualClock>& VirtualClock::manual_clock() const {
  return state_->clock;
}

tazu_vorlin_async::time::SystemTime VirtualClock::now() const {
  return VirtualTimeSource(state_).now();
}

void VirtualClock::advance(nanoseconds by) {
  state_->clock->advance(std::chrono::duration_cast<platform_async::Clock::duration>(by));
}

std::size_t VirtualClock::sleepers() const { return state_->clock->sleepers(); }

std::vector<nanoseconds> VirtualClock::requested_sleeps() const {
  std::lock_guard lock(state_->mutex);
  return state_->requested;
}

bool VirtualClock::advance_to_next_sleeper() {
  const auto now = state_->clock->now();
  platform_async::Clock::time_point next;
  {
    // Deadlines already reached belong to sleeps that are woken and on their way out.
    std::lock_guard lock(state_->mutex);
    auto it = state_->deadlines.upper_bound(now);
    if (it == state_->deadlines.end()) return false;
    next = *it;
  }
  state_->clock->advance(next - now);
  return true;
}

}  // namespace tazu_vorlin_runtime_testing
