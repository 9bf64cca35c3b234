// The AES-GCM AEADs: general AES-128/256-GCM and the TLS 1.2 and TLS 1.3 record variants,
// whose seals refuse nonces that break their protocol's record-sequence rule.

#include <cstring>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/fipsmodule/cipher/internal.h"
#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/aead.h"

namespace tazu_lc {

namespace {

// Seals and opens messages with AES-GCM behind EVP_AEAD descriptors, keeping the per-key state in
// the opaque bytes of the EVP_AEAD_CTX. Init expands the key through aes_ctr_set_key, and each
// seal or open then builds a fresh GCM128_STATE on the stack from the result. The TLS seals first
// decode a counter from the nonce, check it against min_counter and advance it, then join the
// shared seal body; opening leaves the counters alone. A TLS seal therefore writes the context
// without a lock, so two of them must not run on one context at once.
struct AES_GCM_AEAD_STATE {
  AES_KEY_SCHEDULE key_schedule;
  GCM128_HASH_KEY hash_key;
  // Comes from the same branch of aes_ctr_set_key that filled key_schedule; the two must stay
  // paired, because the AES implementations need not lay out a schedule alike.
  AES_CTR32_FN ctr32;
  uint64_t min_counter;    // TLS variants: the smallest record counter the next seal may use
  uint64_t nonce_mask;     // TLS 1.3: taken from the first nonce
  uint8_t awaiting_first;  // TLS 1.3: 1 until the first seal has fixed nonce_mask
};
// The state is overlaid on ctx->state.opaque, so a struct that outgrew that buffer would write
// past its end.
static_assert(sizeof(AES_GCM_AEAD_STATE) <= EVP_AEAD_MAX_STATE, "AEAD state too large");
static_assert(alignof(AES_GCM_AEAD_STATE) <= alignof(uint64_t), "AEAD state over-aligned");

// Nothing is allocated or constructed here: the fields hold whatever the context's bytes hold
// until an init function sets them.
AES_GCM_AEAD_STATE* gcm_state(EVP_AEAD_CTX* ctx) {
  return reinterpret_cast<AES_GCM_AEAD_STATE*>(ctx->state.opaque);
}
const AES_GCM_AEAD_STATE* gcm_state(const EVP_AEAD_CTX* ctx) {
  return reinterpret_cast<const AES_GCM_AEAD_STATE*>(ctx->state.opaque);
}

// Accepts AES keys of 16, 24 or 32 bytes and writes only the key-related fields, so the TLS init
// functions can set their counters before calling it.
int aead_aes_gcm_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  if (key_len != 16 && key_len != 24 && key_len != 32) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBadKeyLength);
    return 0;
  }
  // Zero asks for the default, the full 16-byte tag; a value from 1 to 16 is kept as a truncated
  // tag length.
  if (tag_len == 0) {
    tag_len = 16;
  }
  if (tag_len > 16) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonTagTooLarge);
    return 0;
  }
  AES_GCM_AEAD_STATE* state = gcm_state(ctx);
  // The block function is not asked for (nullptr), since the seal and open code here works from
  // the schedule, the hash key and ctr32.
  state->ctr32 = aes_ctr_set_key(&state->key_schedule, &state->hash_key, nullptr, key, key_len);
  ctx->tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

// A new key starts its counter at 0, so the first record may carry any explicit nonce except
// UINT64_MAX.
int aead_aes_gcm_tls12_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  gcm_state(ctx)->min_counter = 0;
  return aead_aes_gcm_init(ctx, key, key_len, tag_len);
}

// nonce_mask gets no value here because the first seal stores it while awaiting_first is 1, before
// any later seal decodes a nonce with it.
int aead_aes_gcm_tls13_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  gcm_state(ctx)->min_counter = 0;
  gcm_state(ctx)->awaiting_first = 1;
  return aead_aes_gcm_init(ctx, key, key_len, tag_len);
}

// The key schedule (and its hash key) or the raw key leave memory with the context.
void aead_aes_gcm_cleanup(EVP_AEAD_CTX* ctx) { aead_wipe_state(ctx); }

// A per-message GCM state on the stack with a copy of the key's hash key.
void start_message(GCM128_STATE* gcm, const AES_GCM_AEAD_STATE* state, const uint8_t* nonce,
                   size_t nonce_len) {
  // The state sits on the stack with indeterminate contents, so it is zeroed before the running
  // hash and lengths are built up in it.
  std::memset(gcm, 0, sizeof(*gcm));
  gcm->hash_key = state->hash_key;
  // Must follow the hash key copy: GCM hashes any nonce that is not 12 bytes long to get its
  // starting counter block.
  CRYPTO_gcm128_setiv(gcm, &state->key_schedule, nonce, nonce_len);
}

