#pragma once

// Minimum-throughput checks of the bodies an attempt sends.
//
// The request body is wrapped in a `ThroughputReadingBody`, which records in a shared
// `UploadThroughput` log what the HTTP client takes from it and when. The transmit step
// awaits the connector's call through `MaybeUploadThroughputCheckFuture`: when stalled-stream
// protection is on and the log exists, the call is raced against a check that looks at the
// log once per tenth of the one-second window. A throughput below the minimum (1 byte per
// second) starts a grace period; recovering ends it; when it runs out with the throughput
// still too low, the call is abandoned and the transmission fails with a time-out connector
// error whose source is `Error::ThroughputBelowMinimum`. A call that has finished always
// wins: its result is returned even at the instant the grace period runs out.
//
// All time comes from the operation's time source and sleep implementation, so tests run
// the checks on virtual time.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/http/body/minimum_throughput/throughput.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_runtime::client::http::body::minimum_throughput {

using throughput::Duration;
using throughput::SystemTime;
using throughput::Throughput;

struct MinimumThroughputBodyOptions {
  Throughput minimum_throughput = Throughput::make(1, std::chrono::seconds(1));
  Duration grace_period = std::chrono::seconds(5);
  // Never zero.
  Duration check_window = std::chrono::seconds(1);

  friend bool operator==(const MinimumThroughputBodyOptions&,
                         const MinimumThroughputBodyOptions&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const MinimumThroughputBodyOptions& o) {
    return f.debug_struct("MinimumThroughputBodyOptions")
        .field("minimum_throughput", o.minimum_throughput)
        .field("grace_period", o.grace_period)
        .field("check_window", o.check_window)
        .finish();
  }
};

// The failure of a throughput check. Displays as "minimum throughput was specified at
// 1 B/s, but throughput of 0 B/s was observed".
class Error final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct ThroughputBelowMinimum {
    Throughput expected;
    Throughput actual;
  };

  static Error throughput_below_minimum(Throughput expected, Throughput actual) {
    return Error(ThroughputBelowMinimum{expected, actual});
  }
  const ThroughputBelowMinimum& kind() const { return kind_; }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  explicit Error(ThroughputBelowMinimum kind) : kind_(kind) {}
  ThroughputBelowMinimum kind_;
};

// The throughput log of one upload, shared by the request-body wrapper (which records) and
// the transmit step's check (which reads). Copies share the log; every operation holds the
// log's lock for its whole run. Kept in the bag's head layer.
class UploadThroughput {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<UploadThroughput>;

  // `time_window` must not be zero.
  UploadThroughput(Duration time_window, SystemTime now);

  Duration resolution() const;
  void push_pending(SystemTime now);
  void push_bytes_transferred(SystemTime now, std::uint64_t bytes);
  // True for the call that completed the log.
  bool mark_complete();
  throughput::ThroughputReport report(SystemTime now) const;
  // A copy of the log as it stands.
  throughput::ThroughputLogs snapshot() const;
  // True when both handles share one log.
  bool same_log(const UploadThroughput& other) const { return state_ == other.state_; }

  friend bool debug_fmt(debug_render::Formatter& f, const UploadThroughput& u);

 private:
  struct State {
    explicit State(throughput::ThroughputLogs l) : logs(std::move(l)) {}
    mutable std::mutex mutex;
    throughput::ThroughputLogs logs;
  };
  std::shared_ptr<State> state_;
};

// A request body that records every poll of the body it wraps: data as bytes transferred,
// "not ready" as pending, the end (or a failure) as completion. It checks nothing itself.
class ThroughputReadingBody final : public tazu_vorlin_types::body::BodyStream {
 public:
  ThroughputReadingBody(tazu_vorlin_types::body::SdkBody inner,
                        tazu_vorlin_async::time::SharedTimeSource time_source,
                        UploadThroughput throughput)
      : inner_(std::move(inner)),
        time_source_(std::move(time_source)),
        throughput_(std::move(throughput)) {}

  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext& cx) override;
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext& cx) override;
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  tazu_vorlin_types::body::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  tazu_vorlin_types::body::SdkBody inner_;
  tazu_vorlin_async::time::SharedTimeSource time_source_;
  UploadThroughput throughput_;
};

