// Shared pieces of the provider: the dispatch tables of each operation, the counters, the
// key object every key management, exchange, KEM and signature shares, and the parameter
// helpers.
#pragma once

#include "tazu_lc_rs/agreement.hpp"
#include "tazu_lc_rs/digest.hpp"
#include "tazu_lc_rs/kem.hpp"
// OpenSSL's headers after the library's: they define macros over some of its names.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tazu_lc_provider/provider.hpp"

namespace tazu_lc_provider::detail {

// A dispatch entry from any provider function.
template <class F>
OSSL_DISPATCH fn(int id, F* f) {
  return {id, reinterpret_cast<void (*)(void)>(f)};
}

struct AtomicCounters {
  std::atomic<std::uint64_t> digests{0}, macs{0}, kdfs{0}, aead_records{0}, key_exchanges{0},
      kems{0}, verifications{0}, random_bytes{0};
};
AtomicCounters& count();

inline void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

// The algorithm tables of each operation.
extern const OSSL_ALGORITHM kDigests[];
extern const OSSL_ALGORITHM kMacs[];
extern const OSSL_ALGORITHM kKdfs[];
extern const OSSL_ALGORITHM kCiphers[];
extern const OSSL_ALGORITHM kRands[];
extern const OSSL_ALGORITHM kKeyManagement[];
extern const OSSL_ALGORITHM kKeyExchanges[];
extern const OSSL_ALGORITHM kKems[];
extern const OSSL_ALGORITHM kSignatures[];

// The TLS-GROUP capability.
int tls_group_capability(OSSL_CALLBACK* cb, void* arg);

// The digests by the names OpenSSL and libssl use ("SHA256", "SHA2-256", "SHA-256", ...);
// null for any other (SHA-1 included: no key-schedule or signature use takes it).
const tazu_lc_rs::digest::DigestAlgorithm* sha2_by_name(std::string_view name);

enum class KeyKind { Rsa, RsaPss, Ec, X25519, Ed25519, Hybrid };

// One key of any kind. Public keys are kept in the form the wrapper takes them: RSA as a
// PKCS#1 RSAPublicKey (with n and e beside it for export), EC as a SEC1 point, X25519 and
// Ed25519 as 32 raw bytes, the hybrid as the ML-KEM-768 encapsulation key then the X25519
// share. Own key shares hold their private halves, each good for one exchange.
struct Key {
  KeyKind kind;
  int curve_nid = 0;  // EC: the library's (and OpenSSL's) NID of the curve
  std::vector<std::uint8_t> public_key{};
  std::vector<std::uint8_t> rsa_n{}, rsa_e{};                    // big-endian, no leading zeros
  std::optional<tazu_lc_rs::agreement::PrivateKey> agreement{};  // X25519 or ECDH share
  std::optional<tazu_lc_rs::kem::DecapsulationKey> kem{};        // the hybrid's ML-KEM half
};

// The agreement algorithm of an X25519 or EC key (P-256, P-384 and P-521: the TLS groups).
std::optional<tazu_lc_rs::agreement::AgreementAlgorithm> agreement_of(const Key& key);

inline constexpr std::size_t kX25519Len = 32;
inline constexpr std::size_t kHybridShareLen = 1184 + kX25519Len;
inline constexpr std::size_t kHybridCiphertextLen = 1088 + kX25519Len;
inline constexpr std::size_t kHybridSecretLen = 32 + 32;

// Parameter helpers: a located octet string's bytes; a located UTF-8 text.
std::optional<std::span<const std::uint8_t>> octets(const OSSL_PARAM* params, const char* key);
std::optional<std::string_view> text(const OSSL_PARAM* params, const char* key);

}  // namespace tazu_lc_provider::detail
