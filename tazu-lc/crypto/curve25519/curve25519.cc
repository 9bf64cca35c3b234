// X25519 and Ed25519 entry points: clamp or hash, choose the kernel form for the
// processor on every call, and call the kernels of this folder.

#include "tazu_lc/curve25519.h"

#include <initializer_list>
#include <utility>

#include "crypto/curve25519/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/rand.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {

// Derives X25519 and Ed25519 public keys, computes shared secrets, and makes and checks Ed25519
// signatures. Signing and verifying are each split in two: the internal function prepares and
// checks its inputs, including the dom2 prefix, and a second function does the hashing modulo the
// group order n and the point arithmetic. Both sides must hash the same pieces in the same order,
// or valid signatures would fail. Only constants outlive a call here; secret scalars are held in
// local buffers.
const uint8_t RFC8032_DOM2_PREFIX[32] = {'S', 'i', 'g', 'E', 'd', '2', '5', '5', '1', '9', ' ',
                                         'n', 'o', ' ', 'E', 'd', '2', '5', '5', '1', '9', ' ',
                                         'c', 'o', 'l', 'l', 'i', 's', 'i', 'o', 'n', 's'};

namespace {

// The unit these entry points' errors are recorded for, which belongs to the module part.
constexpr const char* kErrorFile = "crypto/fipsmodule/curve25519/curve25519";

// Error lines are fixed so that logs stay comparable between builds.
constexpr unsigned kLineNullContext = 235;
constexpr unsigned kLineSignContext = 277;
constexpr unsigned kLineVerifyContext = 526;

constexpr uint8_t kZeroAdditionalData[32] = {0};

// The RFC 7748 scalar: bits 0-2 and 255 cleared, bit 254 set.
void clamp(uint8_t out[32], const uint8_t in[32]) {
  std::memcpy(out, in, 32);
  // Clearing the low three bits makes the scalar a multiple of 8, the curve's cofactor, so any
  // small-order part of a peer's point vanishes in the multiplication.
  out[0] &= 0xf8;
  // The mask drops bits 254 and 255 before bit 254 is set: 0xff becomes 0x7f and 0x00 becomes
  // 0x40.
  out[31] = static_cast<uint8_t>((out[31] & 0x3f) | 0x40);
}

void x25519_base(uint8_t out[32], const uint8_t scalar[32]) {
  if (curve25519_use_bmi2_adx()) {
    curve25519_x25519base_byte(out, scalar);
  } else {
    curve25519_x25519base_byte_alt(out, scalar);
  }
}

// The scalar is four 64-bit words, least significant first, and the eight result words are the
// point that edwards25519_encode packs into 32 bytes.
void scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) {
  if (curve25519_use_bmi2_adx()) {
    edwards25519_scalarmulbase(res, scalar);
  } else {
    edwards25519_scalarmulbase_alt(res, scalar);
  }
}

// SHA-512 over up to four pieces.
void sha512_of(uint8_t out[64], std::initializer_list<std::pair<const void*, size_t>> parts) {
  SHA512_CTX sha;
  SHA512_Init(&sha);
  // The pieces are hashed back to back with no separators, so their order is part of the result.
  // An empty piece, such as dom2 in the plain form, adds nothing.
  for (const auto& [data, len] : parts) SHA512_Update(&sha, data, len);
  sha512_final_impl(out, 64, &sha);
}

// h = SHA-512(seed); the scalar a is its clamped first half, the prefix its second.
void expand_seed(uint8_t h[64], const uint8_t seed[32]) {
  SHA512_CTX sha;
  SHA512_Init(&sha);
  SHA512_Update(&sha, seed, 32);
  sha512_final_impl(h, 64, &sha);
  // The hash state has absorbed the seed, so it is wiped here; wiping h is left to the caller.
  OPENSSL_cleanse(&sha, sizeof(sha));
  // Only the first half is clamped. Bytes 32 to 63 stay as hashed, for use as the nonce prefix.
  h[0] &= 0xf8;
  h[31] = static_cast<uint8_t>((h[31] & 0x3f) | 0x40);
}

