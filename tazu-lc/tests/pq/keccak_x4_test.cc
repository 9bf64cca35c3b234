// The four-way Keccak: both permutation forms against the library's single permutation,
// and the four-way sponge against OpenSSL's SHAKE.

#include "crypto/fipsmodule/pq/keccak_x4.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pq_support.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {
namespace {

using namespace pq_test;

TEST(KeccakX4, BothFormsMatchTheSinglePermutation) {
  KeccakX4 st;
  const Bytes fill = filler(sizeof(st.s), 1);
  std::memcpy(st.s, fill.data(), sizeof(st.s));
  KeccakX4 want = st;
  // The expected state is built one instance at a time. s[i][j] is word i of instance j and maps
  // to lanes[i / 5][i % 5], so word 7 goes to lanes[1][2].
  for (int j = 0; j < 4; j++) {
    uint64_t lanes[5][5];
    for (int i = 0; i < 25; i++) lanes[i / 5][i % 5] = want.s[i][j];
    KeccakF1600(lanes);
    KeccakF1600(lanes);
    for (int i = 0; i < 25; i++) want.s[i][j] = lanes[i / 5][i % 5];
  }
  KeccakX4 nohw = st;
  keccak_x4_permute_nohw(&nohw);
  // The second pass takes the first one's output as input, so the result must also be left in the
  // layout the permutation reads.
  keccak_x4_permute_nohw(&nohw);
  EXPECT_EQ(std::memcmp(nohw.s, want.s, sizeof(want.s)), 0);
  const struct {
    const char* name;
    bool runs;
    void (*permute)(KeccakX4*);
  } forms[] = {{"AVX2", keccak_x4_avx2_capable(), keccak_x4_permute_avx2},
               {"AVX-512VL", keccak_x4_avx512_capable(), keccak_x4_permute_avx512}};
  for (const auto& form : forms) {
    if (!form.runs) {
      // GTEST_SKIP returns from the test, so the portable form is compared before this loop.
      GTEST_SKIP() << "the processor lacks " << form.name << ": that four-way form is not run";
    }
    KeccakX4 got = st;
    form.permute(&got);
    form.permute(&got);
    EXPECT_EQ(std::memcmp(got.s, want.s, sizeof(want.s)), 0) << form.name;
  }
}

TEST(KeccakX4, SpongeGivesEachInstanceItsShake) {
  for (size_t rate : {kShake128Rate, kShake256Rate}) {
    const EVP_MD* md = rate == kShake128Rate ? EVP_shake128() : EVP_shake256();
    // At rate - 1 a single byte is left for padding, so the 0x1F suffix and the final 0x80 bit
    // merge into 0x9F.
    for (size_t len : {size_t{0}, size_t{33}, rate - 1}) {
      Bytes in[4], out[4];
      const uint8_t* ins[4];
      uint8_t* outs[4];
      for (int j = 0; j < 4; j++) {
        // Each instance gets its own seed, so mixed-up instances would show. The extra byte keeps
        // the buffer non-empty at length 0.
        in[j] = filler(len + 1, 10 * j + len);
        out[j].resize(3 * rate);
        ins[j] = in[j].data();
        outs[j] = out[j].data();
      }
      KeccakX4 st;
      keccak_x4_absorb_once(&st, rate, ins, len, 0x1F);
      keccak_x4_squeezeblocks(&st, outs, 2);
      // The test moves the pointers on itself. Squeezing two blocks and then one checks that the
      // state carries over between calls.
      for (int j = 0; j < 4; j++) outs[j] += 2 * rate;
      keccak_x4_squeezeblocks(&st, outs, 1);
      for (int j = 0; j < 4; j++) {
        EXPECT_EQ(out[j], oracle_digest(md, in[j].data(), len, 3 * rate)) << rate << " " << len;
      }
    }
  }
}

}  // namespace
}  // namespace tazu_lc
