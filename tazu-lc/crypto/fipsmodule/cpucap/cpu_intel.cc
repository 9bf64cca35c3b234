// Processor capability detection. The words and the load-time initialiser that fills
// them live in this one translation unit: any object that reads the words pulls this
// file in from the static library, and with it the initialiser.

#include <cpuid.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/internal.h"
#include "tazu_lc/cpu.h"

namespace tazu_lc {

uint32_t OPENSSL_ia32cap_P[4] = {0, 0, 0, 0};
uint8_t OPENSSL_cpucap_initialized = 0;

namespace {

void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx,
           uint32_t* edx) {
  __cpuid_count(leaf, subleaf, *eax, *ebx, *ecx, *edx);
}

uint64_t read_xcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

void handle_cpu_env(uint32_t* words, const char* text) {
  const bool invert = text[0] == '~';
  const bool or_in = text[0] == '|';
  if (invert || or_in) {
    text++;
  }
  unsigned long long value;
  int matched;
  if (text[0] == '0' && text[1] == 'x') {
    matched = std::sscanf(text + 2, "%llx", &value);
  } else {
    matched = std::sscanf(text, "%llu", &value);
  }
  if (matched != 1) {
    return;
  }
  const uint32_t low = static_cast<uint32_t>(value);
  const uint32_t high = static_cast<uint32_t>(value >> 32);
  if (invert) {
    words[0] &= ~low;
    words[1] &= ~high;
    return;
  }
  // Only capabilities the processor has may be requested; bit 30 of the first word
  // (the Intel marker) is the exception. A processor without leaf 7 reports zero for
  // words 2 and 3, and there nothing can be checked.
  if (words[0] != 0 || words[1] != 0) {
    const uint32_t missing_low = low & ~words[0] & ~(1u << 30);
    const uint32_t missing_high = high & ~words[1];
    if (missing_low != 0 || missing_high != 0) {
      std::fprintf(stderr,
                   "Fatal Error: HW capability found: 0x%02X 0x%02X, but HW capability "
                   "requested: 0x%02X 0x%02X.\n",
                   words[0], words[1], low, high);
      std::abort();
    }
  }
  if (or_in) {
    words[0] |= low;
    words[1] |= high;
  } else {
    words[0] = low;
    words[1] = high;
  }
}

void OPENSSL_cpuid_setup() {
  uint32_t eax, ebx, ecx, edx;
  cpuid(0, 0, &eax, &ebx, &ecx, &edx);
  const uint32_t num_ids = eax;
  const bool is_intel =
      ebx == 0x756e6547 /* Genu */ && edx == 0x49656e69 /* ineI */ && ecx == 0x6c65746e /* ntel */;
  const bool is_amd =
      ebx == 0x68747541 /* Auth */ && edx == 0x69746e65 /* enti */ && ecx == 0x444d4163 /* cAMD */;

  uint32_t extended_features[2] = {0, 0};
  if (num_ids >= 7) {
    cpuid(7, 0, &eax, &ebx, &ecx, &edx);
    extended_features[0] = ebx;
    extended_features[1] = ecx;
  }

  cpuid(1, 0, &eax, &ebx, &ecx, &edx);
  const uint32_t signature = eax;

  if (is_amd) {
    const uint32_t base_family = (eax >> 8) & 0xF;
    const uint32_t base_model = (eax >> 4) & 0xF;
    uint32_t family = base_family;
    uint32_t model = base_model;
    if (base_family == 0xF) {
      family += (eax >> 20) & 0xFF;
      model |= ((eax >> 16) & 0xF) << 4;
    }
    // Older AMD parts have an RDRAND that can return constant output after suspend.
    if (family < 0x17 || (family == 0x17 && model >= 0x70 && model <= 0x7F)) {
      ecx &= ~(1u << 30);
    }
  }

  edx &= ~((1u << 20) | (1u << 28) | (1u << 30));
  if (is_intel) {
    edx |= (1u << 28) | (1u << 30);
    // Some Knights Landing/Mill parts misreport XSAVE.
    const uint32_t masked = signature & 0x0FFF0FF0;
    if (masked == 0x00050670 || masked == 0x00080650) {
      ecx &= ~(1u << 26);
    }
  } else {
    edx |= 1u << 28;
  }

  const uint64_t xcr0 = (ecx & (1u << 27)) ? read_xcr0() : 0;
  if ((xcr0 & 6) == 6) {
    ecx &= ~(1u << 11);
  } else {
    // The OS does not save the YMM state: no AVX, FMA or AVX2, and no AVX-512.
    ecx &= ~((1u << 11) | (1u << 12) | (1u << 28));
    extended_features[0] &= ~((1u << 5) | (1u << 16) | (1u << 21) | (1u << 30) | (1u << 31));
  }
  if ((xcr0 & 0xE6) != 0xE6) {
    extended_features[0] &= ~(1u << 16);
  }
  if ((ecx & (1u << 26)) == 0) {
    extended_features[0] &= ~(1u << 19);
  }

  OPENSSL_ia32cap_P[0] = edx;
  OPENSSL_ia32cap_P[1] = ecx;
  OPENSSL_ia32cap_P[2] = extended_features[0];
  OPENSSL_ia32cap_P[3] = extended_features[1];
  OPENSSL_cpucap_initialized = 1;

  const char* env = std::getenv("OPENSSL_ia32cap");
  if (env == nullptr) {
    return;
  }
  handle_cpu_env(&OPENSSL_ia32cap_P[0], env);
  const char* colon = std::strchr(env, ':');
  if (colon != nullptr) {
    handle_cpu_env(&OPENSSL_ia32cap_P[2], colon + 1);
  }
}

namespace {

// Runs before main (and before any thread exists), so the words are read-only for the
// whole life of the process.
__attribute__((constructor)) void do_library_init() { OPENSSL_cpuid_setup(); }

}  // namespace

}  // namespace tazu_lc
