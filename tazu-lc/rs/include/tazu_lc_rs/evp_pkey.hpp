// Owners of the public-key objects and what the wrapper does on an envelope: sign and
// verify through digest-and-sign, share it, and generate keys of a type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tazu_lc/bn.h"
#include "tazu_lc/ec.h"
#include "tazu_lc/evp.h"
#include "tazu_lc/rsa.h"
#include "tazu_lc_rs/digest.hpp"
#include "tazu_lc_rs/error.hpp"
#include "tazu_lc_rs/ptr.hpp"

namespace tazu_lc_rs {

using LcPkey = ptr::ManagedPointer<tazu_lc::EVP_PKEY, tazu_lc::EVP_PKEY_free>;
using LcPkeyCtx = ptr::ManagedPointer<tazu_lc::EVP_PKEY_CTX, tazu_lc::EVP_PKEY_CTX_free>;
using LcEcKey = ptr::ManagedPointer<tazu_lc::EC_KEY, tazu_lc::EC_KEY_free>;
using LcEcPoint = ptr::ManagedPointer<tazu_lc::EC_POINT, tazu_lc::EC_POINT_free>;
using LcEcdsaSig = ptr::ManagedPointer<tazu_lc::ECDSA_SIG, tazu_lc::ECDSA_SIG_free>;
using LcRsa = ptr::ManagedPointer<tazu_lc::RSA, tazu_lc::RSA_free>;
using LcBignum = ptr::ManagedPointer<tazu_lc::BIGNUM, tazu_lc::BN_free>;

namespace evp_pkey {

// Receives the operation context after set-up (RSA-PSS settings and the like); false
// fails the operation.
using PaddingHook = bool (*)(tazu_lc::EVP_PKEY_CTX* ctx);

// Signature over `message` (the whole message when `digest` is null: Ed25519), with RSA-PSS
// settings (salt as long as the digest) when `pss`; nothing on failure.
std::optional<std::vector<uint8_t>> sign(const LcPkey& key, std::span<const uint8_t> message,
                                         const digest::DigestAlgorithm* digest, bool pss);
std::optional<std::vector<uint8_t>> sign_with_hook(const LcPkey& key,
                                                   std::span<const uint8_t> message,
                                                   const digest::DigestAlgorithm* digest,
                                                   PaddingHook hook);
Result<void> verify(const LcPkey& key, std::span<const uint8_t> message,
                    const digest::DigestAlgorithm* digest, bool pss,
                    std::span<const uint8_t> signature);
Result<void> verify_with_hook(const LcPkey& key, std::span<const uint8_t> message,
                              const digest::DigestAlgorithm* digest, PaddingHook hook,
                              std::span<const uint8_t> signature);

// A second owner of the same envelope (one more reference).
LcPkey share(const LcPkey& key);

// A new key of the type, on an EC curve, or of a KEM parameter set.
Result<LcPkey> generate(int key_type);
Result<LcPkey> generate_ec(int curve_nid);
Result<LcPkey> generate_kem(int kem_nid);
// The key of a KEM parameter set derived from `seed`, through the key type's deterministic
// slot (the context layer has no entry point for it).
Result<LcPkey> generate_kem_from_seed(int kem_nid, std::span<const uint8_t> seed);

// The key's size in bits as an unsigned number.
size_t bits(const LcPkey& key);

}  // namespace evp_pkey
}  // namespace tazu_lc_rs
