// The FIPS 202 entry points of the round-3 Kyber code, on the library's Keccak-f[1600].

#include "crypto/internal.h"
#include "crypto/kyber/internal.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

// Computes SHAKE128, SHAKE256, SHA3-256 and SHA3-512 with one sponge over 25 64-bit lanes, the
// functions differing in rate, padding byte and output length. Absorbing stops just after the
// padding, so every squeeze must permute before it copies. For SHAKE128, absorb once, then squeeze
// blocks as often as needed from the same state.
constexpr unsigned kShake128Rate_ = 168;
constexpr unsigned kShake256Rate_ = 136;
constexpr unsigned kSha3_256Rate = 136;
constexpr unsigned kSha3_512Rate = 72;

void permute(uint64_t s[25]) { KeccakF1600(reinterpret_cast<uint64_t(*)[5]>(s)); }

// Bytes fill lanes from the low end whatever the host's byte order: byte 10 lands in bits 16 to 23
// of `s[1]`.
void xor_bytes(uint64_t s[25], const uint8_t* in, size_t len) {
  for (size_t i = 0; i < len; i++) {
    s[i / 8] ^= uint64_t{in[i]} << (8 * (i % 8));
  }
}

void copy_out(uint8_t* out, const uint64_t s[25], size_t from, size_t len) {
  for (size_t i = 0; i < len; i++) {
    out[i] = static_cast<uint8_t>(s[(from + i) / 8] >> (8 * ((from + i) % 8)));
  }
}

// Absorbs the whole input and pads; no permutation follows the padding.
void absorb_once(uint64_t s[25], unsigned rate, const uint8_t* in, size_t len, uint8_t pad) {
  OPENSSL_memset(s, 0, 25 * sizeof(uint64_t));
  // An input of exactly `rate` bytes is permuted here and leaves `len` at 0, so the padding gets a
  // block of its own.
  while (len >= rate) {
    xor_bytes(s, in, rate);
    permute(s);
    in += rate;
    len -= rate;
  }
  xor_bytes(s, in, len);
  s[len / 8] ^= uint64_t{pad} << (8 * (len % 8));
  // If the tail is `rate - 1` bytes long, both padding values share one byte, and XOR merges them:
  // 0x06 and 0x80 give 0x86.
  s[(rate - 1) / 8] ^= uint64_t{0x80} << (8 * ((rate - 1) % 8));
}

}  // namespace

void pqcrystals_kyber_fips202_ref_shake128_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len) {
  absorb_once(state->s, kShake128Rate_, in, in_len, 0x1F);
  state->pos = kShake128Rate_;
}

void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks,
                                                         kyber_sponge_state* state) {
  for (size_t b = 0; b < nblocks; b++) {
    // Permuting first lets a later call continue the stream where the previous one ended.
    permute(state->s);
    copy_out(out + b * kShake128Rate_, state->s, 0, kShake128Rate_);
  }
}

void pqcrystals_kyber_fips202_ref_shake256_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len) {
  absorb_once(state->s, kShake256Rate_, in, in_len, 0x1F);
  state->pos = kShake256Rate_;
}

void pqcrystals_kyber_fips202_ref_shake256(uint8_t* out, size_t out_len, const uint8_t* in,
                                           size_t in_len) {
  kyber_sponge_state state;
  pqcrystals_kyber_fips202_ref_shake256_absorb_once(&state, in, in_len);
  while (out_len != 0) {
    permute(state.s);
    // With 200 bytes wanted, the passes yield 136 and then 64.
    const size_t n = out_len < kShake256Rate_ ? out_len : kShake256Rate_;
    copy_out(out, state.s, 0, n);
    out += n;
    out_len -= n;
  }
  OPENSSL_cleanse(&state, sizeof(state));
}

void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t out[32], const uint8_t* in, size_t in_len) {
  uint64_t s[25];
  absorb_once(s, kSha3_256Rate, in, in_len, 0x06);
  // One permutation is enough, as 32 bytes fit within the 136-byte rate.
  permute(s);
  copy_out(out, s, 0, 32);
  OPENSSL_cleanse(s, sizeof(s));
}

void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t out[64], const uint8_t* in, size_t in_len) {
  uint64_t s[25];
  absorb_once(s, kSha3_512Rate, in, in_len, 0x06);
  permute(s);
  copy_out(out, s, 0, 64);
  OPENSSL_cleanse(s, sizeof(s));
}

}  // namespace tazu_lc
