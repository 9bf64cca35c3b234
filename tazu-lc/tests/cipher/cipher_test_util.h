// Shared pieces of the cipher tests: byte helpers, a seeded generator, the published
// vector files, and capability profiles that force each kernel family through the real
// run-time choice.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tazu_lc/cpu.h"
#include "tests/digest_vectors.h"

namespace tazu_lc::cipher_test {

using Bytes = std::vector<uint8_t>;

// Deterministic pseudo-random bytes (the tests must be reproducible).
class Rng {
 public:
  explicit Rng(uint64_t seed) : engine_(seed) {}
  Bytes bytes(size_t n) {
    Bytes out(n);
    for (auto& b : out) {
      b = static_cast<uint8_t>(engine_());
    }
    return out;
  }
  size_t below(size_t n) { return static_cast<size_t>(engine_() % n); }

 private:
  std::mt19937_64 engine_;
};

inline Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Records of a packaged vector file ("ciphers/AES/GCM/gcmDecrypt128.rsp"); fails the test
// when the file is missing (scripts/install-deps installs the package).
std::vector<VectorRecord> packaged_records(const std::string& relative_path);
std::vector<VectorRecord> own_records(const std::string& file_name);

// Capability words with some bits cleared for the lifetime of the object. Bits are only
// ever cleared, so a profile never claims a feature the processor lacks.
class ScopedCaps {
 public:
  ScopedCaps(const uint32_t clear[4]);
  ~ScopedCaps();
  ScopedCaps(const ScopedCaps&) = delete;
  ScopedCaps& operator=(const ScopedCaps&) = delete;

 private:
  uint32_t saved_[4];
};

// A named set of bits to clear; the profiles run from the widest kernels to the portable
// ones. `needs` lists the bits that must be present for the profile to mean anything.
struct CapProfile {
  const char* name;
  uint32_t clear[4];
  uint32_t needs[4];
};
const std::vector<CapProfile>& cap_profiles();

// Runs fn once under every profile whose needed bits the current words have; returns the
// number of profiles run. SCOPED_TRACE names the profile in failures.
int for_each_profile(const std::function<void(const char* profile)>& fn);

}  // namespace tazu_lc::cipher_test
