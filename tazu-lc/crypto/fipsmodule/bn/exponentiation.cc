// Modular exponentiation: sliding windows for public exponents, a fixed five-bit window
// over a masked power table for secret ones.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

// Computes a^p mod m by Montgomery multiplication in two ways. For public exponents the code
// tables odd powers of the base and walks the exponent from its top bit, squaring through zeros
// and multiplying once per odd window, so its running time follows the exponent's bits. For secret
// exponents it tables powers 0 to 31 and takes fixed five-bit windows, with a count set by the
// exponent's stored width. Both use the caller's Montgomery context when one is given; otherwise
// the BIGNUM forms build a temporary one and free it themselves.
int window_bits_for_exponent_size(size_t bits) {
  if (bits > 671) return 6;
  if (bits > 239) return 5;
  if (bits > 79) return 4;
  if (bits > 23) return 3;
  return 1;
}

// Serves both tables: the 2^5 odd powers of a six-bit sliding window, and the 32 consecutive
// powers of the fixed five-bit window.
constexpr int kTableSize = 32;             // 2^(largest window - 1)
constexpr size_t kStackBufferWords = 696;  // 5,568 bytes: the stack power buffer

// r = 1 mod m (0 when m = 1).
int set_one_mod(BIGNUM* r, const BIGNUM* m) {
  // Modulo 1 the only residue is 0, so a zero exponent cannot simply give 1 there.
  if (BN_is_one(m)) {
    (BN_zero)(r);
    return 1;
  }
  return (BN_one)(r);
}

// The modulus may be a secret prime and the base a secret value: only the outcomes of the
// checks, which every valid call shares, are read.
// The modulus' top bit is set: part of its size, which is public (a prime of an RSA key
// has the size the key's size gives it).
bool modulus_fills_words(const BIGNUM* m) {
  return m->width > 0 && constant_time_declassify(m->d[m->width - 1] >> (kBnBits2 - 1)) != 0;
}

// Montgomery reduction needs an odd modulus, and the multiplications expect a base in [0, m). The
// width test comes first because a zero-width modulus has no d[0] to read. A base equal to m is
// rejected too, not reduced.
int check_exp_arguments(const BIGNUM* a, const BIGNUM* m) {
  if (m->width == 0 || constant_time_declassify(m->d[0] & 1) == 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonEvenModulus);
    return 0;
  }
  if (m->neg) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  if (a->neg ||
      constant_time_declassify(bn_cmp_words_consttime(a->d, static_cast<size_t>(a->width), m->d,
                                                      static_cast<size_t>(m->width))) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInputNotReduced);
    return 0;
  }
  return 1;
}

// The odd-window scan shared by both sliding-window forms: from bit `pos` (set) it
// finds the window value (odd) and the index of its lowest bit relative to pos.
template <typename BitAt>
void find_window(BitAt bit_at, int pos, int window, int* out_wvalue, int* out_span) {
  // Zeros are counted but not shifted in until a later set bit proves they belong to the window,
  // which keeps wvalue odd. For bits 1011 and window 4, i = 2 gives 5 with span 2, then i = 3
  // gives 11 with span 3; bits 1000 give 1 with span 0. The test i <= pos stops the scan at bit 0.
  int wvalue = 1;
  int span = 0;
  for (int i = 1; i < window && i <= pos; i++) {
    if (bit_at(pos - i)) {
      wvalue = (wvalue << (i - span)) | 1;
      span = i;
    }
  }
  TAZULC_ASSERT((wvalue & 1) && wvalue < (1 << window));
  *out_wvalue = wvalue;
  *out_span = span;
}

}  // namespace

