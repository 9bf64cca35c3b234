// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds), 64-bit
// output, keys as two little-endian 64-bit words. The staged rollout hashes with both keys 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace jov_install::siphash {

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data);

}  // namespace jov_install::siphash
