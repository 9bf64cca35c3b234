// SHA-512 on two blocks at a time with AVX2 and BMI2 (x86-64, System V ABI).
//
//   void tazu_lc_sha512_block_data_order_avx2_asm(uint64_t state[8], const uint8_t* in,
//                                                 size_t num_blocks);
//
// Each 256-bit register holds a pair of message-schedule words of the first block of a
// pair of blocks in its low half and the same pair of the second block in its high half,
// so one pass of vector work schedules both blocks. The schedule plus round constants
// goes to a table on the stack; the first block's rounds run with the schedule
// interleaved into them, and the second block's rounds then read the table alone. With
// one block left the high half repeats it and its rounds are skipped.
//
// The rounds are bound by the integer units (a round is 24 operations, six of them rorx),
// and the compiler's form of the same rounds spends five register copies a round on
// moving the working variables, so the register allocation is fixed here: the eight
// working variables stay in registers for the whole call, each round leaves its new a in
// the register that held h and its new e in the one that held d, and the names rotate
// from round to round instead of the values moving. Within a round Σ1(e), the start of
// the round's critical chain, comes first and Σ0(a) and Maj behind it; the add that makes
// the new e goes last of all that may take it. Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b,
// where b ^ c is the a ^ b of the round before; Ch(e, f, g) is ((f ^ g) & e) ^ g.
//
// AVX2 has no 64-bit rotate, so each rotate of the small sigmas is a pair of shifts whose
// halves are folded into one XOR chain, except σ0's rotate by eight bits, a byte shuffle.
// The vector work slows the rounds in proportion to its operations (the rounds alone run
// about a tenth faster), so the schedule is kept to 23 operations a group.
//
// While the second block's last sixteen rounds run, the next pair's first sixteen words
// are loaded, byte-swapped and stored with their constants into the part of the table that
// those rounds no longer read, so the next pair's first round does not wait on its input.

#if defined(__x86_64__) && defined(__ELF__)

#if defined(__CET__)
#include <cet.h>
#else
#define _CET_ENDBR
#endif

// The stack frame, 32-byte aligned: three saved words, then the schedule table.
#define SAVED_RSP 0
#define STATE_PTR 8  // the state argument
#define IN_END 16    // in + 128 * num_blocks
#define WK 32        // 40 groups of 32 bytes: group j's words 2j, 2j+1 of each block + K
#define WK_LEN 1280
#define FRAME (WK + WK_LEN)

// The working variables and the round temporaries.
#define A %rax
#define B %rbx
#define C %rcx
#define D %rdx
#define E %r8
#define F %r9
#define G %r10
#define H %r11
#define T0 %r12
#define T1 %r13
#define Y0 %r14  // b ^ c on entry to the first round of a pass
#define Y1 %r15
// %rsi walks the input; %rbp walks the table a pass at a time, and %rdi holds the
// distance from the table to the doubled constants, so 32*j(%rbp,%rdi) is group j's
// constants in both halves.

// Vector registers: the eight groups of schedule words, the temporaries, the shuffle.
#define X0 %ymm0
#define X1 %ymm1
#define X2 %ymm2
#define X3 %ymm3
#define X4 %ymm4
#define X5 %ymm5
#define X6 %ymm6
#define X7 %ymm7
#define V0 %ymm8
#define V1 %ymm9
#define V2 %ymm10
#define V3 %ymm11
#define BSWAP %ymm12
#define ROR8 %ymm13

  .text

// One round. wk is the memory operand holding W[t] + K[t]; bc holds b ^ c and ends up
// spent, ab ends up holding a ^ b (the next round's b ^ c).
.macro ROUND a, b, c, d, e, f, g, h, bc, ab, wk
  addq \wk, \h           // h + W[t] + K[t]
  movq \f, \ab
  xorq \g, \ab
  rorxq $14, \e, T0
  rorxq $18, \e, T1
  xorq T1, T0
  rorxq $41, \e, T1
  andq \e, \ab
  xorq \g, \ab           // Ch(e, f, g)
  xorq T1, T0            // Σ1(e)
  addq \ab, \h
  rorxq $28, \a, T1
  addq T0, \h            // T1 of the round
  rorxq $34, \a, T0
  movq \a, \ab
  xorq \b, \ab           // a ^ b
  xorq T0, T1
  rorxq $39, \a, T0
  andq \ab, \bc
  xorq T0, T1            // Σ0(a)
  xorq \b, \bc           // Maj(a, b, c)
  addq \h, \d            // the new e
  addq T1, \h
  addq \bc, \h           // the new a