// Writes in_len bytes of ciphertext to out, then the encrypted extra_in followed by the tag to
// out_tag. With 1 byte of extra_in and a 16-byte tag, out_tag receives 17 bytes. The context is
// const here; the counter rules belong to the TLS callers.
int aead_aes_gcm_seal_scatter_impl(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                   size_t* out_tag_len, size_t max_out_tag_len,
                                   const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                   size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                   const uint8_t* ad, size_t ad_len) {
  const size_t tag_len = ctx->tag_len;
  // Catches wrap-around of the sum: with a 16-byte tag, an extra_in_len of SIZE_MAX - 3 would add
  // up to 12 and slip past the buffer check below.
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonTooLarge);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBufferTooSmall);
    return 0;
  }
  // GCM takes a nonce of any length but zero, so only the empty one is refused here; the TLS seals
  // insist on 12 bytes themselves.
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonInvalidNonceSize);
    return 0;
  }
  const AES_GCM_AEAD_STATE* state = gcm_state(ctx);
  GCM128_STATE gcm;
  start_message(&gcm, state, nonce, nonce_len);
  if (ad_len > 0 && !gcm128_absorb_aad(&gcm, ad, ad_len)) {
    return 0;
  }
  // Both calls share one gcm state, so extra_in continues the keystream and the hash exactly where
  // in stopped, as if the two inputs were one message.
  auto encrypt = [&](const uint8_t* src, uint8_t* dst, size_t len) {
    return state->ctr32 != nullptr
               ? CRYPTO_gcm128_encrypt_ctr32(&gcm, &state->key_schedule, src, dst, len,
                                             state->ctr32)
               : CRYPTO_gcm128_encrypt(&gcm, &state->key_schedule, src, dst, len);
  };
  if (!encrypt(in, out, in_len)) {
    return 0;
  }
  if (extra_in_len > 0 && !encrypt(extra_in, out_tag, extra_in_len)) {
    return 0;
  }
  // No tag is passed for comparison; the call completes the hash, and the finished tag is then
  // read from gcm.hash.
  CRYPTO_gcm128_finish(&gcm, nullptr, 0);
  // A tag shorter than 16 bytes is the leading part of the full one.
  std::memcpy(out_tag + extra_in_len, gcm.hash, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  return 1;
}

// Adds no check on nonce order or reuse: with plain AES-GCM the caller must never seal two
// messages with the same key and nonce.
int aead_aes_gcm_seal_scatter(EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) {
  return aead_aes_gcm_seal_scatter_impl(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                        nonce_len, in, in_len, extra_in, extra_in_len, ad, ad_len);
}

// Decrypts into out first and compares the tag last, so out already holds unverified plaintext
// when a bad tag is found. A caller must discard out whenever this returns 0.
int aead_aes_gcm_open_gather_impl(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                                  size_t nonce_len, const uint8_t* in, size_t in_len,
                                  const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                                  size_t ad_len) {
  const size_t tag_len = ctx->tag_len;
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonInvalidNonceSize);
    return 0;
  }
  // A tag of the wrong length reports the same reason as a wrong tag. Past this point in_tag is
  // known to hold the tag_len bytes compared below.
  if (in_tag_len != tag_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBadDecrypt);
    return 0;
  }
  const AES_GCM_AEAD_STATE* state = gcm_state(ctx);
  GCM128_STATE gcm;
  start_message(&gcm, state, nonce, nonce_len);
  if (!gcm128_absorb_aad(&gcm, ad, ad_len)) {
    return 0;
  }
  const int ok =
      state->ctr32 != nullptr
          ? CRYPTO_gcm128_decrypt_ctr32(&gcm, &state->key_schedule, in, out, in_len, state->ctr32)
          : CRYPTO_gcm128_decrypt(&gcm, &state->key_schedule, in, out, in_len);
  if (!ok) {
    return 0;
  }
  CRYPTO_gcm128_finish(&gcm, nullptr, 0);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much of a forged tag was right.
  if (CRYPTO_memcmp(gcm.hash, in_tag, tag_len) != 0) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBadDecrypt);
    return 0;
  }
  return 1;
}

int aead_aes_gcm_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len) {
  return aead_aes_gcm_open_gather_impl(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len,
                                       ad, ad_len);
}

