/*
 * Measures how fast an HTTP body moves by sorting events into short time bins, then judges the
 * rate against a minimum. ThroughputLogs moves its tail forward to the caller's time before it
 * merges an event into the newest bin of its LogBuffer. Its report reduces the bins to one
 * verdict, and advances the same bins while doing so. The upload and download checks turn that
 * verdict into a Violation, and differ only in which kind of silence counts as zero throughput.
 */
#include "tazu_vorlin_runtime/client/http/body/minimum_throughput/throughput.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::http::body::minimum_throughput::throughput {

namespace {

namespace tracing = tazu_vorlin_types::tracing;

constexpr std::string_view kThroughputTarget =
    "tazu_vorlin_runtime::client::http::body::minimum_throughput::throughput";

void event(tracing::Level level, std::string message) {
  if (tracing::enabled(level, kThroughputTarget))
    tracing::emit({level, std::string(kThroughputTarget), std::move(message), {}});
}

// Duration counts nanoseconds here, so 250,000,000 ticks become 0.25 s.
double seconds_of(Duration d) { return static_cast<double>(d.count()) / 1e9; }

}  // namespace

double Throughput::bytes_per_second() const {
  // A zero elapsed time reads as 0 B/s, which keeps the division below from yielding infinity or
  // NaN. Otherwise 500 bytes in 250 ms give 2000 B/s.
  if (per_time_elapsed.count() == 0) return 0.0;
  return static_cast<double>(bytes_read) / seconds_of(per_time_elapsed);
}

std::string Throughput::to_string() const {
  // Rounds to three decimals by scaling, so 1234.56789 becomes 1234.568.
  const double rounded = std::round(bytes_per_second() * 1000.0) / 1000.0;
  // Fixed notation writes out every integer digit, and the largest double has 309 of them, so 400
  // characters leave room to spare.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
  if (ec != std::errc{}) tazu_vorlin_types::fatal_assertion("throughput text fits its buffer");
  return std::string(buf, end) + " B/s";
}

bool debug_fmt(debug_render::Formatter& f, BinLabel label) {
  switch (label) {
    case BinLabel::Empty:
      return f.write("Empty");
    case BinLabel::NoPolling:
      return f.write("NoPolling");
    case BinLabel::Pending:
      return f.write("Pending");
    case BinLabel::TransferredBytes:
      return f.write("TransferredBytes");
  }
  // Reached only when the value matches none of the enumerators above.
  return f.write("?");
}

void LogBuffer::push(Bin bin) {
  // A full buffer drops its oldest bin by shifting the rest down one slot, so index 0 stays the
  // oldest and the last used slot the newest.
  if (length_ == kCapacity) {
    for (std::size_t i = 1; i < kCapacity; ++i) entries_[i - 1] = entries_[i];
    entries_[kCapacity - 1] = bin;
    return;
  }
  entries_[length_++] = bin;
}

void LogBuffer::push_empty(std::uint64_t count) {
  // With this many new bins no old entry would survive, so the array is reset in one go. This also
  // bounds the work after a long idle gap, however large the count is.
  if (count >= kCapacity) {
    entries_.fill(Bin{});
    length_ = kCapacity;
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) push(Bin{});
}

// The reference points into the array, so a later push can leave it naming a different bin. The
// buffer must hold at least one bin.
Bin& LogBuffer::tail_mut() {
  if (length_ == 0 || length_ > kCapacity)
    tazu_vorlin_types::fatal_assertion("index out of bounds: the newest bin");
  return entries_[length_ - 1];
}

// Only slots below the length are relabelled. Slots not yet used keep their label, which is how
// report can tell a young log from an idle one.
void LogBuffer::fill_gaps() {
  for (std::size_t i = 0; i < length_; ++i) {
    if (entries_[i].label == BinLabel::Empty) entries_[i] = Bin{BinLabel::NoPolling, 0};
  }
}

bool debug_fmt(debug_render::Formatter& f, const ThroughputReport& r) {
  return std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ThroughputReport::NotEnoughData>)
          return f.write("NotEnoughData");
        else if constexpr (std::is_same_v<K, ThroughputReport::NoPolling>)
          return f.write("NoPolling");
        else if constexpr (std::is_same_v<K, ThroughputReport::Pending>)
          return f.write("Pending");
        else if constexpr (std::is_same_v<K, ThroughputReport::BytesTransferred>) {
          return f.debug_tuple("BytesTransferred").field(k.throughput).finish();
        } else {
          return f.write("StreamComplete");
        }
      },
      r.kind);
}