.endm

// Two rounds on the words at byte offset off (the first block: 0; the second: 16) of the
// table group at grp(%rbp). The variables end up in the registers named g, h, a, b, c,
// d, e, f.
.macro ROUNDS2 a, b, c, d, e, f, g, h, grp, off
  ROUND \a, \b, \c, \d, \e, \f, \g, \h, Y0, Y1, (32*\grp+\off+0)(%rbp)
  ROUND \h, \a, \b, \c, \d, \e, \f, \g, Y1, Y0, (32*\grp+\off+8)(%rbp)
.endm

// Sixteen rounds, groups first .. first + 7; the variables end where they started.
.macro ROUNDS16 first, off
  ROUNDS2 A, B, C, D, E, F, G, H, (\first+0), \off
  ROUNDS2 G, H, A, B, C, D, E, F, (\first+1), \off
  ROUNDS2 E, F, G, H, A, B, C, D, (\first+2), \off
  ROUNDS2 C, D, E, F, G, H, A, B, (\first+3), \off
  ROUNDS2 A, B, C, D, E, F, G, H, (\first+4), \off
  ROUNDS2 G, H, A, B, C, D, E, F, (\first+5), \off
  ROUNDS2 E, F, G, H, A, B, C, D, (\first+6), \off
  ROUNDS2 C, D, E, F, G, H, A, B, (\first+7), \off
.endm

// The schedule of the group eight ahead, in two parts: x0 = W[t-16], W[t-15] becomes
// W[t], W[t+1] = x0 + σ0(W[t-15], W[t-14]) + (W[t-7], W[t-6]) + σ1(W[t-2], W[t-1]),
// from x1 = W[t-14], W[t-13], x4 = W[t-8], W[t-7], x5 = W[t-6], W[t-5] and
// x7 = W[t-2], W[t-1]. The two words of a group need nothing of each other.
.macro SCHED1 x0, x1, x4, x5
  vpalignr $8, \x0, \x1, V0      // W[t-15], W[t-14]
  vpalignr $8, \x4, \x5, V1      // W[t-7], W[t-6]
  vpsrlq $1, V0, V2
  vpsllq $63, V0, V3
  vpaddq V1, \x0, \x0
  vpshufb ROR8, V0, V1           // rotated right by a byte
  vpxor V3, V2, V2
  vpsrlq $7, V0, V0
  vpxor V1, V2, V2
  vpxor V2, V0, V0               // σ0
  vpaddq V0, \x0, \x0
.endm
.macro SCHED2 x0, x7, grp
  vpsrlq $19, \x7, V2
  vpsllq $45, \x7, V3
  vpsrlq $61, \x7, V1
  vpsllq $3, \x7, V0
  vpxor V3, V2, V2
  vpsrlq $6, \x7, V3
  vpxor V1, V0, V0
  vpxor V3, V2, V2
  vpxor V2, V0, V0               // σ1
  vpaddq V0, \x0, \x0            // W[t], W[t+1]
  vpaddq (32*\grp)(%rbp,%rdi), \x0, V0
  vmovdqa V0, (32*\grp)(%rbp)
.endm

// Two rounds of the first block on group grp with the schedule of group grp + 8 spread
// between them.
.macro ROUNDS2_SCHED a, b, c, d, e, f, g, h, grp, x0, x1, x4, x5, x7
  SCHED1 \x0, \x1, \x4, \x5
  ROUND \a, \b, \c, \d, \e, \f, \g, \h, Y0, Y1, (32*\grp+0)(%rbp)
  SCHED2 \x0, \x7, (\grp+8)
  ROUND \h, \a, \b, \c, \d, \e, \f, \g, Y1, Y0, (32*\grp+8)(%rbp)
.endm

