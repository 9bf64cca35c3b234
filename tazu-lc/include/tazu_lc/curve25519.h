// X25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032: plain, context and
// pre-hash forms).
//
// Keys and values are little-endian byte strings: X25519 private keys, public values and
// shared secrets are 32 bytes; an Ed25519 seed is 32 bytes, a private key 64 (the seed
// followed by the public key), a public key 32 and a signature 64 (R, then S).
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr size_t kX25519PrivateKeyLen = 32;
inline constexpr size_t kX25519PublicValueLen = 32;
inline constexpr size_t kX25519SharedKeyLen = 32;

// A random private key (stored with bits 0-2 and 255 set and bit 254 clear; the scalar
// used is always the clamped copy) and its public value.
void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32])
    TAZULC_EXPORT(X25519_keypair);
void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32])
    TAZULC_EXPORT(X25519_public_from_private);
// 1 and the shared secret; 0 when the secret is all zeros (a peer value of small order):
// the output then holds zeros and must not be used. No error is queued.
int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]) TAZULC_EXPORT(X25519);

inline constexpr size_t kEd25519SeedLen = 32;
inline constexpr size_t kEd25519PrivateKeyLen = 64;
inline constexpr size_t kEd25519PublicKeyLen = 32;
inline constexpr size_t kEd25519SignatureLen = 64;

// The form argument of the signing and verification functions.
enum Ed25519Form : int {
  kEd25519Plain = 0,
  kEd25519Ctx = 1,  // a context of 1 to 255 bytes is required
  kEd25519Ph = 2,   // the message is the 64-byte SHA-512 of the real message
};

// The 32 bytes "SigEd25519 no Ed25519 collisions" (no terminating zero) that start the
// domain-separation prefix of the context and pre-hash forms.
extern const uint8_t RFC8032_DOM2_PREFIX[32] TAZULC_EXPORT(RFC8032_DOM2_PREFIX);

// Error reasons queued (library kErrLibCrypto) for a rejected context argument.
inline constexpr int kCurve25519ReasonInvalidContext = 14;

void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) TAZULC_EXPORT(ED25519_keypair_from_seed);

// Signs in the given form; 1 on success, 0 (with errors queued, out_sig untouched) for a
// context the form does not allow: plain with ctx_len != 0, the context form with
// ctx_len == 0, ctx_len > 255, or a null ctx with ctx_len != 0. A form other than 0, 1
// or 2 ends the process.
int ed25519_sign_internal(int form, uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t* ctx, size_t ctx_len)
    TAZULC_EXPORT(ed25519_sign_internal);
// 1 for a valid signature, else 0. S must be below the group order; no multiplication
// by the cofactor is made. Context errors are queued as in signing; a bad signature or
// key queues nothing.
int ed25519_verify_internal(int form, const uint8_t* message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t* ctx, size_t ctx_len)
    TAZULC_EXPORT(ed25519_verify_internal);

// The two halves under the entry points, for callers that build the domain prefix
// (dom2, dom2_len bytes; empty for plain Ed25519) themselves.
// Signing from the nonce digest SHA-512(dom2 || prefix || message) and the secret scalar
// a (the clamped first half of SHA-512(seed)); A is the public key.
void ed25519_sign_kettra_bignum(uint8_t out_sig[64], const uint8_t nonce_digest[64],
                                const uint8_t a[32], const uint8_t public_key[32],
                                const uint8_t* message, size_t message_len, const uint8_t* dom2,
                                size_t dom2_len) TAZULC_EXPORT(ed25519_sign_kettra_bignum);
// out_R = encoding of S*B - k*A with k = SHA-512(dom2 || R || A || message) mod n; 1
// when computed, 0 when the public key does not decode. S is not range-checked here.
int ed25519_verify_kettra_bignum(uint8_t out_R[32], const uint8_t public_key[32],
                                 const uint8_t R[32], const uint8_t S[32], const uint8_t* message,
                                 size_t message_len, const uint8_t* dom2, size_t dom2_len)
    TAZULC_EXPORT(ed25519_verify_kettra_bignum);

}  // namespace tazu_lc
