// The EC operation table: key and parameter generation on a named curve, ECDSA over a
// digest, ECDH with the x coordinate as the secret, and the digest and curve commands.
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/ec.h"
#include "tazu_lc/obj.h"

namespace tazu_lc {

namespace {

// Provides the EC hooks that the context layer calls for key generation, ECDSA and ECDH. Each
// context owns one of these records in ctx->data: init creates it zeroed, control commands write
// it, and copy and cleanup duplicate and free it. Key and parameter generation read the chosen
// curve from it. Signing and verification work on a ready-made digest with ctx->key, and the
// stored md is only reported back on request. Derivation also needs ctx->peer_key, which
// EVP_PKEY_derive_set_peer puts in place.
struct EC_OP_STATE {
  const EVP_MD* md;
  // Null until the curve command runs; keygen then falls back to the context key's curve, while
  // paramgen fails.
  const EC_GROUP* gen_group;
};

EC_OP_STATE* state_of(EVP_PKEY_CTX* ctx) { return static_cast<EC_OP_STATE*>(ctx->data); }
const EC_KEY* ec_of(const EVP_PKEY* pkey) { return static_cast<const EC_KEY*>(pkey->key); }

int pkey_ec_init(EVP_PKEY_CTX* ctx) { return evp_state_init(ctx, EC_OP_STATE{}); }
void pkey_ec_cleanup(EVP_PKEY_CTX* ctx) { evp_state_cleanup(ctx); }

// The destination gets a record of its own, because each context frees its ctx->data. The pointers
// inside are shared, which works as cleanup releases the record alone.
int pkey_ec_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_ec_init(dst)) return 0;
  *state_of(dst) = *state_of(src);
  return 1;
}

int pkey_ec_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs,
                 size_t tbslen) {
  const EC_KEY* ec = ec_of(ctx->key);
  // Upper bound on the DER signature. For P-256, r and s take up to 33 bytes plus a 2-byte header
  // each, so 2 * 35 + 2 = 72; the length stored after signing can be smaller.
  const size_t ec_size = ECDSA_size(ec);
  if (sig == nullptr) {
    *siglen = ec_size;
    return 1;
  }
  if (*siglen < ec_size) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  unsigned sltmp = 0;
  if (!ECDSA_sign(0, tbs, tbslen, sig, &sltmp, ec)) return 0;
  *siglen = sltmp;
  return 1;
}

int pkey_ec_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs,
                   size_t tbslen) {
  return ECDSA_verify(0, tbs, tbslen, sig, siglen, ec_of(ctx->key));
}

int pkey_ec_derive(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* keylen) {
  if (ctx->key == nullptr || ctx->peer_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonKeysNotSet);
    return 0;
  }
  const EC_KEY* eckey = ec_of(ctx->key);
  // Size query: the field degree rounded up to bytes, so 256 bits give 263 / 8 = 32 and 521 give
  // 528 / 8 = 66.
  if (key == nullptr) {
    *keylen = (EC_GROUP_get_degree(EC_KEY_get0_group(eckey)) + 7) / 8;
    return 1;
  }
  const EC_POINT* pubkey = EC_KEY_get0_public_key(ec_of(ctx->peer_key));
  // The largest field (P-521) is 66 bytes.
  uint8_t buf[66];
  size_t buflen = sizeof(buf);
  if (!ECDH_compute_shared_secret(buf, &buflen, pubkey, eckey)) {
    OPENSSL_cleanse(buf, sizeof(buf));
    return 0;
  }
  // Copies the shorter of secret and buffer. With a 32-byte secret, a *keylen of 20 yields the
  // first 20 bytes, and 64 is lowered to 32.
  if (buflen < *keylen) *keylen = buflen;
  OPENSSL_memcpy(key, buf, *keylen);
  OPENSSL_cleanse(buf, sizeof(buf));
  return 1;
}

// A fixed list: a digest outside it, such as MD5, is refused by the digest command.
bool is_signature_digest(int nid) {
  switch (nid) {
    case 64:   // SHA-1
    case 672:  // SHA-256
    case 673:  // SHA-384
    case 674:  // SHA-512
    case 675:  // SHA-224
    case 962:  // SHA-512/256
    case 965:  // SHA3-224
    case 966:  // SHA3-256
    case 967:  // SHA3-384
    case 968:  // SHA3-512
    case 978:  // SHA-512/224
      return true;
    default:
      return false;
  }
}

