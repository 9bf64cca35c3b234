/*
 * Guards HTTP bodies against stalls by logging body polls in time bins and comparing the resulting
 * rate with a minimum. For uploads, ThroughputReadingBody writes to an UploadThroughput whose
 * copies share one locked log, and MaybeUploadThroughputCheckFuture races the connector call
 * against a loop that reads this log and times the call out when a shortfall outlasts the grace
 * period. For downloads, MinimumThroughputDownloadBody logs and checks within the same poll and
 * replaces the read with an error. The upload check needs the log in the bag's interceptor state
 * before make is called.
 */
#include "tazu_vorlin_runtime/client/http/body/minimum_throughput.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "platform_async/race.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::http::body::minimum_throughput {

namespace {

namespace asio = boost::asio;
namespace tracing = tazu_vorlin_types::tracing;
namespace body = tazu_vorlin_types::body;
using tazu_vorlin_runtime_api::client::result::ConnectorError;
using tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kMinimumThroughputTarget =
    "tazu_vorlin_runtime::client::http::body::minimum_throughput";

void event(tracing::Level level, std::string_view message, Fields fields = {}) {
  tracing::emit(
      {level, std::string(kMinimumThroughputTarget), std::string(message), std::move(fields)});
}

// Asked before a message is put together, so that the string work is skipped while the level is
// off.
bool wanted(tracing::Level level) { return tracing::enabled(level, kMinimumThroughputTarget); }

// The fixed options of both directions, with the configured grace period.
MinimumThroughputBodyOptions options_for(const StalledStreamProtectionConfig& config) {
  // The configuration sets the grace period alone; the minimum of 1 byte per second and the window
  // of one second are fixed here.
  return MinimumThroughputBodyOptions{Throughput::make(1, std::chrono::seconds(1)),
                                      config.grace_period, std::chrono::seconds(1)};
}

// Meant for a read that finished the stream. Whatever is not an error comes out as End, so a chunk
// or a pending read must not be passed in.
std::string render_read(const body::PollData& read) {
  if (const auto* error = std::get_if<tazu_vorlin_types::error::BoxError>(&read)) {
    return "Err(" + debug_render::to_debug(**error) + ")";
  }
  return "End";
}

}  // namespace

bool Error::fmt_display(debug_render::Formatter& f) const {
  return f.write("minimum throughput was specified at ") && f.write(kind_.expected.to_string()) &&
         f.write(", but throughput of ") && f.write(kind_.actual.to_string()) &&
         f.write(" was observed");
}

bool Error::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ThroughputBelowMinimum")
      .field("expected", kind_.expected)
      .field("actual", kind_.actual)
      .finish();
}

// Copies of this object share the state through the pointer: what the body wrapper pushes through
// its copy, the check sees through another. The mutex lets the two run on different threads.
UploadThroughput::UploadThroughput(Duration time_window, SystemTime now)
    : state_(std::make_shared<State>(throughput::ThroughputLogs(time_window, now))) {}

Duration UploadThroughput::resolution() const {
  std::lock_guard lock(state_->mutex);
  return state_->logs.resolution();
}

void UploadThroughput::push_pending(SystemTime now) {
  std::lock_guard lock(state_->mutex);
  state_->logs.push_pending(now);
}

void UploadThroughput::push_bytes_transferred(SystemTime now, std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->logs.push_bytes_transferred(now, bytes);
}

// True for the call that completes the log and false from then on, which lets the reading body
// trace the completion once.
bool UploadThroughput::mark_complete() {
  std::lock_guard lock(state_->mutex);
  return state_->logs.mark_complete();
}

throughput::ThroughputReport UploadThroughput::report(SystemTime now) const {
  std::lock_guard lock(state_->mutex);
  return state_->logs.report(now);
}

// Copies the log while holding the lock, so that a caller can inspect or format it afterwards
// without blocking the body.
throughput::ThroughputLogs UploadThroughput::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->logs;
}

bool debug_fmt(debug_render::Formatter& f, const UploadThroughput& u) {
  return f.debug_struct("UploadThroughput").field("logs", u.snapshot()).finish();
}

