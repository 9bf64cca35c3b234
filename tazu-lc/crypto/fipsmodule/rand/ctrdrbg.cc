// CTR_DRBG (NIST SP 800-90A) with AES-256 and no derivation function.

#include <cstring>

#include "crypto/fipsmodule/rand/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

namespace {

// E(0^256, 1) || E(0^256, 2) || E(0^256, 3). XORing it into the seed gives the key and V
// that instantiation (key = 0, V = 0) followed by the update step would produce.
constexpr uint8_t kInitMask[CTR_DRBG_ENTROPY_LEN] = {
    0x53, 0x0f, 0x8a, 0xfb, 0xc7, 0x45, 0x36, 0xb9, 0xa9, 0x63, 0xb4, 0xf1, 0xc4, 0xcb, 0x73, 0x8b,
    0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e, 0x07, 0x4e, 0xc5, 0xd3, 0xba, 0xf3, 0x9d, 0x18,
    0x72, 0x60, 0x03, 0xca, 0x37, 0xa6, 0x2a, 0x74, 0xd1, 0xa2, 0xf5, 0x8e, 0x75, 0x06, 0x35, 0x8e,
};

// Adds modulo 2^32 to the last four bytes, with no carry into the first twelve: ff ff ff ff plus 1
// becomes 00 00 00 00.
void ctr32_add(CTR_DRBG_CONTEXT* drbg, uint32_t n) {
  CRYPTO_store_u32_be(drbg->counter + 12, CRYPTO_load_u32_be(drbg->counter + 12) + n);
}

// Replaces both key and V. Three counter blocks under the old key give 48 bytes, `data` is XORed
// over them, and the result splits into a 32-byte key and a 16-byte V. Shorter data counts as
// padded with zeros; with length 0 the pointer is not read and may be null.
int ctr_drbg_update(CTR_DRBG_CONTEXT* drbg, const uint8_t* data, size_t data_len) {
  if (data_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  uint8_t temp[CTR_DRBG_ENTROPY_LEN];
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i += 16) {
    ctr32_add(drbg, 1);
    drbg->block(drbg->counter, temp + i, &drbg->ks);
  }
  for (size_t i = 0; i < data_len; i++) {
    temp[i] ^= data[i];
  }
  // Overwrites the old key schedule, so it has to follow the loop that encrypts with it.
  drbg->ctr = aes_ctr_set_key(&drbg->ks, nullptr, &drbg->block, temp, 32);
  std::memcpy(drbg->counter, temp + 32, 16);
  OPENSSL_cleanse(temp, sizeof(temp));
  return 1;
}

}  // namespace

int CTR_DRBG_init(CTR_DRBG_CONTEXT* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                  const uint8_t* personalization, size_t personalization_len) {
  if (personalization_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  std::memcpy(seed, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < personalization_len; i++) {
    seed[i] ^= personalization[i];
  }
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i++) {
    seed[i] ^= kInitMask[i];
  }
  drbg->ctr = aes_ctr_set_key(&drbg->ks, nullptr, &drbg->block, seed, 32);
  std::memcpy(drbg->counter, seed + 32, 16);
  // Counting starts at 1 for the first generate call after seeding.
  drbg->reseed_counter = 1;
  OPENSSL_cleanse(seed, sizeof(seed));
  return 1;
}

int CTR_DRBG_reseed(CTR_DRBG_CONTEXT* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t* additional_data, size_t additional_data_len) {
  if (additional_data_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  std::memcpy(seed, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < additional_data_len; i++) {
    seed[i] ^= additional_data[i];
  }
  // Going through the update makes the new state depend on the old key and V as well as on the
  // fresh entropy.
  const int ok = ctr_drbg_update(drbg, seed, CTR_DRBG_ENTROPY_LEN);
  OPENSSL_cleanse(seed, sizeof(seed));
  if (ok) {
    drbg->reseed_counter = 1;
  }
  return ok;
}

int CTR_DRBG_generate(CTR_DRBG_CONTEXT* drbg, uint8_t* out, size_t out_len,
                      const uint8_t* additional_data, size_t additional_data_len) {
  // All limits are checked before any state changes, so a refused call leaves both the generator
  // and `out` untouched.
  if (out_len > CTR_DRBG_MAX_GENERATE_LENGTH ||
      drbg->reseed_counter > CTR_DRBG_MAX_RESEED_COUNTER ||
      additional_data_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  // Mixed in before any output, so that this request's bytes already depend on it; the closing
  // update mixes it in again.
  if (additional_data_len != 0 && !ctr_drbg_update(drbg, additional_data, additional_data_len)) {
    return 0;
  }

  // Whole blocks in runs of up to 8 KiB, encrypted in place with the counter function.
  constexpr size_t kChunkSize = 8 * 1024;
  while (out_len >= 16) {
    size_t todo = out_len < kChunkSize ? out_len : kChunkSize;
    // Rounds down to whole blocks: for 100 bytes, 96 are made here as six blocks and the last 4
    // below.
    todo &= ~size_t{15};
    const size_t blocks = todo / 16;
    // Counter mode XORs its keystream into the input, so zeroed input yields the bare keystream.
    std::memset(out, 0, todo);
    // V is stepped before each use, so it ends on the last block used. From 7, six blocks use 8 to
    // 13: 1 is added here and 5 after the call.
    ctr32_add(drbg, 1);
    drbg->ctr(out, out, blocks, &drbg->ks, drbg->counter);
    ctr32_add(drbg, static_cast<uint32_t>(blocks - 1));
    out += todo;
    out_len -= todo;
  }
  // A final partial block is made in full, and the unused bytes are wiped with it.
  if (out_len > 0) {
    uint8_t block[16];
    ctr32_add(drbg, 1);
    drbg->block(drbg->counter, block, &drbg->ks);
    std::memcpy(out, block, out_len);
    OPENSSL_cleanse(block, sizeof(block));
  }

  // With no additional input the update still replaces key and V (backtracking
  // resistance).
  if (!ctr_drbg_update(drbg, additional_data, additional_data_len)) {
    return 0;
  }
  drbg->reseed_counter++;
  return 1;
}

}  // namespace tazu_lc
