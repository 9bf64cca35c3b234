// GCM mode on every GHASH family and AES implementation: the NIST vectors, messages and
// additional data split across calls, the stitched kernels' thresholds, the limits, and
// continuing a message across the different paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"
#include "tests/cipher/cipher_test_util.h"

namespace tazu_lc {
namespace {

using cipher_test::Bytes;

// One AES key with its GCM hash key, set up through the run-time choice.
struct GcmKey {
  AES_KEY_SCHEDULE schedule;
  GCM128_HASH_KEY hash_key;
  AES_CTR32_FN ctr32;

  explicit GcmKey(const Bytes& key) {
    ctr32 = aes_ctr_set_key(&schedule, &hash_key, nullptr, key.data(), key.size());
  }

  GCM128_STATE start(const Bytes& iv) const {
    GCM128_STATE state;
    std::memset(&state, 0, sizeof(state));
    state.hash_key = hash_key;
    CRYPTO_gcm128_setiv(&state, &schedule, iv.data(), iv.size());
    return state;
  }
};

enum class Path { kCounterFunction, kBlockOnly };

// Seals in one call or in the given pieces; returns ciphertext and the full tag.
struct SealedGcm {
  Bytes ciphertext, tag;
};

SealedGcm seal(const GcmKey& key, const Bytes& iv, const Bytes& aad, const Bytes& pt, Path path,
               const std::vector<size_t>& aad_pieces = {},
               const std::vector<size_t>& pt_pieces = {}) {
  GCM128_STATE state = key.start(iv);
  size_t off = 0;
  for (size_t piece : aad_pieces) {
    EXPECT_EQ(1, gcm128_absorb_aad(&state, aad.data() + off, piece));
    off += piece;
  }
  EXPECT_EQ(1, gcm128_absorb_aad(&state, aad.data() + off, aad.size() - off));
  SealedGcm out;
  out.ciphertext.resize(pt.size());
  off = 0;
  auto run = [&](size_t n) {
    const int ok = path == Path::kCounterFunction
                       ? CRYPTO_gcm128_encrypt_ctr32(&state, &key.schedule, pt.data() + off,
                                                     out.ciphertext.data() + off, n, key.ctr32)
                       : CRYPTO_gcm128_encrypt(&state, &key.schedule, pt.data() + off,
                                               out.ciphertext.data() + off, n);
    EXPECT_EQ(1, ok);
    off += n;
  };
  for (size_t piece : pt_pieces) {
    run(piece);
  }
  run(pt.size() - off);
  CRYPTO_gcm128_finish(&state, nullptr, 0);
  out.tag.assign(state.hash, state.hash + 16);
  return out;
}

// Opens in place; returns the plaintext and whether the (possibly truncated) tag matched.
bool open(const GcmKey& key, const Bytes& iv, const Bytes& aad, Bytes& data, const Bytes& tag,
          Path path) {
  GCM128_STATE state = key.start(iv);
  EXPECT_EQ(1, gcm128_absorb_aad(&state, aad.data(), aad.size()));
  const int ok =
      path == Path::kCounterFunction
          ? CRYPTO_gcm128_decrypt_ctr32(&state, &key.schedule, data.data(), data.data(),
                                        data.size(), key.ctr32)
          : CRYPTO_gcm128_decrypt(&state, &key.schedule, data.data(), data.data(), data.size());
  EXPECT_EQ(1, ok);
  return CRYPTO_gcm128_finish(&state, tag.data(), tag.size()) == 1;
}

// The NIST GCM vectors (IVs of 1 to 128 bytes, tags of 4 to 16 bytes, every key size)
// through every GHASH family and AES implementation the processor offers, on both the
// counter-function path (stitched and AVX-512 kernels included) and the block-only path.
TEST(GcmTest, NistVectorsOnEveryPath) {
  std::vector<std::pair<std::string, std::vector<VectorRecord>>> files;
  for (const char* bits : {"128", "192", "256"}) {
    for (const char* kind : {"EncryptExtIV", "Decrypt"}) {
      const std::string file = std::string("ciphers/AES/GCM/gcm") + kind + bits + ".rsp";
      files.emplace_back(file, cipher_test::packaged_records(file));
    }
  }
  const int profiles = cipher_test::for_each_profile([&](const char*) {
    {
      for (const auto& [file, records] : files) {
        size_t checked = 0;
        for (const VectorRecord& r : records) {
          // A sample of each file keeps the run short under the sanitizers; every section
          // (IV, text, AAD and tag length) still contributes its first vectors.
          if (std::stoi(r.at("Count")) >= 3) {
            continue;
          }
          checked++;
          const GcmKey key(r.bytes("Key"));
          const Bytes iv = r.bytes("IV"), aad = r.bytes("AAD"), tag = r.bytes("Tag");
          const bool fail = !r.flags.empty() && r.flags[0] == "FAIL";
          for (Path path : {Path::kCounterFunction, Path::kBlockOnly}) {
            Bytes ct = r.bytes("CT");
            const Bytes pt = r.bytes("PT");
            if (!fail) {
              const SealedGcm s = seal(key, iv, aad, pt, path);
              EXPECT_EQ(s.ciphertext, ct) << file << ":" << r.line;
              EXPECT_EQ(Bytes(s.tag.begin(), s.tag.begin() + tag.size()), tag)
                  << file << ":" << r.line;
            }
            EXPECT_EQ(!fail, open(key, iv, aad, ct, tag, path)) << file << ":" << r.line;
            if (!fail) {
              EXPECT_EQ(ct, pt) << file << ":" << r.line;
            }
          }
        }
        EXPECT_GT(checked, 100u) << file;
      }
    }
  });
  EXPECT_GE(profiles, 2);
}

// A message and its additional data fed in pieces (1, 15, 17, 300 bytes and the rest),
// and split in two at every offset, give the one-call ciphertext and tag; a message
// begun on one path continues on the other.
TEST(GcmTest, SplitsAtEveryOffsetMatchOneCall) {
  cipher_test::for_each_profile([](const char*) {
    cipher_test::Rng rng(11);
    for (size_t key_len : {16, 32}) {
      const GcmKey key(rng.bytes(key_len));
      const Bytes iv = rng.bytes(12), aad = rng.bytes(333), pt = rng.bytes(1100);
      const SealedGcm whole = seal(key, iv, aad, pt, Path::kCounterFunction);
      for (Path path : {Path::kCounterFunction, Path::kBlockOnly}) {
        const SealedGcm pieces = seal(key, iv, aad, pt, path, {1, 15, 17, 300}, {1, 15, 17, 300});
        EXPECT_EQ(pieces.ciphertext, whole.ciphertext);
        EXPECT_EQ(pieces.tag, whole.tag);
      }
      const Bytes short_pt(pt.begin(), pt.begin() + 600);
      const SealedGcm short_whole = seal(key, iv, aad, short_pt, Path::kCounterFunction);
      for (size_t cut = 0; cut <= short_pt.size(); cut++) {
        const SealedGcm split =
            seal(key, iv, aad, short_pt, Path::kCounterFunction, {cut % 40}, {cut});
        ASSERT_EQ(split.ciphertext, short_whole.ciphertext) << cut;
        ASSERT_EQ(split.tag, short_whole.tag) << cut;
      }
      // Counter-function path first, then the block-only path, and the other way round.
      for (int first_ctr = 0; first_ctr < 2; first_ctr++) {
        GCM128_STATE state = key.start(iv);
        ASSERT_EQ(1, gcm128_absorb_aad(&state, aad.data(), aad.size()));
        Bytes ct(pt.size());
        auto step = [&](bool ctr, size_t from, size_t n) {
          return ctr ? CRYPTO_gcm128_encrypt_ctr32(&state, &key.schedule, pt.data() + from,
                                                   ct.data() + from, n, key.ctr32)
                     : CRYPTO_gcm128_encrypt(&state, &key.schedule, pt.data() + from,
                                             ct.data() + from, n);
        };
        ASSERT_EQ(1, step(first_ctr == 1, 0, 517));
        ASSERT_EQ(1, step(first_ctr == 0, 517, pt.size() - 517));
        CRYPTO_gcm128_finish(&state, nullptr, 0);
        EXPECT_EQ(ct, whole.ciphertext) << first_ctr;
        EXPECT_EQ(Bytes(state.hash, state.hash + 16), whole.tag) << first_ctr;
      }
    }
  });
}

TEST(GcmTest, TwelveByteIvStartsTheMessageAtCounterTwo) {
  cipher_test::for_each_profile([](const char*) {
    const Bytes raw_key(16, 0x42), iv = from_hex("000102030405060708090a0b");
    const GcmKey key(raw_key);
    GCM128_STATE state = key.start(iv);
    // The AVX-512 kernels and their 256-bit copy keep J0 itself, its bytes reversed; the
    // other paths J0 + 1.
    EXPECT_EQ(to_hex(state.counter, 16), gcm_wide_kernels_serve(state.hash_key)
                                             ? "010000000b0a09080706050403020100"
                                             : "000102030405060708090a0b00000002");
    Bytes j0 = iv;
    j0.insert(j0.end(), {0, 0, 0, 1});
    Bytes expected(16);
    AES_KEY_SCHEDULE ks;
    AES_set_encrypt_key(raw_key.data(), 128, &ks);
    AES_ecb_encrypt(j0.data(), expected.data(), &ks, kAesEncrypt);
    EXPECT_EQ(Bytes(state.tag_mask, state.tag_mask + 16), expected);
  });
}

// After a non-12-byte IV the count may start anywhere; FF FF FF FF wraps to zero without
// touching byte 11, on every path.
TEST(GcmTest, CounterWrapsWithoutCarrying) {
  cipher_test::for_each_profile([](const char*) {
    const Bytes raw_key(32, 7);
    const GcmKey key(raw_key);
    const Bytes pt(16 * 40 + 5, 0);
    for (Path path : {Path::kCounterFunction, Path::kBlockOnly}) {
      GCM128_STATE state = key.start(Bytes(12, 1));
      const bool avx512 = gcm_wide_kernels_serve(state.hash_key);
      Bytes start(16, 1);  // the first block's counter block
      std::memset(start.data() + 12, 0xFF, 4);
      start[11] = 0x5A;
      if (avx512) {
        // The counter block before it, reversed.
        Bytes before = start;
        before[15] = 0xFE;
        std::reverse_copy(before.begin(), before.end(), state.counter);
      } else {
        std::memcpy(state.counter, start.data(), 16);
      }
      Bytes ct(pt.size());
      ASSERT_EQ(
          1, path == Path::kCounterFunction
                 ? CRYPTO_gcm128_encrypt_ctr32(&state, &key.schedule, pt.data(), ct.data(),
                                               pt.size(), key.ctr32)
                 : CRYPTO_gcm128_encrypt(&state, &key.schedule, pt.data(), ct.data(), pt.size()));
      for (uint32_t j = 0; j < 41; j++) {
        Bytes block = start;
        const uint32_t c = 0xFFFFFFFFu + j;
        block[12] = static_cast<uint8_t>(c >> 24);
        block[13] = static_cast<uint8_t>(c >> 16);
        block[14] = static_cast<uint8_t>(c >> 8);
        block[15] = static_cast<uint8_t>(c);
        Bytes ks(16);
        key.hash_key.block(block.data(), ks.data(), &key.schedule);
        const size_t n = j < 40 ? 16 : 5;
        ASSERT_EQ(Bytes(ct.begin() + 16 * j, ct.begin() + 16 * j + n),
                  Bytes(ks.begin(), ks.begin() + n))
            << "block " << j;
      }
      if (avx512) {
        EXPECT_EQ(state.counter[4], 0x5A);
        EXPECT_EQ(to_hex(state.counter, 4), "27000000");  // FFFFFFFF + 40, the last block's
      } else {
        EXPECT_EQ(state.counter[11], 0x5A);
        EXPECT_EQ(to_hex(state.counter + 12, 4), "00000028");  // FFFFFFFF + 41 blocks
      }
    }
  });
}

// The AVX-512 kernels' names for the state's fields are the same storage, in the order
// those kernels reach them.
TEST(GcmTest, StateFieldsUnderTheKernelsNames) {
  GCM128_STATE s;
  const auto at = [&s](const void* field) {
    return static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&s);
  };
  EXPECT_EQ(at(s.counter_block), at(s.counter));
  EXPECT_EQ(at(s.counter_block), 0);
  EXPECT_EQ(at(s.keystream_block), at(s.keystream));
  EXPECT_EQ(at(s.partial_keystream), 16);
  EXPECT_EQ(at(s.tag_mask), 32);
  EXPECT_EQ(at(s.tag_accumulator), at(s.hash));
  EXPECT_EQ(at(s.hash_acc), at(s.hash));
  EXPECT_EQ(at(s.hash_key_table), at(s.hash_key.h_table));
  EXPECT_EQ(at(&s.partial_block_position), at(&s.msg_partial));
  EXPECT_EQ(at(&s.partial_len), at(&s.msg_partial));
  EXPECT_EQ(at(&s.aad_partial_position), at(&s.aad_partial));
  EXPECT_LT(at(s.counter_block), at(s.partial_keystream));
  EXPECT_LT(at(s.tag_mask), at(s.hash_acc));
  EXPECT_LT(at(s.hash_acc), at(s.hash_key_table));
  EXPECT_LT(at(s.hash_key_table), at(&s.partial_len));
  EXPECT_LT(at(&s.partial_len), at(&s.aad_partial_position));

