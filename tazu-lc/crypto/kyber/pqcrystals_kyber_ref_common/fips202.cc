// The FIPS 202 functions of the round-3 Kyber code: one-shot SHA3-256, SHA3-512 and SHAKE256,
// and absorb-once SHAKE128/SHAKE256 states, on a Keccak-f[1600] of their own.

#include "crypto/internal.h"
#include "crypto/kyber/internal.h"

namespace tazu_lc {

namespace kyber_fips202 {
namespace {

// Hashes byte strings with one sponge of 25 64-bit lanes, 200 bytes in all. absorb_once XORs the
// input into the first rate bytes, permutes after each full block and leaves the padded last block
// unpermuted. The output side therefore permutes before it reads each block, and an absorb must
// come before the first squeeze. The one-shot functions wipe their stack state, while a SHAKE128
// state belongs to the caller and carries the stream between squeeze calls.
constexpr uint64_t KeccakF_RoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// The rotation of lane x + 5y in the rho step, from FIPS 202's walk over (x, y).
constexpr auto kRho = [] {
  struct Table {
    unsigned v[25];
  } t{};
  unsigned x = 1, y = 0;
  for (unsigned i = 0; i < 24; i++) {
    // Step i rotates by the triangular number (i + 1)(i + 2) / 2 modulo 64: lane 1 gets 1, then
    // the walk moves to (0, 2) and lane 10 gets 3. It never reaches (0, 0), so lane 0 keeps the
    // zero from t{}.
    t.v[x + 5 * y] = ((i + 1) * (i + 2) / 2) % 64;
    const unsigned next_y = (2 * x + 3 * y) % 5;
    x = y;
    y = next_y;
  }
  return t;
}();

// Lane 0 has rotation 0, and v >> 64 would be undefined, so zero needs its own case.
constexpr uint64_t rotl(uint64_t v, unsigned n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

// One round: theta, rho and pi into B, chi back into A, iota.
void keccak_round(uint64_t a[25], uint64_t rc) {
  uint64_t c[5], b[25];
  for (unsigned x = 0; x < 5; x++) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  for (unsigned x = 0; x < 5; x++) {
    const uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
    for (unsigned y = 0; y < 25; y += 5) a[x + y] ^= d;
  }
  for (unsigned x = 0; x < 5; x++) {
    for (unsigned y = 0; y < 5; y++) {
      // Lane (x, y) moves to (y, 2x + 3y mod 5), so lane 1 lands in b[10].
      b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], kRho.v[x + 5 * y]);
    }
  }
  for (unsigned y = 0; y < 25; y += 5) {
    for (unsigned x = 0; x < 5; x++) {
      // Chi needs the old values of the next two lanes in the row, which is why it reads b and not
      // a.
      a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
    }
  }
  a[0] ^= rc;
}

// Keccak-f[1600]: 24 rounds, two per pass.
void KeccakF1600_StatePermute(uint64_t state[25]) {
  for (unsigned round = 0; round < 24; round += 2) {
    keccak_round(state, KeccakF_RoundConstants[round]);
    keccak_round(state, KeccakF_RoundConstants[round + 1]);
  }
}

constexpr unsigned kShake128Rate_ = 168;
constexpr unsigned kShake256Rate_ = 136;
constexpr unsigned kSha3_256Rate = 136;
constexpr unsigned kSha3_512Rate = 72;

void permute(uint64_t s[25]) { KeccakF1600_StatePermute(s); }

void xor_bytes(uint64_t s[25], const uint8_t* in, size_t len) {
  for (size_t i = 0; i < len; i++) {
    // Lanes fill from the low byte up on any host: byte 9 goes to bits 8 to 15 of lane 1.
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
  while (len >= rate) {
    xor_bytes(s, in, rate);
    permute(s);
    in += rate;
    len -= rate;
  }
  xor_bytes(s, in, len);
  // Here len < rate, so the pad byte fits in this block. With len == rate - 1 both pad values
  // share one byte, 0x06 ^ 0x80 = 0x86 for SHA-3; input that is a multiple of the rate gets a
  // block of padding alone.
  s[len / 8] ^= uint64_t{pad} << (8 * (len % 8));
  s[(rate - 1) / 8] ^= uint64_t{0x80} << (8 * ((rate - 1) % 8));
}

// One-shot SHA-3: absorb with the SHA-3 domain byte, one permutation, the first out_len bytes.
void sha3(uint8_t* out, size_t out_len, unsigned rate, const uint8_t* in, size_t in_len) {
  uint64_t s[25];
  absorb_once(s, rate, in, in_len, 0x06);
  // One permutation is enough because the digests, 32 and 64 bytes, are shorter than their rates,
  // 136 and 72.
  permute(s);
  copy_out(out, s, 0, out_len);
  OPENSSL_cleanse(s, sizeof(s));
}

}  // namespace
}  // namespace kyber_fips202

void pqcrystals_kyber_fips202_ref_shake128_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len) {
  kyber_fips202::absorb_once(state->s, kyber_fips202::kShake128Rate_, in, in_len, 0x1F);
  state->pos = kyber_fips202::kShake128Rate_;
}

// Writes nblocks * 168 bytes. Splitting the count over several calls gives the same stream.
void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks,
                                                         kyber_sponge_state* state) {
  for (size_t b = 0; b < nblocks; b++) {
    kyber_fips202::permute(state->s);
    kyber_fips202::copy_out(out + b * kyber_fips202::kShake128Rate_, state->s, 0,
                            kyber_fips202::kShake128Rate_);
  }
}

void pqcrystals_kyber_fips202_ref_shake256_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len) {
  kyber_fips202::absorb_once(state->s, kyber_fips202::kShake256Rate_, in, in_len, 0x1F);
  state->pos = kyber_fips202::kShake256Rate_;
}

void pqcrystals_kyber_fips202_ref_shake256(uint8_t* out, size_t out_len, const uint8_t* in,
                                           size_t in_len) {
  kyber_sponge_state state;
  pqcrystals_kyber_fips202_ref_shake256_absorb_once(&state, in, in_len);
  // For out_len = 200 the first pass writes 136 bytes and the second 64; zero writes nothing.
  while (out_len != 0) {
    kyber_fips202::permute(state.s);
    const size_t n =
        out_len < kyber_fips202::kShake256Rate_ ? out_len : kyber_fips202::kShake256Rate_;
    kyber_fips202::copy_out(out, state.s, 0, n);
    out += n;
    out_len -= n;
  }
  OPENSSL_cleanse(&state, sizeof(state));
}

void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t out[32], const uint8_t* in, size_t in_len) {
  kyber_fips202::sha3(out, 32, kyber_fips202::kSha3_256Rate, in, in_len);
}

void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t out[64], const uint8_t* in, size_t in_len) {
  kyber_fips202::sha3(out, 64, kyber_fips202::kSha3_512Rate, in, in_len);
}

}  // namespace tazu_lc