// The dom2 prefix of the context and pre-hash forms into dom2 (289 bytes, zeroed);
// false for a context the form does not allow. A null context with a nonzero length
// queues its own error first.
bool dom2_prefix(int form, const uint8_t* ctx, size_t ctx_len, uint8_t dom2[289],
                 size_t* dom2_len) {
  std::memset(dom2, 0, 289);
  *dom2_len = 0;
  switch (form) {
    case kEd25519Plain:
      // The plain form succeeds with dom2_len still 0, so nothing is put in front of its hashes.
      return ctx_len == 0;
    case kEd25519Ctx:
      // The context form needs at least one byte of context, whereas the pre-hash form also
      // accepts none and then has a 34-byte prefix.
      if (ctx_len == 0) return false;
      break;
    case kEd25519Ph:
      break;
    default:
      std::abort();
  }
  std::memcpy(dom2, RFC8032_DOM2_PREFIX, 32);
  // Byte 32 tells the pre-hash form from the context form, byte 33 holds the context length and
  // the context follows. A 3-byte context in the pre-hash form gives 1, 3 and a total of 37 bytes.
  dom2[32] = form == kEd25519Ph ? 1 : 0;
  if (ctx_len > 0) {
    if (ctx == nullptr) {
      ERR_put_error(kErrLibCrypto, 0, kErrReasonPassedNullParameter, kErrorFile, kLineNullContext);
      return false;
    }
    // The length must fit the single byte at dom2[33]; 34 + 255 is also exactly the 289 bytes of
    // the buffer.
    if (ctx_len > 255) return false;
    std::memcpy(dom2 + 34, ctx, ctx_len);
  }
  dom2[33] = static_cast<uint8_t>(ctx_len);
  *dom2_len = 34 + ctx_len;
  return true;
}

}  // namespace

void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) {
  RAND_bytes_with_additional_data(out_private_key, 32, kZeroAdditionalData);
  // The stored key has every fixed bit opposite to the clamped form; only the clamped
  // copy is ever used as a scalar.
  out_private_key[0] |= 0x07;
  // Sets bit 255 and clears bit 254, so 0xff is stored as 0xbf. Clamping turns that into 0x7f,
  // just as it would the original byte, so the scalar is unaffected.
  out_private_key[31] = static_cast<uint8_t>((out_private_key[31] & 0x3f) | 0x80);
  X25519_public_from_private(out_public_value, out_private_key);
}

void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
  uint8_t e[32];
  clamp(e, private_key);
  x25519_base(out_public_value, e);
  OPENSSL_cleanse(e, sizeof(e));
}

int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]) {
  static const uint8_t kZeros[32] = {0};
  uint8_t e[32];
  clamp(e, private_key);
  if (curve25519_use_bmi2_adx()) {
    curve25519_x25519_byte(out_shared_key, e, peer_public_value);
  } else {
    curve25519_x25519_byte_alt(out_shared_key, e, peer_public_value);
  }
  OPENSSL_cleanse(e, sizeof(e));
  // An all-zero result means the peer sent a point of small order, and the secret would not depend
  // on the private key. The function then returns 0, although out_shared_key has been written.
  return CRYPTO_memcmp(kZeros, out_shared_key, 32) != 0;
}

void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) {
  uint8_t h[64];
  expand_seed(h, seed);
  uint64_t a[4], point[8];
  std::memcpy(a, h, 32);
  scalarmulbase(point, a);
  uint8_t pub[32];
  edwards25519_encode(pub, point);
  OPENSSL_cleanse(h, sizeof(h));
  OPENSSL_cleanse(a, sizeof(a));
  // The private key is stored as the seed followed by the public key. The seed is moved first,
  // with memmove, so it may already lie in out_private_key.
  std::memmove(out_private_key, seed, 32);
  std::memcpy(out_private_key + 32, pub, 32);
  std::memcpy(out_public_key, pub, 32);
}

// Expects the 64-byte key layout made by ED25519_keypair_from_seed. The message is hashed as given
// in every form, so the pre-hash of kEd25519Ph is up to the caller.
int ed25519_sign_internal(int form, uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t* ctx, size_t ctx_len) {
  uint8_t h[64];
  expand_seed(h, private_key);
  uint8_t dom2[289];
  size_t dom2_len = 0;
  if (!dom2_prefix(form, ctx, ctx_len, dom2, &dom2_len)) {
    OPENSSL_cleanse(h, sizeof(h));
    ERR_put_error(kErrLibCrypto, 0, kCurve25519ReasonInvalidContext, kErrorFile, kLineSignContext);
    return 0;
  }
  uint8_t nonce_digest[64];
  // The nonce comes from the secret prefix and the message rather than from random data, so
  // signing the same input twice gives the same signature.
  sha512_of(nonce_digest, {{dom2, dom2_len}, {h + 32, 32}, {message, message_len}});
  ed25519_sign_kettra_bignum(out_sig, nonce_digest, h, private_key + 32, message, message_len, dom2,
                             dom2_len);
  OPENSSL_cleanse(h, sizeof(h));
  OPENSSL_cleanse(nonce_digest, sizeof(nonce_digest));
  return 1;
}