// For public exponents only: branches and table indexes depend on p. After the zero-exponent case,
// rr is not written until the final conversion, so it may be the same object as a or p.
int BN_mod_exp_mont(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    const BN_MONT_CTX* mont) {
  if (!check_exp_arguments(a, m)) return 0;
  const int bits = static_cast<int>(BN_num_bits(p));
  if (bits == 0) return set_one_mod(rr, m);

  BnCtxFrame frame(ctx);
  BN_MONT_CTX* new_mont = nullptr;
  BIGNUM* val[kTableSize];
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  val[0] = BN_CTX_get(ctx);
  int ret = 0;
  if (d == nullptr || r == nullptr || val[0] == nullptr) goto err;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) goto err;
    mont = new_mont;
  }
  {
    // The enclosing braces matter: C++ forbids a goto that enters a variable's scope past its
    // initialisation, and the error jumps above must reach err.
    const int window = window_bits_for_exponent_size(static_cast<size_t>(bits));
    if (!BN_to_montgomery(val[0], a, mont, ctx)) goto err;
    if (window > 1) {
      // d = a^2 steps from one odd power to the next, so val[i] = a^(2i+1) and an odd window value
      // w is found at val[w >> 1]; 11 uses val[5]. A one-bit window needs val[0] alone.
      if (!BN_mod_mul_montgomery(d, val[0], val[0], mont, ctx)) goto err;
      for (int i = 1; i < 1 << (window - 1); i++) {
        val[i] = BN_CTX_get(ctx);
        if (val[i] == nullptr || !BN_mod_mul_montgomery(val[i], val[i - 1], d, mont, ctx)) {
          goto err;
        }
      }
    }
    // While this is true, r has no value yet, so it must be neither squared nor multiplied. The
    // top bit of p is set, so the first pass loads r from the table.
    bool r_is_one = true;
    int wstart = bits - 1;
    auto bit_at = [p](int i) { return BN_is_bit_set(p, i); };
    for (;;) {
      if (!BN_is_bit_set(p, wstart)) {
        if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mont, ctx)) goto err;
        if (wstart == 0) break;
        wstart--;
        continue;
      }
      int wvalue, span;
      find_window(bit_at, wstart, window, &wvalue, &span);
      if (!r_is_one) {
        // One squaring for each bit the window covers shifts the exponent built so far, making
        // room for wvalue. With a three-bit window, exponent 22 (10110) loads a^5, then squares
        // and multiplies to a^11, then squares for the last zero to a^22.
        for (int i = 0; i < span + 1; i++) {
          if (!BN_mod_mul_montgomery(r, r, r, mont, ctx)) goto err;
        }
      }
      if (r_is_one) {
        if (!BN_copy(r, val[wvalue >> 1])) goto err;
      } else if (!BN_mod_mul_montgomery(r, r, val[wvalue >> 1], mont, ctx)) {
        goto err;
      }
      r_is_one = false;
      // Equality means the window's lowest bit was bit 0, so no exponent bits remain.
      if (wstart == span) break;
      wstart -= span + 1;
    }
    TAZULC_ASSERT(!r_is_one);
    if (!BN_from_montgomery(rr, r, mont, ctx)) goto err;
  }
  ret = 1;
err:
  // Only a context built here is freed; one passed in stays the caller's.
  BN_MONT_CTX_free(new_mont);
  return ret;
}

// Works on bare word arrays in Montgomery form, both a and r, without heap allocation or a failure
// result. The caller must supply a reduced a. The base is copied before r is written, so r may
// equal a, but p is read throughout and must not overlap r. As above, the timing depends on p.
void bn_mod_exp_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_ULONG* p,
                           size_t num_p, const BN_MONT_CTX* mont) {
  TAZULC_ASSERT(num == static_cast<size_t>(mont->N.width) && num <= kBnSmallMaxWords);
  TAZULC_ASSERT(num_p < (size_t{1} << 58));
  TAZULC_ASSERT(BN_is_odd(&mont->N));
  while (num_p != 0 && p[num_p - 1] == 0) num_p--;
  if (num_p == 0) {
    // The Montgomery form of 1: RR reduced once.
    BN_ULONG tmp[2 * kBnSmallMaxWords] = {0};
    // RR is R^2 mod N, so one Montgomery reduction leaves R mod N, which is 1 in Montgomery form.
    // The upper half of tmp stays zero because the reduction takes a double-width input.
    OPENSSL_memcpy(tmp, mont->RR.d, num * sizeof(BN_ULONG));
    const int ok = bn_from_montgomery_in_place(r, num, tmp, 2 * num, mont);
    TAZULC_ASSERT(ok);
    OPENSSL_cleanse(tmp, sizeof(tmp));
    return;
  }
  // The leading zero words are already stripped, so the top word is nonzero and bit bits - 1 is
  // set, as the scan requires. Two words with a top word of 5 give 64 + 3 = 67 bits.
  const int bits = static_cast<int>(kBnBits2 * (num_p - 1) +
                                    static_cast<size_t>(bn_num_bits_word(p[num_p - 1])));
  int window = window_bits_for_exponent_size(static_cast<size_t>(bits));
  // val has 16 rows, exactly the odd powers of a five-bit window; six bits would index up to row
  // 31.
  if (window > 5) window = 5;
  BN_ULONG val[16][kBnSmallMaxWords];
  OPENSSL_memcpy(val[0], a, num * sizeof(BN_ULONG));
  if (window > 1) {
    BN_ULONG d[kBnSmallMaxWords];
    bn_mod_mul_montgomery_small(d, val[0], val[0], num, mont);
    for (int i = 1; i < 1 << (window - 1); i++) {
      bn_mod_mul_montgomery_small(val[i], val[i - 1], d, num, mont);
    }
  }
  auto bit_at = [p](int i) { return static_cast<int>((p[i / kBnBits2] >> (i % kBnBits2)) & 1); };
  bool r_is_one = true;
  int wstart = bits - 1;
  for (;;) {
    if (!bit_at(wstart)) {
      if (!r_is_one) bn_mod_mul_montgomery_small(r, r, r, num, mont);
      if (wstart == 0) break;
      wstart--;
      continue;
    }
    int wvalue, span;
    find_window(bit_at, wstart, window, &wvalue, &span);
    if (!r_is_one) {
      for (int i = 0; i < span + 1; i++) bn_mod_mul_montgomery_small(r, r, r, num, mont);
    }
    if (r_is_one) {
      OPENSSL_memcpy(r, val[wvalue >> 1], num * sizeof(BN_ULONG));
    } else {
      bn_mod_mul_montgomery_small(r, r, val[wvalue >> 1], num, mont);
    }
    r_is_one = false;
    if (wstart == span) break;
    wstart -= span + 1;
  }
  TAZULC_ASSERT(!r_is_one);
  OPENSSL_cleanse(val, sizeof(val));
}

