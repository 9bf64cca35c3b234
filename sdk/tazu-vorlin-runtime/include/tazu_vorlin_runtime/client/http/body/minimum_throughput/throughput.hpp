#pragma once

// How much a body moved lately, and why it did not move: a log of ten time bins covering
// one window, condensed on demand into a report, and the two readings of a report (upload
// and download) that decide whether the throughput is below a minimum.
//
// A bin records what the polls of the body saw during its tenth of the window: nothing
// (no poll at all), only "not ready" answers, or data. For an upload a bin without polls
// means that the HTTP client stopped taking data (a stall); a body that has nothing ready
// is the caller's own slowness. For a download the readings are the other way round.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_async/time.hpp"

namespace tazu_vorlin_runtime::client::http::body::minimum_throughput::throughput {

using Duration = std::chrono::nanoseconds;
using SystemTime = tazu_vorlin_async::time::SystemTime;

// A byte count and the time in which it moved.
struct Throughput {
  std::uint64_t bytes_read = 0;
  Duration per_time_elapsed{0};

  static Throughput make(std::uint64_t bytes_read, Duration per_time_elapsed) {
    return Throughput{bytes_read, per_time_elapsed};
  }
  // 0 bytes per 1 second.
  static Throughput zero() { return Throughput{0, std::chrono::seconds(1)}; }

  // Bytes per second; 0 when no time elapsed.
  double bytes_per_second() const;

  friend bool operator==(const Throughput&, const Throughput&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Throughput& t) {
    return f.debug_struct("Throughput")
        .field("bytes_read", t.bytes_read)
        .field("per_time_elapsed", t.per_time_elapsed)
        .finish();
  }
  // The display form: the rate rounded half away from zero to three decimals, in its
  // shortest decimal form, then " B/s" ("1.5 B/s", "0.333 B/s", "0 B/s").
  std::string to_string() const;
};

// In order of precedence: a later label outranks an earlier one.
enum class BinLabel : std::uint8_t { Empty, NoPolling, Pending, TransferredBytes };

bool debug_fmt(debug_render::Formatter& f, BinLabel label);

struct Bin {
  BinLabel label = BinLabel::Empty;
  std::uint64_t bytes = 0;

  friend bool operator==(const Bin&, const Bin&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Bin& b) {
    return f.debug_struct("Bin").field("label", b.label).field("bytes", b.bytes).finish();
  }
};

class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 10;

  const std::array<Bin, kCapacity>& entries() const { return entries_; }
  std::size_t length() const { return length_; }
  bool is_empty() const { return length_ == 0; }
  bool is_full() const { return length_ == kCapacity; }

  // Appends a bin; a full buffer drops its oldest bin first.
  void push(Bin bin);
  // Appends `count` empty bins at once (the same as `count` pushes of an empty bin).
  void push_empty(std::uint64_t count);
  // The newest bin in use; the buffer must not be empty.
  Bin& tail_mut();
  // Every empty bin in use becomes a bin that saw no polling.
  void fill_gaps();

  friend bool debug_fmt(debug_render::Formatter& f, const LogBuffer& b) {
    return f.debug_struct("LogBuffer")
        .field("entries", b.entries_)
        .field("length", b.length_)
        .finish();
  }

 private:
  std::array<Bin, kCapacity> entries_{};
  std::size_t length_ = 0;
};

struct ThroughputReport {
  struct NotEnoughData {
    friend bool operator==(const NotEnoughData&, const NotEnoughData&) = default;
  };
  struct NoPolling {
    friend bool operator==(const NoPolling&, const NoPolling&) = default;
  };
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct BytesTransferred {
    Throughput throughput;
    friend bool operator==(const BytesTransferred&, const BytesTransferred&) = default;
  };
  struct StreamComplete {
    friend bool operator==(const StreamComplete&, const StreamComplete&) = default;
  };
  using Kind = std::variant<NotEnoughData, NoPolling, Pending, BytesTransferred, StreamComplete>;

  Kind kind;

  friend bool operator==(const ThroughputReport&, const ThroughputReport&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const ThroughputReport& r);
};

// The ten-bin history of one body.
class ThroughputLogs {
 public:
  // `time_window` must not be zero (nor so small that a tenth of it rounds to nothing).
  ThroughputLogs(Duration time_window, SystemTime now);

  Duration resolution() const { return resolution_; }
  SystemTime current_tail() const { return current_tail_; }
  const LogBuffer& buffer() const { return buffer_; }
  bool stream_complete() const { return stream_complete_; }

  // A poll of the body answered "not ready" at `now`.
  void push_pending(SystemTime now);
  // A poll of the body handed out `bytes` bytes at `now`.
  void push_bytes_transferred(SystemTime now, std::uint64_t bytes);
  // The body has ended (or failed). True when this call ended it.
  bool mark_complete();
  // Brings the log up to `now` and condenses it.
  ThroughputReport report(SystemTime now);

  // Appends empty bins until the newest one contains `now`.
  void catch_up(SystemTime now);

  friend bool debug_fmt(debug_render::Formatter& f, const ThroughputLogs& l);

 private:
  void push(SystemTime now, Bin bin);

  Duration resolution_;
  SystemTime current_tail_;
  LogBuffer buffer_;
  bool stream_complete_ = false;
};

// Whether the minimum is violated, and the throughput that was compared.
using Violation = std::pair<bool, Throughput>;

// Reading of a report for a request body: bins without polls are the HTTP client's stall.
struct UploadReport {
  static Violation minimum_throughput_violated(const ThroughputReport& report,
                                               const Throughput& minimum);
};

// Reading of a report for a response body: bins with only "not ready" answers are the
// peer's stall; bins without polls mean that the reader stopped asking.
struct DownloadReport {
  static Violation minimum_throughput_violated(const ThroughputReport& report,
                                               const Throughput& minimum);
};

}  // namespace tazu_vorlin_runtime::client::http::body::minimum_throughput::throughput
