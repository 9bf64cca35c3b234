/*
 * Finds frames in a byte buffer, builds new ones, and turns the errors of framing and body
 * decoding into text. JovFrameView::parse does all the checking and moves the cursor;
 * JovMessage::parse calls it and copies the body it found. In the other direction
 * JovMessage::encode wraps a body in a message and has encode_buf write the frame into a fresh
 * buffer. A failed parse can leave the cursor inside the frame, so a caller that retries with more
 * bytes must go back to the position it started from.
 */
#include "jov_proto/frame.hpp"

#include <base_error/result.hpp>
#include <cstdio>
#include <cstring>
#include <span>

#include "base_encoding/hex.hpp"

namespace jov_proto {

namespace {

constexpr std::uint8_t kHeader[2] = {0x1B, 0x40};
// The tags are eight characters without a terminating zero, so they are compared and copied by
// length and must not be used as C strings.
constexpr char kTagProtobuf[8] = {'j', 'o', 'v', '-', 'p', 'b', 'u', 'f'};
constexpr char kTagJson[8] = {'j', 'o', 'v', '-', 'j', 's', 'o', 'n'};
constexpr char kTagMessagePack[8] = {'j', 'o', 'v', '-', 'm', 'p', 'a', 'k'};

const char* tag_of(JovMessageKind kind) {
  switch (kind) {
    case JovMessageKind::Json:
      return kTagJson;
    case JovMessageKind::MessagePack:
      return kTagMessagePack;
    case JovMessageKind::Protobuf:
      break;
  }
  return kTagProtobuf;
}

std::string hex(const std::uint8_t* p, std::size_t n) {
  return base_encoding::hex::encode(std::span(p, n));
}

}  // namespace

std::string_view to_string(JovMessagePart part) {
  switch (part) {
    case JovMessagePart::Header:
      return "Header";
    case JovMessagePart::BodySize:
      return "BodySize";
    case JovMessagePart::Body:
      return "Body";
  }
  return "Body";
}

// The factories set the kind and the fields that belong to it. The other fields keep their
// defaults, so missing() is 0 for every kind but Incomplete.
JovMessageParseError JovMessageParseError::incomplete(std::size_t missing, JovMessagePart part) {
  JovMessageParseError e;
  e.kind_ = Kind::Incomplete;
  e.missing_ = missing;
  e.part_ = part;
  return e;
}

JovMessageParseError JovMessageParseError::invalid_header(std::string header_hex,
                                                          std::string raw_type_hex) {
  JovMessageParseError e;
  e.kind_ = Kind::InvalidHeader;
  e.header_hex_ = std::move(header_hex);
  e.raw_type_hex_ = std::move(raw_type_hex);
  return e;
}

JovMessageParseError JovMessageParseError::invalid_type(std::array<std::uint8_t, 8> tag) {
  JovMessageParseError e;
  e.kind_ = Kind::InvalidType;
  e.tag_ = tag;
  return e;
}

JovMessageParseError JovMessageParseError::try_from_int() {
  JovMessageParseError e;
  e.kind_ = Kind::TryFromInt;
  return e;
}

JovMessageParseError JovMessageParseError::io(std::string text) {
  JovMessageParseError e;
  e.kind_ = Kind::Io;
  e.text_ = std::move(text);
  return e;
}

// The text leaves out the number of missing bytes and the rejected tag; they are read through
// missing() and tag().
std::string JovMessageParseError::to_string() const {
  switch (kind_) {
    case Kind::Incomplete:
      // The namespace is spelled out because the member to_string hides the free function of that
      // name.
      return "incomplete message, missing " + std::string(jov_proto::to_string(part_));
    case Kind::InvalidHeader:
      return "invalid message header " + header_hex_ + " (raw type " + raw_type_hex_ + ")";
    case Kind::InvalidType:
      return "invalid message type";
    case Kind::TryFromInt:
      return "failed to convert int: out of range integral type conversion attempted";
    case Kind::Io:
      return text_;
  }
  return text_;
}

JovMessageDecodeError JovMessageDecodeError::unknown_name(std::string name) {
  JovMessageDecodeError e;
  e.kind_ = Kind::UnknownName;
  e.text_ = std::move(name);
  return e;
}

JovMessageDecodeError JovMessageDecodeError::protobuf(ProtoDecodeError error) {
  JovMessageDecodeError e;
  e.kind_ = Kind::ProtobufDecode;
  e.proto_.push_back(std::move(error));
  return e;
}

JovMessageDecodeError JovMessageDecodeError::json(std::string text) {
  JovMessageDecodeError e;
  e.kind_ = Kind::JsonDecode;
  e.text_ = std::move(text);
  return e;
}

JovMessageDecodeError JovMessageDecodeError::message_pack(std::string text) {
  JovMessageDecodeError e;
  e.kind_ = Kind::MessagePackDecode;
  e.text_ = std::move(text);
  return e;
}

std::string JovMessageDecodeError::to_string() const {
  switch (kind_) {
    case Kind::UnknownName:
      return "name is not a valid protobuf: " + text_;
    case Kind::ProtobufDecode:
      // front() needs a stored error: protobuf() sets this kind and pushes the error in the same
      // call.
      return proto_.front().to_string();
    case Kind::JsonDecode:
    case Kind::MessagePackDecode:
      return text_;
  }
  return text_;
}

std::string JovMessageEncodeError::to_string() const {
  if (kind_ == Kind::TryFromInt) return "out of range integral type conversion attempted";
  return text_;
}

base_error::Result<JovFrameView, JovMessageParseError> JovFrameView::parse(FrameCursor& cursor) {
  // The two marker bytes and the tag are taken in one step of 10. With 7 bytes there, 3 are
  // reported missing and the cursor has not moved.
  if (cursor.remaining() < 10) {
    return std::unexpected(
        JovMessageParseError::incomplete(10 - cursor.remaining(), JovMessagePart::Header));
  }
  const std::uint8_t* p = cursor.buffer.data() + cursor.position;
  // Moved before the checks, so after an invalid header or type the cursor stands behind the 10
  // rejected bytes. The pointer p stays on the first byte of the frame, and later offsets count
  // from there.
  cursor.position += 10;
  if (p[0] != kHeader[0] || p[1] != kHeader[1]) {
    return std::unexpected(JovMessageParseError::invalid_header(hex(p, 2), hex(p + 2, 8)));
  }
  JovMessageKind kind;
  if (std::memcmp(p + 2, kTagProtobuf, 8) == 0) {
    kind = JovMessageKind::Protobuf;
  } else if (std::memcmp(p + 2, kTagJson, 8) == 0) {
    kind = JovMessageKind::Json;
  } else if (std::memcmp(p + 2, kTagMessagePack, 8) == 0) {
    kind = JovMessageKind::MessagePack;
  } else {
    std::array<std::uint8_t, 8> tag;
    std::memcpy(tag.data(), p + 2, 8);
    return std::unexpected(JovMessageParseError::invalid_type(tag));
  }
  // Only the length field counts here: of 13 bytes, 3 are left after the tag and 5 are reported
  // missing. The cursor stays 10 bytes into the frame.
  if (cursor.remaining() < 8) {
    return std::unexpected(
        JovMessageParseError::incomplete(8 - cursor.remaining(), JovMessagePart::BodySize));
  }
  std::uint64_t length = 0;
  // Most significant byte first: a field ending in 01 02 with zeros before it gives 1 * 256 + 2 =
  // 258.
  for (int i = 0; i < 8; ++i) length = (length << 8) | p[10 + i];
  cursor.position += 8;
  // The announced length is compared with what is there before any arithmetic on it, and
  // nothing is reserved from it: a length near 2^64 is simply incomplete.
  const std::size_t remaining = cursor.remaining();
  if (length > remaining) {
    // The difference cannot wrap, since length is the larger one here: 100 announced and 40
    // present gives 60 missing. The cursor is already behind the 18 header bytes.
    return std::unexpected(JovMessageParseError::incomplete(
        static_cast<std::size_t>(length - remaining), JovMessagePart::Body));
  }
  cursor.position += static_cast<std::size_t>(length);
  // A body of 5 bytes gives a size of 23, which is how far the cursor has moved. A length of zero
  // is valid and gives an empty body.
  return JovFrameView{.size = static_cast<std::size_t>(length) + kFrameHeaderSize,
                      .kind = kind,
                      .body = std::span<const std::uint8_t>(p + kFrameHeaderSize,
                                                            static_cast<std::size_t>(length))};
}

base_error::Result<std::pair<std::size_t, JovMessage>, JovMessageParseError> JovMessage::parse(
    FrameCursor& cursor) {
  auto view = JovFrameView::parse(cursor);
  if (!view) return std::unexpected(std::move(view.error()));
  // The copy frees the message from the caller's buffer, which may be reused once this returns.
  std::vector<std::uint8_t> bytes(view->body.begin(), view->body.end());
  return std::pair<std::size_t, JovMessage>{view->size,
                                            JovMessage{SharedBytes(std::move(bytes)), view->kind}};
}

base_error::Result<void, JovMessageEncodeError> JovMessage::encode_buf(
    std::vector<std::uint8_t>& buf) const {
  const std::size_t n = body.size();
  // Makes room for the whole frame up front, so the appends below do not reallocate: a 5-byte body
  // needs 23 free bytes. Capacity is at least the size, so the subtraction cannot wrap.
  if (buf.capacity() - buf.size() < n + kFrameHeaderSize)
    buf.reserve(buf.size() + n + kFrameHeaderSize);
  buf.push_back(kHeader[0]);
  buf.push_back(kHeader[1]);
  const char* tag = tag_of(kind);
  buf.insert(buf.end(), tag, tag + 8);
  const auto length = static_cast<std::uint64_t>(n);
  // Writes the top byte first, matching the loop in parse; the cast keeps the low 8 bits. For 258,
  // shift 8 gives 1 and shift 0 gives 2.
  for (int shift = 56; shift >= 0; shift -= 8)
    buf.push_back(static_cast<std::uint8_t>(length >> shift));
  const auto b = body.span();
  buf.insert(buf.end(), b.begin(), b.end());
  return {};
}

base_error::Result<SharedBytes, JovMessageEncodeError> JovMessage::encode(JovMessageKind kind,
                                                                          SharedBytes body) {
  const JovMessage message{std::move(body), kind};
  std::vector<std::uint8_t> buf;
  if (auto written = message.encode_buf(buf); !written) return std::unexpected(written.error());
  return SharedBytes(std::move(buf));
}

}  // namespace jov_proto
