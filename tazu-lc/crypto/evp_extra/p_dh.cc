// The DH operation table: safe-prime parameter generation, key pairs on a key's
// parameters, and the shared secret with or without left padding.
#include <cstring>

#include "crypto/fipsmodule/dh/internal.h"
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

// Per-context settings: `pad` is read by derivation, the other two by parameter generation.
struct DH_OP_STATE {
  int pad;
  int prime_len;
  int generator;
};

// Unless changed, a context derives without padding and generates a 2048-bit prime with generator
// 2.
constexpr DH_OP_STATE kInitialState = {0, 2048, 2};

DH_OP_STATE* state_of(EVP_PKEY_CTX* ctx) { return static_cast<DH_OP_STATE*>(ctx->data); }

int pkey_dh_init(EVP_PKEY_CTX* ctx) { return evp_state_init(ctx, kInitialState); }
void pkey_dh_cleanup(EVP_PKEY_CTX* ctx) { evp_state_cleanup(ctx); }

// A copy takes over the padding; the generation settings start at their defaults.
int pkey_dh_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  // The destination needs its own state before anything can be stored in it. A source set to 3072
  // bits therefore gives a copy set to 2048.
  if (!pkey_dh_init(dst)) return 0;
  state_of(dst)->pad = state_of(src)->pad;
  return 1;
}

// A key pair, on the context key's parameters when the context has a key; a failure
// leaves the caller's envelope as it was.
int pkey_dh_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  return evp_keygen_beside(ctx, pkey, kEvpPkeyDh, DH_new, DH_free, DH_up_ref, DH_generate_key);
}

int pkey_dh_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const DH_OP_STATE* dctx = state_of(ctx);
  DH* dh = DH_new();
  if (dh == nullptr) return 0;
  BN_GENCB* cb = nullptr;
  if (!evp_pkey_gencb(ctx, &cb)) {
    DH_free(dh);
    return 0;
  }
  const int ok = DH_generate_parameters_ex(dh, dctx->prime_len, dctx->generator, cb);
  // The callback is needed during generation alone, so it is released before the result is
  // examined, on both paths.
  BN_GENCB_free(cb);
  if (!ok) {
    DH_free(dh);
    return 0;
  }
  // The envelope takes over `dh`, and it is not touched until generation has succeeded.
  EVP_PKEY_assign_DH(pkey, dh);
  return 1;
}

int pkey_dh_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  // Both the envelopes and the keys inside them are checked, because an envelope can exist without
  // a key.
  if (ctx->key == nullptr || ctx->peer_key == nullptr || ctx->key->key == nullptr ||
      ctx->peer_key->key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonKeysNotSet);
    return 0;
  }
  DH* dh = static_cast<DH*>(ctx->key->key);
  const BIGNUM* peer_value = DH_get0_pub_key(static_cast<const DH*>(ctx->peer_key->key));
  if (peer_value == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonKeysNotSet);
    return 0;
  }
  const size_t prime_len = static_cast<size_t>(DH_size(dh));
  // A null `out` is a size query, answered before the buffer check, so `*out_len` need not be set
  // for it.
  if (out == nullptr) {
    *out_len = prime_len;
    return 1;
  }
  // Room for the full prime is required even without padding, because the secret's length is known
  // only after it is computed. A 2048-bit prime needs 256 bytes, and 255 are refused.
  if (*out_len < prime_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  // If the secret for a 2048-bit prime starts with one zero byte, the padded form returns 256
  // bytes and the plain one 255.
  const int ret = state_of(ctx)->pad ? DH_compute_key_padded(out, peer_value, dh)
                                     : DH_compute_key(out, peer_value, dh);
  if (ret < 0) return 0;
  TAZULC_ASSERT(static_cast<size_t>(ret) <= prime_len);
  *out_len = static_cast<size_t>(ret);
  return 1;
}

// An out-of-range number answers -2 and leaves the setting as it was; an unknown command answers 0
// with an error.
int pkey_dh_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* /*p2*/) {
  DH_OP_STATE* dctx = state_of(ctx);
  switch (type) {
    case kEvpPkeyCtrlPeerKey:
      // Every peer is accepted here; the context compares the parameters.
      return 1;
    case kEvpPkeyCtrlDhPad:
      // Any nonzero value turns padding on.
      dctx->pad = p1;
      return 1;
    case kEvpPkeyCtrlDhParamgenPrimeLen:
      if (p1 < 256) return -2;
      dctx->prime_len = p1;
      return 1;
    case kEvpPkeyCtrlDhParamgenGenerator:
      if (p1 < 2) return -2;
      dctx->generator = p1;
      return 1;
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
      return 0;
  }
}

int pkey_dh_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  static constexpr struct {
    const char* name;
    int cmd;
    int optype;
  } kSettings[] = {
      {"dh_paramgen_prime_len", kEvpPkeyCtrlDhParamgenPrimeLen, kEvpPkeyOpParamgen},
      {"dh_paramgen_generator", kEvpPkeyCtrlDhParamgenGenerator, kEvpPkeyOpParamgen},
      {"dh_pad", kEvpPkeyCtrlDhPad, kEvpPkeyOpDerive},
  };
  for (const auto& setting : kSettings) {
    if (std::strcmp(type, setting.name) != 0) continue;
    int number = 0;
    if (!evp_setting_to_int(value, &number)) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidOperation);
      return 0;
    }
    // The operation goes along with the command, tying the generation settings to parameter
    // generation and `dh_pad` to derivation.
    return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyDh, setting.optype, setting.cmd, number, nullptr);
  }
  // No name matched. This differs from the 0 given for a value that is not a number.
  return -2;
}

// Value initialization leaves the operations not named here null, signing and verification among
// them.
constexpr EVP_PKEY_OP_TABLE make_table() {
  EVP_PKEY_OP_TABLE t{};
  t.pkey_id = kEvpPkeyDh;
  t.init = pkey_dh_init;
  t.copy = pkey_dh_copy;
  t.cleanup = pkey_dh_cleanup;
  t.keygen = pkey_dh_keygen;
  t.derive = pkey_dh_derive;
  t.paramgen = pkey_dh_paramgen;
  t.ctrl = pkey_dh_ctrl;
  t.ctrl_str = pkey_dh_ctrl_str;
  return t;
}

}  // namespace

const EVP_PKEY_OP_TABLE dh_pkey_meth = make_table();

}  // namespace tazu_lc