// ---- Constant time ----------------------------------------------------------------------

namespace {

// Entry idx takes `top` consecutive words, the layout copy_from_prebuf scans. This layout must not
// be mixed with that of bn_scatter5.
void copy_to_prebuf(const BIGNUM* b, int top, BN_ULONG* table, int idx) {
  const int ok = bn_copy_words(table + idx * top, static_cast<size_t>(top), b);
  TAZULC_ASSERT(ok);
}

// Reads all 32 entries and keeps one by masking, so the addresses touched do not depend on idx.
int copy_from_prebuf(BIGNUM* b, int top, const BN_ULONG* table, int idx) {
  if (!bn_wexpand(b, static_cast<size_t>(top))) return 0;
  OPENSSL_memset(b->d, 0, sizeof(BN_ULONG) * static_cast<size_t>(top));
  for (int i = 0; i < kTableSize; i++) {
    // Only x = 0 sets the top bit of (x - 1) & ~x: 0 gives all ones there, while 3 gives 2 & ~3 =
    // 0. Since x is at most 31, no other value can reach that bit.
    const BN_ULONG x = static_cast<BN_ULONG>(static_cast<unsigned>(i ^ idx));
    // All ones exactly when i == idx.
    const BN_ULONG sel = value_barrier_w(0u - (((x - 1) & ~x) >> 63));
    for (int j = 0; j < top; j++) b->d[j] |= table[i * top + j] & sel;
  }
  // The width stays at `top` even when high words are zero, so it does not show the size of the
  // selected value.
  b->width = top;
  return 1;
}

// The bit at `bitpos` of the exponent, or 0 beyond its stored words.
BN_ULONG bn_get_bit(const BIGNUM* p, int bitpos) {
  const int wordpos = bitpos / kBnBits2;
  if (wordpos < 0 || wordpos >= p->width) return 0;
  return (p->d[wordpos] >> (bitpos % kBnBits2)) & 1;
}

// A BIGNUM record over `words` words of the power buffer.
void bn_over_words(BIGNUM* bn, BN_ULONG* words, int top) {
  // The record borrows its words from the power buffer, which must outlive it. dmax is the room
  // available, while width 0 makes the value zero until something is stored.
  bn->d = words;
  bn->width = 0;
  bn->dmax = top;
  bn->neg = 0;
  bn->flags = kBnFlagStaticWords;
}

}  // namespace

