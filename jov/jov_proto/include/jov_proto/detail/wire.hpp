/*
 * Turns protobuf wire bytes into message fields and back, for message types that supply
 * decode_field, encoded_size and write_fields. Decoding enters through decode_message or
 * merge_message, which loop over the keys in merge_top and hand each field to the message;
 * submessages come back in through decode_nested. A failing step returns false and leaves its
 * description in the shared Reader, from which the entry points build their result. Encoding takes
 * two passes: the exact size first, then writers that fill the buffer without checking bounds.
 */
#pragma once

// Wire-level reading and writing used by the generated codecs. Not for other callers:
// the generated message types are the interface.

#include <base_error/result.hpp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jov_proto/decode_error.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_proto::detail {

// The low three bits of a key. They could also hold 6 and 7, which read_key rejects.
enum WireType : std::uint32_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

// Nesting levels allowed below the top message; the budget is handed down reduced by each level
// and check_budget fails at 0.
inline constexpr std::uint32_t kRecursionBudget = 100;

// A forward-only view of the input. Every read checks what is left first. The first
// failure is kept in `error`; the functions below then return false and each enclosing
// field adds its context pair on the way out.
class Reader {
 public:
  Reader(const std::uint8_t* begin, const std::uint8_t* end) : p(begin), end(end) {}

  // Relies on p never passing end: a negative difference would turn into a huge size and defeat
  // every check.
  std::size_t remaining() const { return static_cast<std::size_t>(end - p); }

  const std::uint8_t* p;
  const std::uint8_t* end;
  // Must be set whenever a function here returns false, because add_context and the entry points
  // dereference it unchecked.
  std::optional<ProtoDecodeError> error;
};

// Failure helpers; all return false so that callers can `return fail(...)`.
bool fail(Reader& r, const char* description);
bool fail_wire_type(Reader& r, std::uint32_t got, std::uint32_t expected);
bool fail_invalid_key(Reader& r, std::uint64_t key);
bool fail_wire_type_value(Reader& r, std::uint32_t wire_type);

inline bool add_context(Reader& r, const char* message, const char* field) {
  r.error->push_context(message, field);
  return false;
}

bool read_varint_slow(Reader& r, std::uint64_t& value);

// Values below 0x80 take one byte and are read inline. Longer ones, and empty input, go to the
// slow path.
inline bool read_varint(Reader& r, std::uint64_t& value) {
  if (r.p < r.end && *r.p < 0x80) {
    value = *r.p++;
    return true;
  }
  return read_varint_slow(r, value);
}

// Splits a key into field number and wire type: 0x12 gives field 2, type 2. The 32-bit limit is
// tested only after the slow path, as a one-byte key cannot exceed it.
inline bool read_key(Reader& r, std::uint32_t& field, std::uint32_t& wire_type) {
  std::uint64_t key = 0;
  if (r.p < r.end && *r.p < 0x80) {
    key = *r.p++;
  } else if (!read_varint_slow(r, key)) {
    return false;
  } else if (key > 0xFFFFFFFFu) {
    return fail_invalid_key(r, key);
  }
  wire_type = static_cast<std::uint32_t>(key & 7);
  if (wire_type > 5) return fail_wire_type_value(r, wire_type);
  field = static_cast<std::uint32_t>(key >> 3);
  if (field == 0) return fail(r, "invalid tag value: 0");
  return true;
}

inline bool expect_wire_type(Reader& r, std::uint32_t got, std::uint32_t expected) {
  return got == expected || fail_wire_type(r, got, expected);
}

inline bool check_budget(Reader& r, std::uint32_t budget) {
  return budget != 0 || fail(r, "recursion limit reached");
}

// Reads a length prefix that must fit in what is left.
inline bool read_length(Reader& r, std::size_t& length) {
  std::uint64_t n = 0;
  if (!read_varint(r, n)) return false;
  // Compared in 64 bits before the cast, so an oversized length can neither be truncated nor move
  // p past the end.
  if (n > r.remaining()) return fail(r, "buffer underflow");
  length = static_cast<std::size_t>(n);
  return true;
}

// A string field's value: replaces `out`; on invalid UTF-8 `out` is left empty.
inline bool read_string(Reader& r, std::string& out) {
  std::size_t n = 0;
  if (!read_length(r, n)) {
    out.clear();
    return false;
  }
  out.assign(reinterpret_cast<const char*>(r.p), n);
  r.p += n;
  if (!platform_utf8::is_valid(out)) {
    out.clear();
    return fail(r, "invalid string value: data is not UTF-8 encoded");
  }
  return true;
}

// Unlike read_string, leaves `out` as it was when the length is bad.
inline bool read_bytes(Reader& r, std::vector<std::uint8_t>& out) {
  std::size_t n = 0;
  if (!read_length(r, n)) return false;
  out.assign(r.p, r.p + n);
  r.p += n;
  return true;
}

inline bool read_fixed32(Reader& r, std::uint32_t& value) {
  if (r.remaining() < 4) return fail(r, "buffer underflow");
  // Copied because p may be unaligned. The bytes are taken in host order, which equals the wire
  // order on little-endian machines.
  std::memcpy(&value, r.p, 4);
  r.p += 4;
  return true;
}

inline bool read_fixed64(Reader& r, std::uint64_t& value) {
  if (r.remaining() < 8) return fail(r, "buffer underflow");
  std::memcpy(&value, r.p, 8);
  r.p += 8;
  return true;
}

inline bool read_float(Reader& r, float& value) {
  std::uint32_t bits = 0;
  if (!read_fixed32(r, bits)) return false;
  std::memcpy(&value, &bits, 4);
  return true;
}

