// X25519: the Montgomery ladder and the fixed-base kernel in both forms, and the entry
// points, against RFC 7748, the committed oracle cases and OpenSSL.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/curve25519/internal.h"
#include "curve25519_support.h"
#include "tazu_lc/curve25519.h"
#include "tazu_lc/rand.h"
#include "tests/digest_vectors.h"

namespace tazu_lc {
namespace {

using test::W4;

// Copies the first 32 decoded bytes straight into the words, so the hex must hold at least that
// many. On a little-endian host the first byte becomes the low byte of word 0, which matches the
// byte order of X25519 strings.
W4 w4_of_hex(const std::string& hex) {
  const std::vector<uint8_t> b = from_hex(hex);
  W4 w{};
  std::memcpy(w.data(), b.data(), 32);
  return w;
}

// The u-coordinate of the X25519 base point, as little-endian words.
const W4 kNine = {9, 0, 0, 0};

// RFC 7748 section 5.2.
TEST(X25519Ladder, RfcVectorsInBothForms) {
  const struct {
    const char *scalar, *u, *out;
  } vectors[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const test::KernelForm& f : test::runnable_forms()) {
    for (const auto& v : vectors) {
      // The values go in as printed, without clamping or masking here. The second point ends in
      // byte 0x93, so its bit 255 is set and the ladder has to ignore it for this vector to pass.
      const W4 k = w4_of_hex(v.scalar), u = w4_of_hex(v.u);
      W4 out;
      f.x25519(out.data(), k.data(), u.data());
      EXPECT_EQ(test::hex_of(out), v.out) << f.name;
    }
  }
}

struct OracleFile {
  struct Case {
    W4 k, u, shared;
  };
  std::vector<Case> cases;
  // Maps an iteration count to the value of k after that many steps.
  std::map<int, W4> iterated;
};

// Reads lines of the form "k u shared" or "iterated count k", all values in hex, and skips blank
// lines and those starting with '#'. A file that can't be opened yields an empty result and no
// error, so each caller must assert that the entries it needs are there.
OracleFile read_oracle() {
  OracleFile file;
  std::ifstream in(own_test_data_dir() + "/x25519_oracle.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string a, b, c;
    fields >> a >> b >> c;
    if (a == "iterated") {
      file.iterated[std::stoi(b)] = w4_of_hex(c);
    } else {
      file.cases.push_back({w4_of_hex(a), w4_of_hex(b), w4_of_hex(c)});
    }
  }
  return file;
}

TEST(X25519Ladder, OracleCasesInBothForms) {
  const OracleFile file = read_oracle();
  ASSERT_GE(file.cases.size(), 10u) << "x25519_oracle.txt missing in " << own_test_data_dir();
  for (const test::KernelForm& f : test::runnable_forms()) {
    for (const auto& c : file.cases) {
      W4 out;
      f.x25519(out.data(), c.k.data(), c.u.data());
      EXPECT_EQ(out, c.shared) << f.name << " k=" << test::hex_of(c.k);
    }
  }
}

// Returns k after n steps; n = 0 would give 9, and n = 1 gives X25519(9, 9).
W4 iterate(const test::KernelForm& f, int n) {
  W4 k = kNine, u = kNine;
  for (int i = 0; i < n; i++) {
    // The result goes to a separate variable because the old k is still needed as the next u.
    W4 next;
    f.x25519(next.data(), k.data(), u.data());
    u = k;
    k = next;
  }
  return k;
}

// k, u := X25519(k, u), k, starting from k = u = 9.
TEST(X25519Ladder, IteratedOneThousandTimes) {
  const OracleFile file = read_oracle();
  // Checked first because at() throws on a missing key, which would hide that the oracle file is
  // the cause.
  ASSERT_TRUE(file.iterated.count(1000));
  for (const test::KernelForm& f : test::runnable_forms()) {
    EXPECT_EQ(iterate(f, 1), file.iterated.at(1)) << f.name;
    EXPECT_EQ(iterate(f, 1000), file.iterated.at(1000)) << f.name;
  }
}

// The full million iterations take about a minute a form; run them with
//   tazu_lc_curve25519_test --gtest_also_run_disabled_tests
//       --gtest_filter=X25519Ladder.DISABLED_IteratedOneMillionTimes
TEST(X25519Ladder, DISABLED_IteratedOneMillionTimes) {
  const OracleFile file = read_oracle();
  ASSERT_TRUE(file.iterated.count(1000000));
  for (const test::KernelForm& f : test::runnable_forms()) {
    EXPECT_EQ(iterate(f, 1000000), file.iterated.at(1000000)) << f.name;
  }
}

TEST(X25519Ladder, IgnoredBitsNonCanonicalPointsAndAliasing) {
  std::mt19937_64 rng(5);
  for (const test::KernelForm& f : test::runnable_forms()) {
    SCOPED_TRACE(f.name);
    for (int i = 0; i < 40; i++) {
      const W4 k = test::random_words(rng);
      W4 u = test::random_words(rng);
      // Bit 255 starts clear so that setting it in u2 below really changes the input.
      u[3] &= 0x7fffffffffffffffull;
      W4 base;
      f.x25519(base.data(), k.data(), u.data());
      // Scalar bits 0, 1, 2, 254, 255 and point bit 255 are not read.
      W4 k2 = k, u2 = u, out;
      // XOR flips the ignored bits instead of forcing them, so k2 differs from k in all five
      // whatever the random scalar held.
      k2[0] ^= 7;
      k2[3] ^= 0xc000000000000000ull;
      u2[3] |= 0x8000000000000000ull;
      f.x25519(out.data(), k2.data(), u2.data());
      EXPECT_EQ(out, base);
      // Output over the scalar, then over the point.
      W4 alias = k;
      f.x25519(alias.data(), alias.data(), u.data());
      EXPECT_EQ(alias, base);
      alias = u;
      f.x25519(alias.data(), k.data(), alias.data());
      EXPECT_EQ(alias, base);
      // The result is canonical.
      EXPECT_TRUE(base[3] < test::kP[3] || (base[3] == test::kP[3] && base[0] < test::kP[0]) ||
                  (base[3] == test::kP[3] && (base[1] != ~0ull || base[2] != ~0ull)));
    }
    // Points p + 2 ... 2^255 - 1 act as the point minus p.
    for (uint64_t d : {2ull, 9ull, 18ull}) {
      const W4 k = test::random_words(rng);
      W4 high = test::kP, low = {d, 0, 0, 0}, a, b;
      high[0] += d;
      f.x25519(a.data(), k.data(), high.data());
      f.x25519(b.data(), k.data(), low.data());
      EXPECT_EQ(a, b) << d;
    }
    // Small-order points and their non-canonical forms give 0 for every scalar.
    W4 p1 = test::kP;
    p1[0] += 1;
    // Clamping makes the scalar a multiple of 8, which sends points of such small order to the
    // neutral element, encoded as 0. The last entry has only bit 255 set, so it reads as u = 0.
    const W4 zero_points[] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, test::kP, p1, {0, 0, 0, 0x8000000000000000ull}};
    for (const W4& pt : zero_points) {
      W4 out;
      const W4 k = test::random_words(rng);
      f.x25519(out.data(), k.data(), pt.data());
      EXPECT_EQ(out, (W4{0, 0, 0, 0})) << test::hex_of(pt);
    }
  }
}

TEST(X25519Base, MatchesTheLadderOnTheBasePoint) {
  std::mt19937_64 rng(6);
  // The two extremes go first: all zeros, where clamping must set bit 254, and all ones, where it
  // must clear bits 0 to 2 and bit 255.
  std::vector<W4> scalars = {{0, 0, 0, 0}, {~0ull, ~0ull, ~0ull, ~0ull}};
  // Windows of 8 and 15 after a carry (digits -7 and 0 with a carry out).
  scalars.push_back(
      {0x8f8f8f8f8f8f8f8full, 0xf8f8f8f8f8f8f8f8ull, 0x8888888888888888ull, 0xffffffffffffffffull});
  // A window of 8 plus a carry is 9, taken as -7 with 16 carried on; 15 plus a carry is 16, taken
  // as 0 with a carry. The top word here has bits 254 and 255 clear, unlike the scalar before it.
  scalars.push_back(
      {0xfffffffffffffff8ull, 0x9999999999999999ull, 0xf0f0f0f0f0f0f0f0ull, 0x3fffffffffffffffull});
  for (int i = 0; i < 60; i++) scalars.push_back(test::random_words(rng));
  const auto forms = test::runnable_forms();
  for (const W4& k : scalars) {
    W4 expect;
    // The reference is the general ladder of the first form on u = 9. Each fixed-base kernel is
    // compared with it, so agreement between the two kernels alone isn't enough to pass.
    forms[0].x25519(expect.data(), k.data(), kNine.data());
    for (const test::KernelForm& f : forms) {
      W4 out;
      f.x25519base(out.data(), k.data());
      EXPECT_EQ(out, expect) << f.name << " k=" << test::hex_of(k);
      // Bits 0-2, 254, 255 never matter; the output may be the scalar's memory.
      W4 k2 = k;
      // Flips bits 0 and 2 here and bit 254 on the next line. The same call then writes its output
      // over the changed scalar, so one comparison covers both the ignored bits and the aliasing.
      k2[0] ^= 5;
      k2[3] ^= 0x4000000000000000ull;
      f.x25519base(k2.data(), k2.data());
      EXPECT_EQ(k2, expect) << f.name;
    }
  }
  // The all-zero scalar is 2^254 (clamped), the all-ones 2^255 - 8.
  W4 out, expect;
  const W4 two_254 = {0, 0, 0, 0x4000000000000000ull};
  forms[0].x25519base(out.data(), W4{}.data());
  forms[0].x25519(expect.data(), two_254.data(), kNine.data());
  EXPECT_EQ(out, expect);
}

TEST(X25519, Rfc7748KeyExchange) {
  const std::vector<uint8_t> alice =
      from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const std::vector<uint8_t> bob =
      from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  uint8_t alice_pub[32], bob_pub[32], k1[32], k2[32];
  X25519_public_from_private(alice_pub, alice.data());
  X25519_public_from_private(bob_pub, bob.data());
  EXPECT_EQ(test::hex_of(alice_pub, 32),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(test::hex_of(bob_pub, 32),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own private key with the public key computed above for the other, so a
  // wrong public key would also show up in the shared secret.
  ASSERT_EQ(X25519(k1, alice.data(), bob_pub), 1);
  ASSERT_EQ(X25519(k2, bob.data(), alice_pub), 1);
  EXPECT_EQ(test::hex_of(k1, 32),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(test::hex_of(k2, 32), test::hex_of(k1, 32));
}

TEST(X25519, KeypairMarksTheStoredKeyAndAgreesWithItsClampedForm) {
  for (int i = 0; i < 20; i++) {
    uint8_t pub[32], priv[32], again[32], clamped[32], pub2[32];
    X25519_keypair(pub, priv);
    // The stored key holds the opposite of the clamped value in all five fixed bits: bits 0 to 2
    // are 1, bit 254 is 0 and bit 255 is 1. It therefore works only with code that clamps the
    // scalar itself.
    EXPECT_EQ(priv[0] & 7, 7);
    EXPECT_EQ(priv[31] & 0xc0, 0x80);
    X25519_public_from_private(again, priv);
    EXPECT_EQ(test::hex_of(again, 32), test::hex_of(pub, 32));
    std::memcpy(clamped, priv, 32);
    clamped[0] &= 0xf8;
    // Clears bits 254 and 255, then sets 254: a stored top byte of 0x80 becomes 0x40. With the low
    // bits cleared above, this is the scalar that the entry points must arrive at from the marked
    // key.
    clamped[31] = (clamped[31] & 0x3f) | 0x40;
    X25519_public_from_private(pub2, clamped);
    EXPECT_EQ(test::hex_of(pub2, 32), test::hex_of(pub, 32));
    // Both parties agree, with the marked and the clamped key alike.
    uint8_t peer_pub[32], peer_priv[32], s1[32], s2[32], s3[32];
    X25519_keypair(peer_pub, peer_priv);
    ASSERT_EQ(X25519(s1, priv, peer_pub), 1);
    ASSERT_EQ(X25519(s2, peer_priv, pub), 1);
    ASSERT_EQ(X25519(s3, clamped, peer_pub), 1);
    EXPECT_EQ(test::hex_of(s1, 32), test::hex_of(s2, 32));
    EXPECT_EQ(test::hex_of(s1, 32), test::hex_of(s3, 32));
  }
}

TEST(X25519, SmallOrderPeerValuesAreRefused) {
  uint8_t pub[32], priv[32];
  X25519_keypair(pub, priv);
  W4 p1 = test::kP;
  p1[0] += 1;
  const std::vector<W4> bad = {
      {0, 0, 0, 0},
      {1, 0, 0, 0},
      test::kP,
      p1,
      // A point of order 8 (and the same with bit 255 set).
      w4_of_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
      w4_of_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880")};
  for (const W4& peer : bad) {
    uint8_t out[32];
    // Filling the buffer with a nonzero pattern first means the zero check below proves that
    // X25519 wrote the output even though it returned 0.
    std::memset(out, 0xaa, sizeof(out));
    EXPECT_EQ(X25519(out, priv, reinterpret_cast<const uint8_t*>(peer.data())), 0)
        << test::hex_of(peer);
    EXPECT_EQ(test::hex_of(out, 32), std::string(64, '0'));
  }
}

// Our keys against OpenSSL's, both ways.
TEST(X25519, InteroperatesWithOpenSsl) {
  for (int i = 0; i < 50; i++) {
    EVP_PKEY* theirs = nullptr;
    EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
    ASSERT_EQ(EVP_PKEY_keygen(gen, &theirs), 1);
    EVP_PKEY_CTX_free(gen);
    uint8_t their_pub[32], their_priv[32];
    // len is the buffer size on entry and the written length on return, so it is set again before
    // each OpenSSL call that uses it.
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(theirs, their_pub, &len);
    len = 32;
    EVP_PKEY_get_raw_private_key(theirs, their_priv, &len);

    uint8_t our_pub[32], our_priv[32], ours[32], theirs_secret[32], pub_check[32];
    X25519_keypair(our_pub, our_priv);
    // Deriving the public key from OpenSSL's raw private key checks the fixed-base path on a key
    // made elsewhere, before any shared secret is compared.
    X25519_public_from_private(pub_check, their_priv);
    EXPECT_EQ(test::hex_of(pub_check, 32), test::hex_of(their_pub, 32));
    ASSERT_EQ(X25519(ours, our_priv, their_pub), 1);

    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, our_pub, 32);
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(theirs, nullptr);
    ASSERT_EQ(EVP_PKEY_derive_init(derive), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(derive, peer), 1);
    len = 32;
    // For X25519 this returns the raw shared secret with no hashing or key derivation on top, so
    // it can be compared directly with our output.
    ASSERT_EQ(EVP_PKEY_derive(derive, theirs_secret, &len), 1);
    EXPECT_EQ(test::hex_of(ours, 32), test::hex_of(theirs_secret, 32));
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(theirs);
  }
}

}  // namespace
}  // namespace tazu_lc
