// SHA-256 on two blocks at a time with AVX2 and BMI2 (x86-64, System V ABI).
//
//   void tazu_lc_sha256_block_data_order_avx2_asm(uint32_t state[8], const uint8_t* in,
//                                                 size_t num_blocks);
//
// Each 256-bit register holds four message-schedule words of the first block of a pair
// in its low half and the same four words of the second block in its high half, so one
// pass of vector work schedules both blocks. The schedule plus round constants goes to a
// table on the stack; the first block's rounds run with the schedule interleaved into
// them, and the second block's rounds then read the table alone. With one block left the
// high half repeats it and its rounds are skipped.
//
// The rounds are bound by the integer units (a round is 22 operations, six of them rorx,
// which runs on only two of the four units), so the register allocation is fixed here:
// the eight working variables stay in registers for the whole call, each round leaves its
// new a in the register that held h and its new e in the one that held d, and the names
// rotate from round to round instead of the values moving. Within a round Σ1(e), the
// start of the round's critical chain, comes first and Σ0(a) and Maj behind it; the add
// that makes the new e goes last of all that may take it (the units take ready
// operations oldest first, and placing it earlier measured 2 to 7 % slower).
// Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the a ^ b of the round before;
// Ch(e, f, g) is ((f ^ g) & e) ^ g.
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
#define IN_END 16    // in + 64 * num_blocks
#define WK 32        // 16 groups of 32 bytes: group j's four words of each block + K
#define FRAME 544

// The working variables and the round temporaries.
#define A %eax
#define B %ebx
#define C %ecx
#define D %edx
#define E %r8d
#define F %r9d
#define G %r10d
#define H %r11d
#define T0 %r12d
#define T1 %r13d
#define Y0 %r14d  // b ^ c on entry to the first round of a pass
#define Y1 %r15d
// %rsi walks the input; %rbp walks the table a pass at a time, and %rdi holds the
// distance from the table to the doubled constants, so 32*j(%rbp,%rdi) is group j's
// constants in both halves.

// Vector registers: the four groups of schedule words, the temporaries, the shuffles.
#define X0 %ymm0
#define X1 %ymm1
#define X2 %ymm2
#define X3 %ymm3
#define V0 %ymm4
#define V1 %ymm5
#define V2 %ymm6
#define V3 %ymm7
#define BSWAP %ymm13
#define TO_LOW %ymm14
#define TO_HIGH %ymm15

  .text

// One round. wk is the memory operand holding W[t] + K[t]; bc holds b ^ c and ends up
// spent, ab ends up holding a ^ b (the next round's b ^ c).
.macro ROUND a, b, c, d, e, f, g, h, bc, ab, wk
  addl \wk, \h           // h + W[t] + K[t]
  movl \f, \ab
  xorl \g, \ab
  rorxl $6, \e, T0
  rorxl $11, \e, T1
  xorl T1, T0
  rorxl $25, \e, T1
  andl \e, \ab
  xorl \g, \ab           // Ch(e, f, g)
  xorl T1, T0            // Σ1(e)
  addl \ab, \h
  rorxl $2, \a, T1
  addl T0, \h            // T1 of the round
  rorxl $13, \a, T0
  movl \a, \ab
  xorl \b, \ab           // a ^ b
  xorl T0, T1
  rorxl $22, \a, T0
  andl \ab, \bc
  xorl T0, T1            // Σ0(a)
  xorl \b, \bc           // Maj(a, b, c)
  addl \h, \d            // the new e
  addl T1, \h
  addl \bc, \h           // the new a
.endm

// Four rounds on the words at byte offset off (the first block: 0; the second: 16) of
// the table group at g(%rbp). The variables end up in the registers named e, f, g, h,
// a, b, c, d.
.macro ROUNDS4 a, b, c, d, e, f, g, h, grp, off
  ROUND \a, \b, \c, \d, \e, \f, \g, \h, Y0, Y1, (32*\grp+\off+0)(%rbp)
  ROUND \h, \a, \b, \c, \d, \e, \f, \g, Y1, Y0, (32*\grp+\off+4)(%rbp)
  ROUND \g, \h, \a, \b, \c, \d, \e, \f, Y0, Y1, (32*\grp+\off+8)(%rbp)
  ROUND \f, \g, \h, \a, \b, \c, \d, \e, Y1, Y0, (32*\grp+\off+12)(%rbp)
