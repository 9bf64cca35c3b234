// The RSA and RSA-PSS operation tables: key generation, signing and verification of
// digests (PKCS#1 v1.5, PSS), digest recovery, encryption (PKCS#1 v1.5, OAEP, none) and
// the commands and text settings that choose padding, digests, salt and OAEP label.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "crypto/fipsmodule/rsa/internal.h"
#include "tazu_lc/bn.h"
#include "tazu_lc/rsa.h"

namespace tazu_lc {

namespace {

// Settings and working memory for one RSA context. keygen_pubexp, scratch and oaep_label are owned
// and freed by pkey_rsa_cleanup; the two digests are borrowed. A null md means raw signing without
// a digest, and a null mgf1_md is reported by the getter as md. pss_min_saltlen is -1 unless the
// key restricts PSS.
struct RSA_OP_STATE {
  int keygen_bits;
  BIGNUM* keygen_pubexp;
  int padding_mode;
  const EVP_MD* md;
  const EVP_MD* mgf1_md;
  int pss_saltlen;
  int pss_min_saltlen;
  uint8_t* scratch;
  uint8_t* oaep_label;
  size_t oaep_label_len;
};

RSA_OP_STATE* state_of(EVP_PKEY_CTX* ctx) { return static_cast<RSA_OP_STATE*>(ctx->data); }
// Reads through ctx->key without a check, so the context must have a key.
RSA* rsa_of(EVP_PKEY_CTX* ctx) { return static_cast<RSA*>(ctx->key->key); }

// Tells which of the two tables the context uses. This depends on the key type, not on the padding
// chosen: a plain RSA context can also select PSS.
bool is_pss_table(const EVP_PKEY_CTX* ctx) { return ctx->ops->pkey_id == kEvpPkeyRsaPss; }

// -1 marks "no restriction"; a minimum of 0 is a real restriction, because it still pins the
// digests.
bool is_pss_restricted(const RSA_OP_STATE* rctx) { return rctx->pss_min_saltlen != -1; }

size_t key_size(EVP_PKEY_CTX* ctx) { return static_cast<size_t>(EVP_PKEY_size(ctx->key)); }

// Allocates one buffer of the key's size on first use and keeps it for later operations on the
// context. Its contents do not outlive a single call, as each user overwrites them.
bool setup_scratch(EVP_PKEY_CTX* ctx) {
  RSA_OP_STATE* rctx = state_of(ctx);
  if (rctx->scratch == nullptr) {
    rctx->scratch = static_cast<uint8_t*>(OPENSSL_malloc(key_size(ctx)));
  }
  return rctx->scratch != nullptr;
}

// Defaults hold until commands change them. Zeroed memory leaves the digests, exponent, label and
// scratch null, which means unset throughout this code; -1 has to be stored explicitly because 0
// would count as a restriction.
int pkey_rsa_init(EVP_PKEY_CTX* ctx) {
  auto* rctx = static_cast<RSA_OP_STATE*>(OPENSSL_zalloc(sizeof(RSA_OP_STATE)));
  if (rctx == nullptr) return 0;
  rctx->keygen_bits = 2048;
  rctx->padding_mode = is_pss_table(ctx) ? kRsaPkcs1PssPadding : kRsaPkcs1Padding;
  rctx->pss_saltlen = kRsaPssSaltLenAuto;
  rctx->pss_min_saltlen = -1;
  ctx->data = rctx;
  return 1;
}

// Starts from a fresh default state and copies the settings over, duplicating the exponent and the
// label so each context frees its own. scratch is left out, since it is only working memory and
// the duplicate allocates it when needed. On failure dst keeps a partly filled state, which
// pkey_rsa_cleanup can free.
int pkey_rsa_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_rsa_init(dst)) return 0;
  const RSA_OP_STATE* sctx = state_of(src);
  RSA_OP_STATE* dctx = state_of(dst);
  dctx->keygen_bits = sctx->keygen_bits;
  if (sctx->keygen_pubexp != nullptr) {
    dctx->keygen_pubexp = BN_dup(sctx->keygen_pubexp);
    if (dctx->keygen_pubexp == nullptr) return 0;
  }
  dctx->padding_mode = sctx->padding_mode;
  dctx->md = sctx->md;
  dctx->mgf1_md = sctx->mgf1_md;
  dctx->pss_saltlen = sctx->pss_saltlen;
  // A duplicate finishes a signature of the same restricted key: keep the restriction.
  dctx->pss_min_saltlen = sctx->pss_min_saltlen;
  if (sctx->oaep_label != nullptr) {
    OPENSSL_free(dctx->oaep_label);
    dctx->oaep_label =
        static_cast<uint8_t*>(OPENSSL_memdup(sctx->oaep_label, sctx->oaep_label_len));
    if (dctx->oaep_label == nullptr) return 0;
    dctx->oaep_label_len = sctx->oaep_label_len;
  }
  return 1;
}