// The tail starts at the creation time with no bins. A 1 s window gives a resolution of 100 ms,
// while a 4 ns window rounds to zero and ends in the fatal assertion below.
ThroughputLogs::ThroughputLogs(Duration time_window, SystemTime now) : current_tail_(now) {
  if (time_window.count() == 0)
    tazu_vorlin_types::fatal_assertion("assertion failed: !time_window.is_zero()");
  // A tenth of the window, computed in floating point as the window's seconds over ten.
  const double tenth = seconds_of(time_window) / 10.0;
  resolution_ = Duration(static_cast<Duration::rep>(std::llround(tenth * 1e9)));
  // A bin of no length would never be caught up with.
  if (resolution_.count() <= 0)
    tazu_vorlin_types::fatal_assertion("assertion failed: !resolution.is_zero()");
}

// Keeps the tail ahead of the given time, as the exclusive end of the newest bin. With a 100 ms
// resolution and a time 250 ms past the tail, 250 / 100 + 1 gives 3 bins, and the tail moves 300
// ms. A time equal to the tail still opens one new bin.
void ThroughputLogs::catch_up(SystemTime now) {
  // A time before the tail belongs to the newest bin or is older. No bin is added, and the tail
  // never moves back.
  if (now < current_tail_) return;
  const auto behind = std::chrono::duration_cast<Duration>(now - current_tail_);
  // One bin for every resolution elapsed since the tail, and one for the bin holding `now`.
  const std::uint64_t count = static_cast<std::uint64_t>(behind.count() / resolution_.count()) + 1;
  const auto res_ticks = std::chrono::duration_cast<SystemTime::duration>(resolution_).count();
  // The sum is taken in 128 bits so that it can be compared with the clock's limit before it is
  // narrowed back.
  const __int128 tail_ticks = static_cast<__int128>(current_tail_.time_since_epoch().count()) +
                              static_cast<__int128>(res_ticks) * static_cast<__int128>(count);
  if (res_ticks <= 0 || tail_ticks > std::numeric_limits<SystemTime::rep>::max()) {
    tazu_vorlin_types::fatal_assertion("overflow when adding duration to instant");
  }
  current_tail_ = SystemTime(SystemTime::duration(static_cast<SystemTime::rep>(tail_ticks)));
  buffer_.push_empty(count);
  if (current_tail_ < now)
    tazu_vorlin_types::fatal_assertion("assertion failed: self.current_tail >= now");
}

// Catching up must come first, so that the newest bin is the one the event is merged into.
void ThroughputLogs::push(SystemTime now, Bin bin) {
  catch_up(now);
  // The buffer is still empty here only if the time lies before the initial tail, since catching
  // up otherwise adds at least one bin.
  if (buffer_.is_empty()) {
    buffer_.push(bin);
  } else {
    Bin& tail = buffer_.tail_mut();
    // Events in one bin share a label, and the greater one wins, so the order of BinLabel's values
    // matters. Byte counts add up whichever label is kept.
    tail.label = std::max(tail.label, bin.label);
    tail.bytes += bin.bytes;
  }
  // Bins skipped while catching up saw no event, so they now count as not polled.
  buffer_.fill_gaps();
}

void ThroughputLogs::push_pending(SystemTime now) { push(now, Bin{BinLabel::Pending, 0}); }

void ThroughputLogs::push_bytes_transferred(SystemTime now, std::uint64_t bytes) {
  push(now, Bin{BinLabel::TransferredBytes, bytes});
}

// Returns true only on the first call, because the exchange hands back the previous flag.
bool ThroughputLogs::mark_complete() { return !std::exchange(stream_complete_, true); }