int BN_mod_exp_mont_consttime(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                              BN_CTX* ctx, const BN_MONT_CTX* mont) {
  if (!check_exp_arguments(a, m)) return 0;
  // Counts stored bits, not significant ones: leading zero words are processed like the rest, so
  // the number of windows does not disclose the exponent's length. A zero exponent with stored
  // words therefore runs the whole loop and still ends at 1 mod m.
  const int max_bits = p->width * kBnBits2;
  if (max_bits == 0) return set_one_mod(rr, m);

  BN_MONT_CTX* new_mont = nullptr;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) return 0;
    mont = new_mont;
  }
  int ret = 0;
  alignas(64) BN_ULONG storage[kStackBufferWords];
  BN_ULONG* powerbuf = nullptr;
  void* powerbuf_free = nullptr;
  size_t powerbuf_len = 0;
  BIGNUM tmp, am;

  if (a->width == 16 && p->width == 16 && modulus_fills_words(m) && rsaz_avx2_eligible()) {
    // The kernel writes through rr->d and knows nothing of the BIGNUM record, so room is made
    // first and width and sign are set afterwards.
    if (!bn_wexpand(rr, 16)) goto err;
    RSAZ_1024_mod_exp_avx2(rr->d, a->d, p->d, m->d, mont->RR.d, mont->n0[0], storage);
    rr->width = 16;
    rr->neg = 0;
    ret = 1;
    goto err;
  }
  {
    const int top = mont->N.width;
    TAZULC_ASSERT(top <= kBnMontgomeryMaxWords);
    // Table of 32 entries, then acc, base and a copy of N.
    const int num_entries = kTableSize + 3;
    powerbuf_len = sizeof(BN_ULONG) * static_cast<size_t>(top) * static_cast<size_t>(num_entries);
    // The buffer needs 35 * top words, so 696 words hold moduli of up to 19 words. A 16-word
    // modulus takes 4,480 bytes and stays on the stack; 24 words take 6,720 and go to the heap.
    if (powerbuf_len <= sizeof(storage)) {
      powerbuf = storage;
    } else {
      // The 64 spare bytes let the start be rounded up to the same 64-byte alignment as storage.
      // An address ending 16 past a boundary moves 48 bytes forward. The original pointer is kept
      // because that is the one to free.
      powerbuf_free = OPENSSL_zalloc(powerbuf_len + 64);
      if (powerbuf_free == nullptr) goto err;
      powerbuf = reinterpret_cast<BN_ULONG*>((reinterpret_cast<uintptr_t>(powerbuf_free) + 63) &
                                             ~uintptr_t{63});
    }
    OPENSSL_memset(powerbuf, 0, powerbuf_len);

    // With the table in rows 0 to 31, acc is row 32, the base row 33 and the copy of N row 34.
    bn_over_words(&tmp, powerbuf + top * kTableSize, top);
    bn_over_words(&am, powerbuf + top * (kTableSize + 1), top);

    // acc = 1 and base = a, both in Montgomery form at exactly `top` words.
    if (!bn_one_to_montgomery(&tmp, mont, ctx) ||
        !bn_resize_words(&tmp, static_cast<size_t>(top))) {
      goto err;
    }
    if (!BN_to_montgomery(&am, a, mont, ctx) || !bn_resize_words(&am, static_cast<size_t>(top))) {
      goto err;
    }

    // bits is the index of the highest exponent bit not yet consumed, and -1 when none is left.
    int bits = max_bits - 1;
    if (top >= 2) {
      BN_ULONG* np = am.d + top;
      OPENSSL_memcpy(np, mont->N.d, sizeof(BN_ULONG) * static_cast<size_t>(top));
      const BN_ULONG* n0 = mont->n0;
      const size_t stop = static_cast<size_t>(top);

      bn_scatter5(tmp.d, stop, powerbuf, 0);
      bn_scatter5(am.d, stop, powerbuf, 1);
      bn_mul_mont(tmp.d, am.d, am.d, np, n0, stop);
      bn_scatter5(tmp.d, stop, powerbuf, 2);
      // Squaring fills entries 4, 8 and 16. Each odd i below then comes from entry i - 1 times the
      // base, and its doublings are filled at once: 3 gives 6, 12 and 24. That order ensures i - 1
      // is ready, as it is a power of two or a doubling of a smaller odd number.
      for (int i = 4; i < 32; i *= 2) {
        bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, stop);
        bn_scatter5(tmp.d, stop, powerbuf, static_cast<size_t>(i));
      }
      for (int i = 3; i < 32; i += 2) {
        bn_mul_mont_gather5(tmp.d, am.d, powerbuf, np, n0, top, i - 1);
        bn_scatter5(tmp.d, stop, powerbuf, static_cast<size_t>(i));
        for (int j = 2 * i; j < 32; j *= 2) {
          bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, stop);
          bn_scatter5(tmp.d, stop, powerbuf, static_cast<size_t>(j));
        }
      }

      // The first window: the top (bits mod 5) + 1 bits.
      int wvalue = 0;
      // Taking the uneven part first leaves a multiple of five bits. With 1,024 bits, bits starts
      // at 1023, four bits are taken, and the 1,020 left make 204 full windows.
      for (int i = bits % 5; i >= 0; i--, bits--) {
        wvalue = (wvalue << 1) + static_cast<int>(bn_get_bit(p, bits));
      }
      bn_gather5(tmp.d, stop, powerbuf, static_cast<size_t>(wvalue));
      TAZULC_ASSERT(bits == -1 || bits % 5 == 4);

      if (top % 8 != 0) {
        while (bits >= 0) {
          wvalue = 0;
          for (int i = 0; i < 5; i++, bits--) {
            wvalue = (wvalue << 1) + static_cast<int>(bn_get_bit(p, bits));
          }
          // Five squarings and one product turn acc into acc^32 * a^wvalue. A zero window still
          // multiplies, by entry 0, so every window costs the same sequence of calls.
          for (int i = 0; i < 5; i++) bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, stop);
          bn_mul_mont_gather5(tmp.d, tmp.d, powerbuf, np, n0, top, wvalue);
        }
      } else {
        // Windows come from the exponent's bytes with one two-byte load each.
        const uint8_t* p_bytes = reinterpret_cast<const uint8_t*>(p->d);
        TAZULC_ASSERT(bits < max_bits && max_bits >= 64);
        // A two-byte load from the last byte would run past the exponent. This can only concern
        // the first full window: with 2,048 bits, bits is 2044 here and the window starts at bit
        // 2040, in byte 255.
        if (bits >= 0 && bits - 4 >= max_bits - 8) {
          // The window's lowest bit lies in the last byte: read that byte alone.
          wvalue = p_bytes[p->width * kBnBytes - 1];
          // The shift is at most 2 here, so the five wanted bits all lie within this byte.
          wvalue = (wvalue >> ((bits - 4) & 7)) & 0x1f;
          bits -= 5;
          bn_power5(tmp.d, tmp.d, powerbuf, np, n0, top, wvalue);
        }
        while (bits >= 0) {
          const int first_bit = bits - 4;
          uint16_t val;
          // The shift is at most 7 and the window five bits wide, so 12 bits suffice and two bytes
          // always cover it. Byte order matters: the words must be stored low byte first. memcpy
          // also avoids an unaligned uint16_t access.
          OPENSSL_memcpy(&val, p_bytes + (first_bit >> 3), sizeof(val));
          val >>= first_bit & 7;
          val &= 0x1f;
          bits -= 5;
          bn_power5(tmp.d, tmp.d, powerbuf, np, n0, top, val);
        }
      }
      // The kernel path may leave acc at or above N (below R); the reduction out of
      // Montgomery form accepts any value below R·N.
      tmp.width = top;
    } else {
      // One-word modulus: a contiguous table read in full for every lookup.
      copy_to_prebuf(&tmp, top, powerbuf, 0);
      copy_to_prebuf(&am, top, powerbuf, 1);
      if (!BN_mod_mul_montgomery(&tmp, &am, &am, mont, ctx)) goto err;
      copy_to_prebuf(&tmp, top, powerbuf, 2);
      // Each entry is the previous power times the base, so tmp must carry over from one pass to
      // the next.
      for (int i = 3; i < 32; i++) {
        if (!BN_mod_mul_montgomery(&tmp, &am, &tmp, mont, ctx)) goto err;
        copy_to_prebuf(&tmp, top, powerbuf, i);
      }
      int wvalue = 0;
      for (int i = bits % 5; i >= 0; i--, bits--) {
        wvalue = (wvalue << 1) + static_cast<int>(bn_get_bit(p, bits));
      }
      if (!copy_from_prebuf(&tmp, top, powerbuf, wvalue)) goto err;
      while (bits >= 0) {
        wvalue = 0;
        for (int i = 0; i < 5; i++, bits--) {
          if (!BN_mod_mul_montgomery(&tmp, &tmp, &tmp, mont, ctx)) goto err;
          wvalue = (wvalue << 1) + static_cast<int>(bn_get_bit(p, bits));
        }
        // Once the table is full the base is no longer needed, so am is reused for the selected
        // entry.
        if (!copy_from_prebuf(&am, top, powerbuf, wvalue) ||
            !BN_mod_mul_montgomery(&tmp, &tmp, &am, mont, ctx)) {
          goto err;
        }
      }
    }
    if (!BN_from_montgomery(rr, &tmp, mont, ctx)) goto err;
    ret = 1;
  }

