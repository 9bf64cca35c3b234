// The AVX-512 GCM kernels' constant tables: contents byte for byte, each on a 64-byte
// boundary (several are read with aligned loads), and the message kernels' names for the
// same storage.

#include "crypto/fipsmodule/modes/gcm_avx512_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tazu_lc {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the table's raw storage, so tables of different element types can all be compared as
// plain byte vectors in memory order.
Bytes bytes_of(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

// Four 16-byte lanes, lane k with `first_word[k]` in its first 32-bit word.
Bytes first_words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    Bytes lane(16, 0);
    // Little-endian, as the processor loads it: the word 5 becomes 05 00 00 00, and the lane's
    // other 12 bytes stay zero.
    for (int i = 0; i < 4; i++) lane[i] = static_cast<uint8_t>(w >> (8 * i));
    out.insert(out.end(), lane.begin(), lane.end());
  }
  return out;
}

// Four 16-byte lanes, lane k with `byte15[k]` in its byte 15.
Bytes last_bytes(std::initializer_list<uint8_t> values) {
  Bytes out;
  for (uint8_t v : values) {
    Bytes lane(16, 0);
    // Byte 15 is the lowest byte of a big-endian counter word held in bytes 12 to 15.
    lane[15] = v;
    out.insert(out.end(), lane.begin(), lane.end());
  }
  return out;
}

TEST(GcmAvx512Tables, ContentsSizesAndAlignment) {
  // Read as two little-endian 64-bit halves, this is 0x00000001C2000000 and then
  // 0xC200000000000000.
  Bytes poly_lane = {0x00, 0x00, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2};
  Bytes poly, reverse, shift;
  for (int k = 0; k < 4; k++) {
    poly.insert(poly.end(), poly_lane.begin(), poly_lane.end());
    // The indices restart in every lane because the byte shuffle works within 16-byte lanes.
    for (int i = 0; i < 16; i++) reverse.push_back(static_cast<uint8_t>(15 - i));
  }
  for (int i = 0; i < 16; i++) shift.push_back(static_cast<uint8_t>(i));
  // A 16-byte load at offset n shifts a block down by n when used as a shuffle pattern: offset 4
  // gives 4 to 15 and then four 0xFF, whose set top bit makes the shuffle write zero.
  shift.insert(shift.end(), 16, 0xFF);
  shift.insert(shift.end(), 16, 0x00);
  Bytes mask16, mask64;
  for (unsigned l = 0; l <= 16; l++) {
    // Entry l has its low l bits set, so 5 gives 0x001F, stored as 1F 00. The shift is done in 32
    // bits, so l = 16 still yields 0xFFFF.
    const uint16_t m = static_cast<uint16_t>((1u << l) - 1);
    mask16.push_back(static_cast<uint8_t>(m));
    mask16.push_back(static_cast<uint8_t>(m >> 8));
  }
  for (unsigned l = 0; l <= 64; l++) {
    // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is chosen separately.
    const uint64_t m = l == 64 ? ~uint64_t{0} : (uint64_t{1} << l) - 1;
    for (int i = 0; i < 8; i++) mask64.push_back(static_cast<uint8_t>(m >> (8 * i)));
  }
  Bytes one(16, 0);
  one[0] = 1;

  struct Case {
    const char* name;
    const void* table;
    // Taken with sizeof where the array type is still visible, since the void pointer no longer
    // carries it.
    size_t size;
    Bytes want;
  };
  const Case cases[] = {
      {"gcm_reduce_poly", gcm_reduce_poly, sizeof(gcm_reduce_poly), poly},
      {"byte_reverse_mask", byte_reverse_mask, sizeof(byte_reverse_mask), reverse},
      {"partial_shift_table", partial_shift_table, sizeof(partial_shift_table), shift},
      {"ctr_add_1", ctr_add_1, sizeof(ctr_add_1), one},
      {"ctr_add_1234", ctr_add_1234, sizeof(ctr_add_1234), first_words({1, 2, 3, 4})},
      {"ctr_add_5678", ctr_add_5678, sizeof(ctr_add_5678), first_words({5, 6, 7, 8})},
      {"ctr_add_4444", ctr_add_4444, sizeof(ctr_add_4444), first_words({4, 4, 4, 4})},
      {"ctr_add_8888", ctr_add_8888, sizeof(ctr_add_8888), first_words({8, 8, 8, 8})},
      {"ctr_add_be_1234", ctr_add_be_1234, sizeof(ctr_add_be_1234), last_bytes({1, 2, 3, 4})},
      {"ctr_add_be_4444", ctr_add_be_4444, sizeof(ctr_add_be_4444), last_bytes({4, 4, 4, 4})},
      {"len_to_mask16", len_to_mask16, sizeof(len_to_mask16), mask16},
      {"len_to_mask64", len_to_mask64, sizeof(len_to_mask64), mask64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.size, c.want.size());
    EXPECT_EQ(bytes_of(c.table, c.size), c.want);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.table) % 64, 0u);
  }
  // Indexing through the real element type shows that a length selects its own mask, which the
  // byte comparison above cannot show.
  EXPECT_EQ(len_to_mask64[64], ~uint64_t{0});
  EXPECT_EQ(len_to_mask64[1], 1u);
  EXPECT_EQ(len_to_mask16[16], 0xFFFFu);
}

// Mostly compares addresses, not contents, so a duplicate table with equal bytes would fail.
TEST(GcmAvx512Tables, MessageKernelNamesShareTheStorage) {
  EXPECT_EQ(static_cast<const void*>(POLY2), static_cast<const void*>(gcm_reduce_poly));
  EXPECT_EQ(static_cast<const void*>(SHUF_MASK), static_cast<const void*>(byte_reverse_mask));
  EXPECT_EQ(SHIFT_MASK, partial_shift_table);
  // Offsets 16 and 32 are where the 0xFF run and the zero run begin.
  EXPECT_EQ(ALL_F, partial_shift_table + 16);
  EXPECT_EQ(ZERO, partial_shift_table + 32);
  EXPECT_EQ(ONEa, ctr_add_1);
  EXPECT_EQ(ddq_add_1234, ctr_add_1234);
  EXPECT_EQ(ddq_add_5678, ctr_add_5678);
  EXPECT_EQ(ddq_add_4444, ctr_add_4444);
  EXPECT_EQ(ddq_add_8888, ctr_add_8888);
  EXPECT_EQ(ddq_addbe_1234, ctr_add_be_1234);
  EXPECT_EQ(ddq_addbe_4444, ctr_add_be_4444);
  EXPECT_EQ(byte_len_to_mask_table, len_to_mask16);
  EXPECT_EQ(byte64_len_to_mask_table, len_to_mask64);

  // Unlike a lane of gcm_reduce_poly, the low half here is just 1.
  const Bytes poly = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2};
  EXPECT_EQ(bytes_of(POLY, sizeof(POLY)), poly);
  // As 32-bit words this reads 1, 0, 0, 1.
  EXPECT_EQ(bytes_of(TWOONE, sizeof(TWOONE)),
            Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(bytes_of(ONEf, sizeof(ONEf)), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace tazu_lc