  s.hash_key.hardware_gcm = 1;
  EXPECT_EQ(s.hash_key.use_stitched, 1u);
  s.hash_key.use_stitched = 0;
  EXPECT_EQ(s.hash_key.hardware_gcm, 0u);
  s.hash_key.one_block_ghash = gcm_gmult_nohw;
  s.hash_key.bulk_ghash = gcm_ghash_nohw;
  s.hash_key.block_encrypt = aes_nohw_encrypt;
  EXPECT_EQ(s.hash_key.gmult, gcm_gmult_nohw);
  EXPECT_EQ(s.hash_key.ghash, gcm_ghash_nohw);
  EXPECT_EQ(s.hash_key.block, aes_nohw_encrypt);
}

TEST(GcmTest, LimitsRefuseWithoutChangingTheState) {
  const GcmKey key(Bytes(16, 1));
  GCM128_STATE state = key.start(Bytes(12, 2));
  const Bytes data(32, 3);
  Bytes out(32);
  ASSERT_EQ(1, gcm128_absorb_aad(&state, data.data(), 5));
  ASSERT_EQ(
      1, CRYPTO_gcm128_encrypt_ctr32(&state, &key.schedule, data.data(), out.data(), 1, key.ctr32));
  const GCM128_STATE before = state;
  EXPECT_EQ(0, gcm128_absorb_aad(&state, data.data(), 1)) << "additional data after the message";
  EXPECT_EQ(0, std::memcmp(&before, &state, sizeof(state)));

  // The message may total 2^36 - 32 bytes, not one more.
  GCM128_STATE at_limit = key.start(Bytes(12, 2));
  at_limit.msg_len = kGcmMaxMessage - 16;
  EXPECT_EQ(1, CRYPTO_gcm128_encrypt(&at_limit, &key.schedule, data.data(), out.data(), 16));
  EXPECT_EQ(at_limit.msg_len, (uint64_t{1} << 36) - 32);
  GCM128_STATE over = key.start(Bytes(12, 2));
  over.msg_len = kGcmMaxMessage - 16;
  const GCM128_STATE over_before = over;
  EXPECT_EQ(
      0, CRYPTO_gcm128_encrypt_ctr32(&over, &key.schedule, data.data(), out.data(), 17, key.ctr32));
  EXPECT_EQ(0, CRYPTO_gcm128_decrypt(&over, &key.schedule, data.data(), out.data(), 17));
  EXPECT_EQ(0, std::memcmp(&over_before, &over, sizeof(over)));
  over.msg_len = UINT64_MAX - 3;
  EXPECT_EQ(0, CRYPTO_gcm128_encrypt(&over, &key.schedule, data.data(), out.data(), 8))
      << "a wrapping sum";

  GCM128_STATE aad_limit = key.start(Bytes(12, 2));
  aad_limit.aad_len = kGcmMaxAad - 4;
  EXPECT_EQ(1, gcm128_absorb_aad(&aad_limit, data.data(), 4));
  EXPECT_EQ(0, gcm128_absorb_aad(&aad_limit, data.data(), 1));
}

TEST(GcmTest, FinishComparesOnlyTheRequestedPrefix) {
  const GcmKey key(Bytes(16, 9));
  GCM128_STATE state = key.start(Bytes(12, 8));
  GCM128_STATE copy = state;
  CRYPTO_gcm128_finish(&copy, nullptr, 0);
  const Bytes tag(copy.hash, copy.hash + 16);
  GCM128_STATE a = state, b = state, c = state, d = state;
  EXPECT_EQ(1, CRYPTO_gcm128_finish(&a, tag.data(), 12));
  Bytes long_tag = tag;
  long_tag.push_back(0);
  EXPECT_EQ(0, CRYPTO_gcm128_finish(&b, long_tag.data(), 17));
  EXPECT_EQ(0, CRYPTO_gcm128_finish(&c, nullptr, 0));
  Bytes wrong = tag;
  wrong[15] ^= 1;
  EXPECT_EQ(0, CRYPTO_gcm128_finish(&d, wrong.data(), 16));
}

// The stitched kernels decline below 288 bytes (encryption) and 96 bytes (decryption)
// and otherwise take the largest multiple of 96.
TEST(GcmTest, StitchedKernelThresholds) {
  if (!(aes_hw_capable() && CRYPTO_is_PCLMUL_capable() && CRYPTO_is_AVX_capable() &&
        CRYPTO_is_MOVBE_capable())) {
    GTEST_SKIP() << "no AES-NI with AVX";
  }
  AES_KEY_SCHEDULE ks;
  aes_hw_set_encrypt_key(Bytes(16, 3).data(), 128, &ks);
  GCM128_HASH_KEY hk;
  std::memset(&hk, 0, sizeof(hk));
  uint8_t h[16] = {0};
  aes_hw_encrypt(h, h, &ks);
  const uint64_t words[2] = {CRYPTO_load_u64_be(h), CRYPTO_load_u64_be(h + 8)};
  gcm_init_avx(hk.h_table, words);
  const Bytes in(1000, 1);
  Bytes out(1000);
  const struct {
    bool encrypt;
    size_t len, expected;
  } kCases[] = {{true, 287, 0}, {true, 288, 288}, {true, 383, 288}, {true, 384, 384},
                {false, 95, 0}, {false, 96, 96},  {false, 191, 96}, {false, 200, 192}};
  for (const auto& c : kCases) {
    uint8_t counter[16] = {0}, hash[16] = {0};
    counter[15] = 2;
    const size_t done = (c.encrypt ? aesni_gcm_encrypt : aesni_gcm_decrypt)(
        in.data(), out.data(), c.len, &ks, counter, hk.h_table, hash);
    EXPECT_EQ(done, c.expected) << c.encrypt << " " << c.len;
    EXPECT_EQ(CRYPTO_load_u32_be(counter + 12), 2 + c.expected / 16);
  }
}

// Each capability profile reaches the AES implementation and GHASH family it names, so
// the profile loops of these tests cover every kernel the processor has.
TEST(GcmTest, ProfilesSelectTheirKernels) {
  std::vector<std::string> seen;
  cipher_test::for_each_profile([&](const char* profile) {
    const std::string name = profile;
    const GcmKey key(Bytes(16, 1));
    AES_BLOCK_FN block = nullptr;
    AES_KEY_SCHEDULE ks;
    const AES_CTR32_FN ctr = aes_ctr_set_key(&ks, nullptr, &block, Bytes(16, 1).data(), 16);
    if (name == "nohw") {
      EXPECT_EQ(ctr, &aes_nohw_ctr32_encrypt_blocks);
      EXPECT_EQ(block, &aes_nohw_encrypt);
      EXPECT_EQ(ks.rounds, 10u);
      EXPECT_EQ(key.hash_key.gmult, &gcm_gmult_nohw);
    } else if (name == "ssse3") {
      EXPECT_EQ(ctr, &vpaes_ctr32_encrypt_blocks);
      EXPECT_EQ(key.hash_key.gmult, &gcm_gmult_ssse3);
      EXPECT_EQ(ks.rounds, 9u);
    } else if (name == "clmul") {
      EXPECT_EQ(ctr, &aes_hw_ctr32_encrypt_blocks);
      EXPECT_EQ(key.hash_key.gmult, &gcm_gmult_clmul);
      EXPECT_EQ(key.hash_key.use_stitched, 0u);
    } else if (name == "avx" || name == "avx512") {
      EXPECT_EQ(ctr, &aes_hw_ctr32_encrypt_blocks_avx);
      EXPECT_EQ(key.hash_key.gmult, &gcm_gmult_avx);
      EXPECT_EQ(key.hash_key.use_stitched, 1u);
    } else if (name == "vaes_avx2") {
      EXPECT_EQ(ctr, &aes_hw_ctr32_encrypt_blocks_vaes256);
      EXPECT_EQ(key.hash_key.gmult, &gcm_gmult_vaes_avx2);
      EXPECT_EQ(key.hash_key.ghash, &gcm_ghash_vaes_avx2);
      EXPECT_EQ(key.hash_key.use_stitched, 1u);
    } else if (gcm_avx512_capable()) {
      EXPECT_EQ(key.hash_key.gmult, &gcm_gmult_avx512);
      EXPECT_EQ(key.hash_key.use_stitched, aes_hw_capable() ? 1u : 0u);
    } else if (gcm_vaes_avx2_capable()) {
      // "all" on a processor with 256-bit VAES and no AVX-512.
      EXPECT_EQ(key.hash_key.gmult, &gcm_gmult_vaes_avx2);
      EXPECT_EQ(key.hash_key.use_stitched, aes_hw_capable() ? 1u : 0u);
    }
    if (name == "all" && aes_hw_vaes_capable()) {
      EXPECT_EQ(ctr, &aes_hw_ctr32_encrypt_blocks_vaes);
    }
    seen.push_back(name);
  });
  EXPECT_EQ(seen.back(), "nohw") << "the portable profile always runs";
}

}  // namespace
}  // namespace tazu_lc