void pkey_rsa_cleanup(EVP_PKEY_CTX* ctx) {
  RSA_OP_STATE* rctx = state_of(ctx);
  if (rctx == nullptr) return;
  BN_free(rctx->keygen_pubexp);
  OPENSSL_free(rctx->scratch);
  OPENSSL_free(rctx->oaep_label);
  OPENSSL_free(rctx);
  ctx->data = nullptr;
}

// Generates with the configured size and exponent. With the PSS table, the digests and salt length
// set on the context become restrictions stored in the new key, and pkey_pss_init reads them back
// when that key is later used.
int pkey_rsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  RSA_OP_STATE* rctx = state_of(ctx);
  // Default to 65537 when no exponent was set. It is kept in the context, so a second generation
  // reuses it; on failure the pointer is reset so that cleanup does not free it twice.
  if (rctx->keygen_pubexp == nullptr) {
    rctx->keygen_pubexp = BN_new();
    if (rctx->keygen_pubexp == nullptr || !BN_set_word(rctx->keygen_pubexp, 65537)) {
      BN_free(rctx->keygen_pubexp);
      rctx->keygen_pubexp = nullptr;
      return 0;
    }
  }
  RSA* rsa = RSA_new_method(nullptr);
  if (rsa == nullptr) return 0;
  BN_GENCB* pcb = nullptr;
  if (!evp_pkey_gencb(ctx, &pcb)) {
    RSA_free(rsa);
    return 0;
  }
  int ok = RSA_generate_key_ex_maybe_fips(rsa, rctx->keygen_bits, rctx->keygen_pubexp, pcb, 0);
  // The callback object is needed only during generation and is released before the result is
  // examined.
  BN_GENCB_free(pcb);
  if (ok && is_pss_table(ctx)) {
    RSASSA_PSS_PARAMS* params = nullptr;
    ok = RSASSA_PSS_PARAMS_create(rctx->md, rctx->mgf1_md, rctx->pss_saltlen, &params);
    if (ok) {
      // Attached before the assignment, so the parameters belong to the RSA object whether or not
      // the envelope accepts it.
      rsa->pss_params = params;
      ok = EVP_PKEY_assign(pkey, kEvpPkeyRsaPss, rsa);
    }
  } else if (ok) {
    ok = EVP_PKEY_assign_RSA(pkey, rsa);
  }
  // A successful assign hands rsa to pkey; in every other case it is still owned here.
  if (!ok) {
    RSA_free(rsa);
    return 0;
  }
  return 1;
}