// Loads group grp (16 bytes at 16*grp of each block) of the pair at %rsi, the second block
// at %rdi, into x, and stores it with its constants at table group grp. %rbp is the
// table's start.
.macro LOAD_GROUP x, grp
  vmovdqu (16*\grp)(%rsi), %xmm8
  vinserti128 $1, (16*\grp)(%rdi), V0, V0
  vpshufb BSWAP, V0, \x
  vpaddq (.Lk512x2+32*\grp)(%rip), \x, V0
  vmovdqa V0, (32*\grp)(%rbp)
.endm

// The second block of the pair at %rsi into %rdi: the one after it, or the same block
// when it is the last.
.macro SECOND_BLOCK
  leaq 128(%rsi), %rdi
  cmpq IN_END(%rsp), %rdi
  cmovaeq %rsi, %rdi
.endm

// %rdi = the distance from the table (at %rbp) to the doubled constants.
.macro K_DISTANCE
  leaq .Lk512x2(%rip), %rdi
  subq %rbp, %rdi
.endm

// Adds the working variables into the state at %r12.
.macro ADD_STATE
  movq STATE_PTR(%rsp), %r12
  addq 0(%r12), A
  addq 8(%r12), B
  addq 16(%r12), C
  addq 24(%r12), D
  addq 32(%r12), E
  addq 40(%r12), F
  addq 48(%r12), G
  addq 56(%r12), H
  movq A, 0(%r12)
  movq B, 8(%r12)
  movq C, 16(%r12)
  movq D, 24(%r12)
  movq E, 32(%r12)
  movq F, 40(%r12)
  movq G, 48(%r12)
  movq H, 56(%r12)
.endm

  .globl tazu_lc_sha512_block_data_order_avx2_asm
  .hidden tazu_lc_sha512_block_data_order_avx2_asm
  .type tazu_lc_sha512_block_data_order_avx2_asm, @function
  .p2align 6
tazu_lc_sha512_block_data_order_avx2_asm:
  .cfi_startproc
  _CET_ENDBR
  testq %rdx, %rdx
  jz .Lnone
  pushq %rbx
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbx, 0
  pushq %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbp, 0
  pushq %r12
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r12, 0
  pushq %r13
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r13, 0
  pushq %r14
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r14, 0
  pushq %r15
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r15, 0
  movq %rsp, %rax
  .cfi_def_cfa_register %rax
  subq $FRAME, %rsp
  andq $-32, %rsp
  movq %rax, SAVED_RSP(%rsp)
  // The frame is found from the saved stack pointer from here on.
  .cfi_escape 0x0f, 0x05, 0x77, SAVED_RSP, 0x06, 0x23, 0x38  // cfa = *(rsp + SAVED_RSP) + 56
  movq %rdi, STATE_PTR(%rsp)
  shlq $7, %rdx
  addq %rsi, %rdx
  movq %rdx, IN_END(%rsp)

  vmovdqa .Lbswap(%rip), BSWAP
  vmovdqa .Lror8(%rip), ROR8
  leaq WK(%rsp), %rbp

  movq STATE_PTR(%rsp), %r12
  movq 0(%r12), A
  movq 8(%r12), B
  movq 16(%r12), C
  movq 24(%r12), D
  movq 32(%r12), E
  movq 40(%r12), F
  movq 48(%r12), G
  movq 56(%r12), H

  // The first pair's words; later pairs' are loaded during the pair before.
  SECOND_BLOCK
  LOAD_GROUP X0, 0
  LOAD_GROUP X1, 1
  LOAD_GROUP X2, 2
  LOAD_GROUP X3, 3
  LOAD_GROUP X4, 4
  LOAD_GROUP X5, 5
  LOAD_GROUP X6, 6
  LOAD_GROUP X7, 7
  K_DISTANCE

  .p2align 5
.Lpair:
  // The first block, with the schedule of both: four passes of sixteen rounds that
  // schedule the groups eight ahead, then the last sixteen rounds. The next pair's lines
  // are asked for first (a prefetch past the input's end is harmless); with them in this
  // place the kernel measured 4 to 5 % faster at 16 KiB and 1 MiB, with the passes' loop
  // aligned to 64 bytes instead 1 to 2 % slower.
  prefetcht0 256(%rsi)
  prefetcht0 320(%rsi)
  prefetcht0 384(%rsi)
  prefetcht0 448(%rsi)
  movq B, Y0
  xorq C, Y0
  leaq WK(%rsp), %rbp