// A response body that checks its own throughput. Every poll records what the wrapped
// body answered (data, or "not ready") in the body's own log; a "not ready" keeps a wake-up
// sleep of one bin armed so that the reader polls again while the peer sends nothing. The
// log is checked after every "not ready" and after the first data of each bin (later data
// in the same bin cannot turn a check without shortfall into one): a throughput below the
// minimum starts a grace period, a check without a shortfall ends it, and a grace period
// that runs out fails the read with `Error::ThroughputBelowMinimum`. The end and the errors
// of the wrapped body pass at once. A reader that stops polling is never failed: bins
// without polls are its own stall.
class MinimumThroughputDownloadBody final : public tazu_vorlin_types::body::BodyStream {
 public:
  MinimumThroughputDownloadBody(tazu_vorlin_async::time::SharedTimeSource time_source,
                                tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep,
                                tazu_vorlin_types::body::SdkBody body,
                                MinimumThroughputBodyOptions options);

  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext& cx) override;
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext& cx) override {
    return inner_.poll_next_trailers(cx);
  }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  tazu_vorlin_types::body::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  // Adds the data counted without a check to the newest bin.
  void log_unlogged_bytes();

  // Read on every poll: kept together at the front.
  // Data polled before this time needs no check: the end of the bin whose data was checked
  // without a shortfall. That data is only counted (at the time of its last poll, inside
  // that bin) until the log is used again.
  SystemTime checked_until_ = SystemTime::min();
  std::uint64_t unlogged_bytes_ = 0;
  SystemTime unlogged_at_;
  tazu_vorlin_types::body::SdkBody inner_;
  throughput::ThroughputLogs logs_;
  Duration resolution_;
  MinimumThroughputBodyOptions options_;
  tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep_;
  tazu_vorlin_async::time::SharedTimeSource time_source_;
  std::optional<tazu_vorlin_async::rt::sleep::PollableSleep> wake_up_;
  std::optional<tazu_vorlin_async::rt::sleep::PollableSleep> grace_period_;
};

// The connector's call, awaited with or without the upload check.
class MaybeUploadThroughputCheckFuture {
 public:
  using Output = base_error::Result<tazu_vorlin_runtime_api::http::response::Response,
                                    tazu_vorlin_runtime_api::client::result::ConnectorError>;

  // Arms the check when the bag's stalled-stream protection is on, the components have a
  // time source and a sleep, and the bag's head layer holds the upload's log.
  static MaybeUploadThroughputCheckFuture make(
      tazu_vorlin_types::config_bag::ConfigBag& cfg,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future);

  // The checking form when all four are given, else the call alone.
  static MaybeUploadThroughputCheckFuture new_inner(
      tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future,
      std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source,
      std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep,
      std::optional<UploadThroughput> throughput,
      std::optional<MinimumThroughputBodyOptions> options);

  MaybeUploadThroughputCheckFuture(MaybeUploadThroughputCheckFuture&&) noexcept;
  MaybeUploadThroughputCheckFuture& operator=(MaybeUploadThroughputCheckFuture&&) noexcept;
  ~MaybeUploadThroughputCheckFuture();

  bool is_checking() const { return check_ != nullptr; }

  // The call's result, or the check's time-out error.
  boost::asio::awaitable<Output> await() &&;

  struct Check;

 private:
  MaybeUploadThroughputCheckFuture(
      tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future,
      std::unique_ptr<Check> check);

  tazu_vorlin_runtime_api::client::http::HttpConnectorFuture future_;
  std::unique_ptr<Check> check_;
};

}  // namespace tazu_vorlin_runtime::client::http::body::minimum_throughput
