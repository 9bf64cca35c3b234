#include <algorithm>
#include <list>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_vorlin_runtime_testing {

namespace asio = boost::asio;
using std::chrono::nanoseconds;

namespace {

struct Waiter {
  explicit Waiter(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool done = false;  // guarded by the clock's mutex
};

}  // namespace

struct VirtualClock::State {
  mutable std::mutex mutex;
  nanoseconds elapsed{0};
  std::list<std::pair<nanoseconds, std::shared_ptr<Waiter>>> parked;
  std::vector<nanoseconds> requested;
};

namespace {

// 2026-01-01T00:00:00Z
constexpr auto kStart = std::chrono::sys_seconds(std::chrono::seconds(1767225600));

asio::awaitable<void> sleep_until(std::shared_ptr<VirtualClock::State> state, nanoseconds deadline) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(state->mutex);
    if (state->elapsed >= deadline) co_return;
    state->parked.emplace_back(deadline, waiter);
  }
  // Leaves the parked list however the wait ends (also when the sleep is abandoned).
  struct Unpark {
    std::shared_ptr<VirtualClock::State> state;
    std::shared_ptr<Waiter> waiter;
    ~Unpark() {
      std::lock_guard lock(state->mutex);
      state->parked.remove_if([&](const auto& p) { return p.second == waiter; });
    }
  } unpark{state, waiter};
  for (;;) {
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(state->mutex);
    if (waiter->done) co_return;
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);  // cancelled from outside
  }
}

class VirtualSleep final : public tazu_vorlin_async::rt::sleep::AsyncSleep {
 public:
  explicit VirtualSleep(std::shared_ptr<VirtualClock::State> state) : state_(std::move(state)) {}
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("VirtualSleep"); }
  tazu_vorlin_async::rt::sleep::Sleep sleep(nanoseconds duration) const override {
    nanoseconds deadline;
    {
      std::lock_guard lock(state_->mutex);
      state_->requested.push_back(duration);
      deadline = state_->elapsed + duration;
    }
    return tazu_vorlin_async::rt::sleep::Sleep(sleep_until(state_, deadline));
  }

 private:
  std::shared_ptr<VirtualClock::State> state_;
};

class VirtualTimeSource final : public tazu_vorlin_async::time::TimeSource {
 public:
  explicit VirtualTimeSource(std::shared_ptr<VirtualClock::State> state) : state_(std::move(state)) {}
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("VirtualTimeSource"); }
  tazu_vorlin_async::time::SystemTime now() const override {
    std::lock_guard lock(state_->mutex);
    return std::chrono::time_point_cast<tazu_vorlin_async::time::SystemTime::duration>(kStart + state_->elapsed);
  }

 private:
  std::shared_ptr<VirtualClock::State> state_;
};

// Wakes every parked sleep that is due; the caller holds the mutex.
void wake_due(VirtualClock::State& st) {
  for (auto& [deadline, waiter] : st.parked) {
    if (deadline <= st.elapsed && !waiter->done) {
      waiter->done = true;
      asio::post(waiter->timer.get_executor(), [w = waiter] { w->timer.cancel(); });
    }
  }
}

}  // namespace

VirtualClock::VirtualClock() : state_(std::make_shared<State>()) {}

tazu_vorlin_async::time::SharedTimeSource VirtualClock::time_source() const {
  return tazu_vorlin_async::time::SharedTimeSource::make(VirtualTimeSource(state_));
}

tazu_vorlin_async::rt::sleep::SharedAsyncSleep VirtualClock::sleep_impl() const {
  return tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(VirtualSleep(state_));
}

tazu_vorlin_async::time::SystemTime VirtualClock::now() const { return VirtualTimeSource(state_).now(); }

void VirtualClock::advance(nanoseconds by) {
  std::lock_guard lock(state_->mutex);
  state_->elapsed += by;
  wake_due(*state_);
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->parked.begin(), state_->parked.end(), [](const auto& p) { return !p.second->done; }));
}

std::vector<nanoseconds> VirtualClock::requested_sleeps() const {
  std::lock_guard lock(state_->mutex);
  return state_->requested;
}

bool VirtualClock::advance_to_next_sleeper() {
  std::lock_guard lock(state_->mutex);
  std::optional<nanoseconds> earliest;
  for (const auto& [deadline, waiter] : state_->parked) {
    if (!waiter->done && (!earliest || deadline < *earliest)) earliest = deadline;
  }
  if (!earliest) return false;
  state_->elapsed = std::max(state_->elapsed, *earliest);
  wake_due(*state_);
  return true;
}

}  // namespace tazu_vorlin_runtime_testing