// Runs when signing or verifying starts with the PSS table and copies the key's restrictions into
// the context. A key without parameters succeeds and leaves the defaults in place, so
// pss_min_saltlen stays -1 and the digests can be chosen freely.
int pkey_pss_init(EVP_PKEY_CTX* ctx) {
  if (!is_pss_table(ctx) || ctx->key == nullptr) return 0;
  RSA* rsa = rsa_of(ctx);
  if (rsa == nullptr) return 0;
  const RSASSA_PSS_PARAMS* params = RSA_get0_pss_params(rsa);
  if (params == nullptr) return 1;
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1_md = nullptr;
  int min_saltlen = 0;
  if (!RSASSA_PSS_PARAMS_get(params, &md, &mgf1_md, &min_saltlen)) return 0;
  // Room left for the salt after the hash and two fixed bytes. A 2048-bit key with SHA-256 gives
  // 256 - 32 - 2 = 222. The arithmetic is signed because a small key can go negative: 512 bits
  // with SHA-512 gives 64 - 64 - 2 = -2, and even a minimum of 0 is then refused.
  int max_saltlen = static_cast<int>(RSA_size(rsa)) - static_cast<int>(EVP_MD_size(md)) - 2;
  // PSS encodes into one bit less than the modulus, so a size one above a multiple of 8 loses a
  // whole byte. For 1025 bits RSA_size is 129 but the encoding has 128 bytes, so with SHA-256 the
  // limit is 94, not 95.
  if ((RSA_bits(rsa) & 0x7) == 1) max_saltlen--;
  if (min_saltlen > max_saltlen) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPssSaltlenForKey);
    return 0;
  }
  RSA_OP_STATE* rctx = state_of(ctx);
  rctx->md = md;
  rctx->mgf1_md = mgf1_md;
  // The key's minimum becomes both the salt length in use and the floor that set_saltlen enforces
  // for later changes.
  rctx->pss_saltlen = min_saltlen;
  rctx->pss_min_saltlen = min_saltlen;
  return 1;
}

// Signing and verifying set up alike.
int pkey_pss_init_sign(EVP_PKEY_CTX* ctx) { return pkey_pss_init(ctx); }
int pkey_pss_init_verify(EVP_PKEY_CTX* ctx) { return pkey_pss_init(ctx); }

// With a digest set, tbs is the hash and the padding decides between PSS and PKCS#1 v1.5. With no
// digest, tbs goes unhashed to the raw private-key operation under the current padding. A null sig
// asks for the size.
int pkey_rsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs,
                  size_t tbslen) {
  RSA_OP_STATE* rctx = state_of(ctx);
  RSA* rsa = rsa_of(ctx);
  const size_t key_len = key_size(ctx);
  if (sig == nullptr) {
    *siglen = key_len;
    return 1;
  }
  if (*siglen < key_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  if (rctx->md != nullptr) {
    if (rctx->padding_mode == kRsaPkcs1PssPadding) {
      return RSA_sign_pss_mgf1(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->md, rctx->mgf1_md,
                               rctx->pss_saltlen);
    }
    // A digest can only be signed with the two signature paddings; anything else, such as OAEP,
    // fails without queuing an error here.
    if (rctx->padding_mode != kRsaPkcs1Padding) return 0;
    // The signing call reports its length as unsigned, so a local receives it and *siglen is
    // changed only on success.
    unsigned out_len = 0;
    if (!rsa_sign_no_self_test(EVP_MD_type(rctx->md), tbs, tbslen, sig, &out_len, rsa)) {
      return 0;
    }
    *siglen = out_len;
    return 1;
  }
  const RSA_OP_TABLE* meth = RSA_get_method(rsa);
  if (meth != nullptr && meth->sign_raw != nullptr) {
    const int ret = meth->sign_raw(static_cast<int>(*siglen), tbs, sig, rsa, rctx->padding_mode);
    // A custom method reports failure as a negative number, so the sign is tested before the value
    // is converted to size_t; -1 would otherwise become an enormous length.
    if (ret < 0) {
      *siglen = 0;
      return 0;
    }
    *siglen = static_cast<size_t>(ret);
    return 1;
  }
  return rsa_default_sign_raw(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->padding_mode);
}

// Mirrors pkey_rsa_sign: the same digest and padding must be set on both sides. With a digest the
// library checks the encoding; without one the signed bytes are recovered into scratch and
// compared with tbs.
int pkey_rsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs,
                    size_t tbslen) {
  RSA_OP_STATE* rctx = state_of(ctx);
  RSA* rsa = rsa_of(ctx);
  if (rctx->md != nullptr) {
    if (rctx->padding_mode == kRsaPkcs1PssPadding) {
      return RSA_verify_pss_mgf1(rsa, tbs, tbslen, rctx->md, rctx->mgf1_md, rctx->pss_saltlen, sig,
                                 siglen);
    }
    if (rctx->padding_mode != kRsaPkcs1Padding) return 0;
    return rsa_verify_no_self_test(EVP_MD_type(rctx->md), tbs, tbslen, sig, siglen, rsa);
  }
  if (!setup_scratch(ctx)) return 0;
  size_t rslen = 0;
  const size_t key_len = key_size(ctx);
  // The order matters: rslen is valid only after the recovery succeeds, and the lengths must agree
  // before the comparison reads rslen bytes from tbs.
  return rsa_verify_raw_no_self_test(rsa, &rslen, rctx->scratch, key_len, sig, siglen,
                                     rctx->padding_mode) &&
         rslen == tbslen && CRYPTO_memcmp(tbs, rctx->scratch, rslen) == 0;
}

