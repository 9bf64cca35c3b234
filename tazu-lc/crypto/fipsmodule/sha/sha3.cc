// SHA-3 and SHAKE (FIPS 202) on the Keccak sponge.

#include "tazu_lc/sha3.h"

#include "crypto/internal.h"

namespace tazu_lc {

namespace {

// Drives a Keccak sponge through absorb, squeeze and finished phases for fixed-length SHA-3 and
// variable-length SHAKE. Input is absorbed in rate-sized blocks with any remainder kept in
// ctx->buffer; finalizing pads and absorbs that remainder, after which output is squeezed. The
// phase field enforces the order: input is refused once squeezing has begun. buffer_count changes
// meaning with it, counting pending input at the front of the buffer while absorbing and unread
// output at its end while squeezing.
constexpr uint8_t kSha3PadByte = 0x06;
constexpr uint8_t kShakePadByte = 0x1f;

int keccak_init(KECCAK1600_CTX* ctx, size_t rate, size_t output_size, uint8_t pad_byte) {
  if (ctx == nullptr) {
    return 0;
  }
  OPENSSL_memset(ctx->A, 0, sizeof(ctx->A));
  ctx->rate = rate;
  ctx->output_size = output_size;
  ctx->buffer_count = 0;
  ctx->pad_byte = pad_byte;
  ctx->phase = kKeccakPhaseAbsorb;
  return 1;
}

}  // namespace

int SHA3_Init(KECCAK1600_CTX* ctx, size_t bit_len) {
  // The capacity is twice the digest length: for bit_len 256 the rate is (1600 - 512) / 8 = 136
  // bytes and the output 32.
  return keccak_init(ctx, (1600 - 2 * bit_len) / 8, bit_len / 8, kSha3PadByte);
}

int SHAKE_Init(KECCAK1600_CTX* ctx, size_t rate) {
  return keccak_init(ctx, rate, 0, kShakePadByte);
}

int FIPS202_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  if (ctx->phase != kKeccakPhaseAbsorb) {
    return 0;
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const size_t rate = ctx->rate;
  size_t n = ctx->buffer_count;
  if (n != 0) {
    // The strict comparison keeps buffer_count below the rate between calls. With rate 136 and 100
    // bytes held, 36 more fill the block, which is absorbed at once.
    if (rate - n > len) {
      OPENSSL_memcpy(ctx->buffer + n, in, len);
      ctx->buffer_count += len;
      return 1;
    }
    OPENSSL_memcpy(ctx->buffer + n, in, rate - n);
    Keccak1600_Absorb(ctx->A, ctx->buffer, rate, rate);
    ctx->buffer_count = 0;
    in += rate - n;
    len -= rate - n;
  }
  const size_t rest = Keccak1600_Absorb(ctx->A, in, len, rate);
  if (rest != 0) {
    OPENSSL_memcpy(ctx->buffer, in + len - rest, rest);
    ctx->buffer_count = rest;
  }
  return 1;
}

int FIPS202_Finalize(KECCAK1600_CTX* ctx) {
  if (ctx->phase != kKeccakPhaseAbsorb) {
    return 0;
  }
  const size_t rate = ctx->rate;
  const size_t n = ctx->buffer_count;
  OPENSSL_memset(ctx->buffer + n, 0, rate - n);
  ctx->buffer[n] = ctx->pad_byte;
  // OR rather than assignment, because with rate - 1 bytes pending both padding marks share the
  // last byte: 0x06 becomes 0x86.
  ctx->buffer[rate - 1] |= 0x80;
  Keccak1600_Absorb(ctx->A, ctx->buffer, rate, rate);
  ctx->buffer_count = 0;
  return 1;
}

int SHA3_Final(uint8_t* out, KECCAK1600_CTX* ctx) {
  if (out == nullptr || ctx == nullptr) {
    return 0;
  }
  if (ctx->output_size == 0) {
    return 1;
  }
  if (!FIPS202_Finalize(ctx)) {
    return 0;
  }
  // The phase still reads absorb here, as FIPS202_Finalize leaves it alone; it advances only after
  // the squeeze.
  Keccak1600_Squeeze(ctx->A, out, ctx->output_size, ctx->rate, ctx->phase);
  ctx->phase = kKeccakPhaseFinished;
  return 1;
}

int SHAKE_Final(uint8_t* out, KECCAK1600_CTX* ctx, size_t len) {
  if (out == nullptr || ctx == nullptr) {
    return 0;
  }
  ctx->output_size = len;
  if (len == 0) {
    return 1;
  }
  if (!FIPS202_Finalize(ctx)) {
    return 0;
  }
  Keccak1600_Squeeze(ctx->A, out, len, ctx->rate, ctx->phase);
  ctx->phase = kKeccakPhaseFinished;
  return 1;
}

// Successive calls yield one continuous stream, however the lengths are split.
int SHAKE_Squeeze(uint8_t* out, KECCAK1600_CTX* ctx, size_t len) {
  if (out == nullptr || ctx == nullptr) {
    return 0;
  }
  ctx->output_size = len;
  if (len == 0) {
    return 1;
  }
  if (ctx->phase == kKeccakPhaseFinished) {
    return 0;
  }
  if (ctx->phase == kKeccakPhaseAbsorb && !FIPS202_Finalize(ctx)) {
    return 0;
  }
  const size_t rate = ctx->rate;

  // What is left of the last squeezed block comes first.
  if (ctx->buffer_count != 0) {
    const uint8_t* left = ctx->buffer + rate - ctx->buffer_count;
    if (ctx->buffer_count >= len) {
      OPENSSL_memcpy(out, left, len);
      ctx->buffer_count -= len;
      return 1;
    }
    OPENSSL_memcpy(out, left, ctx->buffer_count);
    out += ctx->buffer_count;
    len -= ctx->buffer_count;
    ctx->buffer_count = 0;
  }

  if (len > rate) {
    const size_t whole = len - len % rate;
    Keccak1600_Squeeze(ctx->A, out, whole, rate, ctx->phase);
    ctx->phase = kKeccakPhaseSqueeze;
    out += whole;
    len -= whole;
  }
  if (len != 0) {
    // Squeezes a full block and keeps the unused tail. At rate 168, a first request for 200 bytes
    // writes 168 directly and 32 from here, leaving buffer_count at 136; the next call resumes at
    // buffer + 32.
    Keccak1600_Squeeze(ctx->A, ctx->buffer, rate, rate, ctx->phase);
    OPENSSL_memcpy(out, ctx->buffer, len);
    ctx->buffer_count = rate - len;
    ctx->phase = kKeccakPhaseSqueeze;
  }
  return 1;
}

}  // namespace tazu_lc