.endm

// The four parts of the schedule of the next group, x0 = x0 + σ0(W[t-15..t-12]) +
// W[t-7..t-4] + σ1(...), from x0 = W[t-16..t-13], x1 = W[t-12..t-9], x2 = W[t-8..t-5],
// x3 = W[t-4..t-1]. W[t+2] and W[t+3] need σ1 of W[t] and W[t+1] of the same group, so
// σ1 runs twice, on two words each time, each word repeated in a 64-bit lane (x:x) so
// that a 64-bit right shift by n leaves x rotated right by n in the lane's low word.
.macro SCHED1 x0, x1, x2, x3
  vpalignr $4, \x0, \x1, V0      // W[t-15..t-12]
  vpalignr $4, \x2, \x3, V1      // W[t-7..t-4]
  vpsrld $7, V0, V2
  vpslld $25, V0, V3
  vpaddd V1, \x0, \x0
  vpsrld $18, V0, V1
  vpxor V3, V2, V2
  vpslld $14, V0, V3
  vpsrld $3, V0, V0
  vpxor V1, V2, V2
  vpxor V3, V0, V0
  vpxor V2, V0, V0               // σ0
  vpaddd V0, \x0, \x0
.endm
.macro SCHED2 x0, x3
  vpshufd $0xfa, \x3, V1         // W[t-2], W[t-2], W[t-1], W[t-1]
  vpsrlq $17, V1, V2
  vpsrlq $19, V1, V3
  vpsrld $10, V1, V1
  vpxor V3, V2, V2
  vpxor V2, V1, V1
  vpshufb TO_LOW, V1, V1
  vpaddd V1, \x0, \x0            // W[t], W[t+1] final
.endm
.macro SCHED3 x0
  vpshufd $0x50, \x0, V1         // W[t], W[t], W[t+1], W[t+1]
  vpsrlq $17, V1, V2
  vpsrlq $19, V1, V3
  vpsrld $10, V1, V1
  vpxor V3, V2, V2
  vpxor V2, V1, V1
  vpshufb TO_HIGH, V1, V1
  vpaddd V1, \x0, \x0            // W[t+2], W[t+3] final
.endm
.macro SCHED4 x0, grp
  vpaddd (32*\grp)(%rbp,%rdi), \x0, V0
  vmovdqa V0, (32*\grp)(%rbp)
.endm

// Four rounds of the first block on group grp with the schedule of group grp + 4
// spread between them.
.macro ROUNDS4_SCHED a, b, c, d, e, f, g, h, grp, x0, x1, x2, x3
  SCHED1 \x0, \x1, \x2, \x3
  ROUND \a, \b, \c, \d, \e, \f, \g, \h, Y0, Y1, (32*\grp+0)(%rbp)
  SCHED2 \x0, \x3
  ROUND \h, \a, \b, \c, \d, \e, \f, \g, Y1, Y0, (32*\grp+4)(%rbp)
  SCHED3 \x0
  ROUND \g, \h, \a, \b, \c, \d, \e, \f, Y0, Y1, (32*\grp+8)(%rbp)
  SCHED4 \x0, (\grp+4)
  ROUND \f, \g, \h, \a, \b, \c, \d, \e, Y1, Y0, (32*\grp+12)(%rbp)
.endm

// Loads group grp (16 bytes at 16*grp of each block) of the pair at %rsi, the second block
// at %rdi, into x, and stores it with its constants at table group grp. %rbp is the
// table's start.
.macro LOAD_GROUP x, grp
  vmovdqu (16*\grp)(%rsi), %xmm8
  vinserti128 $1, (16*\grp)(%rdi), %ymm8, %ymm8
  vpshufb BSWAP, %ymm8, \x
  vpaddd (.Lk256x2+32*\grp)(%rip), \x, V0
  vmovdqa V0, (32*\grp)(%rbp)