// Returns the signed content instead of checking it against a given digest. Without a digest set
// that is whatever the padding enclosed; with one, the DigestInfo header is verified and only the
// hash is returned. The buffer must hold a full key size even when just a hash is written.
int pkey_rsa_verify_recover(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* sig,
                            size_t sig_len) {
  RSA_OP_STATE* rctx = state_of(ctx);
  RSA* rsa = rsa_of(ctx);
  const size_t key_len = key_size(ctx);
  if (out == nullptr) {
    *out_len = key_len;
    return 1;
  }
  if (*out_len < key_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  if (rctx->md == nullptr) {
    return rsa_verify_raw_no_self_test(rsa, out_len, out, *out_len, sig, sig_len,
                                       rctx->padding_mode);
  }
  if (rctx->padding_mode != kRsaPkcs1Padding) return 0;
  if (!setup_scratch(ctx)) return 0;
  // The expected DigestInfo with a placeholder digest: everything but its last hash_len
  // bytes must match.
  static const uint8_t kDummyHash[kEvpMaxMdSize] = {0};
  const size_t hash_len = EVP_MD_size(rctx->md);
  uint8_t* asn1_prefix = nullptr;
  size_t asn1_prefix_len = 0;
  int asn1_prefix_allocated = 0;
  // Builds the encoding a signature of this digest should contain. For SHA-256 that is 19 header
  // bytes and 32 hash bytes, so rslen must be 51, the first 19 are compared and the last 32 are
  // returned.
  if (!RSA_add_pkcs1_prefix(&asn1_prefix, &asn1_prefix_len, &asn1_prefix_allocated,
                            EVP_MD_type(rctx->md), kDummyHash, hash_len)) {
    return 0;
  }
  size_t rslen = 0;
  const int ok = rsa_verify_raw_no_self_test(rsa, &rslen, rctx->scratch, key_len, sig, sig_len,
                                             kRsaPkcs1Padding) &&
                 rslen == asn1_prefix_len &&
                 CRYPTO_memcmp(rctx->scratch, asn1_prefix, asn1_prefix_len - hash_len) == 0;
  // The prefix is a separate allocation only when the flag says so, and it is freed before ok is
  // examined so that a mismatch does not leak it.
  if (asn1_prefix_allocated) OPENSSL_free(asn1_prefix);
  if (!ok) return 0;
  OPENSSL_memcpy(out, rctx->scratch + rslen - hash_len, hash_len);
  *out_len = hash_len;
  return 1;
}

// A null out asks for the size; otherwise the capacity must be at least the key size, because an
// RSA ciphertext always fills it.
int pkey_rsa_encrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in,
                     size_t inlen) {
  RSA_OP_STATE* rctx = state_of(ctx);
  RSA* rsa = rsa_of(ctx);
  const size_t key_len = key_size(ctx);
  if (out == nullptr) {
    *outlen = key_len;
    return 1;
  }
  if (*outlen < key_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  if (rctx->padding_mode == kRsaPkcs1OaepPadding) {
    // OAEP is done in two steps, because RSA_encrypt would not know this context's label and
    // digests: the padded block is built in scratch at full key size and then encrypted with no
    // further padding.
    return setup_scratch(ctx) &&
           RSA_padding_add_PKCS1_OAEP_mgf1(rctx->scratch, key_len, in, inlen, rctx->oaep_label,
                                           rctx->oaep_label_len, rctx->md, rctx->mgf1_md) &&
           RSA_encrypt(rsa, outlen, out, *outlen, rctx->scratch, key_len, kRsaNoPadding);
  }
  return RSA_encrypt(rsa, outlen, out, *outlen, in, inlen, rctx->padding_mode);
}

// The capacity must be a full key size even though the plaintext is usually shorter; *outlen then
// receives the real length.
int pkey_rsa_decrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in,
                     size_t inlen) {
  RSA_OP_STATE* rctx = state_of(ctx);
  RSA* rsa = rsa_of(ctx);
  const size_t key_len = key_size(ctx);
  if (out == nullptr) {
    *outlen = key_len;
    return 1;
  }
  if (*outlen < key_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  if (rctx->padding_mode == kRsaPkcs1OaepPadding) {
    size_t padded_len = 0;
    // Reverses the encryption steps: the raw result goes to scratch, and only the OAEP check
    // writes to out. Label and digests must equal those used to encrypt, or the check fails.
    return setup_scratch(ctx) &&
           RSA_decrypt(rsa, &padded_len, rctx->scratch, key_len, in, inlen, kRsaNoPadding) &&
           RSA_padding_check_PKCS1_OAEP_mgf1(out, outlen, key_len, rctx->scratch, padded_len,
                                             rctx->oaep_label, rctx->oaep_label_len, rctx->md,
                                             rctx->mgf1_md);
  }
  return RSA_decrypt(rsa, outlen, out, key_len, in, inlen, rctx->padding_mode);
}

bool is_known_padding(int padding) {
  return padding == kRsaPkcs1Padding || padding == kRsaNoPadding ||
         padding == kRsaPkcs1OaepPadding || padding == kRsaPkcs1PssPadding;
}

// Validates a padding against the digest, the operation in progress and the table. ctx->operation
// must already be set, so padding is chosen after the operation is started. Nothing is changed
// when a check fails.
int set_padding(EVP_PKEY_CTX* ctx, RSA_OP_STATE* rctx, int p1) {
  if (!is_known_padding(p1)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPadding);
    return 0;
  }
  // A digest and no padding exclude each other. The digest command makes the opposite check, so
  // the pair is refused in whichever order the two are set.
  if (p1 == kRsaNoPadding && rctx->md != nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPaddingMode);
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPadding);
    return 0;
  }
  // PSS needs a signing or verifying operation and OAEP an encrypting or decrypting one; a context
  // on the PSS table accepts no other padding at all.
  if ((p1 == kRsaPkcs1PssPadding && (ctx->operation & (kEvpPkeyOpSign | kEvpPkeyOpVerify)) == 0) ||
      (p1 == kRsaPkcs1OaepPadding && (ctx->operation & kEvpPkeyOpTypeCrypt) == 0) ||
      (p1 != kRsaPkcs1PssPadding && is_pss_table(ctx))) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPadding);
    return 0;
  }
  // PSS and OAEP cannot work without a digest, so SHA-1 is filled in when none was chosen. A
  // digest set earlier is kept, and one set later replaces this default.
  if ((p1 == kRsaPkcs1PssPadding || p1 == kRsaPkcs1OaepPadding) && rctx->md == nullptr) {
    rctx->md = EVP_sha1();
  }
  rctx->padding_mode = p1;
  return 1;
}

