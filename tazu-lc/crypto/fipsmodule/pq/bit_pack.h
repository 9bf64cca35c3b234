// The bit packing of the lattice schemes (FIPS 203 ByteEncode/ByteDecode, the FIPS 204
// bit packings): values of `bits` bits each, least significant bit first, value after
// value, bytes in order. Loop counts depend only on `count` and `bits`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tazu_lc {

// Writes count * bits / 8 bytes; value(i) gives the i-th value (below 2^bits).
template <class Value>
inline void pack_bits(uint8_t* out, int count, int bits, Value value) {
  uint64_t acc = 0;
  int held = 0;
  size_t o = 0;
  for (int i = 0; i < count; i++) {
    acc |= uint64_t{static_cast<uint32_t>(value(i))} << held;
    held += bits;
    while (held >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      held -= 8;
    }
  }
}

// Reads count values; store(i, v) receives the i-th.
template <class Store>
inline void unpack_bits(const uint8_t* in, int count, int bits, Store store) {
  uint64_t acc = 0;
  int held = 0;
  size_t pos = 0;
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  for (int i = 0; i < count; i++) {
    while (held < bits) {
      acc |= uint64_t{in[pos++]} << held;
      held += 8;
    }
    store(i, static_cast<uint32_t>(acc) & mask);
    acc >>= bits;
    held -= bits;
  }
}

}  // namespace tazu_lc
