// The wide AES-GCM kernels (AVX-512, and VAES on 256-bit registers) leave no key material or data
// in the vector registers: each is entered with all sixteen YMM registers zero and must leave them
// zero in full (the AVX-512 kernels' registers 16-31 too, which this does not read), since whatever
// it left there (the hash-key powers, round keys, key stream) would be readable by the code that
// runs next and could be spilled by it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"
#include "tests/cpu_flags.h"

// Calls fn(args[0..5]) with YMM0-15 zeroed and stores YMM0-15 as they are on its return
// (nothing runs in between that could touch them). Needs AVX.
extern "C" void gcm_registers_call_and_capture(const void* fn, const uint64_t* args, uint8_t* regs);
__asm__(R"(
  .pushsection .text
  .p2align 4
  .type gcm_registers_call_and_capture, @function
gcm_registers_call_and_capture:
  .cfi_startproc
  endbr64
  pushq %rbx
  .cfi_adjust_cfa_offset 8
  pushq %r12
  .cfi_adjust_cfa_offset 8
  pushq %r13
  .cfi_adjust_cfa_offset 8
  movq %rdi, %rbx
  movq %rsi, %r12
  movq %rdx, %r13
  movq 0(%r12), %rdi
  movq 8(%r12), %rsi
  movq 16(%r12), %rdx
  movq 24(%r12), %rcx
  movq 32(%r12), %r8
  movq 40(%r12), %r9
  vpxor %xmm0, %xmm0, %xmm0
  vpxor %xmm1, %xmm1, %xmm1
  vpxor %xmm2, %xmm2, %xmm2
  vpxor %xmm3, %xmm3, %xmm3
  vpxor %xmm4, %xmm4, %xmm4
  vpxor %xmm5, %xmm5, %xmm5
  vpxor %xmm6, %xmm6, %xmm6
  vpxor %xmm7, %xmm7, %xmm7
  vpxor %xmm8, %xmm8, %xmm8
  vpxor %xmm9, %xmm9, %xmm9
  vpxor %xmm10, %xmm10, %xmm10
  vpxor %xmm11, %xmm11, %xmm11
  vpxor %xmm12, %xmm12, %xmm12
  vpxor %xmm13, %xmm13, %xmm13
  vpxor %xmm14, %xmm14, %xmm14
  vpxor %xmm15, %xmm15, %xmm15
  call *%rbx
  vmovdqu %ymm0, 0(%r13)
  vmovdqu %ymm1, 32(%r13)
  vmovdqu %ymm2, 64(%r13)
  vmovdqu %ymm3, 96(%r13)
  vmovdqu %ymm4, 128(%r13)
  vmovdqu %ymm5, 160(%r13)
  vmovdqu %ymm6, 192(%r13)
  vmovdqu %ymm7, 224(%r13)
  vmovdqu %ymm8, 256(%r13)
  vmovdqu %ymm9, 288(%r13)
  vmovdqu %ymm10, 320(%r13)
  vmovdqu %ymm11, 352(%r13)
  vmovdqu %ymm12, 384(%r13)
  vmovdqu %ymm13, 416(%r13)
  vmovdqu %ymm14, 448(%r13)
  vmovdqu %ymm15, 480(%r13)
  vzeroupper
  popq %r13
  .cfi_adjust_cfa_offset -8
  popq %r12
  .cfi_adjust_cfa_offset -8
  popq %rbx
  .cfi_adjust_cfa_offset -8
  ret
  .cfi_endproc
  .size gcm_registers_call_and_capture, .-gcm_registers_call_and_capture
  .popsection
)");