body::PollData ThroughputReadingBody::poll_data(body::PollContext& cx) {
  // Read before the inner poll, so that the outcome is logged at the time the poll began.
  const SystemTime now = time_source_.now();
  body::PollData read = inner_.poll_next(cx);
  if (std::holds_alternative<body::Pending>(read)) {
    if (wanted(tracing::Level::Trace)) event(tracing::Level::Trace, "received poll pending");
    throughput_.push_pending(now);
  } else if (const auto* chunk = std::get_if<body::Bytes>(&read)) {
    if (wanted(tracing::Level::Trace))
      event(tracing::Level::Trace, "received data: " + std::to_string(chunk->size()));
    throughput_.push_bytes_transferred(now, chunk->size());
    // A reader may stop polling once the body reports its end, and then End would not be seen
    // here. An upload left unmarked would look like one that nobody polls and be timed out while
    // it waits for the response.
    if (inner_.is_end_stream()) {
      if (wanted(tracing::Level::Trace)) {
        event(tracing::Level::Trace,
              "stream reported end of stream before Poll::Ready(None) reached; marking stream "
              "complete");
      }
      (void)throughput_.mark_complete();
    }
  } else if (throughput_.mark_complete() && wanted(tracing::Level::Trace)) {
    // Reached on End or on an error. The log is marked complete even with tracing off, because
    // mark_complete stands on the left of the && and runs first.
    event(tracing::Level::Trace, "stream completed: " + render_read(read));
  }
  return read;
}

// Trailers are passed through and leave the log untouched.
body::PollTrailers ThroughputReadingBody::poll_trailers(body::PollContext& cx) {
  return inner_.poll_next_trailers(cx);
}

// The checking form's state: the clock, the sleep, the upload's log, the options, and the
// wake-up schedule (the first wake-up sleep is made with the check, so that its deadline
// counts from then).
struct MaybeUploadThroughputCheckFuture::Check {
  tazu_vorlin_async::time::SharedTimeSource time_source;
  tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep;
  UploadThroughput throughput;
  MinimumThroughputBodyOptions options;
  Duration wake_period;
  // Holds the sleep made in new_inner until the first round of watch takes it; empty afterwards.
  std::optional<tazu_vorlin_async::rt::sleep::Sleep> first_wake;
  // Time of the next regular check. A grace period that ends earlier wakes the loop without moving
  // it.
  SystemTime next_wake;
};

namespace {

using Check = MaybeUploadThroughputCheckFuture::Check;

// Checks the upload once per wake-up period (and when a grace period runs out) while the
// call is under way; finishes only with the time-out error of a stalled upload. The race
// that runs it cancels it when the call finishes first.
asio::awaitable<ConnectorError> watch(std::unique_ptr<Check> c) {
  std::optional<Throughput> failing;  // the throughput seen when the current shortfall began
  std::optional<SystemTime> grace_end;
  while (true) {
    bool woke = false;
    bool grace_over = false;
    if (c->first_wake) {
      // Moved to a local so that the optional can be emptied before the wait; later rounds then
      // take the other branch.
      auto first = std::move(*c->first_wake);
      c->first_wake.reset();
      co_await std::move(first).await();
      woke = true;
    } else {
      // The earlier of the two times wins. With the next check at 2600 ms and the grace period
      // ending at 2550 ms, the loop wakes at 2550 ms with woke false and keeps 2600 ms for the
      // round after. When both times are equal, both flags are set.
      const SystemTime target = grace_end ? std::min(c->next_wake, *grace_end) : c->next_wake;
      const SystemTime before = c->time_source.now();
      // A target that has already passed gives a zero sleep instead of a negative one.
      const Duration left =
          target > before ? std::chrono::duration_cast<Duration>(target - before) : Duration(0);
      auto sleeping = c->sleep.sleep(left);
      co_await std::move(sleeping).await();
      woke = target == c->next_wake;
      grace_over = grace_end && target == *grace_end;
    }

    // The clock is read again because the sleep may have overrun. The next check counts from this
    // reading, so a late wake-up is not followed by a burst of overdue ones.
    const SystemTime now = c->time_source.now();
    if (woke) c->next_wake = now + c->wake_period;
    const auto report = c->throughput.report(now);
    const auto [violated, actual] = throughput::UploadReport::minimum_throughput_violated(
        report, c->options.minimum_throughput);
    if (violated) {
      // The rate seen at the start of the shortfall is kept, and the error reports it instead of
      // the latest one.
      if (!failing) failing = actual;
      if (!grace_end) {
        if (wanted(tracing::Level::Debug)) {
          event(tracing::Level::Debug,
                "upload minimum throughput below configured minimum; starting grace period",
                {{"grace_period", debug_render::to_debug(c->options.grace_period)}});
        }
        // A grace period of zero puts the end at now, and the test below then times the call out
        // in this same round.
        grace_end = now + c->options.grace_period;
      }
      if (grace_over || *grace_end <= now) {
        if (wanted(tracing::Level::Debug))
          event(tracing::Level::Debug, "grace period ended; timing out request");
        co_return ConnectorError::timeout(tazu_vorlin_types::error::box_error(
            Error::throughput_below_minimum(c->options.minimum_throughput, *failing)));
      }
    } else {
      // Both marks are cleared, so a later shortfall starts over with a full grace period. This
      // also happens when the recovery shows in the round that ends the grace period.
      failing.reset();
      if (grace_end) {
        if (wanted(tracing::Level::Debug)) {
          event(tracing::Level::Debug, "upload minimum throughput recovered during grace period");
        }
        grace_end.reset();
      }
    }
  }
}

asio::awaitable<MaybeUploadThroughputCheckFuture::Output> await_call(
    tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future,
    std::unique_ptr<Check> check) {
  // Without a check the call is awaited as it is and no timer runs.
  if (!check) co_return co_await std::move(future).await();
  // A call that has already finished is taken without starting the check.
  if (future.is_ready()) co_return future.take_ready();
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  auto racing = platform_async::race(std::move(future).await(), watch(std::move(check)),
                                     platform_async::RaceBias::First);
  auto raced = co_await std::move(racing);
  // Index 0 is the call's own result, be it a response or an error. Index 1 is the time-out from
  // watch, which has to be wrapped as the error side of the output.
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(std::move(std::get<1>(raced)));
}

}  // namespace