err:
  BN_MONT_CTX_free(new_mont);
  // A null powerbuf_free means the table was placed in storage. It holds powers of the base, which
  // may be secret, so it is wiped before the stack frame goes.
  if (powerbuf != nullptr && powerbuf_free == nullptr) OPENSSL_cleanse(powerbuf, powerbuf_len);
  OPENSSL_free(powerbuf_free);
  return ret;
}

int BN_mod_exp_mont_consttime_x2(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* m1,
                                 const BN_MONT_CTX* in_mont1, BIGNUM* rr2, const BIGNUM* a2,
                                 const BIGNUM* p2, const BIGNUM* m2, const BN_MONT_CTX* in_mont2,
                                 BN_CTX* ctx) {
  const int width = a1->width;
  // The two-at-once vector engine needs both contexts; without them the separate
  // exponentiations below build what is missing.
  if (in_mont1 != nullptr && in_mont2 != nullptr && rsaz_avx512_ifma_capable() &&
      (width == 16 || width == 24 || width == 32) && p1->width == width &&
      BN_num_bits(m1) == static_cast<unsigned>(width * kBnBits2) && a2->width == width &&
      p2->width == width && BN_num_bits(m2) == static_cast<unsigned>(width * kBnBits2)) {
    if (!bn_wexpand(rr1, static_cast<size_t>(width)) ||
        !bn_wexpand(rr2, static_cast<size_t>(width))) {
      return 0;
    }
    // This path bypasses BN_mod_exp_mont_consttime, so the modulus and base checks are made again
    // here for both sets of operands.
    if (!bn_is_odd_nonzero(m1) || !bn_is_odd_nonzero(m2)) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonEvenModulus);
      return 0;
    }
    if (m1->neg || m2->neg) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
      return 0;
    }
    if (a1->neg || BN_ucmp(a1, m1) >= 0 || a2->neg || BN_ucmp(a2, m2) >= 0) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInputNotReduced);
      return 0;
    }
    const int ok = RSAZ_mod_exp_avx512_x2(rr1->d, a1->d, p1->d, m1->d, in_mont1->RR.d,
                                          in_mont1->n0[0], rr2->d, a2->d, p2->d, m2->d,
                                          in_mont2->RR.d, in_mont2->n0[0], width * kBnBits2);
    rr1->width = width;
    rr1->neg = 0;
    rr2->width = width;
    rr2->neg = 0;
    return ok;
  }
  // Both run even if the first fails, and success needs both. rr1 is written before the second set
  // is read, so it must not share an object with a2, p2 or m2.
  const int ret1 = BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, in_mont1);
  const int ret2 = BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, in_mont2);
  return ret1 && ret2;
}

// Computes a1^p1 * a2^p2 mod m, for public exponents. rr receives the first power before the
// second is computed, so it must not be a2, p2 or m. Converting one factor to Montgomery form is
// enough: (xR) * y * R^-1 = xy, already an ordinary residue.
int BN_mod_exp2_mont(BIGNUM* rr, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                     const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx, const BN_MONT_CTX* mont) {
  BN_MONT_CTX* new_mont = nullptr;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    if (new_mont == nullptr) return 0;
    mont = new_mont;
  }
  BIGNUM tmp;
  BN_init(&tmp);
  // a1^p1 and a2^p2 separately, then one Montgomery product with RR folded in.
  const int ret =
      BN_mod_exp_mont(rr, a1, p1, m, ctx, mont) && BN_mod_exp_mont(&tmp, a2, p2, m, ctx, mont) &&
      BN_to_montgomery(rr, rr, mont, ctx) && BN_mod_mul_montgomery(rr, rr, &tmp, mont, ctx);
  BN_free(&tmp);
  BN_MONT_CTX_free(new_mont);
  return ret;
}

}  // namespace tazu_lc