int aead_aes_gcm_tls12_seal_scatter(EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                    size_t* out_tag_len, size_t max_out_tag_len,
                                    const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                    size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                    const uint8_t* ad, size_t ad_len) {
  AES_GCM_AEAD_STATE* state = gcm_state(ctx);
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonUnsupportedNonceSize);
    return 0;
  }
  // The explicit nonce (bytes 4-11) must strictly increase.
  const uint64_t counter = CRYPTO_load_u64_be(nonce + 4);
  // With min_counter at 5, a counter of 5 or 9 passes and 4 is refused. UINT64_MAX is refused
  // because adding one would wrap min_counter to 0 and open the whole range to reuse.
  if (counter == UINT64_MAX || counter < state->min_counter) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonInvalidNonce);
    return 0;
  }
  // Advanced before sealing, so a number is used up even when the seal then fails, for example on
  // a short tag buffer; a retry needs a higher one.
  state->min_counter = counter + 1;
  return aead_aes_gcm_seal_scatter_impl(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                        nonce_len, in, in_len, extra_in, extra_in_len, ad,
                                        ad_len) != 0;
}

// TLS 1.3 XORs the record number into a fixed IV, so the counter has to be recovered from the
// nonce. If the first nonce ends in 0xA5, that becomes the mask; a later ending of 0xA4 decodes to
// 1 and 0xA7 to 2.
int aead_aes_gcm_tls13_seal_scatter(EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                    size_t* out_tag_len, size_t max_out_tag_len,
                                    const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                    size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                    const uint8_t* ad, size_t ad_len) {
  AES_GCM_AEAD_STATE* state = gcm_state(ctx);
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonUnsupportedNonceSize);
    return 0;
  }
  // The first nonce carries sequence 0, so its last eight bytes are the static mask;
  // every later nonce decodes to its sequence number, which must strictly increase.
  const uint64_t value = CRYPTO_load_u64_be(nonce + 4);
  uint64_t counter;
  if (state->awaiting_first) {
    state->nonce_mask = value;
    state->awaiting_first = 0;
    counter = 0;
  } else {
    counter = value ^ state->nonce_mask;
    // Refused for the same wrap-around reason as in the TLS 1.2 seal; the first nonce needs no
    // such test, as its counter is 0.
    if (counter == UINT64_MAX) {
      OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonInvalidNonce);
      return 0;
    }
  }
  if (counter < state->min_counter) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonInvalidNonce);
    return 0;
  }
  state->min_counter = counter + 1;
  return aead_aes_gcm_seal_scatter_impl(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                        nonce_len, in, in_len, extra_in, extra_in_len, ad,
                                        ad_len) != 0;
}

// Writes a SEQUENCE of version 1, min_counter, nonce_mask and awaiting_first. The key is not
// included, so whoever restores the state must supply it separately.
int aead_aes_gcm_tls13_serialize_state(const EVP_AEAD_CTX* ctx, CBB* cbb) {
  const AES_GCM_AEAD_STATE* state = gcm_state(ctx);
  CBB seq;
  if (!CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&seq, 1) ||
      !CBB_add_asn1_uint64(&seq, state->min_counter) ||
      !CBB_add_asn1_uint64(&seq, state->nonce_mask) ||
      !CBB_add_asn1_bool(&seq, state->awaiting_first != 0)) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kErrReasonMallocFailure);
    return 0;
  }
  return CBB_flush(cbb);
}

// Call it after init with the same key: init resets min_counter and awaiting_first and would undo
// the restored values. The fields are read in the order the serializer writes them, and a version
// other than 1 is refused.
int aead_aes_gcm_tls13_deserialize_state(EVP_AEAD_CTX* ctx, CBS* cbs) {
  AES_GCM_AEAD_STATE* state = gcm_state(ctx);
  CBS seq;
  uint64_t version = 0;
  int awaiting_first = 0;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&seq, &version) ||
      version != 1 || !CBS_get_asn1_uint64(&seq, &state->min_counter) ||
      !CBS_get_asn1_uint64(&seq, &state->nonce_mask) || !CBS_get_asn1_bool(&seq, &awaiting_first)) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonSerializationInvalidState);
    return 0;
  }
  state->awaiting_first = awaiting_first ? 1 : 0;
  return 1;
}

enum class Variant { kPlain, kTls12, kTls13 };