.endm

// The second block of the pair at %rsi into %rdi: the one after it, or the same block
// when it is the last.
.macro SECOND_BLOCK
  leaq 64(%rsi), %rdi
  cmpq IN_END(%rsp), %rdi
  cmovaeq %rsi, %rdi
.endm

// %rdi = the distance from the table (at %rbp) to the doubled constants.
.macro K_DISTANCE
  leaq .Lk256x2(%rip), %rdi
  subq %rbp, %rdi
.endm

// Adds the working variables into the state at %r12.
.macro ADD_STATE
  movq STATE_PTR(%rsp), %r12
  addl 0(%r12), A
  addl 4(%r12), B
  addl 8(%r12), C
  addl 12(%r12), D
  addl 16(%r12), E
  addl 20(%r12), F
  addl 24(%r12), G
  addl 28(%r12), H
  movl A, 0(%r12)
  movl B, 4(%r12)
  movl C, 8(%r12)
  movl D, 12(%r12)
  movl E, 16(%r12)
  movl F, 20(%r12)
  movl G, 24(%r12)
  movl H, 28(%r12)
.endm

  .globl tazu_lc_sha256_block_data_order_avx2_asm
  .hidden tazu_lc_sha256_block_data_order_avx2_asm
  .type tazu_lc_sha256_block_data_order_avx2_asm, @function
  .p2align 6
tazu_lc_sha256_block_data_order_avx2_asm:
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
  shlq $6, %rdx
  addq %rsi, %rdx
  movq %rdx, IN_END(%rsp)

  vmovdqa .Lbswap(%rip), BSWAP
  vmovdqa .Lto_low(%rip), TO_LOW
  vmovdqa .Lto_high(%rip), TO_HIGH
  leaq WK(%rsp), %rbp

  movq STATE_PTR(%rsp), %r12
  movl 0(%r12), A
  movl 4(%r12), B
  movl 8(%r12), C
  movl 12(%r12), D
  movl 16(%r12), E
  movl 20(%r12), F
  movl 24(%r12), G
  movl 28(%r12), H

  // The first pair's words; later pairs' are loaded during the pair before.
  SECOND_BLOCK
  LOAD_GROUP X0, 0
  LOAD_GROUP X1, 1
  LOAD_GROUP X2, 2
  LOAD_GROUP X3, 3
  K_DISTANCE

  .p2align 5
.Lpair:
  // The first block, with the schedule of both: three passes of sixteen rounds that
  // schedule the groups four ahead, then the last sixteen rounds.
  movl B, Y0
  xorl C, Y0
  leaq WK(%rsp), %rbp
.Lfirst:
  ROUNDS4_SCHED A, B, C, D, E, F, G, H, 0, X0, X1, X2, X3
  ROUNDS4_SCHED E, F, G, H, A, B, C, D, 1, X1, X2, X3, X0
  ROUNDS4_SCHED A, B, C, D, E, F, G, H, 2, X2, X3, X0, X1
  ROUNDS4_SCHED E, F, G, H, A, B, C, D, 3, X3, X0, X1, X2
  addq $128, %rbp
  leaq (WK+384)(%rsp), %r12
  cmpq %r12, %rbp
  jb .Lfirst
  ROUNDS4 A, B, C, D, E, F, G, H, 0, 0
  ROUNDS4 E, F, G, H, A, B, C, D, 1, 0
  ROUNDS4 A, B, C, D, E, F, G, H, 2, 0
  ROUNDS4 E, F, G, H, A, B, C, D, 3, 0
  ADD_STATE
  leaq 64(%rsi), %r12
  cmpq IN_END(%rsp), %r12
  jae .Ldone

  // The second block from the table: three passes, then the last sixteen rounds with the
  // next pair's first words loaded between them.
  movl B, Y0
  xorl C, Y0
  leaq WK(%rsp), %rbp
