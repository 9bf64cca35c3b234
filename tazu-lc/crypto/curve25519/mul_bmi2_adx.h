// The MULX/ADCX/ADOX multiplication policy: products with MULX and two independent
// carry chains (ADCX on the carry flag, ADOX on the overflow flag), in inline assembly,
// so no special compiler flags are needed. Only for processors with BMI2 and ADX.
// Bit-identical to the MUL/ADC policy of mul_alt.h.
#pragma once

#include "crypto/curve25519/field.h"

namespace tazu_lc {
namespace {

// The 4x4-word product of [x] and [y] into r8 ... r15, row by row: each row's low
// halves go down the carry chain and its high halves down the overflow chain.
#define MULX_ROW0                    \
  "movq 0(%[y]), %%rdx\n\t"          \
  "xorl %%ebx, %%ebx\n\t"            \
  "mulxq 0(%[x]), %%r8, %%r9\n\t"    \
  "mulxq 8(%[x]), %%rax, %%r10\n\t"  \
  "adcxq %%rax, %%r9\n\t"            \
  "mulxq 16(%[x]), %%rax, %%r11\n\t" \
  "adcxq %%rax, %%r10\n\t"           \
  "mulxq 24(%[x]), %%rax, %%r12\n\t" \
  "adcxq %%rax, %%r11\n\t"           \
  "adcxq %%rbx, %%r12\n\t"

// Row `off` (8, 16, 24) accumulated into words a ... e (e starts at zero).
#define MULX_ROW(off, a, b, c, d, e) \
  "movq " #off                       \
  "(%[y]), %%rdx\n\t"                \
  "xorl %%" e "d, %%" e              \
  "d\n\t"                            \
  "mulxq 0(%[x]), %%rax, %%rbx\n\t"  \
  "adcxq %%rax, %%" a                \
  "\n\t"                             \
  "adoxq %%rbx, %%" b                \
  "\n\t"                             \
  "mulxq 8(%[x]), %%rax, %%rbx\n\t"  \
  "adcxq %%rax, %%" b                \
  "\n\t"                             \
  "adoxq %%rbx, %%" c                \
  "\n\t"                             \
  "mulxq 16(%[x]), %%rax, %%rbx\n\t" \
  "adcxq %%rax, %%" c                \
  "\n\t"                             \
  "adoxq %%rbx, %%" d                \
  "\n\t"                             \
  "mulxq 24(%[x]), %%rax, %%rbx\n\t" \
  "adcxq %%rax, %%" d                \
  "\n\t"                             \
  "adoxq %%rbx, %%" e                \
  "\n\t"                             \
  "movl $0, %%ebx\n\t"               \
  "adcxq %%rbx, %%" e "\n\t"

#define MULX_PRODUCT                              \
  MULX_ROW0                                       \
  MULX_ROW(8, "r9", "r10", "r11", "r12", "r13")   \
  MULX_ROW(16, "r10", "r11", "r12", "r13", "r14") \
  MULX_ROW(24, "r11", "r12", "r13", "r14", "r15")

// The square of [x] into r8 ... r15: the cross products on the carry chain (x1*x2 on
// the overflow chain), then one pass that doubles them on the carry chain while the
// overflow chain adds the diagonal squares.
#define MULX_SQUARE                  \
  "xorl %%r15d, %%r15d\n\t"          \
  "movq 0(%[x]), %%rdx\n\t"          \
  "mulxq 8(%[x]), %%r9, %%r10\n\t"   \
  "mulxq 16(%[x]), %%rax, %%r11\n\t" \
  "adcxq %%rax, %%r10\n\t"           \
  "mulxq 24(%[x]), %%rax, %%r12\n\t" \
  "adcxq %%rax, %%r11\n\t"           \
  "movq 8(%[x]), %%rdx\n\t"          \
  "mulxq 24(%[x]), %%rax, %%r13\n\t" \
  "adcxq %%rax, %%r12\n\t"           \
  "movq 16(%[x]), %%rdx\n\t"         \
  "mulxq 24(%[x]), %%rax, %%r14\n\t" \
  "adcxq %%rax, %%r13\n\t"           \
  "adcxq %%r15, %%r14\n\t"           \
  "movq 8(%[x]), %%rdx\n\t"          \
  "mulxq 16(%[x]), %%rax, %%rbx\n\t" \
  "adoxq %%rax, %%r11\n\t"           \
  "adoxq %%rbx, %%r12\n\t"           \
  "movl $0, %%eax\n\t"               \
  "adoxq %%rax, %%r13\n\t"           \
  "adoxq %%rax, %%r14\n\t"           \
  "adoxq %%rax, %%r15\n\t"           \
  "xorl %%ebx, %%ebx\n\t"            \
  "movq 0(%[x]), %%rdx\n\t"          \
  "mulxq %%rdx, %%r8, %%rax\n\t"     \
  "adcxq %%r9, %%r9\n\t"             \
  "adoxq %%rax, %%r9\n\t"            \
  "movq 8(%[x]), %%rdx\n\t"          \
  "mulxq %%rdx, %%rax, %%rbx\n\t"    \
  "adcxq %%r10, %%r10\n\t"           \
  "adoxq %%rax, %%r10\n\t"           \
  "adcxq %%r11, %%r11\n\t"           \
  "adoxq %%rbx, %%r11\n\t"           \
  "movq 16(%[x]), %%rdx\n\t"         \
  "mulxq %%rdx, %%rax, %%rbx\n\t"    \
  "adcxq %%r12, %%r12\n\t"           \
  "adoxq %%rax, %%r12\n\t"           \
  "adcxq %%r13, %%r13\n\t"           \
  "adoxq %%rbx, %%r13\n\t"           \
  "movq 24(%[x]), %%rdx\n\t"         \
  "mulxq %%rdx, %%rax, %%rbx\n\t"    \
  "adcxq %%r14, %%r14\n\t"           \
  "adoxq %%rax, %%r14\n\t"           \
  "adcxq %%r15, %%r15\n\t"           \
  "adoxq %%rbx, %%r15\n\t"

// First fold: r8 ... r11 += 38 * r12 ... r15, the fifth word in r12.
#define MULX_FOLD38               \
  "movl $38, %%edx\n\t"           \
  "xorl %%ebx, %%ebx\n\t"         \
  "mulxq %%r12, %%rax, %%r12\n\t" \
  "adcxq %%rax, %%r8\n\t"         \
  "adoxq %%r12, %%r9\n\t"         \
  "mulxq %%r13, %%rax, %%r13\n\t" \
  "adcxq %%rax, %%r9\n\t"         \
  "adoxq %%r13, %%r10\n\t"        \
  "mulxq %%r14, %%rax, %%r14\n\t" \
  "adcxq %%rax, %%r10\n\t"        \
  "adoxq %%r14, %%r11\n\t"        \
  "mulxq %%r15, %%rax, %%r12\n\t" \
  "adcxq %%rax, %%r11\n\t"        \
  "adcxq %%rbx, %%r12\n\t"        \
  "adoxq %%rbx, %%r12\n\t"

// Bit-255 fold of r8 ... r12 into r8 ... r11.
#define FOLD255                 \
  "shldq $1, %%r11, %%r12\n\t"  \
  "btrq $63, %%r11\n\t"         \
  "imulq $19, %%r12, %%r12\n\t" \
  "addq %%r12, %%r8\n\t"        \
  "adcq $0, %%r9\n\t"           \
  "adcq $0, %%r10\n\t"          \
  "adcq $0, %%r11\n\t"

#define STORE4               \
  "movq %%r8, 0(%[z])\n\t"   \
  "movq %%r9, 8(%[z])\n\t"   \
  "movq %%r10, 16(%[z])\n\t" \
  "movq %%r11, 24(%[z])\n\t"

// The arrays the assembly reads and writes are told to the compiler as memory operands
// (the instructions address them through the pointer registers), so values in other
// arrays stay in registers across a product. That needs spare registers for the
// operands' addresses, which GCC finds in optimised builds; unoptimised and sanitizer
// builds, and clang, declare a "memory" clobber instead. The instructions are the same.
#if !defined(__GNUC__) || defined(__clang__) || !defined(__OPTIMIZE__) || \
    defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAZULC_MULX_MEMORY_CLOBBER 1
#endif

template <int N>
using Words = u64[N];
#ifdef TAZULC_MULX_MEMORY_CLOBBER
#define MULX_CLOBBERS \
  "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"
#define MEM_OUT(p, n)
#define MEM_IN(p)
#else
#define MULX_CLOBBERS \
  "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc"
#define MEM_OUT(p, n) "=m"(*reinterpret_cast<Words<n>*>(p))
#define MEM_IN(p) , "m"(*reinterpret_cast<const Words<4>*>(p))
#endif

struct MulxAdx {
  __attribute__((always_inline)) static inline void mul8(u64 z[8], const u64 x[4], const u64 y[4]) {
    __asm__ volatile(MULX_PRODUCT STORE4
                     "movq %%r12, 32(%[z])\n\t"
                     "movq %%r13, 40(%[z])\n\t"
                     "movq %%r14, 48(%[z])\n\t"
                     "movq %%r15, 56(%[z])\n\t"
                     : MEM_OUT(z, 8)
                     : [z] "r"(z), [x] "r"(x), [y] "r"(y)MEM_IN(x) MEM_IN(y)
                     : MULX_CLOBBERS);
  }
  __attribute__((always_inline)) static inline void mul5(u64 z[5], const u64 x[4], const u64 y[4]) {
    __asm__ volatile(MULX_PRODUCT MULX_FOLD38 STORE4 "movq %%r12, 32(%[z])\n\t"
                     : MEM_OUT(z, 5)
                     : [z] "r"(z), [x] "r"(x), [y] "r"(y)MEM_IN(x) MEM_IN(y)
                     : MULX_CLOBBERS);
  }
  __attribute__((always_inline)) static inline void mul(u64 z[4], const u64 x[4], const u64 y[4]) {
    __asm__ volatile(MULX_PRODUCT MULX_FOLD38 FOLD255 STORE4
                     : MEM_OUT(z, 4)
                     : [z] "r"(z), [x] "r"(x), [y] "r"(y)MEM_IN(x) MEM_IN(y)
                     : MULX_CLOBBERS);
  }
  __attribute__((always_inline)) static inline void sqr(u64 z[4], const u64 x[4]) {
    __asm__ volatile(MULX_SQUARE MULX_FOLD38 FOLD255 STORE4
                     : MEM_OUT(z, 4)
                     : [z] "r"(z), [x] "r"(x)MEM_IN(x)
                     : MULX_CLOBBERS);
  }
};

}  // namespace
}  // namespace tazu_lc