// Values below the lowest special constant are invalid. On a restricted context an explicit length
// must reach the key's minimum: with a minimum of 32, 20 is refused and 32 accepted, and the
// digest-length setting passes with SHA-256 because its size is 32.
int set_saltlen(RSA_OP_STATE* rctx, int p1) {
  if (p1 < kRsaPssSaltLenAuto) return 0;
  if (is_pss_restricted(rctx)) {
    const bool fits = p1 == kRsaPssSaltLenAuto ||
                      (p1 == kRsaPssSaltLenDigest &&
                       static_cast<int>(EVP_MD_size(rctx->md)) >= rctx->pss_min_saltlen) ||
                      (p1 >= 0 && p1 >= rctx->pss_min_saltlen);
    if (!fits) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPssSaltlen);
      return 0;
    }
  }
  rctx->pss_saltlen = p1;
  return 1;
}

// Whether `md` may replace `current` on a PSS-restricted context: only the same digest.
bool same_digest(const EVP_MD* md, const EVP_MD* current) {
  return md != nullptr && current != nullptr && EVP_MD_type(md) == EVP_MD_type(current);
}

// Handles the setting and reading commands for both tables. Getters write through p2, which must
// point to the matching type. Returns 1 on success and 0 on refusal, and a refused command leaves
// the state unchanged.
int pkey_rsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  RSA_OP_STATE* rctx = state_of(ctx);
  // True only after pkey_pss_init loaded restrictions from the key; the digests are then fixed to
  // the key's values.
  const bool restricted = is_pss_table(ctx) && is_pss_restricted(rctx);
  switch (type) {
    case kEvpPkeyCtrlMd: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (md != nullptr && rctx->padding_mode == kRsaNoPadding) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPaddingMode);
        return 0;
      }
      // Setting the digest the key already demands is accepted, so callers that always name their
      // digest still work.
      if (restricted && !same_digest(md, rctx->md)) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDigestNotAllowed);
        return 0;
      }
      rctx->md = md;
      return 1;
    }
    case kEvpPkeyCtrlGetMd:
      *static_cast<const EVP_MD**>(p2) = rctx->md;
      return 1;
    case kEvpPkeyCtrlRsaPadding:
      return set_padding(ctx, rctx, p1);
    case kEvpPkeyCtrlGetRsaPadding:
      *static_cast<int*>(p2) = rctx->padding_mode;
      return 1;
    case kEvpPkeyCtrlRsaPssSaltlen:
    case kEvpPkeyCtrlGetRsaPssSaltlen:
      // Reading and setting share the padding check, since a salt length means nothing outside
      // PSS.
      if (rctx->padding_mode != kRsaPkcs1PssPadding) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPssSaltlen);
        return 0;
      }
      if (type == kEvpPkeyCtrlGetRsaPssSaltlen) {
        *static_cast<int*>(p2) = rctx->pss_saltlen;
        return 1;
      }
      return set_saltlen(rctx, p1);
    case kEvpPkeyCtrlRsaKeygenBits:
      // Lower limit on the modulus: 255 is refused, 256 accepted. No upper limit is applied here.
      if (p1 < 256) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidKeybits);
        return 0;
      }
      rctx->keygen_bits = p1;
      return 1;
    case kEvpPkeyCtrlRsaKeygenPubexp:
      if (p2 == nullptr) return 0;
      BN_free(rctx->keygen_pubexp);
      // Takes ownership of the caller's BIGNUM rather than copying it. The caller must not free it
      // after a return of 1, but still owns it when the command fails.
      rctx->keygen_pubexp = static_cast<BIGNUM*>(p2);
      return 1;
    case kEvpPkeyCtrlRsaOaepMd:
    case kEvpPkeyCtrlGetRsaOaepMd:
      if (rctx->padding_mode != kRsaPkcs1OaepPadding) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPaddingMode);
        return 0;
      }
      if (type == kEvpPkeyCtrlGetRsaOaepMd) {
        *static_cast<const EVP_MD**>(p2) = rctx->md;
      } else {
        // OAEP uses the same md field as the other paddings, so this also replaces the SHA-1
        // default from set_padding.
        rctx->md = static_cast<const EVP_MD*>(p2);
      }
      return 1;
    case kEvpPkeyCtrlRsaMgf1Md:
    case kEvpPkeyCtrlGetRsaMgf1Md:
      if (rctx->padding_mode != kRsaPkcs1OaepPadding && rctx->padding_mode != kRsaPkcs1PssPadding) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidMgf1Md);
        return 0;
      }
      if (type == kEvpPkeyCtrlGetRsaMgf1Md) {
        *static_cast<const EVP_MD**>(p2) = rctx->mgf1_md != nullptr ? rctx->mgf1_md : rctx->md;
        return 1;
      }
      if (restricted && !same_digest(static_cast<const EVP_MD*>(p2), rctx->mgf1_md)) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidMgf1Md);
        return 0;
      }
      rctx->mgf1_md = static_cast<const EVP_MD*>(p2);
      return 1;
    case kEvpPkeyCtrlRsaOaepLabel:
    case kEvpPkeyCtrlGetRsaOaepLabel: {
      if (rctx->padding_mode != kRsaPkcs1OaepPadding) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPaddingMode);
        return 0;
      }
      auto* label = static_cast<CBS*>(p2);
      if (type == kEvpPkeyCtrlGetRsaOaepLabel) {
        // A view of the context's own buffer, valid until the label is replaced or the context is
        // cleaned up; the caller must not free it.
        CBS_init(label, rctx->oaep_label, rctx->oaep_label_len);
        return 1;
      }
      OPENSSL_free(rctx->oaep_label);
      // Takes over the buffer itself, so it must be a separate allocation that OPENSSL_free can
      // release. The cast is needed because CBS exposes its data as const; the caller gives up the
      // bytes on success.
      rctx->oaep_label = const_cast<uint8_t*>(CBS_data(label));
      rctx->oaep_label_len = CBS_len(label);
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
      return 0;
  }
}

