// ML-DSA-44, -65 and -87 (FIPS 204): parameter-set descriptors, their function tables and
// the ML-DSA key object.
//
// Every slot returns 1 on success (or a valid signature) and 0 otherwise; buffers have the
// descriptor's lengths. Signing is always hedged: each signature draws 32 fresh bytes from
// the random generator.
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bytestring.h"

namespace tazu_lc {

inline constexpr int kNidMlDsa44 = 994;
inline constexpr int kNidMlDsa65 = 995;
inline constexpr int kNidMlDsa87 = 996;

// Error reasons (library kErrLibEvp) of the key setters.
inline constexpr int kPqdsaReasonInvalidBufferSize = 137;
inline constexpr int kPqdsaReasonDecodeError = 102;

struct PQDSA_METHOD {
  // Key pair from 32 fresh random bytes, written to `seed` too.
  int (*keypair)(uint8_t* public_key, uint8_t* private_key, uint8_t* seed);
  // Key pair from the given 32-byte seed.
  int (*keypair_internal)(uint8_t* public_key, uint8_t* private_key, const uint8_t* seed);
  // 0 for a context longer than 255 bytes (nothing written).
  int (*sign)(const uint8_t* private_key, uint8_t* sig, size_t* sig_len, const uint8_t* message,
              size_t message_len, const uint8_t* ctx, size_t ctx_len);
  // Signs the 64-byte message representative mu; any other length gives 0, nothing written.
  int (*extmu_sign)(const uint8_t* private_key, uint8_t* sig, size_t* sig_len, const uint8_t* mu,
                    size_t mu_len);
  int (*verify)(const uint8_t* public_key, const uint8_t* sig, size_t sig_len,
                const uint8_t* message, size_t message_len, const uint8_t* ctx, size_t ctx_len);
  // 0 for a mu of any length but 64 bytes.
  int (*extmu_verify)(const uint8_t* public_key, const uint8_t* sig, size_t sig_len,
                      const uint8_t* mu, size_t mu_len);
  // Derives the public key; 0 when the private key's tr does not match it.
  int (*pack_pk_from_sk)(uint8_t* public_key, const uint8_t* private_key);
};

struct PQDSA {
  int nid;
  const uint8_t* oid;
  uint8_t oid_len;
  const char* name;
  size_t public_key_len;
  size_t private_key_len;
  size_t signature_len;
  size_t keygen_seed_len;
  size_t sign_seed_len;
  const PQDSA_METHOD* method;
};

// The descriptor of an ML-DSA set, or null for another NID.
const PQDSA* PQDSA_find_by_nid(int nid) TAZULC_EXPORT(PQDSA_find_by_nid);

// An ML-DSA key: its descriptor (not owned) and owned buffers, each of the descriptor's
// length or absent. The seed is present only for keys generated from it.
struct PQDSA_KEY {
  const PQDSA* pqdsa;
  uint8_t* public_key;
  uint8_t* private_key;
  uint8_t* seed;
};

// Releases what the key holds, binds it and allocates the three buffers. 0 for a null
// argument (nothing pushed) or an allocation failure (the key then holds nothing).
int PQDSA_KEY_init(PQDSA_KEY* key, const PQDSA* pqdsa) TAZULC_EXPORT(PQDSA_KEY_init);
void PQDSA_KEY_free(PQDSA_KEY* key) TAZULC_EXPORT(PQDSA_KEY_free);
// The setters replace (and release) any buffer of the same kind the key already holds.
// A wrong length queues reason 137; a private key whose tr does not match the public key
// derived from it, or a failed key generation from the seed, reason 102.
int PQDSA_KEY_set_raw_public_key(PQDSA_KEY* key, CBS* in)
    TAZULC_EXPORT(PQDSA_KEY_set_raw_public_key);
int PQDSA_KEY_set_raw_private_key(PQDSA_KEY* key, CBS* in)
    TAZULC_EXPORT(PQDSA_KEY_set_raw_private_key);
int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY* key, CBS* in)
    TAZULC_EXPORT(PQDSA_KEY_set_raw_keypair_from_seed);

// The per-set functions of the tables.
#define TAZULC_ML_DSA_DECLARE(set)                                                          \
  int ml_dsa_##set##_keypair(uint8_t* pk, uint8_t* sk, uint8_t* seed)                       \
      TAZULC_EXPORT(ml_dsa_##set##_keypair);                                                \
  int ml_dsa_##set##_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed)        \
      TAZULC_EXPORT(ml_dsa_##set##_keypair_internal);                                       \
  int ml_dsa_##set##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len,                 \
                          const uint8_t* message, size_t message_len, const uint8_t* ctx,   \
                          size_t ctx_len) TAZULC_EXPORT(ml_dsa_##set##_sign);               \
  int ml_dsa_extmu_##set##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len,           \
                                const uint8_t* mu, size_t mu_len)                           \
      TAZULC_EXPORT(ml_dsa_extmu_##set##_sign);                                             \
  int ml_dsa_##set##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len,          \
                            const uint8_t* message, size_t message_len, const uint8_t* ctx, \
                            size_t ctx_len) TAZULC_EXPORT(ml_dsa_##set##_verify);           \
  int ml_dsa_extmu_##set##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len,    \
                                  const uint8_t* mu, size_t mu_len)                         \
      TAZULC_EXPORT(ml_dsa_extmu_##set##_verify);                                           \
  int ml_dsa_##set##_pack_pk_from_sk(uint8_t* pk, const uint8_t* sk)                        \
      TAZULC_EXPORT(ml_dsa_##set##_pack_pk_from_sk);
TAZULC_ML_DSA_DECLARE(44)
TAZULC_ML_DSA_DECLARE(65)
TAZULC_ML_DSA_DECLARE(87)
#undef TAZULC_ML_DSA_DECLARE

}  // namespace tazu_lc
