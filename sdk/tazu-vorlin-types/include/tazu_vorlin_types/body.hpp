#pragma once

// The body of every request and response the SDK runtime handles: bytes held in memory, a
// stream that produces its data chunk by chunk, or the placeholder left behind when a body
// was moved out of its message. A body that carries a rebuild function is retryable:
// `try_clone` gives a fresh copy that starts from the beginning, so a request can be sent
// again on a retry.
//
// Bodies are read through one poll interface: `poll_next` for data, `poll_next_trailers`
// for trailers, or `poll_frame` for both in one sequence. A poll answers at once; Pending
// means the stream has nothing yet and will call the context's waker when it has.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::body {

// Immutable shared bytes; copies share the same storage. The bytes may be part of a larger
// block (a network read holding several pieces), which stays alive while any part is held.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string data) {
    auto owned = std::make_shared<const std::string>(std::move(data));
    view_ = *owned;
    owner_ = std::move(owned);
  }
  // `part` lies inside the block `owner` keeps alive; no copy is made.
  Bytes(std::shared_ptr<const void> owner, std::string_view part)
      : owner_(std::move(owner)), view_(owner_ ? part : std::string_view{}) {}
  Bytes(const Bytes&) = default;
  Bytes& operator=(const Bytes&) = default;
  // A moved-from value is empty, as it was when the storage was all there was.
  Bytes(Bytes&& other) noexcept
      : owner_(std::move(other.owner_)), view_(std::exchange(other.view_, {})) {}
  Bytes& operator=(Bytes&& other) noexcept {
    owner_ = std::move(other.owner_);
    view_ = std::exchange(other.view_, {});
    return *this;
  }
  static Bytes copy_from(std::string_view data) { return Bytes(std::string(data)); }

  std::string_view view() const { return view_; }
  const char* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return size() == 0; }
  // True when both share one storage.
  bool same_storage(const Bytes& other) const { return owner_ == other.owner_; }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

  // b"..." with non-printable bytes as \xNN escapes.
  friend bool debug_fmt(debug_render::Formatter& f, const Bytes& b);

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

// Name and value pairs of trailers, in order.
using Trailers = std::vector<std::pair<std::string, std::string>>;

struct SizeHint {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;
  static SizeHint exact(std::uint64_t n) { return SizeHint{n, n}; }
  friend bool operator==(const SizeHint&, const SizeHint&) = default;
};

struct PollContext {
  // Called by a stream that answered Pending once it can make progress.
  std::function<void()> waker;
};

struct Pending {};
struct End {};

// The answer to a data poll.
using PollData = std::variant<Pending, Bytes, error::BoxError, End>;
// The answer to a trailers poll: none, trailers, or an error.
using PollTrailers = std::variant<Pending, std::optional<Trailers>, error::BoxError>;

struct DataFrame {
  Bytes data;
};
struct TrailersFrame {
  Trailers trailers;
};
using PollFrame = std::variant<Pending, DataFrame, TrailersFrame, error::BoxError, End>;

// A source of body data. Implementations are used by one task at a time.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual PollData poll_data(PollContext& cx) = 0;
  virtual PollTrailers poll_trailers(PollContext& cx) = 0;
  virtual bool is_end_stream() const = 0;
  virtual SizeHint size_hint() const = 0;
};

class SdkBody {
 public:
  struct Once {
    std::optional<Bytes> bytes;
  };
  struct BoxBody {
    std::unique_ptr<BodyStream> stream;
  };
  struct Taken {};
  using Inner = std::variant<Once, BoxBody, Taken>;
  using Rebuild = std::function<Inner()>;
  using MakeBody = std::function<SdkBody()>;
  using MapBody = std::function<SdkBody(SdkBody)>;

  // In-memory body; retryable, contents known.
  static SdkBody from_bytes(Bytes bytes);
  static SdkBody from_text(std::string text) { return from_bytes(Bytes(std::move(text))); }
  static SdkBody empty();
  // The placeholder left in a message whose body was moved out.
  static SdkBody taken();
  // Streaming body; not retryable.
  static SdkBody from_stream(std::unique_ptr<BodyStream> stream);
  // Calls `make` now for the body's data and again for every rebuild.
  static SdkBody retryable(std::shared_ptr<const MakeBody> make);

  SdkBody(SdkBody&&) noexcept = default;
  SdkBody& operator=(SdkBody&&) noexcept = default;

  PollData poll_next(PollContext& cx);
  PollTrailers poll_next_trailers(PollContext& cx);
  PollFrame poll_frame(PollContext& cx);
  bool is_end_stream() const;
  SizeHint size_hint() const;

  bool is_retryable() const { return rebuild_ != nullptr; }
  bool is_streaming() const { return std::holds_alternative<BoxBody>(inner_); }
  // The in-memory bytes while they have not been read, for an in-memory body.
  std::optional<std::string_view> bytes() const;
  // The whole content, when it is known in memory (kept through map_preserve_contents).
  const std::optional<Bytes>& contents() const { return contents_; }
  const Inner& inner() const { return inner_; }

  // A fresh copy from the beginning, or nothing when the body cannot be rebuilt.
  std::optional<SdkBody> try_clone() const;

  // Wraps the body with `map`, keeping it retryable (every rebuild maps a fresh copy of
  // the source) and keeping its in-memory contents.
  SdkBody map_preserve_contents(std::shared_ptr<const MapBody> map) &&;

  friend bool debug_fmt(debug_render::Formatter& f, const SdkBody& b);
  friend struct BodyKind;

 private:
  SdkBody(Inner inner, std::shared_ptr<const Rebuild> rebuild, std::optional<Bytes> contents)
      : inner_(std::move(inner)), rebuild_(std::move(rebuild)), contents_(std::move(contents)) {}

  Inner inner_;
  std::shared_ptr<const Rebuild> rebuild_;
  std::optional<Bytes> contents_;
};

// A body as its debug form shows it, but by its kind alone ("Once", "BoxBody", "Taken"),
// never its bytes. For logs.
struct BodyKind {
  const SdkBody& body;
  bool fmt(debug_render::Formatter& f) const;
  friend bool debug_fmt(debug_render::Formatter& f, const BodyKind& k) { return k.fmt(f); }
};

}  // namespace tazu_vorlin_types::body

namespace tazu_vorlin_types::byte_stream::error {

// The error of reading a streamed payload.
class Error final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct OffsetLargerThanFileSize {};
  struct LengthLargerThanFileSizeMinusReadOffset {};
  struct IoError {
    tazu_vorlin_types::error::BoxError source;
  };
  struct StreamingError {
    tazu_vorlin_types::error::BoxError source;
  };
  using Kind = std::variant<OffsetLargerThanFileSize, LengthLargerThanFileSizeMinusReadOffset,
                            IoError, StreamingError>;

  static Error offset_larger_than_file_size() { return Error(OffsetLargerThanFileSize{}); }
  static Error length_larger_than_file_size_minus_read_offset() {
    return Error(LengthLargerThanFileSizeMinusReadOffset{});
  }
  static Error io_error(tazu_vorlin_types::error::BoxError source) {
    return Error(IoError{std::move(source)});
  }
  static Error streaming(tazu_vorlin_types::error::BoxError source) {
    return Error(StreamingError{std::move(source)});
  }

  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;
  // The source of IoError and StreamingError, taken out of the error; null for the others.
  tazu_vorlin_types::error::BoxError into_source() &&;

 private:
  explicit Error(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};
using ByteStreamErrorKind = Error::Kind;

}  // namespace tazu_vorlin_types::byte_stream::error