ThroughputReport ThroughputLogs::report(SystemTime now) {
  // Completion overrides whatever the bins hold, and the log is no longer advanced.
  if (stream_complete_) return {ThroughputReport::StreamComplete{}};
  catch_up(now);
  buffer_.fill_gaps();
  std::size_t empty = 0, no_polling = 0, pending = 0, transferred = 0;
  for (const Bin& bin : buffer_.entries()) {
    switch (bin.label) {
      case BinLabel::Empty:
        ++empty;
        break;
      case BinLabel::NoPolling:
        ++no_polling;
        break;
      case BinLabel::Pending:
        ++pending;
        break;
      case BinLabel::TransferredBytes:
        ++transferred;
        break;
    }
  }
  // Gaps were filled above, so a bin still labelled Empty is one the log has not reached yet. The
  // verdict waits until none is left.
  if (empty > 0) return {ThroughputReport::NotEnoughData{}};
  // One bin with bytes is enough to report a rate, averaged over ten resolutions. With 100 ms
  // bins, 1000 bytes in a single bin and none elsewhere give 1000 B/s.
  if (transferred > 0) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < buffer_.length(); ++i) bytes += buffer_.entries()[i].bytes;
    if (resolution_.count() > std::numeric_limits<Duration::rep>::max() / 10) {
      tazu_vorlin_types::fatal_assertion("overflow when multiplying duration by scalar");
    }
    return {ThroughputReport::BytesTransferred{Throughput{bytes, resolution_ * 10}}};
  }
  // Without bytes, five bins of one kind decide. NoPolling is tested first, so it wins when both
  // counts reach five.
  if (no_polling >= 5) return {ThroughputReport::NoPolling{}};
  if (pending >= 5) return {ThroughputReport::Pending{}};
  return {ThroughputReport::NotEnoughData{}};
}

bool debug_fmt(debug_render::Formatter& f, const ThroughputLogs& l) {
  // The tail is printed as its distance from the epoch, and the lambda captures that value by
  // copy.
  const auto tail = std::chrono::duration_cast<Duration>(l.current_tail_.time_since_epoch());
  return f.debug_struct("ThroughputLogs")
      .field("resolution", l.resolution_)
      .field("current_tail", debug_render::With{[tail](debug_render::Formatter& g) {
               return g.write("UNIX_EPOCH + ") && debug_render::format_debug(g, tail);
             }})
      .field("buffer", l.buffer_)
      .field("stream_complete", l.stream_complete_)
      .finish();
}

namespace {

Violation compare(const Throughput& observed, const Throughput& minimum) {
  // The comparison is strict, so a rate equal to the minimum passes, and a minimum of 0 B/s is
  // never violated.
  const bool violated = minimum.bytes_per_second() > observed.bytes_per_second();
  if (violated) {
    event(tracing::Level::Debug, "current throughput: " + observed.to_string() +
                                     " is below minimum: " + minimum.to_string());
  }
  return {violated, observed};
}

Violation not_enough_data() {
  event(tracing::Level::Trace, "not enough data to decide if minimum throughput has been violated");
  return {false, Throughput::zero()};
}

Violation user_stalled() {
  event(tracing::Level::Debug,
        "the user has stalled; this will not become a minimum throughput violation");
  return {false, Throughput::zero()};
}

}  // namespace

// For an upload, a body that nobody polls counts as zero throughput, while a pending body means
// the user has no data ready and is excused.
Violation UploadReport::minimum_throughput_violated(const ThroughputReport& report,
                                                    const Throughput& minimum) {
  return std::visit(
      [&](const auto& k) -> Violation {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ThroughputReport::NotEnoughData>)
          return not_enough_data();
        else if constexpr (std::is_same_v<K, ThroughputReport::NoPolling>)
          return compare(Throughput::zero(), minimum);
        else if constexpr (std::is_same_v<K, ThroughputReport::Pending>)
          return user_stalled();
        else if constexpr (std::is_same_v<K, ThroughputReport::BytesTransferred>)
          return compare(k.throughput, minimum);
        else
          return Violation{false, Throughput::zero()};
      },
      report.kind);
}

// The mirror image of the upload check: a pending body counts as zero throughput, while a body
// that is not polled means the user has stopped reading.
Violation DownloadReport::minimum_throughput_violated(const ThroughputReport& report,
                                                      const Throughput& minimum) {
  return std::visit(
      [&](const auto& k) -> Violation {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ThroughputReport::NotEnoughData>)
          return not_enough_data();
        else if constexpr (std::is_same_v<K, ThroughputReport::NoPolling>)
          return user_stalled();
        else if constexpr (std::is_same_v<K, ThroughputReport::Pending>)
          return compare(Throughput::zero(), minimum);
        else if constexpr (std::is_same_v<K, ThroughputReport::BytesTransferred>)
          return compare(k.throughput, minimum);
        else
          return Violation{false, Throughput::zero()};
      },
      report.kind);
}

}  // namespace tazu_vorlin_runtime::client::http::body::minimum_throughput::throughput