.Lsecond:
  ROUNDS4 A, B, C, D, E, F, G, H, 0, 16
  ROUNDS4 E, F, G, H, A, B, C, D, 1, 16
  ROUNDS4 A, B, C, D, E, F, G, H, 2, 16
  ROUNDS4 E, F, G, H, A, B, C, D, 3, 16
  addq $128, %rbp
  leaq (WK+384)(%rsp), %r12
  cmpq %r12, %rbp
  jb .Lsecond
  addq $128, %rsi
  cmpq IN_END(%rsp), %rsi
  jae .Llast_no_next
  // Table groups 0..3 are free now. The constants are addressed directly while %rdi
  // points at the next pair's second block.
  leaq WK(%rsp), %rbp
  SECOND_BLOCK
  LOAD_GROUP X0, 0
  ROUNDS4 A, B, C, D, E, F, G, H, 12, 16
  LOAD_GROUP X1, 1
  ROUNDS4 E, F, G, H, A, B, C, D, 13, 16
  LOAD_GROUP X2, 2
  ROUNDS4 A, B, C, D, E, F, G, H, 14, 16
  LOAD_GROUP X3, 3
  ROUNDS4 E, F, G, H, A, B, C, D, 15, 16
  K_DISTANCE
  ADD_STATE
  jmp .Lpair

.Llast_no_next:
  ROUNDS4 A, B, C, D, E, F, G, H, 0, 16
  ROUNDS4 E, F, G, H, A, B, C, D, 1, 16
  ROUNDS4 A, B, C, D, E, F, G, H, 2, 16
  ROUNDS4 E, F, G, H, A, B, C, D, 3, 16
  ADD_STATE

.Ldone:
  // The table held message words: clear it.
  vpxor %xmm0, %xmm0, %xmm0
  leaq WK(%rsp), %rbp
  vmovdqa %ymm0, 0(%rbp)
  vmovdqa %ymm0, 32(%rbp)
  vmovdqa %ymm0, 64(%rbp)
  vmovdqa %ymm0, 96(%rbp)
  vmovdqa %ymm0, 128(%rbp)
  vmovdqa %ymm0, 160(%rbp)
  vmovdqa %ymm0, 192(%rbp)
  vmovdqa %ymm0, 224(%rbp)
  vmovdqa %ymm0, 256(%rbp)
  vmovdqa %ymm0, 288(%rbp)
  vmovdqa %ymm0, 320(%rbp)
  vmovdqa %ymm0, 352(%rbp)
  vmovdqa %ymm0, 384(%rbp)
  vmovdqa %ymm0, 416(%rbp)
  vmovdqa %ymm0, 448(%rbp)
  vmovdqa %ymm0, 480(%rbp)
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
  .size tazu_lc_sha256_block_data_order_avx2_asm, .-tazu_lc_sha256_block_data_order_avx2_asm

  .section .rodata
  .p2align 6
// The round constants, each group of four repeated for the two halves.
.Lk256x2:
	.long	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5
	.long	0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5
	.long	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3
	.long	0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174
	.long	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc
	.long	0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da
	.long	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7
	.long	0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967
	.long	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13
	.long	0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85
	.long	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3
	.long	0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070
	.long	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5
	.long	0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3
	.long	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208
	.long	0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
// Byte order within each word, for both halves.
.Lbswap:
  .byte 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12
  .byte 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12
// The low words of the two 64-bit lanes of each half to words 0, 1 (or 2, 3); zero elsewhere.
.Lto_low:
  .byte 0, 1, 2, 3, 8, 9, 10, 11, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80
  .byte 0, 1, 2, 3, 8, 9, 10, 11, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80
.Lto_high:
  .byte 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 1, 2, 3, 8, 9, 10, 11
  .byte 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 1, 2, 3, 8, 9, 10, 11

#endif  // defined(__x86_64__) && defined(__ELF__)

#if defined(__ELF__)
  .section .note.GNU-stack, "", @progbits
#endif