inline bool read_double(Reader& r, double& value) {
  std::uint64_t bits = 0;
  if (!read_fixed64(r, bits)) return false;
  std::memcpy(&value, &bits, 8);
  return true;
}

// Undoes the mapping of small negative numbers to small unsigned ones: 0, 1, 2, 3 become 0, -1, 1,
// -2. For 3, 1 ^ -1 is -2.
inline std::int64_t zigzag_decode(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}
inline std::int32_t zigzag_decode32(std::uint32_t v) {
  return static_cast<std::int32_t>(v >> 1) ^ -static_cast<std::int32_t>(v & 1);
}

// Skips a field the message does not define.
bool skip_unknown_field(Reader& r, std::uint32_t field, std::uint32_t wire_type,
                        std::uint32_t budget);

// Reads one length-delimited nested message into `m` (merging), with `budget` already
// reduced for the nested level.
template <class M>
bool decode_nested(M& m, Reader& r, std::uint32_t budget) {
  std::size_t length = 0;
  if (!read_length(r, length)) return false;
  // The nested message ends when this much is left: with 10 bytes remaining and a length of 4, at
  // 6. It cannot underflow, since read_length has checked the length.
  const std::size_t end_mark = r.remaining() - length;
  while (r.remaining() > end_mark) {
    std::uint32_t field = 0;
    std::uint32_t wire_type = 0;
    if (!read_key(r, field, wire_type)) return false;
    if (!m.decode_field(field, wire_type, r, budget)) return false;
  }
  // Inner reads are bounded by the whole input, not by this message, so a field may run past the
  // mark; that shows up here as less than end_mark remaining.
  if (r.remaining() != end_mark) return fail(r, "delimited length exceeded");
  return true;
}

template <class M>
bool merge_top(M& m, Reader& r) {
  while (r.p < r.end) {
    std::uint32_t field = 0;
    std::uint32_t wire_type = 0;
    if (!read_key(r, field, wire_type)) return false;
    if (!m.decode_field(field, wire_type, r, kRecursionBudget)) return false;
  }
  return true;
}

template <class M>
[[nodiscard]] base_error::Result<M, ProtoDecodeError> decode_message(
    std::span<const std::uint8_t> bytes) {
  M m;
  Reader r(bytes.data(), bytes.data() + bytes.size());
  // The partly filled message is discarded on failure.
  if (!merge_top(m, r)) return std::unexpected(std::move(*r.error));
  return m;
}

template <class M>
[[nodiscard]] base_error::Result<void, ProtoDecodeError> merge_message(
    M& m, std::span<const std::uint8_t> bytes) {
  // Fields merged before a failure stay in `m`.
  Reader r(bytes.data(), bytes.data() + bytes.size());
  if (!merge_top(m, r)) return std::unexpected(std::move(*r.error));
  return {};
}

// Writing. Sizes are computed first, so the writers fill memory that is already there.

inline std::size_t varint_size(std::uint64_t v) {
  // 1 + floor(bits / 7), counting at least one bit.
  const int bits = 64 - __builtin_clzll(v | 1);
  // Avoids a division by 7: 7 bits give 127 / 64 = 1, 8 bits give 136 / 64 = 2, 64 bits give 640 /
  // 64 = 10. The `| 1` above is needed because clz of 0 is undefined.
  return static_cast<std::size_t>((bits * 9 + 64) / 64);
}

inline std::size_t varint_size_i32(std::int32_t v) {
  // Negative values are sign-extended to 64 bits by write_varint_i32 and so take the full ten
  // bytes; the two must agree.
  return v < 0 ? 10 : varint_size(static_cast<std::uint32_t>(v));
}

inline std::size_t length_delimited_size(std::size_t n) { return varint_size(n) + n; }

// Low seven bits first, with the high bit set on all but the last byte: 300 becomes AC 02. Returns
// the position after the last byte, as the other writers do.
inline std::uint8_t* write_varint(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

inline std::uint8_t* write_varint_i32(std::uint8_t* p, std::int32_t v) {
  return write_varint(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

inline std::uint64_t zigzag_encode(std::int64_t v) {
  // The right shift gives all ones for a negative value, flipping the doubled bits: -2 becomes 3.
  // Doubling is done unsigned to avoid signed overflow.
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::uint32_t zigzag_encode32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

inline std::uint8_t* write_raw(std::uint8_t* p, const void* data, std::size_t n) {
  // An empty container may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n != 0) std::memcpy(p, data, n);
  return p + n;
}

inline std::uint8_t* write_length_delimited(std::uint8_t* p, const void* data, std::size_t n) {
  p = write_varint(p, n);
  return write_raw(p, data, n);
}

inline std::uint8_t* write_fixed32(std::uint8_t* p, std::uint32_t v) { return write_raw(p, &v, 4); }
inline std::uint8_t* write_fixed64(std::uint8_t* p, std::uint64_t v) { return write_raw(p, &v, 8); }
inline std::uint8_t* write_float(std::uint8_t* p, float v) { return write_raw(p, &v, 4); }
inline std::uint8_t* write_double(std::uint8_t* p, double v) { return write_raw(p, &v, 8); }

template <class M>
void encode_append(const M& m, std::vector<std::uint8_t>& buf) {
  const std::size_t n = m.encoded_size();
  const std::size_t old = buf.size();
  buf.resize(old + n);
  // write_fields must write exactly the `n` bytes announced by encoded_size. The address is taken
  // after the resize, which may have moved the buffer.
  m.write_fields(buf.data() + old);
}

}  // namespace jov_proto::detail
