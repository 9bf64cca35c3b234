// Processor capability words.
//
// Filled once by a load-time initialiser before main, from CPUID, corrected for what
// the operating system enables, and then adjusted by the OPENSSL_ia32cap environment
// variable. Kernels read the words at every call and choose the fastest implementation
// they allow.
//
//   word 0: CPUID.1:EDX (bit 30 marks an Intel processor)
//   word 1: CPUID.1:ECX (bit 9 SSSE3, 19 SSE4.1, 25 AES-NI, 1 PCLMULQDQ, 28 AVX, 30 RDRAND)
//   word 2: CPUID.7.0:EBX (bit 5 AVX2, 29 SHA, 16 AVX512F, 30 AVX512BW, 31 AVX512VL ...)
//   word 3: CPUID.7.0:ECX (bit 9 VAES, 10 VPCLMULQDQ)
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

extern uint32_t OPENSSL_ia32cap_P[4] TAZULC_EXPORT(OPENSSL_ia32cap_P);
extern uint8_t OPENSSL_cpucap_initialized TAZULC_EXPORT(OPENSSL_cpucap_initialized);

// Runs the detection again and re-applies the environment variable. The load-time
// initialiser has already called it; calling it later is only for tests.
void OPENSSL_cpuid_setup() TAZULC_EXPORT(OPENSSL_cpuid_setup);

// Applies one OPENSSL_ia32cap setting ("~0x...", "|0x...", "0x..." or decimal) to two
// consecutive words: words[0] takes the low 32 bits, words[1] the high 32 bits. Ends the
// process when the text asks to add or set a capability the words do not have.
void handle_cpu_env(uint32_t* words, const char* text) TAZULC_EXPORT(handle_cpu_env);

// Capability tests used by kernel dispatch.
inline bool CRYPTO_is_intel_cpu() { return (OPENSSL_ia32cap_P[0] & (1u << 30)) != 0; }
inline bool CRYPTO_is_SSSE3_capable() { return (OPENSSL_ia32cap_P[1] & (1u << 9)) != 0; }
inline bool CRYPTO_is_SSE4_1_capable() { return (OPENSSL_ia32cap_P[1] & (1u << 19)) != 0; }
inline bool CRYPTO_is_MOVBE_capable() { return (OPENSSL_ia32cap_P[1] & (1u << 22)) != 0; }
inline bool CRYPTO_is_AESNI_capable() { return (OPENSSL_ia32cap_P[1] & (1u << 25)) != 0; }
inline bool CRYPTO_is_PCLMUL_capable() { return (OPENSSL_ia32cap_P[1] & (1u << 1)) != 0; }
inline bool CRYPTO_is_AVX_capable() { return (OPENSSL_ia32cap_P[1] & (1u << 28)) != 0; }
inline bool CRYPTO_is_RDRAND_capable() { return (OPENSSL_ia32cap_P[1] & (1u << 30)) != 0; }
inline bool CRYPTO_is_BMI1_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 3)) != 0; }
inline bool CRYPTO_is_AVX2_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 5)) != 0; }
inline bool CRYPTO_is_BMI2_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 8)) != 0; }
inline bool CRYPTO_is_ADX_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 19)) != 0; }
inline bool CRYPTO_is_SHAEXT_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 29)) != 0; }
inline bool CRYPTO_is_AVX512F_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 16)) != 0; }
inline bool CRYPTO_is_AVX512BW_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 30)) != 0; }
inline bool CRYPTO_is_AVX512VL_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 31)) != 0; }
inline bool CRYPTO_is_VAES_capable() { return (OPENSSL_ia32cap_P[3] & (1u << 9)) != 0; }
inline bool CRYPTO_is_VPCLMULQDQ_capable() { return (OPENSSL_ia32cap_P[3] & (1u << 10)) != 0; }

}  // namespace tazu_lc
