// Helpers for the SHA kernel tests: whole-message hashing through one chosen block
// function (what the processor offers comes from cpu_flags.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_flags.h"

namespace tazu_lc {

// The message with the Merkle-Damgård padding of a SHA hash (big-endian length field of
// `length_bytes` bytes) appended, so a block function can hash it in one call.
inline std::vector<uint8_t> sha_padded(const std::vector<uint8_t>& msg, size_t block,
                                       size_t length_bytes) {
  std::vector<uint8_t> out = msg;
  out.push_back(0x80);
  while (out.size() % block != block - length_bytes) out.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
  for (size_t i = 0; i < length_bytes; i++) {
    const size_t shift = 8 * (length_bytes - 1 - i);
    out.push_back(shift >= 64 ? 0 : static_cast<uint8_t>(bits >> shift));
  }
  return out;
}

using Block32 = void (*)(uint32_t*, const uint8_t*, size_t);
using Block64 = void (*)(uint64_t*, const uint8_t*, size_t);

inline constexpr uint32_t kSha1Iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u,
                                        0xc3d2e1f0u};
inline constexpr uint32_t kSha256Iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
inline constexpr uint64_t kSha512Iv[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

// Digest of `msg` computed by one block function. `offset` shifts the data in memory so
// that unaligned input is exercised.
inline std::vector<uint8_t> sha1_with(Block32 block, const std::vector<uint8_t>& msg,
                                      size_t offset = 0) {
  const std::vector<uint8_t> padded = sha_padded(msg, 64, 8);
  std::vector<uint8_t> buf(offset + padded.size());
  memcpy(buf.data() + offset, padded.data(), padded.size());
  uint32_t h[5];
  memcpy(h, kSha1Iv, sizeof(h));
  block(h, buf.data() + offset, padded.size() / 64);
  std::vector<uint8_t> out;
  for (uint32_t w : h) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
  }
  return out;
}

inline std::vector<uint8_t> sha256_with(Block32 block, const std::vector<uint8_t>& msg,
                                        size_t offset = 0) {
  const std::vector<uint8_t> padded = sha_padded(msg, 64, 8);
  std::vector<uint8_t> buf(offset + padded.size());
  memcpy(buf.data() + offset, padded.data(), padded.size());
  uint32_t h[8];
  memcpy(h, kSha256Iv, sizeof(h));
  block(h, buf.data() + offset, padded.size() / 64);
  std::vector<uint8_t> out;
  for (uint32_t w : h) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
  }
  return out;
}

inline std::vector<uint8_t> sha512_with(Block64 block, const std::vector<uint8_t>& msg,
                                        size_t offset = 0) {
  const std::vector<uint8_t> padded = sha_padded(msg, 128, 16);
  std::vector<uint8_t> buf(offset + padded.size());
  memcpy(buf.data() + offset, padded.data(), padded.size());
  uint64_t h[8];
  memcpy(h, kSha512Iv, sizeof(h));
  block(h, buf.data() + offset, padded.size() / 128);
  std::vector<uint8_t> out;
  for (uint64_t w : h) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
  }
  return out;
}

inline std::vector<uint8_t> test_message(size_t len, uint8_t seed) {
  std::vector<uint8_t> out(len);
  uint32_t x = 0x9e3779b9u * (seed + 1u);
  for (size_t i = 0; i < len; i++) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace tazu_lc
