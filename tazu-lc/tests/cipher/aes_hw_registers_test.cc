// The AES-NI functions leave no key material or data in the vector registers: each is
// entered with all sixteen XMM registers zero and must leave them zero, since whatever it
// left there would be readable by the code that runs next and could be spilled by it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/fipsmodule/aes/internal.h"

// Calls fn(args[0..4]) with XMM0-15 zeroed and stores XMM0-15 as they are on its return
// (nothing runs in between that could touch them).
extern "C" void aes_registers_call_and_capture(const void* fn, const uint64_t* args, uint8_t* regs);
__asm__(R"(
  .pushsection .text
  .p2align 4
  .type aes_registers_call_and_capture, @function
aes_registers_call_and_capture:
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
  pxor %xmm0, %xmm0
  pxor %xmm1, %xmm1
  pxor %xmm2, %xmm2
  pxor %xmm3, %xmm3
  pxor %xmm4, %xmm4
  pxor %xmm5, %xmm5
  pxor %xmm6, %xmm6
  pxor %xmm7, %xmm7
  pxor %xmm8, %xmm8
  pxor %xmm9, %xmm9
  pxor %xmm10, %xmm10
  pxor %xmm11, %xmm11
  pxor %xmm12, %xmm12
  pxor %xmm13, %xmm13
  pxor %xmm14, %xmm14
  pxor %xmm15, %xmm15
  call *%rbx
  movdqu %xmm0, 0(%r13)
  movdqu %xmm1, 16(%r13)
  movdqu %xmm2, 32(%r13)
  movdqu %xmm3, 48(%r13)
  movdqu %xmm4, 64(%r13)
  movdqu %xmm5, 80(%r13)
  movdqu %xmm6, 96(%r13)
  movdqu %xmm7, 112(%r13)
  movdqu %xmm8, 128(%r13)
  movdqu %xmm9, 144(%r13)
  movdqu %xmm10, 160(%r13)
  movdqu %xmm11, 176(%r13)
  movdqu %xmm12, 192(%r13)
  movdqu %xmm13, 208(%r13)
  movdqu %xmm14, 224(%r13)
  movdqu %xmm15, 240(%r13)
  popq %r13
  .cfi_adjust_cfa_offset -8
  popq %r12
  .cfi_adjust_cfa_offset -8
  popq %rbx
  .cfi_adjust_cfa_offset -8
  ret
  .cfi_endproc
  .size aes_registers_call_and_capture, .-aes_registers_call_and_capture
  .popsection
)");

namespace tazu_lc {
namespace {

uint64_t arg(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The registers a call left non-zero, by number.
std::string left_behind(const void* fn, std::initializer_list<uint64_t> args) {
  uint64_t a[5] = {0, 0, 0, 0, 0};
  size_t i = 0;
  for (uint64_t v : args) a[i++] = v;
  alignas(16) uint8_t regs[16 * 16];
  aes_registers_call_and_capture(fn, a, regs);
  std::string out;
  for (int r = 0; r < 16; r++) {
    bool zero = true;
    for (int b = 0; b < 16; b++) zero = zero && regs[16 * r + b] == 0;
    if (!zero) out += " xmm" + std::to_string(r);
  }
  return out;
}

TEST(AesHwRegisters, KeyMaterialAndDataAreClearedBeforeReturn) {
  if (!aes_hw_capable()) {
    GTEST_SKIP() << "the AES-NI functions cannot run on this processor: it lacks AES-NI";
  }
  uint8_t key[32], in[16 * 40], out[16 * 40], counter[16];
  for (size_t i = 0; i < sizeof(key); i++) key[i] = static_cast<uint8_t>(0xA5 ^ (37 * i));
  for (size_t i = 0; i < sizeof(in); i++) in[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < sizeof(counter); i++) counter[i] = static_cast<uint8_t>(0xC0 + i);

  struct CtrKernel {
    const char* name;
    bool available;
    AES_CTR32_FN fn;
  };
  // The AVX-512 counter kernel's registers beyond XMM15 are not captured here.
  const CtrKernel ctr_kernels[] = {
      {"aes_hw_ctr32_encrypt_blocks", true, aes_hw_ctr32_encrypt_blocks},
      {"aes_hw_ctr32_encrypt_blocks_avx", aes_hw_avx_capable(), aes_hw_ctr32_encrypt_blocks_avx},
      {"aes_hw_ctr32_encrypt_blocks_vaes256", aes_hw_vaes256_capable(),
       aes_hw_ctr32_encrypt_blocks_vaes256},
      {"aes_hw_ctr32_encrypt_blocks_vaes", aes_hw_vaes_capable(), aes_hw_ctr32_encrypt_blocks_vaes},
  };

  for (unsigned bits : {128u, 192u, 256u}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit key");
    AES_KEY_SCHEDULE enc, dec;
    EXPECT_EQ(left_behind(reinterpret_cast<const void*>(&aes_hw_set_encrypt_key),
                          {arg(key), bits, arg(&enc)}),
              "")
        << "aes_hw_set_encrypt_key";
    EXPECT_EQ(left_behind(reinterpret_cast<const void*>(&aes_hw_set_decrypt_key),
                          {arg(key), bits, arg(&dec)}),
              "")
        << "aes_hw_set_decrypt_key";
    EXPECT_EQ(
        left_behind(reinterpret_cast<const void*>(&aes_hw_encrypt), {arg(in), arg(out), arg(&enc)}),
        "")
        << "aes_hw_encrypt";
    EXPECT_EQ(left_behind(reinterpret_cast<const void*>(&aes_hw_decrypt),
                          {arg(out), arg(out), arg(&dec)}),
              "")
        << "aes_hw_decrypt";
    for (const CtrKernel& k : ctr_kernels) {
      if (!k.available) continue;
      for (uint64_t blocks : {1u, 3u, 4u, 9u, 13u, 40u}) {
        EXPECT_EQ(left_behind(reinterpret_cast<const void*>(k.fn),
                              {arg(in), arg(out), blocks, arg(&enc), arg(counter)}),
                  "")
            << k.name << " with " << blocks << " blocks";
      }
    }
  }
}

}  // namespace
}  // namespace tazu_lc
