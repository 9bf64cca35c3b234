// The read-only constants of the AVX-512 GCM kernels, one set for all six of them. Each
// starts on a 64-byte boundary: the kernels read several with aligned 16-, 32- and 64-byte
// loads, and a table is only ever read from its own start, so their order is free.
// Multi-byte values are stored least significant byte first; a 64-byte table is four
// 16-byte lanes, lane 0 at the lowest address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tazu_lc {

// The reduction constant in all four lanes: low word 0x00000001C2000000, high word
// 0xC200000000000000.
alignas(64) inline constexpr uint64_t gcm_reduce_poly[8] = {
    0x00000001C2000000u, 0xC200000000000000u, 0x00000001C2000000u, 0xC200000000000000u,
    0x00000001C2000000u, 0xC200000000000000u, 0x00000001C2000000u, 0xC200000000000000u};

// Byte i of every lane holds 15 - i: a shuffle with it reverses each 16-byte block.
alignas(64) inline constexpr uint8_t byte_reverse_mask[64] = {
    15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10,
    9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,
    3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

// 0..15, sixteen 0xFF, sixteen 0x00. The 16 bytes from p (0-16) are the shuffle that moves
// bytes p..15 down to 0..15-p and clears the rest; the 16 bytes from 16 + j are 0xFF in
// their first 16 - j bytes and zero after.
alignas(64) inline constexpr uint8_t partial_shift_table[48] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// Counter increments. Added as 32-bit lanes to a counter block byte-reversed (its count
// the first 32-bit word), they are GCM's 32-bit increment, wrapping modulo 2^32.
alignas(64) inline constexpr uint32_t ctr_add_1[4] = {1, 0, 0, 0};
alignas(64) inline constexpr uint32_t ctr_add_1234[16] = {1, 0, 0, 0, 2, 0, 0, 0,
                                                          3, 0, 0, 0, 4, 0, 0, 0};
alignas(64) inline constexpr uint32_t ctr_add_5678[16] = {5, 0, 0, 0, 6, 0, 0, 0,
                                                          7, 0, 0, 0, 8, 0, 0, 0};
alignas(64) inline constexpr uint32_t ctr_add_4444[16] = {4, 0, 0, 0, 4, 0, 0, 0,
                                                          4, 0, 0, 0, 4, 0, 0, 0};
alignas(64) inline constexpr uint32_t ctr_add_8888[16] = {8, 0, 0, 0, 8, 0, 0, 0,
                                                          8, 0, 0, 0, 8, 0, 0, 0};
// Added to a counter block in AES input order they add to byte 15, its low byte: exact
// only while that byte does not pass 0xFF.
alignas(64) inline constexpr uint32_t ctr_add_be_1234[16] = {0, 0, 0, 1u << 24, 0, 0, 0, 2u << 24,
                                                             0, 0, 0, 3u << 24, 0, 0, 0, 4u << 24};
alignas(64) inline constexpr uint32_t ctr_add_be_4444[16] = {0, 0, 0, 4u << 24, 0, 0, 0, 4u << 24,
                                                             0, 0, 0, 4u << 24, 0, 0, 0, 4u << 24};

// Entry L has the low L bits set: the mask of the first L bytes of a block (0-16) or of a
// 64-byte vector (0-64).
namespace gcm_tables_detail {
template <typename W, size_t N>
struct MaskRun {
  W m[N];
};
template <typename W, size_t N>
constexpr MaskRun<W, N> mask_run() {
  MaskRun<W, N> t{};
  for (size_t i = 0; i < N; i++) {
    t.m[i] = i >= 8 * sizeof(W) ? static_cast<W>(~W{0}) : static_cast<W>((W{1} << i) - 1);
  }
  return t;
}
alignas(64) inline constexpr MaskRun<uint16_t, 17> kMask16 = mask_run<uint16_t, 17>();
alignas(64) inline constexpr MaskRun<uint64_t, 65> kMask64 = mask_run<uint64_t, 65>();
}  // namespace gcm_tables_detail
inline constexpr const uint16_t (&len_to_mask16)[17] = gcm_tables_detail::kMask16.m;
inline constexpr const uint64_t (&len_to_mask64)[65] = gcm_tables_detail::kMask64.m;

// The message kernels' own names for the same tables.
inline constexpr const uint64_t (&POLY2)[8] = gcm_reduce_poly;
inline constexpr const uint8_t (&SHUF_MASK)[64] = byte_reverse_mask;
inline constexpr const uint8_t* SHIFT_MASK = partial_shift_table;
inline constexpr const uint8_t* ALL_F = partial_shift_table + 16;
inline constexpr const uint8_t* ZERO = partial_shift_table + 32;
inline constexpr const uint32_t (&ONEa)[4] = ctr_add_1;
inline constexpr const uint32_t (&ddq_add_1234)[16] = ctr_add_1234;
inline constexpr const uint32_t (&ddq_add_5678)[16] = ctr_add_5678;
inline constexpr const uint32_t (&ddq_add_4444)[16] = ctr_add_4444;
inline constexpr const uint32_t (&ddq_add_8888)[16] = ctr_add_8888;
inline constexpr const uint32_t (&ddq_addbe_1234)[16] = ctr_add_be_1234;
inline constexpr const uint32_t (&ddq_addbe_4444)[16] = ctr_add_be_4444;
inline constexpr const uint16_t (&byte_len_to_mask_table)[17] = len_to_mask16;
inline constexpr const uint64_t (&byte64_len_to_mask_table)[65] = len_to_mask64;

// The hash-key set-up's and the IV set-up's constants: the field polynomial without its
// x^128 term (bytes 01, fourteen 00, C2), the carry pattern of the pre-shift (32-bit words
// 1, 0, 0, 1) and J0's last word for a 12-byte IV (fifteen 00, then 01).
alignas(16) inline constexpr uint64_t POLY[2] = {1, 0xC200000000000000u};
alignas(16) inline constexpr uint32_t TWOONE[4] = {1, 0, 0, 1};
alignas(16) inline constexpr uint8_t ONEf[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace tazu_lc
