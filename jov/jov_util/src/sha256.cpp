/*
 * Hashes bytes with SHA-256 in one call and gives the 32-byte digest raw or as 64 hex digits.
 */
#include "sha256.hpp"

#include <tazu_lc/sha.h>

#include "base_encoding/hex.hpp"

namespace jov_util::detail {

std::array<uint8_t, 32> sha256(std::string_view data) {
  std::array<uint8_t, 32> digest{};
  tazu_lc::SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest.data());
  return digest;
}

std::string sha256_hex(std::string_view data) { return base_encoding::hex::encode(sha256(data)); }

}  // namespace jov_util::detail