.Lfirst:
  ROUNDS2_SCHED A, B, C, D, E, F, G, H, 0, X0, X1, X4, X5, X7
  ROUNDS2_SCHED G, H, A, B, C, D, E, F, 1, X1, X2, X5, X6, X0
  ROUNDS2_SCHED E, F, G, H, A, B, C, D, 2, X2, X3, X6, X7, X1
  ROUNDS2_SCHED C, D, E, F, G, H, A, B, 3, X3, X4, X7, X0, X2
  ROUNDS2_SCHED A, B, C, D, E, F, G, H, 4, X4, X5, X0, X1, X3
  ROUNDS2_SCHED G, H, A, B, C, D, E, F, 5, X5, X6, X1, X2, X4
  ROUNDS2_SCHED E, F, G, H, A, B, C, D, 6, X6, X7, X2, X3, X5
  ROUNDS2_SCHED C, D, E, F, G, H, A, B, 7, X7, X0, X3, X4, X6
  addq $256, %rbp
  leaq (WK+1024)(%rsp), %r12
  cmpq %r12, %rbp
  jb .Lfirst
  ROUNDS16 0, 0
  ADD_STATE
  leaq 128(%rsi), %r12
  cmpq IN_END(%rsp), %r12
  jae .Ldone

  // The second block from the table: four passes, then the last sixteen rounds with the
  // next pair's first words loaded between them.
  movq B, Y0
  xorq C, Y0
  leaq WK(%rsp), %rbp
.Lsecond:
  ROUNDS16 0, 16
  addq $256, %rbp
  leaq (WK+1024)(%rsp), %r12
  cmpq %r12, %rbp
  jb .Lsecond
  addq $256, %rsi
  cmpq IN_END(%rsp), %rsi
  jae .Llast_no_next
  // Table groups 0..7 are free now. The constants are addressed directly while %rdi
  // points at the next pair's second block.
  leaq WK(%rsp), %rbp
  SECOND_BLOCK
  LOAD_GROUP X0, 0
  ROUNDS2 A, B, C, D, E, F, G, H, 32, 16
  LOAD_GROUP X1, 1
  ROUNDS2 G, H, A, B, C, D, E, F, 33, 16
  LOAD_GROUP X2, 2
  ROUNDS2 E, F, G, H, A, B, C, D, 34, 16
  LOAD_GROUP X3, 3
  ROUNDS2 C, D, E, F, G, H, A, B, 35, 16
  LOAD_GROUP X4, 4
  ROUNDS2 A, B, C, D, E, F, G, H, 36, 16
  LOAD_GROUP X5, 5
  ROUNDS2 G, H, A, B, C, D, E, F, 37, 16
  LOAD_GROUP X6, 6
  ROUNDS2 E, F, G, H, A, B, C, D, 38, 16
  LOAD_GROUP X7, 7
  ROUNDS2 C, D, E, F, G, H, A, B, 39, 16
  K_DISTANCE
  ADD_STATE
  jmp .Lpair

.Llast_no_next:
  ROUNDS16 0, 16
  ADD_STATE

.Ldone:
  // The table held message words: clear it.
  vpxor %xmm0, %xmm0, %xmm0
  leaq WK(%rsp), %rbp
  leaq (WK+WK_LEN)(%rsp), %r12
.Lwipe:
  vmovdqa %ymm0, 0(%rbp)
  vmovdqa %ymm0, 32(%rbp)
  vmovdqa %ymm0, 64(%rbp)
  vmovdqa %ymm0, 96(%rbp)
  addq $128, %rbp
  cmpq %r12, %rbp
  jb .Lwipe
  vzeroupper
  movq SAVED_RSP(%rsp), %rsp
  .cfi_def_cfa %rsp, 56
  popq %r15
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r15
  popq %r14
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r14
  popq %r13
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r13
  popq %r12
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r12
  popq %rbp
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbp
  popq %rbx
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbx
.Lnone:
  ret
  .cfi_endproc
  .size tazu_lc_sha512_block_data_order_avx2_asm, .-tazu_lc_sha512_block_data_order_avx2_asm

  .section .rodata
  .p2align 6
