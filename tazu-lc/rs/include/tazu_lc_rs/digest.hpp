// Digest algorithms, the library's descriptor of each, one-shot SHA-2 and the running
// digest (the TLS transcript hash).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tazu_lc/digest.h"

namespace tazu_lc_rs::digest {

enum class DigestId : uint8_t {
  SHA1,
  SHA224,
  SHA256,
  SHA384,
  SHA512,
  SHA512_256,
  SHA3_256,
  SHA3_384,
  SHA3_512,
};

// "SHA1", "SHA224", ... "SHA3_512".
std::string_view debug_text(DigestId id);

// The library's descriptor of the digest.
const tazu_lc::EVP_MD* match_digest_type(DigestId id);

inline constexpr size_t kMaxOutputLen = 64;

struct DigestAlgorithm {
  void (*one_shot)(std::span<const uint8_t> message, uint8_t* out);
  size_t output_len;
  size_t chaining_len;
  size_t block_len;
  uint64_t max_input_len;
  DigestId id;
};

namespace sha {
void sha1_digest(std::span<const uint8_t> message, uint8_t* out);
void sha256_digest(std::span<const uint8_t> message, uint8_t* out);
void sha384_digest(std::span<const uint8_t> message, uint8_t* out);
void sha512_digest(std::span<const uint8_t> message, uint8_t* out);

// For certificate fingerprints and name hashes: no signature or key derivation takes it.
inline constexpr DigestAlgorithm SHA1{sha1_digest, 20, 20, 64, UINT64_MAX, DigestId::SHA1};
inline constexpr DigestAlgorithm SHA256{sha256_digest, 32, 32, 64, UINT64_MAX, DigestId::SHA256};
inline constexpr DigestAlgorithm SHA384{sha384_digest, 48, 64, 128, UINT64_MAX, DigestId::SHA384};
inline constexpr DigestAlgorithm SHA512{sha512_digest, 64, 64, 128, UINT64_MAX, DigestId::SHA512};
}  // namespace sha

// A finished digest: the first output_len bytes of `value`, the rest zero.
struct DigestValue {
  std::array<uint8_t, kMaxOutputLen> value{};
  const DigestAlgorithm* algorithm;

  std::span<const uint8_t> bytes() const { return {value.data(), algorithm->output_len}; }
};

namespace digest_ctx {
// The library's digest context held by value, cleaned up when it goes.
class DigestContext {
 public:
  DigestContext();
  DigestContext(const DigestContext& other);
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext();
  tazu_lc::EVP_MD_CTX* get() { return &ctx_; }

 private:
  tazu_lc::EVP_MD_CTX ctx_;
};
}  // namespace digest_ctx

class RunningDigest {
 public:
  explicit RunningDigest(const DigestAlgorithm& algorithm);
  // An independent copy of the state (the running digest goes on).
  RunningDigest clone() const { return *this; }
  void update(std::span<const uint8_t> data);
  DigestValue finish() &&;
  const DigestAlgorithm& algorithm() const { return *algorithm_; }

 private:
  RunningDigest(const RunningDigest&) = default;
  const DigestAlgorithm* algorithm_;
  digest_ctx::DigestContext ctx_;
  uint64_t bytes_ = 0;
};

}  // namespace tazu_lc_rs::digest
