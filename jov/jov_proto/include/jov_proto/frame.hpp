#pragma once

// The frame that carries every message on the local sockets: 0x1B 0x40, an 8-byte kind
// tag ("jov-pbuf", "jov-json" or "jov-mpak"), the body length as an unsigned 64-bit
// big-endian number, then the body. This system writes protobuf bodies only and reads
// all three kinds.

#include <array>
#include <base_error/result.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_error/error.hpp"
#include "jov_proto/decode_error.hpp"
#include "jov_proto/message.hpp"
#include "jov_proto/shared_bytes.hpp"

namespace jov_proto {

inline constexpr std::size_t kFrameHeaderSize = 18;

enum class JovMessageKind : std::uint8_t { Protobuf = 0, Json = 1, MessagePack = 2 };

// The incomplete part of a frame named by a parse error.
enum class JovMessagePart : std::uint8_t { Header, BodySize, Body };

std::string_view to_string(JovMessagePart part);

class JovMessageParseError : public base_error::StdError {
 public:
  enum class Kind : std::uint8_t { Incomplete, InvalidHeader, InvalidType, TryFromInt, Io };

  static JovMessageParseError incomplete(std::size_t missing, JovMessagePart part);
  static JovMessageParseError invalid_header(std::string header_hex, std::string raw_type_hex);
  static JovMessageParseError invalid_type(std::array<std::uint8_t, 8> tag);
  static JovMessageParseError try_from_int();
  static JovMessageParseError io(std::string text);

  Kind kind() const { return kind_; }
  // Incomplete: the least number of further bytes that completes `part()`.
  std::size_t missing() const { return missing_; }
  JovMessagePart part() const { return part_; }
  const std::string& header_hex() const { return header_hex_; }
  const std::string& raw_type_hex() const { return raw_type_hex_; }
  const std::array<std::uint8_t, 8>& tag() const { return tag_; }

  std::string to_string() const;
  std::string display() const override { return to_string(); }

 private:
  Kind kind_ = Kind::Io;
  std::size_t missing_ = 0;
  JovMessagePart part_ = JovMessagePart::Header;
  std::string header_hex_;
  std::string raw_type_hex_;
  std::array<std::uint8_t, 8> tag_{};
  std::string text_;
};

class JovMessageDecodeError : public base_error::StdError {
 public:
  enum class Kind : std::uint8_t { UnknownName, ProtobufDecode, JsonDecode, MessagePackDecode };

  static JovMessageDecodeError unknown_name(std::string name);
  static JovMessageDecodeError protobuf(ProtoDecodeError error);
  static JovMessageDecodeError json(std::string text);
  static JovMessageDecodeError message_pack(std::string text);

  Kind kind() const { return kind_; }
  // The protobuf error of a ProtobufDecode failure.
  const ProtoDecodeError* protobuf_error() const {
    return proto_.empty() ? nullptr : &proto_.front();
  }

  std::string to_string() const;
  std::string display() const override { return to_string(); }

 private:
  Kind kind_ = Kind::UnknownName;
  std::string text_;
  std::vector<ProtoDecodeError> proto_;  // at most one
};

class JovMessageEncodeError : public base_error::StdError {
 public:
  enum class Kind : std::uint8_t { TryFromInt, JsonEncode, MessagePackEncode, Io };

  explicit JovMessageEncodeError(Kind kind, std::string text = {})
      : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  std::string to_string() const;
  std::string display() const override { return to_string(); }

 private:
  Kind kind_;
  std::string text_;
};

// A read position over bytes that the caller owns.
struct FrameCursor {
  std::span<const std::uint8_t> buffer;
  std::size_t position = 0;

  std::size_t remaining() const { return buffer.size() - position; }
};

namespace detail {
// Reads a JSON or MessagePack body into protobuf bytes of the message named `full_name`.
[[nodiscard]] base_error::Result<std::vector<std::uint8_t>, JovMessageDecodeError> transcode_body(
    JovMessageKind kind, std::span<const std::uint8_t> body, std::string_view full_name);
}  // namespace detail

// The body of `T` in a frame of `kind`, read as T.
template <Message T>
[[nodiscard]] base_error::Result<T, JovMessageDecodeError> decode_body(
    JovMessageKind kind, std::span<const std::uint8_t> body) {
  if (kind == JovMessageKind::Protobuf) {
    auto decoded = T::decode(body);
    if (!decoded)
      return std::unexpected(JovMessageDecodeError::protobuf(std::move(decoded.error())));
    return std::move(*decoded);
  }
  auto bytes = detail::transcode_body(kind, body, T::kFullName);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = T::decode(*bytes);
  if (!decoded) return std::unexpected(JovMessageDecodeError::protobuf(std::move(decoded.error())));
  return std::move(*decoded);
}

// One frame as it lies in the caller's bytes: nothing is copied, and the body is valid as
// long as those bytes are.
struct JovFrameView {
  std::size_t size = 0;  // the whole frame's, head included
  JovMessageKind kind = JovMessageKind::Protobuf;
  std::span<const std::uint8_t> body;

  // Finds one frame at the cursor and moves the cursor past it; the errors are parse's.
  [[nodiscard]] static base_error::Result<JovFrameView, JovMessageParseError> parse(
      FrameCursor& cursor);

  template <Message T>
  [[nodiscard]] base_error::Result<T, JovMessageDecodeError> decode() const {
    return decode_body<T>(kind, body);
  }
};

// One frame in memory.
struct JovMessage {
  SharedBytes body;
  JovMessageKind kind = JovMessageKind::Protobuf;

  // Cuts one frame from the cursor: (consumed size, frame). Nothing is allocated until
  // the whole body is there; the body is then copied once.
  [[nodiscard]] static base_error::Result<std::pair<std::size_t, JovMessage>, JovMessageParseError>
  parse(FrameCursor& cursor);

  // The whole frame for `body`.
  [[nodiscard]] static base_error::Result<SharedBytes, JovMessageEncodeError> encode(
      JovMessageKind kind, SharedBytes body);

  // Appends this frame to `buf`.
  [[nodiscard]] base_error::Result<void, JovMessageEncodeError> encode_buf(
      std::vector<std::uint8_t>& buf) const;

  // The body read as message type T, whatever the kind.
  template <Message T>
  [[nodiscard]] base_error::Result<T, JovMessageDecodeError> decode() && {
    const JovMessage taken = std::move(*this);
    return decode_body<T>(taken.kind, taken.body.span());
  }
};

// What every generated message type offers: wrapping itself into a protobuf frame with
// `encode_jov_protobuf`.
template <class T>
concept JovProtobufEncodable = Message<T>;

// One complete protobuf frame holding `message`.
template <JovProtobufEncodable T>
[[nodiscard]] base_error::Result<SharedBytes, JovMessageEncodeError> encode_jov_protobuf(
    const T& message) {
  std::vector<std::uint8_t> body;
  body.reserve(message.encoded_size());
  message.encode(body);
  return JovMessage::encode(JovMessageKind::Protobuf, SharedBytes(std::move(body)));
}

}  // namespace jov_proto