namespace tazu_lc {
namespace {

uint64_t word_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The registers a call left non-zero, by number, and which halves.
std::string ymm_left_behind(const void* fn, std::initializer_list<uint64_t> args) {
  uint64_t a[6] = {0, 0, 0, 0, 0, 0};
  size_t i = 0;
  for (uint64_t v : args) a[i++] = v;
  alignas(32) uint8_t regs[32 * 16];
  gcm_registers_call_and_capture(fn, a, regs);
  std::string out;
  for (int r = 0; r < 16; r++) {
    for (int half = 0; half < 2; half++) {
      bool zero = true;
      for (int b = 0; b < 16; b++) zero = zero && regs[32 * r + 16 * half + b] == 0;
      if (!zero) out += " ymm" + std::to_string(r) + (half == 0 ? ".low" : ".high");
    }
  }
  return out;
}

// One family of the wide GCM kernels: its functions and what it needs of the processor.
struct Family {
  const char* name;
  std::vector<const char*> flags;
  const void* init;
  const void* gmult;
  const void* ghash;
  const void* setiv;
  const void* encrypt;
  const void* decrypt;
};

class WideGcmRegisters : public ::testing::TestWithParam<Family> {};

TEST_P(WideGcmRegisters, KeyMaterialAndDataAreClearedBeforeReturn) {
  const Family& family = GetParam();
  const std::string missing = missing_cpu_flag(family.flags);
  if (!missing.empty()) {
    GTEST_SKIP() << "the AES-GCM kernels on " << family.name
                 << " cannot run on this processor: it lacks " << missing;
  }
  std::vector<uint8_t> in(3000), out(3000), iv(600);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < iv.size(); i++) iv[i] = static_cast<uint8_t>(i * 5 + 1);
  uint8_t key[32];
  for (size_t i = 0; i < sizeof(key); i++) key[i] = static_cast<uint8_t>(0xA5 ^ (37 * i));

  for (unsigned bits : {128u, 256u}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit key");
    AES_KEY_SCHEDULE schedule;
    ASSERT_EQ(0, aes_hw_set_encrypt_key(key, bits, &schedule));
    GCM128_STATE state;
    std::memset(&state, 0, sizeof(state));
    uint8_t h[16] = {0};
    aes_hw_encrypt(h, h, &schedule);
    const uint64_t words[2] = {CRYPTO_load_u64_be(h), CRYPTO_load_u64_be(h + 8)};
    EXPECT_EQ(ymm_left_behind(family.init, {word_of(state.hash_key.h_table), word_of(words)}), "")
        << "init";
    EXPECT_EQ(ymm_left_behind(family.gmult, {word_of(state.hash), word_of(state.hash_key.h_table)}),
              "")
        << "gmult";
    for (uint64_t len : {16u, 48u, 256u, 1024u}) {
      EXPECT_EQ(ymm_left_behind(family.ghash, {word_of(state.hash), word_of(state.hash_key.h_table),
                                               word_of(in.data()), len}),
                "")
          << "ghash of " << len << " bytes";
    }
    for (uint64_t len : {12u, 16u, 100u, 600u}) {
      EXPECT_EQ(ymm_left_behind(family.setiv,
                                {word_of(&schedule), word_of(&state), word_of(iv.data()), len}),
                "")
          << "setiv with " << len << " bytes";
    }
    for (const auto& [name, fn] :
         {std::pair{"encrypt", family.encrypt}, {"decrypt", family.decrypt}}) {
      // Every path: short, a pending block carried in, medium, the main loop and its tails.
      for (uint64_t len : {1u, 15u, 17u, 256u, 300u, 700u, 1000u, 2999u}) {
        EXPECT_EQ(
            ymm_left_behind(fn, {word_of(&schedule), word_of(&state), word_of(&state.msg_partial),
                                 word_of(in.data()), len, word_of(out.data())}),
            "")
            << name << " of " << len << " bytes";
      }
    }
  }
}

const void* fn(auto* f) { return reinterpret_cast<const void*>(f); }

INSTANTIATE_TEST_SUITE_P(Families, WideGcmRegisters,
                         ::testing::Values(Family{"256-bit VAES",
                                                  {"avx", "avx2", "vaes", "vpclmulqdq", "aes",
                                                   "pclmulqdq", "popcnt"},
                                                  fn(&gcm_init_vaes_avx2),
                                                  fn(&gcm_gmult_vaes_avx2),
                                                  fn(&gcm_ghash_vaes_avx2),
                                                  fn(&gcm_setiv_vaes_avx2),
                                                  fn(&aes_gcm_encrypt_vaes_avx2),
                                                  fn(&aes_gcm_decrypt_vaes_avx2)},
                                           Family{"AVX-512",
                                                  {"avx512f", "avx512bw", "avx512vl", "avx512dq",
                                                   "vaes", "vpclmulqdq", "aes", "pclmulqdq"},
                                                  fn(&gcm_init_avx512),
                                                  fn(&gcm_gmult_avx512),
                                                  fn(&gcm_ghash_avx512),
                                                  fn(&gcm_setiv_avx512),
                                                  fn(&aes_gcm_encrypt_avx512),
                                                  fn(&aes_gcm_decrypt_avx512)}),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return std::string(info.index == 0 ? "Vaes256" : "Avx512");
                         });

}  // namespace
}  // namespace tazu_lc
