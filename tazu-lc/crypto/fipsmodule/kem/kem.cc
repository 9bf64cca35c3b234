// The KEM descriptors of ML-KEM-512, -768 and -1024, their function tables, the lookup by
// NID and the KEM key object.

#include "tazu_lc/kem.h"

#include "crypto/fipsmodule/ml_kem/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/rand.h"

namespace tazu_lc {

namespace {

// The slots of one ML-KEM set: they draw the seeds (d || z for key generation, m for
// encapsulation), run the deterministic algorithm and wipe the seeds.
template <int K>
struct MlKemSlots {
  // The caller supplies the 64 seed bytes that keygen would draw itself. They are only read, so
  // wiping them stays with the caller.
  static int keygen_deterministic(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed) {
    mlkem_keypair_derand<K>(public_key, secret_key, seed);
    return 1;
  }
  static int keygen(uint8_t* public_key, uint8_t* secret_key) {
    uint8_t seed[64];
    RAND_bytes(seed, sizeof(seed));
    mlkem_keypair_derand<K>(public_key, secret_key, seed);
    OPENSSL_cleanse(seed, sizeof(seed));
    return 1;
  }
  // The 32-byte seed fixes the result, so equal inputs give equal outputs. The routine below
  // reports success as 0, which the comparison turns into the 1 that the slots return.
  static int encaps_deterministic(uint8_t* ciphertext, uint8_t* shared_secret,
                                  const uint8_t* public_key, const uint8_t* seed) {
    return mlkem_enc_derand<K>(ciphertext, shared_secret, public_key, seed) == 0;
  }
  static int encaps(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key) {
    uint8_t seed[32];
    RAND_bytes(seed, sizeof(seed));
    // The result is held in a variable so that the seed is wiped before returning, on failure as
    // well as on success.
    const int ret = mlkem_enc_derand<K>(ciphertext, shared_secret, public_key, seed);
    OPENSSL_cleanse(seed, sizeof(seed));
    return ret == 0;
  }
  static int decaps(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key) {
    return mlkem_decapsulate<K>(shared_secret, ciphertext, secret_key) == 0;
  }
  // The initializers are positional and must keep this order. Being a static member, there is one
  // table per K, and its address stays valid for the descriptors that point to it.
  static constexpr KEM_METHOD kMethod = {keygen_deterministic, keygen, encaps_deterministic, encaps,
                                         decaps};
};

constexpr uint8_t kOIDMLKEM512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
constexpr uint8_t kOIDMLKEM768[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
constexpr uint8_t kOIDMLKEM1024[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};

// Taking the OID as a reference to nine bytes keeps sizeof(oid) at 9 instead of a pointer's size,
// and an array of another length fails to compile. The 64 and the last 32 equal the seed sizes
// MlKemSlots draws.
template <int K>
constexpr KEM ml_kem_descriptor(int nid, const uint8_t (&oid)[9], const char* name) {
  return KEM{nid,
             oid,
             sizeof(oid),
             name,
             mlkem_public_key_bytes(K),
             mlkem_secret_key_bytes(K),
             mlkem_ciphertext_bytes(K),
             32,
             64,
             32,
             &MlKemSlots<K>::kMethod};
}

// Each name ends in one blank.
constexpr KEM KEM_ml_kem_512_storage =
    ml_kem_descriptor<2>(kNidMlKem512, kOIDMLKEM512, "MLKEM512 ");
// The template argument is the module rank, and rank times 256 gives the number in the set's name:
// 3 * 256 = 768.
constexpr KEM KEM_ml_kem_768_storage =
    ml_kem_descriptor<3>(kNidMlKem768, kOIDMLKEM768, "MLKEM768 ");
constexpr KEM KEM_ml_kem_1024_storage =
    ml_kem_descriptor<4>(kNidMlKem1024, kOIDMLKEM1024, "MLKEM1024 ");

// Releases what the key owns but not the key itself. Nulling the pointers makes a repeated call
// harmless.
void kem_key_clear(KEM_KEY* key) {
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->secret_key);
  key->kem = nullptr;
  key->public_key = nullptr;
  key->secret_key = nullptr;
}

}  // namespace

// The ML-KEM results point to constants with static storage, so callers must not free them. An
// unknown NID gives null, which KEM_KEY_init then refuses.
const KEM* KEM_find_kem_by_nid(int nid) {
  switch (nid) {
    case kNidKyber512R3:
      return get_legacy_kem_kyber512_r3();
    case kNidKyber768R3:
      return get_legacy_kem_kyber768_r3();
    case kNidKyber1024R3:
      return get_legacy_kem_kyber1024_r3();
    case kNidMlKem512:
      return &KEM_ml_kem_512_storage;
    case kNidMlKem768:
      return &KEM_ml_kem_768_storage;
    case kNidMlKem1024:
      return &KEM_ml_kem_1024_storage;
    default:
      return nullptr;
  }
}

int KEM_KEY_init(KEM_KEY* key, const KEM* kem) {
  if (key == nullptr || kem == nullptr) {
    return 0;
  }
  // Buffers from an earlier initialization are released first, so a key can be switched to another
  // KEM. The pointer fields must therefore already be null or owned by the key.
  kem_key_clear(key);
  key->kem = kem;
  key->public_key = static_cast<uint8_t*>(OPENSSL_malloc(kem->public_key_len));
  key->secret_key = static_cast<uint8_t*>(OPENSSL_malloc(kem->secret_key_len));
  // Either allocation may have failed alone. Clearing frees the one that succeeded and leaves the
  // key empty.
  if (key->public_key == nullptr || key->secret_key == nullptr) {
    kem_key_clear(key);
    return 0;
  }
  return 1;
}

void KEM_KEY_free(KEM_KEY* key) {
  if (key == nullptr) {
    return;
  }
  // The buffers go first because their pointers live inside the structure freed next.
  kem_key_clear(key);
  OPENSSL_free(key);
}

}  // namespace tazu_lc
