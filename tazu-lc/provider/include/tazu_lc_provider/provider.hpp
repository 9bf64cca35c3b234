// The crypto library as an OpenSSL 3 provider: libssl keeps the handshake and the
// certificate path, and every algorithm it fetches from a library context that holds this
// provider (and OpenSSL's "base" provider for certificate decoding) runs through the safe
// wrapper `tazu_lc_rs`.
//
// Algorithms: the digests SHA-256, SHA-384, SHA-512 and SHA-1 (SHA-1 for certificate
// fingerprints and the HMAC of TLS 1.2's SHA-1 suites only: no signature or KDF takes it);
// HMAC (with libssl's timing-safe MAC of received CBC records); HKDF, TLS13-KDF and TLS1-PRF; the
// AEADs AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 in the forms libssl drives for TLS 1.2 and
// TLS 1.3 records; the random generator "TAZU-RAND"; key management for RSA, RSA-PSS, EC
// (P-256, P-384, P-521), X25519, Ed25519 and X25519MLKEM768; verification (no signing) of
// RSA PKCS#1 v1.5 and PSS, ECDSA and Ed25519 limited to the wrapper's fifteen records; key
// exchange X25519 and ECDH on P-256, P-384 and P-521; the KEM X25519MLKEM768. The TLS-GROUP
// capability offers X25519MLKEM768 (0x11EC, a KEM group), x25519, secp256r1, secp384r1 and
// secp521r1. Loaded before OpenSSL's default provider, the provider's key management is the
// one libssl finds for "EC", so libssl keeps only the EC groups listed here.
//
// Keys arrive in public form only, through import (the base provider's decoders export the
// keys of certificates into ours) or as key shares; an own key share is generated here and
// is good for one exchange. AES-GCM sealing follows the TLS record-sequence rule: a context
// seals only under nonces whose counter grows (the first nonce fixes the mask).
#pragma once

#include <openssl/core.h>

#include <cstdint>

namespace tazu_lc_provider {

// The name the provider is registered and loaded under, and its property value
// ("provider=tazu-lc").
inline constexpr const char* kName = "tazu-lc";
// The random generator's algorithm name (the DRBG and seed type of a context on it).
inline constexpr const char* kRandName = "TAZU-RAND";

// The provider's entry point (OSSL_provider_init's signature).
int init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
         void** provctx);

// A new library context holding only this provider and "base", with the context's random
// generators on TAZU-RAND; null when a step fails. The caller frees it.
OSSL_LIB_CTX* new_library_context();

// What the provider has done since the process started, counted across every context.
struct Counters {
  std::uint64_t digests = 0;        // digests finished
  std::uint64_t macs = 0;           // HMAC values
  std::uint64_t kdfs = 0;           // HKDF, TLS13-KDF and TLS1-PRF derivations
  std::uint64_t aead_records = 0;   // seals and opens
  std::uint64_t key_exchanges = 0;  // X25519 and ECDH secrets
  std::uint64_t kems = 0;           // encapsulations and decapsulations
  std::uint64_t verifications = 0;  // signatures verified (whatever the outcome)
  std::uint64_t random_bytes = 0;   // bytes handed out by the random generator
};
Counters counters();

}  // namespace tazu_lc_provider
