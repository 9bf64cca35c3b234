// Key-encapsulation mechanisms: ML-KEM-512, -768 and -1024 (FIPS 203) and the round-3
// Kyber512, Kyber768 and Kyber1024.
//
// Every KEM is reached through a static, read-only descriptor (`KEM`) found by its NID.
// The descriptor gives the byte lengths of keys, ciphertexts, shared secrets and seeds and
// a table of five functions; the functions take plain buffers of exactly those lengths
// (the caller checks them) and return 1 on success, 0 on failure, pushing no error.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr int kNidMlKem512 = 988;
inline constexpr int kNidMlKem768 = 989;
inline constexpr int kNidMlKem1024 = 990;
inline constexpr int kNidKyber512R3 = 972;
inline constexpr int kNidKyber768R3 = 973;
inline constexpr int kNidKyber1024R3 = 974;

struct KEM_METHOD {
  // Key pair from a `keygen_seed_len`-byte seed; always 1.
  int (*keygen_deterministic)(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed);
  // Key pair from fresh randomness; always 1.
  int (*keygen)(uint8_t* public_key, uint8_t* secret_key);
  // Encapsulation from an `encaps_seed_len`-byte seed; 0 (outputs untouched) when the
  // public key is refused.
  int (*encaps_deterministic)(uint8_t* ciphertext, uint8_t* shared_secret,
                              const uint8_t* public_key, const uint8_t* seed);
  int (*encaps)(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key);
  // 0 (output untouched) when the secret key is refused; a ciphertext that does not
  // decrypt consistently gives 1 and the implicit-rejection secret.
  int (*decaps)(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key);
};

struct KEM {
  int nid;
  const uint8_t* oid;  // DER contents of the object identifier (no tag, no length)
  uint8_t oid_len;
  const char* name;
  size_t public_key_len;
  size_t secret_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  size_t keygen_seed_len;
  size_t encaps_seed_len;
  const KEM_METHOD* method;
};

// The descriptor of a KEM, or null for an unknown NID (no error is pushed).
const KEM* KEM_find_kem_by_nid(int nid) TAZULC_EXPORT(KEM_find_kem_by_nid);

// A KEM key: its descriptor (not owned) and the owned key bytes from the library
// allocator, each of the descriptor's length or absent. Allocated zeroed by its owner.
struct KEM_KEY {
  const KEM* kem;
  uint8_t* public_key;
  uint8_t* secret_key;
};

// Releases what the key holds, binds it to `kem` and allocates both buffers (not
// zeroed). 0 for a null argument (key unchanged) or an allocation failure (the key then
// holds nothing; the allocator's error is queued).
int KEM_KEY_init(KEM_KEY* key, const KEM* kem) TAZULC_EXPORT(KEM_KEY_init);
// Releases the buffers (wiped by the allocator) and the key object; null does nothing.
void KEM_KEY_free(KEM_KEY* key) TAZULC_EXPORT(KEM_KEY_free);

// The round-3 Kyber descriptors.
const KEM* get_legacy_kem_kyber512_r3() TAZULC_EXPORT(get_legacy_kem_kyber512_r3);
const KEM* get_legacy_kem_kyber768_r3() TAZULC_EXPORT(get_legacy_kem_kyber768_r3);
const KEM* get_legacy_kem_kyber1024_r3() TAZULC_EXPORT(get_legacy_kem_kyber1024_r3);

// ML-KEM decapsulation: 0, or -1 (output untouched) when the hash of the secret key's
// embedded public key differs from the stored one.
int ml_kem_512_decapsulate_no_self_test(uint8_t* shared_secret, const uint8_t* ciphertext,
                                        const uint8_t* secret_key)
    TAZULC_EXPORT(ml_kem_512_decapsulate_no_self_test);
int ml_kem_768_decapsulate(uint8_t* shared_secret, const uint8_t* ciphertext,
                           const uint8_t* secret_key) TAZULC_EXPORT(ml_kem_768_decapsulate);
int ml_kem_1024_decapsulate(uint8_t* shared_secret, const uint8_t* ciphertext,
                            const uint8_t* secret_key) TAZULC_EXPORT(ml_kem_1024_decapsulate);

}  // namespace tazu_lc