void ed25519_sign_kettra_bignum(uint8_t out_sig[64], const uint8_t nonce_digest[64],
                                const uint8_t a[32], const uint8_t public_key[32],
                                const uint8_t* message, size_t message_len, const uint8_t* dom2,
                                size_t dom2_len) {
  uint64_t r[8], point[8];
  std::memcpy(r, nonce_digest, 64);
  // Reduces the 512-bit digest modulo n in place. The result fills the first four words, and the
  // upper four still hold digest bits, which is why all of r is wiped at the end.
  bignum_mod_n25519(r, 8, r);
  scalarmulbase(point, r);
  edwards25519_encode(out_sig, point);

  uint64_t k[8];
  // R is read back from out_sig, so it must be encoded there before this hash.
  sha512_of(reinterpret_cast<uint8_t*>(k),
            {{dom2, dom2_len}, {out_sig, 32}, {public_key, 32}, {message, message_len}});
  bignum_mod_n25519(k, 8, k);
  uint64_t scalar_a[4], s[4];
  std::memcpy(scalar_a, a, 32);
  if (curve25519_use_bmi2_adx()) {
    // Computes s = (k · a + r) mod n, the second half of the signature.
    bignum_madd_n25519(s, k, scalar_a, r);
  } else {
    bignum_madd_n25519_alt(s, k, scalar_a, r);
  }
  std::memcpy(out_sig + 32, s, 32);
  // Since s and k can be known to anyone holding the signature, r alone would reveal a.
  OPENSSL_cleanse(r, sizeof(r));
  OPENSSL_cleanse(scalar_a, sizeof(scalar_a));
}

int ed25519_verify_internal(int form, const uint8_t* message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t* ctx, size_t ctx_len) {
  uint8_t R[32], S[32];
  std::memcpy(R, signature, 32);
  std::memcpy(S, signature + 32, 32);
  // S must be below n = 2^252 + 0x14def9dea2f79cd65812631a5cf5d3ed.
  if (signature[63] > 0x1f) return 0;
  uint64_t w[4];
  std::memcpy(w, S, 32);
  // Compares S with n from the top word down. The last test uses n's lowest word minus one, so n -
  // 1 passes and n itself is refused. Without the bound, S + n would satisfy the same equation and
  // give a second valid signature.
  if (w[3] > 0x1000000000000000ull) return 0;
  if (w[3] == 0x1000000000000000ull) {
    if (w[2] != 0) return 0;
    if (w[1] > 0x14def9dea2f79cd6ull) return 0;
    if (w[1] == 0x14def9dea2f79cd6ull && w[0] > 0x5812631a5cf5d3ecull) return 0;
  }

  uint8_t dom2[289];
  size_t dom2_len = 0;
  if (!dom2_prefix(form, ctx, ctx_len, dom2, &dom2_len)) {
    ERR_put_error(kErrLibCrypto, 0, kCurve25519ReasonInvalidContext, kErrorFile,
                  kLineVerifyContext);
    return 0;
  }
  uint8_t computed_R[32];
  if (ed25519_verify_kettra_bignum(computed_R, public_key, R, S, message, message_len, dom2,
                                   dom2_len) != 1) {
    return 0;
  }
  // R is never decoded as a point: the recomputed encoding has to equal the signature's bytes
  // exactly.
  return CRYPTO_memcmp(computed_R, R, 32) == 0;
}

int ed25519_verify_kettra_bignum(uint8_t out_R[32], const uint8_t public_key[32],
                                 const uint8_t R[32], const uint8_t S[32], const uint8_t* message,
                                 size_t message_len, const uint8_t* dom2, size_t dom2_len) {
  const bool bmi2_adx = curve25519_use_bmi2_adx();
  uint64_t A[8];
  // A nonzero result means the public key does not decode to a curve point; out_R is then left
  // unwritten.
  if ((bmi2_adx ? edwards25519_decode(A, public_key) : edwards25519_decode_alt(A, public_key)) !=
      0) {
    return 0;
  }
  uint64_t k[8];
  sha512_of(reinterpret_cast<uint8_t*>(k),
            {{dom2, dom2_len}, {R, 32}, {public_key, 32}, {message, message_len}});
  bignum_mod_n25519(k, 8, k);
  // Negates the x coordinate in the first four words, which turns A into -A; y stays the same.
  bignum_neg_p25519(A, A);
  uint64_t s[4], point[8];
  std::memcpy(s, S, 32);
  if (bmi2_adx) {
    // Computes k · (-A) + s · B, with B the base point. For a genuine signature s = k · a + r and
    // A = a · B, so the terms in a cancel and r · B, that is R, remains.
    edwards25519_scalarmuldouble(point, k, A, s);
  } else {
    edwards25519_scalarmuldouble_alt(point, k, A, s);
  }
  edwards25519_encode(out_R, point);
  return 1;
}

}  // namespace tazu_lc
