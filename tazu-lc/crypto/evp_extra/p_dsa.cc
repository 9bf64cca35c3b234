// The DSA operation table: parameter and key generation, DER signatures over a digest,
// the digest and parameter-generation commands and their text settings.
#include <cstring>

#include "crypto/dsa/internal.h"
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

// `paramgen_md` drives parameter generation, while `md` is the digest whose size is checked when
// signing and verifying; setting one does not affect the other.
struct DSA_OP_STATE {
  int paramgen_bits;
  int paramgen_subprime_bits;
  const EVP_MD* paramgen_md;
  const EVP_MD* md;
};

// With no digest set, generation uses SHA-256 to suit the 256-bit subprime, and signing accepts
// any digest length.
constexpr DSA_OP_STATE kInitialState = {2048, 256, nullptr, nullptr};

DSA_OP_STATE* state_of(EVP_PKEY_CTX* ctx) { return static_cast<DSA_OP_STATE*>(ctx->data); }

// Queues the error itself, so callers just return. Chained with ||, it stops at the first null,
// which is why `ctx->key` must be tested before `ctx->key->key`.
bool missing(const void* required) {
  if (required != nullptr) return false;
  OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
  return true;
}

int pkey_dsa_init(EVP_PKEY_CTX* ctx) { return evp_state_init(ctx, kInitialState); }
void pkey_dsa_cleanup(EVP_PKEY_CTX* ctx) { evp_state_cleanup(ctx); }

// The whole state is copied, generation settings and digests included, unlike the DH copy, which
// keeps the padding alone.
int pkey_dsa_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (state_of(src) == nullptr) return 0;
  return evp_state_init(dst, *state_of(src));
}

// A key pair on the context key's parameters; a failure leaves the caller's envelope as
// it was.
int pkey_dsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  // DSA key generation cannot make up its own domain parameters, so a context without a key is
  // refused.
  if (missing(ctx->key)) return 0;
  return evp_keygen_beside(ctx, pkey, kEvpPkeyDsa, DSA_new, DSA_free, DSA_up_ref, DSA_generate_key);
}

int pkey_dsa_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const DSA_OP_STATE* dctx = state_of(ctx);
  if (missing(dctx)) return 0;
  BN_GENCB* cb = nullptr;
  if (!evp_pkey_gencb(ctx, &cb)) return 0;
  // An explicit digest wins, and the subprime size is then not read. Otherwise the size picks the
  // digest with that output length: 224 bits gives SHA-224.
  const EVP_MD* md = dctx->paramgen_md;
  if (md == nullptr) {
    switch (dctx->paramgen_subprime_bits) {
      case 160:
        md = EVP_sha1();
        break;
      case 224:
        md = EVP_sha224();
        break;
      case 256:
        md = EVP_sha256();
        break;
      // The control command stores just 160, 224 or 256, so this guards against a state filled in
      // some other way.
      default:
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidOperation);
        // This exit comes after the callback was obtained, so it has to release it too.
        BN_GENCB_free(cb);
        return 0;
    }
  }
  DSA* dsa = DSA_new();
  const int ok =
      dsa != nullptr && dsa_internal_paramgen(dsa, static_cast<unsigned>(dctx->paramgen_bits), md,
                                              nullptr, 0, nullptr, nullptr, cb);
  BN_GENCB_free(cb);
  if (!ok) {
    DSA_free(dsa);
    return 0;
  }
  // Ownership of `dsa` passes to the envelope here; before this point each failure path has to
  // free it.
  EVP_PKEY_assign_DSA(pkey, dsa);
  return 1;
}

// The digest's output size when the context has one set, for the length checks.
bool digest_length_fits(const DSA_OP_STATE* dctx, size_t len) {
  // Without a digest in the context any length passes; with SHA-256 set, `len` has to be 32.
  if (dctx->md == nullptr || EVP_MD_size(dctx->md) == len) return true;
  OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidParameters);
  return false;
}

int pkey_dsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs,
                  size_t tbslen) {
  if (missing(ctx->key) || missing(ctx->key->key) || missing(ctx->data) || missing(siglen)) {
    return 0;
  }
  const auto* dsa = static_cast<const DSA*>(ctx->key->key);
  const size_t max_len = static_cast<size_t>(DSA_size(dsa));
  // The size query comes before the digest length check, so it works before there is anything to
  // sign.
  if (sig == nullptr) {
    *siglen = max_len;
    return 1;
  }
  if (!digest_length_fits(state_of(ctx), tbslen)) return 0;
  // The DER length is known only after signing: a buffer that cannot hold the longest
  // signature is refused before any work.
  if (*siglen < max_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  DSA_SIG* s = DSA_do_sign(tbs, tbslen, dsa);
  if (s == nullptr) return 0;
  CBB cbb;
  size_t der_len = 0;
  // The signature is encoded straight into the caller's buffer. With a 256-bit subprime the
  // longest form is 2 + 2 * (2 + 33) = 72 bytes, and it is 70 when neither integer needs a leading
  // zero byte, so the real length is reported afterwards.
  const int ok = CBB_init_fixed(&cbb, sig, *siglen) && DSA_SIG_marshal(&cbb, s) &&
                 CBB_finish(&cbb, nullptr, &der_len);
  DSA_SIG_free(s);
  if (!ok) return 0;
  *siglen = der_len;
  return 1;
}

int pkey_dsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs,
                    size_t tbslen) {
  if (missing(ctx->key) || missing(ctx->key->key) || missing(ctx->data) || missing(tbs)) {
    return 0;
  }
  if (!digest_length_fits(state_of(ctx), tbslen)) return 0;
  CBS cbs;
  CBS_init(&cbs, sig, siglen);
  DSA_SIG* s = DSA_SIG_parse(&cbs);
  // Bytes after the DER signature make it invalid. The tests run in this order so that a failed
  // parse never reaches verification, and comparing with 1 turns an error result into 0.
  const int ok = s != nullptr && CBS_len(&cbs) == 0 &&
                 DSA_do_verify(tbs, tbslen, s, static_cast<const DSA*>(ctx->key->key)) == 1;
  DSA_SIG_free(s);
  return ok;
}