// The variants differ in their init and seal functions, and TLS 1.3 adds the two state hooks.
// Opening is common to them all, since the record-order rule binds the sealer alone.
void fill_descriptor(EVP_AEAD* out, uint8_t key_len, uint16_t id, Variant variant) {
  // Leaves the hooks that a variant does not set zeroed, such as serialize_state for the plain and
  // TLS 1.2 descriptors.
  std::memset(out, 0, sizeof(*out));
  out->key_len = key_len;
  out->nonce_len = 12;
  out->overhead = 16;
  out->max_tag_len = 16;
  out->aead_id = id;
  out->seal_scatter_supports_extra_in = 1;
  out->cleanup = aead_aes_gcm_cleanup;
  out->open_gather = aead_aes_gcm_open_gather;
  switch (variant) {
    case Variant::kPlain:
      out->init = aead_aes_gcm_init;
      out->seal_scatter = aead_aes_gcm_seal_scatter;
      break;
    case Variant::kTls12:
      out->init = aead_aes_gcm_tls12_init;
      out->seal_scatter = aead_aes_gcm_tls12_seal_scatter;
      break;
    case Variant::kTls13:
      out->init = aead_aes_gcm_tls13_init;
      out->seal_scatter = aead_aes_gcm_tls13_seal_scatter;
      out->serialize_state = aead_aes_gcm_tls13_serialize_state;
      out->deserialize_state = aead_aes_gcm_tls13_deserialize_state;
      break;
  }
}

// Each descriptor is filled once, on first use.
#define TAZULC_AES_GCM_DESCRIPTOR(name, key_len, id, variant)                       \
  const EVP_AEAD* name() {                                                          \
    static EVP_AEAD descriptor;                                                     \
    static CRYPTO_ONCE_FLAG once = TAZULC_ONCE_INIT;                                \
    CRYPTO_once(&once, [] { fill_descriptor(&descriptor, key_len, id, variant); }); \
    return &descriptor;                                                             \
  }

}  // namespace

// Picks one AES implementation for this processor, fills the schedule with it and returns its
// counter-mode function. out_block and hash_key may each be null when the caller has no use for
// them.
AES_CTR32_FN aes_ctr_set_key(AES_KEY_SCHEDULE* schedule, GCM128_HASH_KEY* hash_key,
                             AES_BLOCK_FN* out_block, const uint8_t* key, size_t key_bytes) {
  TAZULC_ASSERT(key_bytes == 128 / 8 || key_bytes == 192 / 8 || key_bytes == 256 / 8);
  const unsigned bits = static_cast<unsigned>(8 * key_bytes);
  AES_BLOCK_FN block;
  AES_CTR32_FN ctr;
  int is_aes_ni = 0;
  if (aes_hw_capable()) {
    aes_hw_set_encrypt_key(key, bits, schedule);
    block = aes_hw_encrypt;
    // Ordered from the widest vector support down; all four functions read the schedule that
    // aes_hw_set_encrypt_key has just written.
    ctr = aes_hw_vaes_capable()      ? aes_hw_ctr32_encrypt_blocks_vaes
          : aes_hw_vaes256_capable() ? aes_hw_ctr32_encrypt_blocks_vaes256
          : aes_hw_avx_capable()     ? aes_hw_ctr32_encrypt_blocks_avx
                                     : aes_hw_ctr32_encrypt_blocks;
    is_aes_ni = 1;
  } else if (vpaes_capable()) {
    vpaes_set_encrypt_key(key, bits, schedule);
    block = vpaes_encrypt;
    ctr = vpaes_ctr32_encrypt_blocks;
  } else {
    aes_nohw_set_encrypt_key(key, bits, schedule);
    block = aes_nohw_encrypt;
    ctr = aes_nohw_ctr32_encrypt_blocks;
  }
  if (out_block != nullptr) {
    *out_block = block;
  }
  if (hash_key != nullptr) {
    // Needs the finished schedule and its matching block function, because GCM's hash key is the
    // encryption of an all-zero block.
    gcm128_init_hash_key(hash_key, schedule, block, is_aes_ni);
  }
  return ctr;
}

// Key lengths are in bytes. The init function also takes 24-byte keys, but these descriptors offer
// only 16 and 32.
TAZULC_AES_GCM_DESCRIPTOR(EVP_aead_aes_128_gcm, 16, 16, Variant::kPlain)
TAZULC_AES_GCM_DESCRIPTOR(EVP_aead_aes_256_gcm, 32, 18, Variant::kPlain)
TAZULC_AES_GCM_DESCRIPTOR(EVP_aead_aes_128_gcm_tls12, 16, 21, Variant::kTls12)
TAZULC_AES_GCM_DESCRIPTOR(EVP_aead_aes_256_gcm_tls12, 32, 22, Variant::kTls12)
TAZULC_AES_GCM_DESCRIPTOR(EVP_aead_aes_128_gcm_tls13, 16, 23, Variant::kTls13)
TAZULC_AES_GCM_DESCRIPTOR(EVP_aead_aes_256_gcm_tls13, 32, 24, Variant::kTls13)

}  // namespace tazu_lc
