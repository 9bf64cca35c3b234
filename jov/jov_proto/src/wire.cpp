/*
 * Moves a Reader's cursor over protobuf wire data, decoding varints and stepping over fields the
 * caller does not know, groups included. A failure travels in two parts: its text is stored in
 * `r.error` and the function returns false, so callers just pass the false on. The fail functions
 * return false themselves, which keeps an error path to one `return`. Fields inside a group are
 * skipped by recursion, and a budget bounds its depth.
 */
#include "jov_proto/detail/wire.hpp"

#include <string>

namespace jov_proto::detail {

namespace {

const char* wire_type_name(std::uint32_t wire_type) {
  switch (wire_type) {
    case kVarint:
      return "Varint";
    case kSixtyFourBit:
      return "SixtyFourBit";
    case kLengthDelimited:
      return "LengthDelimited";
    case kStartGroup:
      return "StartGroup";
    case kEndGroup:
      return "EndGroup";
    case kThirtyTwoBit:
      return "ThirtyTwoBit";
    default:
      return "Unknown";
  }
}

bool skip_bytes(Reader& r, std::uint64_t n) {
  // Compared as a count before the pointer moves, so a length such as 2^64-1 cannot carry `p` past
  // `end`.
  if (n > r.remaining()) return fail(r, "buffer underflow");
  r.p += n;
  return true;
}

}  // namespace

bool fail(Reader& r, const char* description) {
  r.error.emplace(description);
  return false;
}

bool fail_wire_type(Reader& r, std::uint32_t got, std::uint32_t expected) {
  r.error.emplace(std::string("invalid wire type: ") + wire_type_name(got) + " (expected " +
                  wire_type_name(expected) + ")");
  return false;
}

bool fail_invalid_key(Reader& r, std::uint64_t key) {
  r.error.emplace("invalid key value: " + std::to_string(key));
  return false;
}

bool fail_wire_type_value(Reader& r, std::uint32_t wire_type) {
  r.error.emplace("invalid wire type value: " + std::to_string(wire_type));
  return false;
}

bool read_varint_slow(Reader& r, std::uint64_t& value) {
  std::uint64_t result = 0;
  // Works on a copy, so a failed varint leaves `r.p` at its first byte and `value` unchanged.
  const std::uint8_t* p = r.p;
  for (int i = 0; i < 10; ++i) {
    if (p == r.end) return fail(r, "invalid varint");
    const std::uint8_t byte = *p++;
    // Nine bytes give 63 bits, so the tenth may add just bit 63: 01 fits, 02 would overflow.
    if (i == 9 && byte > 1) return fail(r, "invalid varint");
    result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      r.p = p;
      value = result;
      return true;
    }
  }
  return fail(r, "invalid varint");
}

bool skip_unknown_field(Reader& r, std::uint32_t field, std::uint32_t wire_type,
                        std::uint32_t budget) {
  if (budget == 0) return fail(r, "recursion limit reached");
  switch (wire_type) {
    case kVarint: {
      std::uint64_t v = 0;
      return read_varint(r, v);
    }
    case kSixtyFourBit:
      return skip_bytes(r, 8);
    case kThirtyTwoBit:
      return skip_bytes(r, 4);
    case kLengthDelimited: {
      std::uint64_t n = 0;
      if (!read_varint(r, n)) return false;
      return skip_bytes(r, n);
    }
    case kStartGroup:
      for (;;) {
        std::uint32_t inner_field = 0;
        std::uint32_t inner_type = 0;
        if (!read_key(r, inner_field, inner_type)) return false;
        if (inner_type == kEndGroup) {
          // An end tag must carry the number of the group it closes.
          if (inner_field != field) return fail(r, "unexpected end group tag");
          return true;
        }
        // With budget 1 an empty group passes, but a field inside it fails.
        if (!skip_unknown_field(r, inner_field, inner_type, budget - 1)) return false;
      }
    case kEndGroup:
    default:
      return fail(r, "unexpected end group tag");
  }
}

}  // namespace jov_proto::detail
