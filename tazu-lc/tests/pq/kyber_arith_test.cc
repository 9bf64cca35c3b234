// The round-3 Kyber arithmetic through each instance's exported functions: the root tables,
// the transforms against schoolbook multiplication in Z_3329[X]/(X^256 + 1), compression
// and decompression at their edges and against the rounding they stand for, the message
// codec, the 12-bit codec, the noise sampler and matrix generation.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <vector>

#include "crypto/kyber/internal.h"
#include "pq_support.h"

namespace tazu_lc {
namespace {

using namespace pq_test;

constexpr int kQ = 3329;

// The % operator keeps the sign of its left operand, so q is added and the remainder taken again:
// -1 gives -1, then 3328, while 5 gives 5, then 3334, then 5.
int mod_q(int64_t v) { return static_cast<int>(((v % kQ) + kQ) % kQ); }

// The functions of one instance, reached through its exported names.
template <int K>
struct Instance {
  const int16_t* zetas;
  void (*ntt)(int16_t*);
  void (*invntt)(int16_t*);
  void (*polyvec_ntt)(kyber_polyvec<K>*);
  void (*basemul)(kyber_poly*, const kyber_poly*, const kyber_poly*);
  void (*basemul_acc)(kyber_poly*, const kyber_polyvec<K>*, const kyber_polyvec<K>*);
  void (*cbd_eta2)(kyber_poly*, const uint8_t*);
  void (*frommsg)(kyber_poly*, const uint8_t*);
  void (*tomsg)(uint8_t*, const kyber_poly*);
  void (*poly_compress)(uint8_t*, const kyber_poly*);
  void (*poly_decompress)(kyber_poly*, const uint8_t*);
  void (*polyvec_compress)(uint8_t*, const kyber_polyvec<K>*);
  void (*polyvec_decompress)(kyber_polyvec<K>*, const uint8_t*);
  void (*tobytes)(uint8_t*, const kyber_polyvec<K>*);
  void (*frombytes)(kyber_polyvec<K>*, const uint8_t*);
  void (*gen_matrix)(kyber_polyvec<K>*, const uint8_t*, int);
  // Packed bits per coefficient: du for polyvec_compress, dv for poly_compress. With dv = 4 a
  // polynomial takes 256 * 4 / 8 = 128 bytes, with dv = 5 it takes 160.
  int du, dv;
};

// The initialiser is positional and must follow the field order of Instance. Neighbours such as
// ntt and invntt share a type, so swapping them would still compile.
#define TAZULC_KYBER_INSTANCE(set, du, dv)                                                   \
  {                                                                                          \
    pqcrystals_##set##_ref_zetas, pqcrystals_##set##_ref_ntt, pqcrystals_##set##_ref_invntt, \
        pqcrystals_##set##_ref_polyvec_ntt, pqcrystals_##set##_ref_poly_basemul_montgomery,  \
        pqcrystals_##set##_ref_polyvec_basemul_acc_montgomery,                               \
        pqcrystals_##set##_ref_poly_cbd_eta2, pqcrystals_##set##_ref_poly_frommsg,           \
        pqcrystals_##set##_ref_poly_tomsg, pqcrystals_##set##_ref_poly_compress,             \
        pqcrystals_##set##_ref_poly_decompress, pqcrystals_##set##_ref_polyvec_compress,     \
        pqcrystals_##set##_ref_polyvec_decompress, pqcrystals_##set##_ref_polyvec_tobytes,   \
        pqcrystals_##set##_ref_polyvec_frombytes, pqcrystals_##set##_ref_gen_matrix, du, dv  \
  }
const Instance<2> kKyber512 = TAZULC_KYBER_INSTANCE(kyber512, 10, 4);
const Instance<3> kKyber768 = TAZULC_KYBER_INSTANCE(kyber768, 10, 4);
#undef TAZULC_KYBER_INSTANCE
// The instance the arithmetic's functions are known by, spelled out.
const Instance<4> kKyber1024 = {pqcrystals_kyber1024_ref_zetas,
                                pqcrystals_kyber1024_ref_ntt,
                                pqcrystals_kyber1024_ref_invntt,
                                pqcrystals_kyber1024_ref_polyvec_ntt,
                                pqcrystals_kyber1024_ref_poly_basemul_montgomery,
                                pqcrystals_kyber1024_ref_polyvec_basemul_acc_montgomery,
                                pqcrystals_kyber1024_ref_poly_cbd_eta2,
                                pqcrystals_kyber1024_ref_poly_frommsg,
                                pqcrystals_kyber1024_ref_poly_tomsg,
                                pqcrystals_kyber1024_ref_poly_compress,
                                pqcrystals_kyber1024_ref_poly_decompress,
                                pqcrystals_kyber1024_ref_polyvec_compress,
                                pqcrystals_kyber1024_ref_polyvec_decompress,
                                pqcrystals_kyber1024_ref_polyvec_tobytes,
                                pqcrystals_kyber1024_ref_polyvec_frombytes,
                                pqcrystals_kyber1024_ref_gen_matrix,
                                11,
                                5};

// Runs `check` on each instance.
template <class F>
void for_each_instance(F check) {
  {
    // Each trace has its own block so that it ends before the next instance runs and a failure
    // names one instance only.
    SCOPED_TRACE("Kyber512");
    check(kKyber512);
  }
  {
    SCOPED_TRACE("Kyber768");
    check(kKyber768);
  }
  {
    SCOPED_TRACE("Kyber1024");
    check(kKyber1024);
  }
}

// Values of d bits, least significant bit first.
std::vector<uint32_t> unpack(const uint8_t* in, size_t count, int d) {
  std::vector<uint32_t> out(count);
  for (size_t i = 0; i < count; i++) {
    for (int b = 0; b < d; b++) {
      // Bit b of value i is bit i * d + b of the stream, counted from the low end of each byte.
      // With d = 12, value 1 starts at bit 12, the upper half of byte 1.
      const size_t bit = i * d + b;
      out[i] |= static_cast<uint32_t>((in[bit / 8] >> (bit % 8)) & 1) << b;
    }
  }
  return out;
}

kyber_poly poly_of(const std::vector<int>& coeffs) {
  // Coefficients past the end of the input stay zero. The input may hold at most 256 values, since
  // the length is not checked here.
  kyber_poly p{};
  for (size_t i = 0; i < coeffs.size(); i++) p.coeffs[i] = static_cast<int16_t>(coeffs[i]);
  return p;
}

TEST(KyberR3Arith, RootTables) {
  // Reverses the order of seven bits, so 1 becomes 64 and 3 becomes 96. The root table is stored
  // in this order.
  const auto brv7 = [](int i) {
    int r = 0;
    for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
    return r;
  };
  for_each_instance([&](const auto& inst) {
    EXPECT_EQ(inst.zetas[64], -1103);
    const int16_t first[8] = {-1044, -758, -359, -1517, 1493, 1422, 287, 202};
    EXPECT_EQ(std::memcmp(inst.zetas, first, sizeof(first)), 0);
    for (int i = 0; i < 128; i++) {
      // Entries are 17^brv7(i) times the Montgomery factor 2^16, centred around zero. For i = 0
      // that is 65536 mod 3329 = 2285, stored as 2285 - 3329 = -1044. For i = 64 the exponent is
      // 1, and 2285 * 17 mod 3329 = 2226 is stored as -1103.
      int64_t v = 65536 % kQ;
      for (int e = 0; e < brv7(i); e++) v = v * 17 % kQ;
      int want = static_cast<int>(v);
      if (want > kQ / 2) want -= kQ;
      EXPECT_EQ(inst.zetas[i], want) << i;
    }
  });
  // Each instance has its own copy.
  EXPECT_NE(kKyber512.zetas, kKyber768.zetas);
  EXPECT_NE(kKyber768.zetas, kKyber1024.zetas);
}

// A polynomial whose only nonzero coefficient is the constant x transforms to x at every
// even position (each butterfly adds or subtracts fqmul(zeta, 0) = 0), so the vector
// transform leaves the Barrett reduction of x there, for every 16-bit x.
TEST(KyberR3Arith, BarrettReductionAfterTheVectorTransform) {
  const int16_t inputs[] = {-32768, -1, 0, 32767, -1665, 1665, 3329, -3329};
  // ((20159 a + 2^25) >> 26) 3329 subtracted from a; -32768 and 32767 are 522 and -523.
  const auto barrett = [](int a) { return a - ((20159 * a + (1 << 25)) >> 26) * kQ; };
  // For -32768 the shifted quotient is -10, giving -32768 + 33290 = 522. For 32767 it is 10,
  // giving 32767 - 33290 = -523. Even at these extremes the product plus 2^25 fits in an int.
  EXPECT_EQ(barrett(-32768), 522);
  EXPECT_EQ(barrett(32767), -523);
  // The explicit template parameter makes K available as a constant, which the size of
  // kyber_polyvec<K> needs.
  for_each_instance([&]<int K>(const Instance<K>& inst) {
    for (size_t first = 0; first < std::size(inputs); first += K) {
      kyber_polyvec<K> v{};
      // The index wraps so that the last vector is full. With K = 3 the final round takes inputs
      // 6, 7 and then 0 again.
      for (int p = 0; p < K; p++) v.vec[p].coeffs[0] = inputs[(first + p) % std::size(inputs)];
      inst.polyvec_ntt(&v);
      for (int p = 0; p < K; p++) {
        const int x = inputs[(first + p) % std::size(inputs)];
        SCOPED_TRACE(x);
        const int want = barrett(x);
        ASSERT_GE(want, -1664);
        ASSERT_LE(want, 1664);
        ASSERT_EQ(mod_q(want), mod_q(x));
        // Odd positions stay zero because the last layer pairs coefficients two apart, so even and
        // odd ones do not mix.
        for (int i = 0; i < 256; i++) ASSERT_EQ(v.vec[p].coeffs[i], i % 2 == 0 ? want : 0) << i;
      }
    }
  });
}

// InvNTT(NTT(a) ∘ NTT(b)) is a·b in Z_3329[X]/(X^256 + 1): the inverse transform's factor
// cancels the base multiplication's 2^-16.
TEST(KyberR3Arith, TransformsMultiplyInTheRing) {
  for_each_instance([](const auto& inst) {
    std::vector<int> a(256), b(256), one(256, 0);
    const Bytes noise = filler(512, 9);
    for (int i = 0; i < 256; i++) {
      a[i] = (noise[i] * 131 + noise[256 + i]) % 6657 - 3328;  // -3328..3328
      b[i] = static_cast<int>(noise[(i * 7) % 512] % 5) - 2;   // small
    }
    one[0] = 1;
    // Multiplying by 1 must return a itself, which tests the round trip alone. The factor b also
    // exercises the wrap-around at X^256.
    for (const std::vector<int>* factor : {&one, &b}) {
      // NTT then a centred reduction, as polyvec_ntt does.
      kyber_poly ta = poly_of(a), tb = poly_of(*factor);
      inst.ntt(ta.coeffs);
      inst.ntt(tb.coeffs);
      for (kyber_poly* p : {&ta, &tb}) {
        for (int16_t& c : p->coeffs) {
          // Brings each coefficient into -1664..1664 before the base multiplication, for example
          // 3328 to -1. The plain ntt does not do this final reduction itself.
          const int reduced = mod_q(c);
          c = static_cast<int16_t>(reduced > kQ / 2 ? reduced - kQ : reduced);
        }
      }
      kyber_poly r;
      inst.basemul(&r, &ta, &tb);
      inst.invntt(r.coeffs);
      std::vector<int64_t> want(256, 0);
      for (int i = 0; i < 256; i++) {
        for (int j = 0; j < 256; j++) {
          const int64_t prod = static_cast<int64_t>(a[i]) * (*factor)[j];
          if (i + j < 256) {
            want[i + j] += prod;
          } else {
            // X^256 equals -1 in this ring, so a term that runs past the end comes back with its
            // sign changed: a[200] times b[100] is subtracted from coefficient 44.
            want[i + j - 256] -= prod;
          }
        }
      }
      for (int i = 0; i < 256; i++) {
        // The transform may return any representative of the class, so values are compared modulo
        // q. The next check bounds the representative to less than q in size.
        ASSERT_EQ(mod_q(r.coeffs[i]), mod_q(want[i])) << i;
        ASSERT_LE(std::abs(r.coeffs[i]), 3328) << i;
      }
    }
  });
}

// polyvec_ntt reduces after the transform; the accumulated base product of two vectors is
// the sum of the single products, reduced.
TEST(KyberR3Arith, VectorNttAndAccumulation) {
  const auto& inst = kKyber768;
  kyber_polyvec<3> a, b;
  // The first 1536 bytes feed a and the rest feed b. Each polynomial has a stride of 512 bytes, of
  // which 256 are read.
  const Bytes noise = filler(3 * 512 * 2, 4);
  for (int v = 0; v < 3; v++) {
    for (int i = 0; i < 256; i++) {
      a.vec[v].coeffs[i] = static_cast<int16_t>(noise[v * 512 + i] * 13 % kQ);
      b.vec[v].coeffs[i] = static_cast<int16_t>(noise[1536 + v * 512 + i] * 11 % kQ);
    }
  }
  kyber_polyvec<3> na = a, nb = b;
  inst.polyvec_ntt(&na);
  inst.polyvec_ntt(&nb);
  for (int v = 0; v < 3; v++) {
    kyber_poly single = a.vec[v];
    inst.ntt(single.coeffs);
    for (int i = 0; i < 256; i++) {
      // The vector transform must return centred values, while the single ntt is held only to the
      // same residue.
      ASSERT_LE(std::abs(na.vec[v].coeffs[i]), 1664);
      ASSERT_EQ(mod_q(na.vec[v].coeffs[i]), mod_q(single.coeffs[i]));
    }
  }
  kyber_poly acc;
  inst.basemul_acc(&acc, &na, &nb);
  std::array<int64_t, 256> sum{};
  for (int v = 0; v < 3; v++) {
    kyber_poly p;
    inst.basemul(&p, &na.vec[v], &nb.vec[v]);
    // The single products are summed in 64 bits without reduction. Only the accumulated result has
    // to be centred already, so the two are compared modulo q.
    for (int i = 0; i < 256; i++) sum[i] += p.coeffs[i];
  }
  for (int i = 0; i < 256; i++) {
    EXPECT_LE(std::abs(acc.coeffs[i]), 1664);
    EXPECT_EQ(mod_q(acc.coeffs[i]), mod_q(sum[i])) << i;
  }
}

// Compress_d is round(2^d · u / q) mod 2^d for every u in 0..q-1 (also given as u - q), with
// the edges of the list: Compress_10(3328) = Compress_4(3328) = 0, Compress_11(3328) = 2047.
TEST(KyberR3Arith, CompressionRoundsAndWraps) {
  // Rounds in integers by doubling the numerator and adding q before dividing by 2q. For u = 3328
  // and d = 4 this is 109825 / 6658 = 16, which the mask wraps to 0. For d = 11 it is 2047, just
  // below the wrap.
  const auto round_compress = [](int u, int d) {
    return static_cast<uint32_t>(((int64_t{u} << d) * 2 + kQ) / (2 * kQ)) & ((1u << d) - 1);
  };
  for_each_instance([&](const auto& inst) {
    // Fourteen polynomials cover all residues. The last starts at 3328 and wraps to 0, 1 and so
    // on.
    for (int base = 0; base < kQ; base += 256) {
      for (int negative = 0; negative < 2; negative++) {
        kyber_poly p{};
        for (int i = 0; i < 256; i++) {
          const int u = (base + i) % kQ;
          // The negative pass gives u - q for the same residue, so 1 becomes -3328. Zero stays as
          // it is, which keeps -3329 out of the input.
          p.coeffs[i] = static_cast<int16_t>(negative && u > 0 ? u - kQ : u);
        }
        // Sized for the widest case, 5 bits. With dv = 4 only the first 128 bytes are used.
        uint8_t v_bytes[160];
        inst.poly_compress(v_bytes, &p);
        const auto v = unpack(v_bytes, 256, inst.dv);
        for (int i = 0; i < 256; i++) {
          ASSERT_EQ(v[i], round_compress((base + i) % kQ, inst.dv)) << base + i;
        }
      }
    }
  });
  // The listed edges, through the packed bytes of each width.
  kyber_poly top;
  for (int16_t& c : top.coeffs) c = 3328;
  uint8_t v4[128], v5[160];
  kKyber768.poly_compress(v4, &top);
  EXPECT_EQ(Bytes(v4, v4 + 128), Bytes(128, 0));  // Compress_4(3328) = 0
  kKyber1024.poly_compress(v5, &top);
  EXPECT_EQ(unpack(v5, 256, 5)[0], 0u);  // rounds 32 to 0 as well
  kyber_polyvec<3> u3;
  for (auto& p : u3.vec) p = top;
  std::vector<uint8_t> c10(3 * 320);
  kKyber768.polyvec_compress(c10.data(), &u3);
  EXPECT_EQ(c10, Bytes(c10.size(), 0));  // Compress_10(3328) = 0
  kyber_polyvec<4> u4;
  for (auto& p : u4.vec) p = top;
  std::vector<uint8_t> c11(4 * 352);
  kKyber1024.polyvec_compress(c11.data(), &u4);
  // 2047 has all eleven bits set, so the packed bytes are 0xFF throughout.
  EXPECT_EQ(c11, Bytes(c11.size(), 0xFF));  // Compress_11(3328) = 2047
  kyber_poly zero{};
  kKyber1024.poly_compress(v5, &zero);
  EXPECT_EQ(Bytes(v5, v5 + 160), Bytes(160, 0));
}

TEST(KyberR3Arith, DecompressionEdges) {
  // All-ones input holds the largest value at each width, and 4 * 352 bytes is enough for the
  // longest read, four polynomials of 11 bits.
  const Bytes ones(4 * 352, 0xFF);
  kyber_poly v;
  kKyber768.poly_decompress(&v, ones.data());
  // (15 * 3329 + 8) >> 4 = 49943 >> 4 = 3121. The other edges follow the same rule with their own
  // width.
  EXPECT_EQ(v.coeffs[0], 3121);  // Decompress_4(15)
  kKyber1024.poly_decompress(&v, ones.data());
  EXPECT_EQ(v.coeffs[255], 3225);  // Decompress_5(31)
  kyber_polyvec<3> u3;
  kKyber768.polyvec_decompress(&u3, ones.data());
  EXPECT_EQ(u3.vec[2].coeffs[255], 3326);  // Decompress_10(1023)
  kyber_polyvec<4> u4;
  kKyber1024.polyvec_decompress(&u4, ones.data());
  EXPECT_EQ(u4.vec[3].coeffs[7], 3327);  // Decompress_11(2047)
  // Every value of every width against its formula, and back through compression.
  for_each_instance([](const auto& inst) {
    Bytes packed(352);
    for (size_t i = 0; i < packed.size(); i++) packed[i] = static_cast<uint8_t>(i * 37 + 11);
    kyber_poly p;
    inst.poly_decompress(&p, packed.data());
    const auto t = unpack(packed.data(), 256, inst.dv);
    for (int i = 0; i < 256; i++) {
      // Adding half of 2^dv before the shift rounds to nearest. With dv = 4, the value 1 gives
      // (3329 + 8) >> 4 = 208.
      ASSERT_EQ(p.coeffs[i], static_cast<int16_t>((t[i] * kQ + (1u << (inst.dv - 1))) >> inst.dv));
    }
    uint8_t again[160];
    // Compression must undo decompression exactly. Neighbouring values lie about 104 apart even at
    // 5 bits, so the rounding error of decompression cannot move one to the next.
    inst.poly_compress(again, &p);
    EXPECT_EQ(Bytes(again, again + 32 * inst.dv),
              Bytes(packed.begin(), packed.begin() + 32 * inst.dv));
  });
}

TEST(KyberR3Arith, MessageCodec) {
  for_each_instance([](const auto& inst) {
    const Bytes msg = filler(32, 77);
    kyber_poly p;
    inst.frommsg(&p, msg.data());
    for (int i = 0; i < 256; i++) {
      // A set bit becomes 1665, which is q / 2 rounded up, and a clear bit becomes 0.
      ASSERT_EQ(p.coeffs[i], ((msg[i / 8] >> (i % 8)) & 1) ? 1665 : 0);
    }
    uint8_t back[32];
    inst.tomsg(back, &p);
    EXPECT_EQ(Bytes(back, back + 32), msg);
    // 832 and -832 decode as 0, 833 and -833 as 1.
    kyber_poly edges{};
    const int16_t values[4] = {832, -832, 833, -833};
    for (int i = 0; i < 4; i++) edges.coeffs[i] = values[i];
    inst.tomsg(back, &edges);
    // Only coefficients 2 and 3 decode as 1, so the first byte is 4 + 8 = 0x0C. The cut lies
    // between 832 and 833 because q / 4 is 832.25.
    EXPECT_EQ(back[0], 0x0C);
  });
}

TEST(KyberR3Arith, TwelveBitCodecKeepsValues) {
  Bytes bytes(2 * 384, 0xFF);
  kyber_polyvec<2> v;
  kKyber512.frombytes(&v, bytes.data());
  // Twelve bits can hold values above q, and frombytes does not reduce them: 0xFFF stays 4095
  // instead of becoming 766.
  EXPECT_EQ(v.vec[0].coeffs[0], 4095);
  EXPECT_EQ(v.vec[1].coeffs[255], 4095);
  // Negative coefficients are written as x + q; values come back as written.
  for (int i = 0; i < 256; i++) {
    // Starts at -1664, which must be written as 1665, so the sign correction in tobytes is
    // exercised. The second polynomial is already non-negative and must come back unchanged.
    v.vec[0].coeffs[i] = static_cast<int16_t>(i * 13 % kQ - 1664);
    v.vec[1].coeffs[i] = static_cast<int16_t>(i * 7 % kQ);
  }
  kKyber512.tobytes(bytes.data(), &v);
  const auto values = unpack(bytes.data(), 512, 12);
  for (int i = 0; i < 256; i++)
    EXPECT_EQ(values[i], static_cast<uint32_t>(mod_q(v.vec[0].coeffs[i])));
  kyber_polyvec<2> back;
  kKyber512.frombytes(&back, bytes.data());
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(back.vec[0].coeffs[i], mod_q(v.vec[0].coeffs[i]));
    EXPECT_EQ(back.vec[1].coeffs[i], v.vec[1].coeffs[i]);
  }
}

TEST(KyberR3Arith, NoiseSampler) {
  for_each_instance([](const auto& inst) {
    kyber_poly p;
    const Bytes all_ones(128, 0xFF);
    inst.cbd_eta2(&p, all_ones.data());
    // With all bits set, each coefficient is 2 - 2 = 0.
    for (int16_t c : p.coeffs) ASSERT_EQ(c, 0);
    // Each coefficient is popcount of two bits minus popcount of the next two.
    const Bytes buf = filler(128, 5);
    inst.cbd_eta2(&p, buf.data());
    for (int i = 0; i < 256; i++) {
      // The low half of a byte gives the even coefficient and the high half the odd one. For 0x4B,
      // the low 1011 gives 2 - 1 = 1 and the high 0100 gives 0 - 1 = -1.
      const int nibble = (buf[i / 2] >> (4 * (i % 2))) & 15;
      const int want = ((nibble & 1) + ((nibble >> 1) & 1)) - (((nibble >> 2) & 1) + (nibble >> 3));
      ASSERT_EQ(p.coeffs[i], want) << i;
    }
  });
  // Kyber512, whose first noise is eta = 3, has the eta = 2 sampler as a function too.
  const Bytes buf = filler(128, 6);
  kyber_poly a, b;
  pqcrystals_kyber512_ref_poly_cbd_eta2(&a, buf.data());
  pqcrystals_kyber768_ref_poly_cbd_eta2(&b, buf.data());
  // The sampler does not depend on K, so both instances must agree byte for byte.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

// Entry (i, j) samples SHAKE128(rho || j || i) by rejection (transposed: rho || i || j).
TEST(KyberR3Arith, MatrixGeneration) {
  const Bytes rho = filler(32, 21);
  kyber_polyvec<3> a[3], at[3];
  kKyber768.gen_matrix(a, rho.data(), 0);
  kKyber768.gen_matrix(at, rho.data(), 1);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      SCOPED_TRACE(i * 3 + j);
      // The transposed matrix must hold the same polynomial with row and column exchanged.
      EXPECT_EQ(std::memcmp(&a[i].vec[j], &at[j].vec[i], sizeof(kyber_poly)), 0);
      Bytes seed = rho;
      // The column index goes in first, so entry (0, 2) is seeded with rho, 2, 0.
      seed.push_back(static_cast<uint8_t>(j));
      seed.push_back(static_cast<uint8_t>(i));
      // Eight SHAKE128 blocks are 1344 bytes, or 896 candidates. About 81 percent of them (3329 of
      // 4096) pass, far more than the 256 needed, and the size check below catches a shortfall.
      const Bytes stream = oracle_digest(EVP_shake128(), seed.data(), seed.size(), 168 * 8);
      std::vector<int> want;
      for (size_t pos = 0; want.size() < 256 && pos + 3 <= stream.size(); pos += 3) {
        // Three bytes carry two 12-bit candidates, low bits first. Bytes 0x12 0x34 0x56 give 0x412
        // = 1042 and 0x563 = 1379, both below q and so both kept.
        const int d1 = stream[pos] | ((stream[pos + 1] & 15) << 8);
        const int d2 = (stream[pos + 1] >> 4) | (stream[pos + 2] << 4);
        if (d1 < kQ) want.push_back(d1);
        // The size is tested again because d1 may just have filled the last place. Without this
        // the list could grow to 257 values.
        if (want.size() < 256 && d2 < kQ) want.push_back(d2);
      }
      ASSERT_EQ(want.size(), 256u);
      for (int c = 0; c < 256; c++) ASSERT_EQ(a[i].vec[j].coeffs[c], want[c]) << c;
    }
  }
}

}  // namespace
}  // namespace tazu_lc
