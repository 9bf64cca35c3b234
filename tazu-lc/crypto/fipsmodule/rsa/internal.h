// Internal operations of the RSA code shared by its source files.
#pragma once

#include "crypto/fipsmodule/bn/internal.h"
#include "tazu_lc/rsa.h"
#include "tazu_lc/stack.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

// A random factor r^e (and r^-1), both in Montgomery form, renewed every 32 uses.
struct BN_BLINDING {
  BIGNUM* factor;
  BIGNUM* factor_inverse;
  int counter;
};

// The key record (callers see it opaque; tests set up states that no public function
// makes through this header).
struct RSA {
  const RSA_OP_TABLE* method;
  BIGNUM* n;
  BIGNUM* e;
  BIGNUM* d;
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* dmp1;
  BIGNUM* dmq1;
  BIGNUM* iqmp;
  RSASSA_PSS_PARAMS* pss_params;
  CRYPTO_EX_SLOTS ex_data;
  CRYPTO_REFCOUNT refcount;
  int flags;
  CRYPTO_MUTEX lock;
  // Cached values built once per key (under `lock`).
  BN_MONT_CTX* mont_n;
  BN_MONT_CTX* mont_p;
  BN_MONT_CTX* mont_q;
  BIGNUM* d_fixed_copy;
  BIGNUM* dmp1_fixed_copy;
  BIGNUM* dmq1_fixed_copy;
  BIGNUM* iqmp_mont_p;
  size_t num_blindings;
  BN_BLINDING** blindings;
  uint8_t* blindings_inuse;
  unsigned frozen : 1;
};

// Key kinds by the components present.
enum RsaKeyKind {
  kRsaKeyPublic = 0,
  kRsaKeyPrivateWithoutPrimes = 1,
  kRsaKeyPrivateWithPrimes = 2,
  kRsaKeyPrivateCrt = 3,
  kRsaKeyPrivateWithoutExponent = 4,
  kRsaKeyInvalid = 5,
};

RsaKeyKind determine_key_type_for_checking(const RSA* key)
    TAZULC_EXPORT(determine_key_type_for_checking);
int is_public_component_of_rsa_key_good(const RSA* key)
    TAZULC_EXPORT(is_public_component_of_rsa_key_good);
void rsa_invalidate_key(RSA* rsa) TAZULC_EXPORT(rsa_invalidate_key);
int rsa_key_fips_pairwise_consistency_test_signing(RSA* key)
    TAZULC_EXPORT(rsa_key_fips_pairwise_consistency_test_signing);

BN_BLINDING* BN_BLINDING_new() TAZULC_EXPORT(BN_BLINDING_new);
void BN_BLINDING_free(BN_BLINDING* b) TAZULC_EXPORT(BN_BLINDING_free);
void BN_BLINDING_invalidate(BN_BLINDING* b) TAZULC_EXPORT(BN_BLINDING_invalidate);
int BN_BLINDING_convert(BIGNUM* n, BN_BLINDING* b, const BIGNUM* e, const BN_MONT_CTX* mont_ctx,
                        BN_CTX* ctx) TAZULC_EXPORT(BN_BLINDING_convert);
int BN_BLINDING_invert(BIGNUM* n, const BN_BLINDING* b, BN_MONT_CTX* mont_ctx, BN_CTX* ctx)
    TAZULC_EXPORT(BN_BLINDING_invert);

int rsa_verify_raw_no_self_test(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                                const uint8_t* in, size_t in_len, int padding)
    TAZULC_EXPORT(rsa_verify_raw_no_self_test);
int rsa_default_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                         size_t in_len, int padding) TAZULC_EXPORT(rsa_default_sign_raw);
int rsa_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len)
    TAZULC_EXPORT(rsa_private_transform);
int rsa_default_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len)
    TAZULC_EXPORT(rsa_default_private_transform);
int freeze_private_key(RSA* rsa, BN_CTX* ctx) TAZULC_EXPORT(freeze_private_key);
int rsa_sign_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
                          unsigned* out_len, RSA* rsa) TAZULC_EXPORT(rsa_sign_no_self_test);
int rsa_verify_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len,
                            const uint8_t* sig, size_t sig_len, RSA* rsa)
    TAZULC_EXPORT(rsa_verify_no_self_test);
int rsa_check_digest_size(int hash_nid, size_t digest_len) TAZULC_EXPORT(rsa_check_digest_size);

// Padding helpers used by the transforms and the encryption entry points.
int rsa_padding_add_PKCS1_type_1(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len)
    TAZULC_EXPORT(rsa_padding_add_PKCS1_type_1);
int rsa_padding_add_PKCS1_type_2(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len)
    TAZULC_EXPORT(rsa_padding_add_PKCS1_type_2);
int rsa_padding_check_PKCS1_type_2(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len)
    TAZULC_EXPORT(rsa_padding_check_PKCS1_type_2);

// Byte masks for the constant-time padding decoders.
inline uint8_t ct_byte_is_zero(uint8_t v) {
  return static_cast<uint8_t>(constant_time_is_zero_w(v));
}
inline uint8_t ct_byte_eq(uint8_t a, uint8_t b) { return ct_byte_is_zero(a ^ b); }

// An owning handle for temporary buffers: released (and so wiped) on every path.
class WipedBuffer {
 public:
  WipedBuffer() = default;
  explicit WipedBuffer(size_t len) : data_(static_cast<uint8_t*>(OPENSSL_malloc(len))) {}
  ~WipedBuffer() { OPENSSL_free(data_); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  uint8_t* get() const { return data_; }
  bool ok() const { return data_ != nullptr; }
  // Replaces the buffer with a new one of `len` bytes; false on allocation failure.
  bool reset(size_t len) {
    OPENSSL_free(data_);
    data_ = static_cast<uint8_t*>(OPENSSL_malloc(len));
    return data_ != nullptr;
  }

 private:
  uint8_t* data_ = nullptr;
};

}  // namespace tazu_lc