int pkey_ec_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  EC_OP_STATE* dctx = state_of(ctx);
  switch (type) {
    case kEvpPkeyCtrlEcParamgenCurveNid: {
      const EC_GROUP* group = EC_GROUP_new_by_curve_name(p1);
      // An unknown curve returns before the store, so an earlier choice stays in force.
      if (group == nullptr) return 0;
      dctx->gen_group = group;
      return 1;
    }
    case kEvpPkeyCtrlMd: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (md == nullptr || !is_signature_digest(EVP_MD_type(md))) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidDigestType);
        return 0;
      }
      dctx->md = md;
      return 1;
    }
    case kEvpPkeyCtrlGetMd:
      *static_cast<const EVP_MD**>(p2) = dctx->md;
      return 1;
    // The result must be 1 and not 2: on 2 the context layer would return without storing
    // peer_key, and derivation would then find no peer.
    case kEvpPkeyCtrlPeerKey:
      // Every peer is accepted here; the context compares the curves.
      return 1;
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
      return 0;
  }
}

// A new EC_KEY on `group` (with a generated key pair when asked) assigned to `pkey`; on
// failure `pkey` is left as it was.
int assign_new_key(EVP_PKEY* pkey, const EC_GROUP* group, bool generate) {
  EC_KEY* ec = EC_KEY_new();
  // The group has to be set before a key pair can be generated on it. Until the assignment below,
  // ec belongs to this function, which frees it on failure.
  if (ec == nullptr || !EC_KEY_set_group(ec, group) || (generate && !EC_KEY_generate_key(ec))) {
    EC_KEY_free(ec);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(pkey, ec);
  return 1;
}

int pkey_ec_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EC_GROUP* group = state_of(ctx)->gen_group;
  // An explicitly chosen curve wins over the key's: a P-384 context key with P-256 selected
  // generates a P-256 key.
  if (group == nullptr) {
    if (ctx->key == nullptr || ctx->key->key == nullptr) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
      return 0;
    }
    group = EC_KEY_get0_group(ec_of(ctx->key));
  }
  return assign_new_key(pkey, group, true);
}

// Gives a key object with a curve but no key pair; the context's own key is not consulted.
int pkey_ec_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EC_GROUP* group = state_of(ctx)->gen_group;
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return 0;
  }
  return assign_new_key(pkey, group, false);
}

int pkey_ec_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (std::strcmp(type, "ec_paramgen_curve") == 0) {
    int nid;
    if (std::strcmp(value, "P-224") == 0) {
      nid = kNidP224;
    } else if (std::strcmp(value, "P-256") == 0) {
      nid = kNidP256;
    } else if (std::strcmp(value, "P-384") == 0) {
      nid = kNidP384;
    } else if (std::strcmp(value, "P-521") == 0) {
      nid = kNidP521;
    } else {
      // Other names are tried as an object's short name, such as prime256v1, then as its long
      // name; 0 means no match.
      nid = OBJ_sn2nid(value);
      if (nid == 0) nid = OBJ_ln2nid(value);
      if (nid == 0) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidCurve);
        return 0;
      }
    }
    // Passes through the control checks, so keygen or paramgen must have been started first.
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  }
  if (std::strcmp(type, "ec_param_enc") == 0) {
    // Named curves are the only encoding written.
    return std::strcmp(value, "named_curve") == 0 ? 1 : -2;
  }
  // Tells an unknown setting apart from a known one that failed, which gives 0.
  return -2;
}

// Having both derive and ctrl is what lets EVP_PKEY_derive_set_peer accept this type.
void fill_ec(EVP_PKEY_OP_TABLE* t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyEc;
  t->init = pkey_ec_init;
  t->copy = pkey_ec_copy;
  t->cleanup = pkey_ec_cleanup;
  t->keygen = pkey_ec_keygen;
  t->sign = pkey_ec_sign;
  t->verify = pkey_ec_verify;
  t->derive = pkey_ec_derive;
  t->paramgen = pkey_ec_paramgen;
  t->ctrl = pkey_ec_ctrl;
  t->ctrl_str = pkey_ec_ctrl_str;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_ec_pkey_meth, fill_ec)

int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX* ctx, int nid) {
  return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyEc, kEvpPkeyOpKeygen | kEvpPkeyOpParamgen,
                           kEvpPkeyCtrlEcParamgenCurveNid, nid, nullptr);
}

}  // namespace tazu_lc