// The cases are the digest identifiers that `EVP_MD_type` returns; a digest outside the list
// cannot be set for signing.
bool is_signature_digest(int nid) {
  switch (nid) {
    case 64:   // SHA-1
    case 672:  // SHA-256
    case 673:  // SHA-384
    case 674:  // SHA-512
    case 675:  // SHA-224
    case 965:  // SHA3-224
    case 966:  // SHA3-256
    case 967:  // SHA3-384
    case 968:  // SHA3-512
      return true;
    default:
      return false;
  }
}

// These are the same three digests that parameter generation picks by itself, so an explicit
// choice stays within the supported subprime sizes.
bool is_paramgen_digest(int nid) { return nid == 64 || nid == 672 || nid == 675; }

// Stores a digest from the set-digest commands; none answers 0 without an error.
int set_digest(const EVP_MD** slot, void* p2, bool (*allowed)(int)) {
  const auto* md = static_cast<const EVP_MD*>(p2);
  if (md == nullptr) return 0;
  // The slot is written after this test, so a refused digest keeps the earlier setting.
  if (!allowed(EVP_MD_type(md))) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidDigestType);
    return 0;
  }
  *slot = md;
  return 1;
}

int pkey_dsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  DSA_OP_STATE* dctx = state_of(ctx);
  switch (type) {
    case kEvpPkeyCtrlMd:
      return set_digest(&dctx->md, p2, is_signature_digest);
    case kEvpPkeyCtrlGetMd:
      // The caller passes a place for the digest pointer; it receives null when no digest has been
      // set.
      if (p2 == nullptr) return 0;
      *static_cast<const EVP_MD**>(p2) = dctx->md;
      return 1;
    case kEvpPkeyCtrlPeerKey:
      // DSA signs and has no key agreement, so a peer key has no use here.
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
      return -2;
    case kEvpPkeyCtrlDsaParamgenBits:
      if (p1 < 512) return -2;
      dctx->paramgen_bits = p1;
      return 1;
    case kEvpPkeyCtrlDsaParamgenQBits:
      // Has to stay in step with the switch in `pkey_dsa_paramgen`, which fails for other sizes
      // when no digest is set.
      if (p1 != 160 && p1 != 224 && p1 != 256) return -2;
      dctx->paramgen_subprime_bits = p1;
      return 1;
    case kEvpPkeyCtrlDsaParamgenMd:
      return set_digest(&dctx->paramgen_md, p2, is_paramgen_digest);
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
      return 0;
  }
}

int pkey_dsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  int cmd = 0;
  int number = 0;
  void* p2 = nullptr;
  if (std::strcmp(type, "dsa_paramgen_bits") == 0) {
    cmd = kEvpPkeyCtrlDsaParamgenBits;
  } else if (std::strcmp(type, "dsa_paramgen_q_bits") == 0) {
    cmd = kEvpPkeyCtrlDsaParamgenQBits;
  } else if (std::strcmp(type, "dsa_paramgen_md") == 0) {
    // A missing value and an unknown digest name give the same error.
    const EVP_MD* md = value == nullptr ? nullptr : EVP_get_digestbyname(value);
    if (md == nullptr) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidDigestType);
      return 0;
    }
    cmd = kEvpPkeyCtrlDsaParamgenMd;
    // The command interface takes a plain `void*`; `set_digest` casts it back to const and does
    // not write through it.
    p2 = const_cast<EVP_MD*>(md);
  } else {
    return -2;
  }
  // A non-null `p2` marks the digest setting, whose value is a name and must not be parsed as a
  // number.
  if (p2 == nullptr && !evp_setting_to_int(value, &number)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidOperation);
    return 0;
  }
  // Comparing with 1 folds each refusal into 0, so "dsa_paramgen_q_bits" with "200" answers 0, and
  // -2 is left to mean an unknown setting name.
  return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyDsa, kEvpPkeyOpParamgen, cmd, number, p2) == 1;
}

// Slots not named here stay null; there is no `derive`, for example.
constexpr EVP_PKEY_OP_TABLE make_table() {
  EVP_PKEY_OP_TABLE t{};
  t.pkey_id = kEvpPkeyDsa;
  t.init = pkey_dsa_init;
  t.copy = pkey_dsa_copy;
  t.cleanup = pkey_dsa_cleanup;
  t.keygen = pkey_dsa_keygen;
  t.sign = pkey_dsa_sign;
  t.verify = pkey_dsa_verify;
  t.paramgen = pkey_dsa_paramgen;
  t.ctrl = pkey_dsa_ctrl;
  t.ctrl_str = pkey_dsa_ctrl_str;
  return t;
}

}  // namespace

const EVP_PKEY_OP_TABLE dsa_pkey_meth = make_table();

}  // namespace tazu_lc
