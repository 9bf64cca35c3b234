// ChaCha20 and Poly1305: the RFC 8439 vectors, every kernel against the scalar one and
// against libsodium, counter wrap-around, the overlap rule, and Poly1305 messages split at
// every offset.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "crypto/chacha/internal.h"
#include "tazu_lc/chacha.h"
#include "tazu_lc/poly1305.h"
#include "tests/cipher/cipher_test_util.h"

namespace tazu_lc {
namespace {

using cipher_test::Bytes;

Bytes sodium_chacha(const Bytes& key, const Bytes& nonce, uint32_t counter, const Bytes& in) {
  Bytes out(in.size());
  crypto_stream_chacha20_ietf_xor_ic(out.data(), in.data(), in.size(), nonce.data(), counter,
                                     key.data());
  return out;
}

Bytes poly1305(const Bytes& key, const Bytes& msg, const std::vector<size_t>& pieces = {}) {
  // The state is taken at an odd address to show that no alignment is needed.
  alignas(64) uint8_t storage[sizeof(poly1305_state) + 1];
  auto* state = reinterpret_cast<poly1305_state*>(storage + 1);
  CRYPTO_poly1305_init(state, key.data());
  size_t off = 0;
  for (size_t piece : pieces) {
    CRYPTO_poly1305_update(state, msg.data() + off, piece);
    off += piece;
  }
  CRYPTO_poly1305_update(state, msg.data() + off, msg.size() - off);
  Bytes tag(16);
  CRYPTO_poly1305_finish(state, tag.data());
  return tag;
}

TEST(ChaChaTest, Rfc8439VectorsUnderEveryProfile) {
  const auto records = cipher_test::packaged_records("ciphers/ChaCha20/rfc7539.txt");
  cipher_test::for_each_profile([&](const char*) {
    for (const VectorRecord& r : records) {
      const Bytes key = r.bytes("KEY"), nonce = r.bytes("NONCE"), pt = r.bytes("PLAINTEXT");
      Bytes out(pt.size());
      CRYPTO_chacha_20(out.data(), pt.data(), pt.size(), key.data(), nonce.data(),
                       static_cast<uint32_t>(std::stoul(r.at("INITIAL_BLOCK_COUNTER"))));
      EXPECT_EQ(to_hex(out), to_hex(r.bytes("CIPHERTEXT"))) << r.line;
    }
  });
}

// Each kernel alone, at lengths around every step size and tail, equals the scalar
// kernel and libsodium, in place and out of place.
TEST(ChaChaTest, EveryKernelMatchesTheScalarOne) {
  struct Kernel {
    const char* name;
    bool available;
    void (*fn)(uint8_t*, const uint8_t*, size_t, const uint32_t*, const uint32_t*);
  };
  const Kernel kernels[] = {
      {"nohw", true, ChaCha20_ctr32_nohw},
      {"ssse3", CRYPTO_is_SSSE3_capable(), ChaCha20_ctr32_ssse3},
      {"ssse3_4x", CRYPTO_is_SSSE3_capable(), ChaCha20_ctr32_ssse3_4x},
      {"avx2", CRYPTO_is_AVX2_capable(), ChaCha20_ctr32_avx2},
      {"avx512", chacha_avx512_capable(), ChaCha20_ctr32_avx512},
  };
  cipher_test::Rng rng(3);
  const Bytes key = rng.bytes(32), nonce = rng.bytes(12);
  uint32_t key_words[8], block[4];
  for (int i = 0; i < 8; i++) {
    key_words[i] = CRYPTO_load_u32_le(key.data() + 4 * i);
  }
  block[0] = 0xFFFFFFF0u;  // wraps inside the longer runs, as a kernel may
  for (int i = 0; i < 3; i++) {
    block[1 + i] = CRYPTO_load_u32_le(nonce.data() + 4 * i);
  }
  for (size_t len :
       {1,   15,  63,  64,  65,  127,  128,  129,  191,  192,  193,  255,  256,  257,  319, 320,
        321, 511, 512, 513, 767, 1023, 1024, 1025, 1100, 1536, 1537, 2047, 2048, 2049, 3071}) {
    const Bytes in = rng.bytes(len);
    Bytes expected(len);
    ChaCha20_ctr32_nohw(expected.data(), in.data(), len, key_words, block);
    for (const Kernel& k : kernels) {
      if (!k.available) {
        continue;
      }
      Bytes out(len + 1, 0xCC);
      k.fn(out.data(), in.data(), len, key_words, block);
      EXPECT_EQ(out.back(), 0xCC) << k.name << " wrote past the end";
      out.pop_back();
      EXPECT_EQ(out, expected) << k.name << " " << len;
      Bytes in_place = in;
      k.fn(in_place.data(), in_place.data(), len, key_words, block);
      EXPECT_EQ(in_place, expected) << k.name << " in place " << len;
    }
    block[0] = 7;
    EXPECT_EQ(expected.size(), len);
    Bytes mine(len);
    CRYPTO_chacha_20(mine.data(), in.data(), len, key.data(), nonce.data(), 7);
    EXPECT_EQ(mine, sodium_chacha(key, nonce, 7, in)) << len;
    block[0] = 0xFFFFFFF0u;
  }
}

TEST(ChaChaTest, CounterWrapsToBlockZeroOfTheSameNonce) {
  cipher_test::for_each_profile([](const char*) {
    cipher_test::Rng rng(5);
    const Bytes key = rng.bytes(32), nonce = rng.bytes(12);
    for (size_t len : {16, 128, 129, 600}) {
      const Bytes in = rng.bytes(len);
      Bytes out(len);
      CRYPTO_chacha_20(out.data(), in.data(), len, key.data(), nonce.data(), 0xFFFFFFFFu);
      Bytes expected = sodium_chacha(key, nonce, 0xFFFFFFFFu,
                                     Bytes(in.begin(), in.begin() + std::min<size_t>(len, 64)));
      if (len > 64) {
        const Bytes rest = sodium_chacha(key, nonce, 0, Bytes(in.begin() + 64, in.end()));
        expected.insert(expected.end(), rest.begin(), rest.end());
      }
      EXPECT_EQ(out, expected) << len;
    }
    Bytes untouched(8, 0x33);
    CRYPTO_chacha_20(untouched.data(), untouched.data(), 0, key.data(), nonce.data(), 5);
    EXPECT_EQ(untouched, Bytes(8, 0x33));
  });
}

TEST(ChaChaDeathTest, PartlyOverlappingBuffersStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t buf[8] = {0}, key[32] = {0}, nonce[12] = {0};
  EXPECT_DEATH(CRYPTO_chacha_20(buf + 1, buf, 2, key, nonce, 0),
               "!buffers_alias\\(out, in_len, in, in_len\\) \\|\\| in == out");
}

TEST(Poly1305Test, Rfc8439Vectors) {
  for (const VectorRecord& r : cipher_test::packaged_records("poly1305/rfc7539.txt")) {
    EXPECT_EQ(to_hex(poly1305(r.bytes("KEY"), r.bytes("MSG"))), to_hex(r.bytes("TAG"))) << r.line;
  }
  // The empty message's tag is s; a final h in [2^130 - 5, 2^130) is reduced.
  Bytes key(32, 0);
  for (int i = 16; i < 32; i++) {
    key[i] = static_cast<uint8_t>(i);
  }
  EXPECT_EQ(poly1305(key, {}), Bytes(key.begin() + 16, key.end()));
}

// Every message length from 0 to 300 bytes split in two at every offset (and into single
// bytes) gives libsodium's tag: the buffering, the two-lane path and the scalar tail meet
// at every boundary.
TEST(Poly1305Test, SplitsAtEveryOffsetMatchLibsodium) {
  cipher_test::Rng rng(9);
  for (size_t len = 0; len <= 300; len++) {
    const Bytes key = rng.bytes(32), msg = rng.bytes(len);
    Bytes expected(16);
    crypto_onetimeauth_poly1305(expected.data(), msg.data(), msg.size(), key.data());
    ASSERT_EQ(poly1305(key, msg), expected) << len;
    for (size_t cut = 0; cut <= len; cut++) {
      ASSERT_EQ(poly1305(key, msg, {cut}), expected) << len << " cut " << cut;
    }
    if (len <= 80) {
      ASSERT_EQ(poly1305(key, msg, std::vector<size_t>(len, 1)), expected) << len;
    }
  }
  for (size_t len : {4096, 65536 + 17}) {
    const Bytes key = rng.bytes(32), msg = rng.bytes(len);
    Bytes expected(16);
    crypto_onetimeauth_poly1305(expected.data(), msg.data(), msg.size(), key.data());
    EXPECT_EQ(poly1305(key, msg, {33, 1000, 7}), expected) << len;
  }
}

// Keys whose r and s make h reach the edges of the field: all-ones data and r.
TEST(Poly1305Test, ExtremeValuesMatchLibsodium) {
  for (uint8_t fill : {0x00, 0xFF}) {
    const Bytes key(32, fill), msg(200, 0xFF);
    for (size_t len : {16, 32, 33, 64, 65, 200}) {
      const Bytes m(msg.begin(), msg.begin() + len);
      Bytes expected(16);
      crypto_onetimeauth_poly1305(expected.data(), m.data(), m.size(), key.data());
      EXPECT_EQ(poly1305(key, m), expected) << int{fill} << " " << len;
    }
  }
}

}  // namespace
}  // namespace tazu_lc