// A decimal number as the text settings read it: leading blanks and a sign allowed,
// trailing characters ignored. False when there are no digits or it overflows a long.
bool parse_decimal(const char* value, long* out) {
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE from earlier
  // code would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(value, &end, 10);
  // "2048x" yields 2048, while "x" consumes nothing and leaves end at value, which is refused.
  if (end == value || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Translates a name and text value into one of the commands above, so operation and padding rules
// are still enforced there. Returns -2 for an unknown name or an unreadable number or padding; a
// refusal by the command comes back as that command's result.
int pkey_rsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonValueMissing);
    return 0;
  }
  if (std::strcmp(type, "rsa_padding_mode") == 0) {
    int pm;
    if (std::strcmp(value, "pkcs1") == 0) {
      pm = kRsaPkcs1Padding;
    } else if (std::strcmp(value, "none") == 0) {
      pm = kRsaNoPadding;
    } else if (std::strcmp(value, "oeap") == 0 || std::strcmp(value, "oaep") == 0) {
      pm = kRsaPkcs1OaepPadding;
    } else if (std::strcmp(value, "pss") == 0) {
      pm = kRsaPkcs1PssPadding;
    } else {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnknownPaddingMode);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_padding(ctx, pm);
  }
  if (std::strcmp(type, "rsa_pss_saltlen") == 0) {
    long saltlen;
    if (std::strcmp(value, "digest") == 0) {
      saltlen = kRsaPssSaltLenDigest;
    } else if (!parse_decimal(value, &saltlen) || saltlen < 0 || saltlen > INT_MAX) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
      return -2;
    }
    return EVP_RSA_PKEY_CTX_ctrl(ctx, kEvpPkeyOpSign | kEvpPkeyOpVerify, kEvpPkeyCtrlRsaPssSaltlen,
                                 static_cast<int>(saltlen), nullptr);
  }
  if (std::strcmp(type, "rsa_keygen_bits") == 0) {
    long nbits;
    // Only checks that the number is positive and fits an int; the minimum of 256 is left to the
    // command, so "128" passes here and is refused there.
    if (!parse_decimal(value, &nbits) || nbits <= 0 || nbits > INT_MAX) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
      return -2;
    }
    return EVP_RSA_PKEY_CTX_ctrl(ctx, kEvpPkeyOpKeygen, kEvpPkeyCtrlRsaKeygenBits,
                                 static_cast<int>(nbits), nullptr);
  }
  if (std::strcmp(type, "rsa_keygen_pubexp") == 0) {
    BIGNUM* pubexp = nullptr;
    if (!BN_asc2bn(&pubexp, value)) return -2;
    const int ret =
        EVP_RSA_PKEY_CTX_ctrl(ctx, kEvpPkeyOpKeygen, kEvpPkeyCtrlRsaKeygenPubexp, 0, pubexp);
    // Ownership passes to the context only on success, so the number is freed here exactly when
    // the command did not accept it.
    if (ret <= 0) BN_free(pubexp);
    return ret;
  }
  if (std::strcmp(type, "rsa_mgf1_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, kEvpPkeyOpTypeSig | kEvpPkeyOpTypeCrypt, kEvpPkeyCtrlRsaMgf1Md,
                           value);
  }
  if (std::strcmp(type, "rsa_oaep_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, kEvpPkeyOpTypeCrypt, kEvpPkeyCtrlRsaOaepMd, value);
  }
  if (std::strcmp(type, "rsa_oaep_label") == 0) {
    size_t lablen = 0;
    // The label is written in hex, unlike the other settings here, so it can contain arbitrary
    // bytes.
    uint8_t* lab = OPENSSL_hexstr2buf(value, &lablen);
    if (lab == nullptr) return 0;
    CBS label;
    CBS_init(&label, lab, lablen);
    const int ret = EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyRsa, kEvpPkeyOpTypeCrypt,
                                      kEvpPkeyCtrlRsaOaepLabel, 0, &label);
    // On success the context keeps this very buffer; freeing it then would leave oaep_label
    // dangling.
    if (ret <= 0) OPENSSL_free(lab);
    return ret;
  }
  return -2;
}