// The round constants, each pair repeated for the two halves.
.Lk512x2:
	.quad	0x428a2f98d728ae22, 0x7137449123ef65cd, 0x428a2f98d728ae22, 0x7137449123ef65cd
	.quad	0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc
	.quad	0x3956c25bf348b538, 0x59f111f1b605d019, 0x3956c25bf348b538, 0x59f111f1b605d019
	.quad	0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118
	.quad	0xd807aa98a3030242, 0x12835b0145706fbe, 0xd807aa98a3030242, 0x12835b0145706fbe
	.quad	0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2
	.quad	0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1
	.quad	0x9bdc06a725c71235, 0xc19bf174cf692694, 0x9bdc06a725c71235, 0xc19bf174cf692694
	.quad	0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3
	.quad	0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65
	.quad	0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x2de92c6f592b0275, 0x4a7484aa6ea6e483
	.quad	0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5
	.quad	0x983e5152ee66dfab, 0xa831c66d2db43210, 0x983e5152ee66dfab, 0xa831c66d2db43210
	.quad	0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xb00327c898fb213f, 0xbf597fc7beef0ee4
	.quad	0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0xc6e00bf33da88fc2, 0xd5a79147930aa725
	.quad	0x06ca6351e003826f, 0x142929670a0e6e70, 0x06ca6351e003826f, 0x142929670a0e6e70
	.quad	0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x27b70a8546d22ffc, 0x2e1b21385c26c926
	.quad	0x4d2c6dfc5ac42aed, 0x53380d139d95b3df, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df
	.quad	0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x650a73548baf63de, 0x766a0abb3c77b2a8
	.quad	0x81c2c92e47edaee6, 0x92722c851482353b, 0x81c2c92e47edaee6, 0x92722c851482353b
	.quad	0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xa2bfe8a14cf10364, 0xa81a664bbc423001
	.quad	0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xc24b8b70d0f89791, 0xc76c51a30654be30
	.quad	0xd192e819d6ef5218, 0xd69906245565a910, 0xd192e819d6ef5218, 0xd69906245565a910
	.quad	0xf40e35855771202a, 0x106aa07032bbd1b8, 0xf40e35855771202a, 0x106aa07032bbd1b8
	.quad	0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53
	.quad	0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8
	.quad	0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb
	.quad	0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3
	.quad	0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x748f82ee5defb2fc, 0x78a5636f43172f60
	.quad	0x84c87814a1f0ab72, 0x8cc702081a6439ec, 0x84c87814a1f0ab72, 0x8cc702081a6439ec
	.quad	0x90befffa23631e28, 0xa4506cebde82bde9, 0x90befffa23631e28, 0xa4506cebde82bde9
	.quad	0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xbef9a3f7b2c67915, 0xc67178f2e372532b
	.quad	0xca273eceea26619c, 0xd186b8c721c0c207, 0xca273eceea26619c, 0xd186b8c721c0c207
	.quad	0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178
	.quad	0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x06f067aa72176fba, 0x0a637dc5a2c898a6
	.quad	0x113f9804bef90dae, 0x1b710b35131c471b, 0x113f9804bef90dae, 0x1b710b35131c471b
	.quad	0x28db77f523047d84, 0x32caab7b40c72493, 0x28db77f523047d84, 0x32caab7b40c72493
	.quad	0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c
	.quad	0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a
	.quad	0x5fcb6fab3ad6faec, 0x6c44198c4a475817, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817
// Each 64-bit word rotated right by eight bits, for both halves.
.Lror8:
  .byte 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8
  .byte 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8
// Byte order within each 64-bit word, for both halves.
.Lbswap:
  .byte 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8
  .byte 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8

#endif  // defined(__x86_64__) && defined(__ELF__)

#if defined(__ELF__)
  .section .note.GNU-stack, "", @progbits
#endif