MaybeUploadThroughputCheckFuture::MaybeUploadThroughputCheckFuture(
    tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future, std::unique_ptr<Check> check)
    : future_(std::move(future)), check_(std::move(check)) {}

// The moves and the destructor are defined here, where Check is a complete type, as the unique_ptr
// needs that to delete it.
MaybeUploadThroughputCheckFuture::MaybeUploadThroughputCheckFuture(
    MaybeUploadThroughputCheckFuture&&) noexcept = default;
MaybeUploadThroughputCheckFuture& MaybeUploadThroughputCheckFuture::operator=(
    MaybeUploadThroughputCheckFuture&&) noexcept = default;
MaybeUploadThroughputCheckFuture::~MaybeUploadThroughputCheckFuture() = default;

MaybeUploadThroughputCheckFuture MaybeUploadThroughputCheckFuture::make(
    tazu_vorlin_types::config_bag::ConfigBag& cfg,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
    tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future) {
  const auto* config = cfg.load<StalledStreamProtectionConfig>();
  if (config != nullptr && config->is_enabled()) {
    // Looked up in the interceptor state and not in the whole bag, so a log stored in a frozen
    // layer is not found and the call goes unchecked.
    const auto* log = cfg.interceptor_state().load<UploadThroughput>();
    return new_inner(std::move(future), components.time_source(), components.sleep_impl(),
                     log ? std::optional<UploadThroughput>(*log) : std::nullopt,
                     options_for(*config));
  }
  if (wanted(tracing::Level::Debug))
    event(tracing::Level::Debug, "no minimum upload throughput checks");
  return new_inner(std::move(future), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

MaybeUploadThroughputCheckFuture MaybeUploadThroughputCheckFuture::new_inner(
    tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future,
    std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source,
    std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep,
    std::optional<UploadThroughput> throughput,
    std::optional<MinimumThroughputBodyOptions> options) {
  // One missing part is enough to give the unchecked form, which is marked by a null check.
  if (!time_source || !sleep || !throughput || !options) {
    return MaybeUploadThroughputCheckFuture(std::move(future), nullptr);
  }
  if (wanted(tracing::Level::Debug)) {
    event(tracing::Level::Debug, "applying minimum upload throughput check future",
          {{"options", debug_render::to_debug(*options)}});
  }
  // The upload is checked once per bin, so every 100 ms for a window of one second. The period and
  // the first sleep have to be made before the optionals are moved into the Check below.
  const Duration period = throughput->resolution();
  auto first_wake = sleep->sleep(period);
  const SystemTime next_wake = time_source->now() + period;
  auto check = std::make_unique<Check>(Check{std::move(*time_source), std::move(*sleep),
                                             std::move(*throughput), *options, period,
                                             std::move(first_wake), next_wake});
  return MaybeUploadThroughputCheckFuture(std::move(future), std::move(check));
}

boost::asio::awaitable<MaybeUploadThroughputCheckFuture::Output>
MaybeUploadThroughputCheckFuture::await() && {
  // Both members are moved into the coroutine's parameters, so its frame owns them and does not
  // depend on this object.
  return await_call(std::move(future_), std::move(check_));
}

// Members are initialised in the order of their declaration, so logs_ has to be declared before
// resolution_, which reads it, and before time_source_, which takes the clock away from the
// parameter.
MinimumThroughputDownloadBody::MinimumThroughputDownloadBody(
    tazu_vorlin_async::time::SharedTimeSource time_source,
    tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep, body::SdkBody inner,
    MinimumThroughputBodyOptions options)
    : inner_(std::move(inner)),
      logs_(options.check_window, time_source.now()),
      resolution_(logs_.resolution()),
      options_(options),
      sleep_(std::move(sleep)),
      time_source_(std::move(time_source)) {}

body::PollData MinimumThroughputDownloadBody::poll_data(body::PollContext& cx) {
  const SystemTime now = time_source_.now();
  body::PollData read = inner_.poll_next(cx);
  const auto* chunk = std::get_if<body::Bytes>(&read);
  if (chunk != nullptr) {
    const bool tracing_data = wanted(tracing::Level::Trace);
    if (tracing_data)
      event(tracing::Level::Trace, "received data: " + std::to_string(chunk->size()));
    // More data inside the bin of a check that found data and no shortfall cannot make a
    // shortfall: the bins stay as they were and the byte count only grows. Such data is
    // counted here and added to the bin before the log is used again. The reader polls
    // again on its own after data, so the wake-up sleep is not needed either.
    if (now < checked_until_ && !tracing_data) {
      // For example, a check at 230 ms that leaves the tail at 300 ms lets chunks at 240 ms and
      // 260 ms be added up here; the chunk at 300 ms goes through the log again.
      unlogged_bytes_ += chunk->size();
      unlogged_at_ = now;
      return read;
    }
    // The held-back bytes are older than this chunk, so they go into the log first.
    log_unlogged_bytes();
    logs_.push_bytes_transferred(now, chunk->size());
  } else if (std::holds_alternative<body::Pending>(read)) {
    if (wanted(tracing::Level::Trace)) event(tracing::Level::Trace, "received poll pending");
    log_unlogged_bytes();
    logs_.push_pending(now);
    // The reader waits for its waker now: keep a wake-up of one bin armed so that the log is
    // checked again while the peer sends nothing.
    if (!wake_up_) wake_up_.emplace(sleep_, resolution_);
    if (wake_up_->poll(cx.waker)) {
      if (wanted(tracing::Level::Trace))
        event(tracing::Level::Trace, "sleep future triggered\u2014triggering a wakeup");
      // The fresh sleep has not been polled and knows no waker yet. Calling the waker makes the
      // reader poll again, and that poll registers it.
      wake_up_.emplace(sleep_, resolution_);
      if (cx.waker) cx.waker();
    }
  } else {
    // End and errors go straight to the reader, with no check of the throughput.
    return read;
  }

  const auto report = logs_.report(now);
  const auto [violated, actual] =
      throughput::DownloadReport::minimum_throughput_violated(report, options_.minimum_throughput);
  // The minimum time switches the shortcut off, since no reading of the clock lies before it. This
  // happens after a pending read and after a shortfall.
  checked_until_ = chunk != nullptr && !violated ? logs_.current_tail() : SystemTime::min();
  if (violated) {
    if (!grace_period_) {
      if (wanted(tracing::Level::Debug))
        event(tracing::Level::Debug, "entering minimum throughput grace period");
      grace_period_.emplace(sleep_, options_.grace_period);
    }
    // Polling registers the waker for the end of the grace period, also in the poll that has just
    // created it. Until then the read is passed on unchanged.
    if (!grace_period_->poll(cx.waker)) return read;
    grace_period_.reset();
    // Every path returns `read` itself, so that no answer is moved on its way out.
    read = tazu_vorlin_types::error::box_error(
        Error::throughput_below_minimum(options_.minimum_throughput, actual));
    return read;
  }
  if (grace_period_) {
    if (wanted(tracing::Level::Debug))
      event(tracing::Level::Debug, "throughput recovered; exiting grace period");
    grace_period_.reset();
  }
  return read;
}

void MinimumThroughputDownloadBody::log_unlogged_bytes() {
  // Zero-byte chunks need no entry of their own, because the check that opened the shortcut has
  // already marked the bin as data.
  if (unlogged_bytes_ == 0) return;
  logs_.push_bytes_transferred(unlogged_at_, std::exchange(unlogged_bytes_, 0));
}

}  // namespace tazu_vorlin_runtime::client::http::body::minimum_throughput