// Hooks shared by both tables. It resets the whole table first, so it has to run before a caller
// adds its own hooks.
void fill_rsa_common(EVP_PKEY_OP_TABLE* t, int id) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = id;
  t->init = pkey_rsa_init;
  t->copy = pkey_rsa_copy;
  t->cleanup = pkey_rsa_cleanup;
  t->keygen = pkey_rsa_keygen;
  t->sign = pkey_rsa_sign;
  t->verify = pkey_rsa_verify;
  t->ctrl = pkey_rsa_ctrl;
  t->ctrl_str = pkey_rsa_ctrl_str;
}

// Digest recovery and encryption exist only in this table; a PSS key is limited to signatures.
void fill_rsa(EVP_PKEY_OP_TABLE* t) {
  fill_rsa_common(t, kEvpPkeyRsa);
  t->verify_recover = pkey_rsa_verify_recover;
  t->encrypt = pkey_rsa_encrypt;
  t->decrypt = pkey_rsa_decrypt;
}

// Adds the two start hooks that load the key's PSS restrictions; the plain RSA table has none, so
// its contexts stay unrestricted.
void fill_rsa_pss(EVP_PKEY_OP_TABLE* t) {
  fill_rsa_common(t, kEvpPkeyRsaPss);
  t->sign_init = pkey_pss_init_sign;
  t->verify_init = pkey_pss_init_verify;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_rsa_pkey_meth, fill_rsa)
TAZULC_DEFINE_PKEY_METH(EVP_PKEY_rsa_pss_pkey_meth, fill_rsa_pss)

int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2) {
  // Accepts either RSA table, which a single key type passed to EVP_PKEY_CTX_ctrl could not
  // express; that is why -1 is passed on below. A null context or table skips this test and is
  // left to that call.
  if (ctx != nullptr && ctx->ops != nullptr && ctx->ops->pkey_id != kEvpPkeyRsa &&
      ctx->ops->pkey_id != kEvpPkeyRsaPss) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}

int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int padding) {
  // The operation is passed as -1 because the paddings belong to different operations; set_padding
  // checks the combination itself.
  return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, kEvpPkeyCtrlRsaPadding, padding, nullptr);
}

// Takes effect only once the padding is PSS, since the command refuses it otherwise, so set the
// padding first.
int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int salt_len) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, kEvpPkeyOpSign | kEvpPkeyOpVerify, kEvpPkeyCtrlRsaPssSaltlen,
                               salt_len, nullptr);
}

}  // namespace tazu_lc
