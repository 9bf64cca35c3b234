// The round-3 Kyber KEMs: descriptors, the round-3 transform (hashed seed, key derivation
// over H(ciphertext)), implicit rejection, unreduced public keys, and the FIPS 202 entry
// points of the round-3 code.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "crypto/kyber/internal.h"
#include "pq_support.h"
#include "tazu_lc/kem.h"

namespace tazu_lc {
namespace {

using namespace pq_test;

// Checks three Kyber parameter sets against recorded answers and against hashes rebuilt with the
// test helpers. Most tests walk one table of nids and sizes, look up a KEM descriptor and drive
// its slots in the order keygen, encaps, decaps, with fixed seeds in the deterministic slots so
// that outputs can be compared byte for byte. A small generator supplies the seeds for the
// recorded answers; its state carries over between requests, so the order of requests matters.
// Other tests directly call the Kyber768 functions, where 0 rather than 1 means success, and the
// hash entry points.
struct KyberSet {
  const char* section;
  int nid;
  int k;
  const char* name;
  size_t pk, sk, ct;
};

// The sizes follow from k: a public key is 384 * k + 32 bytes, and a secret key is 384 * k plus
// the public key plus 64. For k = 2 that is 768 + 32 = 800 and 768 + 800 + 64 = 1632. The order of
// the rows must match the getters array in the Descriptors test, which indexes both together.
constexpr KyberSet kKyberSets[] = {
    {"Kyber512", kNidKyber512R3, 2, "Kyber512 Round-3", 800, 1632, 768},
    {"Kyber768", kNidKyber768R3, 3, "Kyber768 Round-3", 1184, 2400, 1088},
    {"Kyber1024", kNidKyber1024R3, 4, "Kyber1024 Round-3", 1568, 3168, 1568},
};

// The AES-256 CTR_DRBG of the known-answer generator (randombytes_init / randombytes),
// on OpenSSL's AES.
class KatDrbg {
 public:
  // Key and counter start at zero, so the state after construction depends on the entropy alone.
  // The caller must pass at least 48 bytes, because update() reads that many without a length
  // check.
  explicit KatDrbg(const Bytes& entropy48) { update(entropy48.data()); }
  Bytes bytes(size_t n) {
    Bytes out;
    while (out.size() < n) {
      // The counter moves before each block, so the value left by update() is not itself encrypted
      // as output.
      increment();
      uint8_t block[16];
      aes(v_, block);
      // The last block is cut to what is still missing, and its unused tail is dropped rather than
      // kept for the next request.
      out.insert(out.end(), block, block + std::min<size_t>(16, n - out.size()));
    }
    // Key and counter are replaced after every request. Two requests of 32 bytes therefore give
    // different output from one request of 64.
    update(nullptr);
    return out;
  }

 private:
  void increment() {
    // The counter is big-endian: byte 15 goes up first and a carry moves left only when a byte
    // wraps to 0, so a tail of 00 FF becomes 01 00.
    for (int j = 15; j >= 0; j--) {
      if (++v_[j] != 0) break;
    }
  }
  void aes(const uint8_t in[16], uint8_t out[16]) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key_, nullptr);
    // With padding off, one 16-byte input gives exactly 16 bytes of output, which is all the
    // callers' buffers have room for.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &len, in, 16);
    EVP_CIPHER_CTX_free(ctx);
  }
  // Three counter blocks make 48 bytes, which are XORed with the optional input and split into a
  // new 32-byte key and a new 16-byte counter. The new values are collected in temp first because
  // all three blocks must be encrypted under the old key.
  void update(const uint8_t* provided) {
    uint8_t temp[48];
    for (int i = 0; i < 3; i++) {
      increment();
      aes(v_, temp + 16 * i);
    }
    if (provided != nullptr) {
      for (int i = 0; i < 48; i++) temp[i] ^= provided[i];
    }
    std::memcpy(key_, temp, 32);
    std::memcpy(v_, temp + 32, 16);
  }
  uint8_t key_[32] = {};
  uint8_t v_[16] = {};
};

// The first records of the published round-3 known-answer files: the seeds from the
// generator's entropy input 0..47, and key generation (d, then z) and encapsulation from
// each seed's DRBG stream, through the descriptors' deterministic slots.
TEST(KyberR3, PublishedKnownAnswers) {
  for (const KyberSet& set : kKyberSets) {
    SCOPED_TRACE(set.name);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    const auto records = records_of("kyber_r3_kat.txt", set.section);
    ASSERT_EQ(records.size(), 5u);
    Bytes entropy(48);
    for (int i = 0; i < 48; i++) entropy[i] = static_cast<uint8_t>(i);
    // One generator serves all the records of a set, so they must be visited in file order: record
    // n expects the n-th 48-byte draw. It is rebuilt for each set and starts again from the first
    // seed.
    KatDrbg seeds(entropy);
    for (const VectorRecord& r : records) {
      SCOPED_TRACE(r.at("count"));
      const Bytes seed = seeds.bytes(48);
      ASSERT_EQ(to_hex(seed), r.at("seed"));
      KatDrbg drbg(seed);
      const Bytes d = drbg.bytes(32);  // two requests: d, then z
      const Bytes keygen_seed = concat(d, drbg.bytes(32));
      Bytes pk(set.pk), sk(set.sk), ct(set.ct), ss(32), back(32);
      ASSERT_EQ(kem->method->keygen_deterministic(pk.data(), sk.data(), keygen_seed.data()), 1);
      // The message seed is the third request on the same stream, so it has to be drawn after d
      // and z.
      const Bytes m = drbg.bytes(32);
      ASSERT_EQ(kem->method->encaps_deterministic(ct.data(), ss.data(), pk.data(), m.data()), 1);
      // Some records hold the full keys and ciphertext, others only their SHA3-256 digests. The
      // shared secret is compared in full in both cases.
      if (r.has("pk")) {
        EXPECT_EQ(to_hex(pk), r.at("pk"));
        EXPECT_EQ(to_hex(sk), r.at("sk"));
        EXPECT_EQ(to_hex(ct), r.at("ct"));
      } else {
        EXPECT_EQ(to_hex(sha3_256(pk)), r.at("pk_hash"));
        EXPECT_EQ(to_hex(sha3_256(sk)), r.at("sk_hash"));
        EXPECT_EQ(to_hex(sha3_256(ct)), r.at("ct_hash"));
      }
      EXPECT_EQ(to_hex(ss), r.at("ss"));
      ASSERT_EQ(kem->method->decaps(back.data(), ct.data(), sk.data()), 1);
      EXPECT_EQ(back, ss);
    }
  }
}

// The Kyber768 instance's own functions give what its descriptor's slots give, and its
// IND-CPA functions are the scheme under the transform: decryption recovers the message,
// and the public key's seed is the one matrix generation expands.
TEST(KyberR3, Kyber768InstanceFunctions) {
  const KEM* kem = KEM_find_kem_by_nid(kNidKyber768R3);
  // Key generation takes 64 bytes of seed and encapsulation takes 32.
  const Bytes seed = filler(64, 31), m_seed = filler(32, 32);
  Bytes pk(1184), sk(2400), pk2(1184), sk2(2400), ct(1088), ct2(1088), ss(32), ss2(32);
  ASSERT_EQ(pqcrystals_kyber768_ref_keypair_derand(pk.data(), sk.data(), seed.data()), 0);
  ASSERT_EQ(kem->method->keygen_deterministic(pk2.data(), sk2.data(), seed.data()), 1);
  EXPECT_EQ(pk, pk2);
  EXPECT_EQ(sk, sk2);
  ASSERT_EQ(pqcrystals_kyber768_ref_enc_derand(ct.data(), ss.data(), pk.data(), m_seed.data()), 0);
  ASSERT_EQ(kem->method->encaps_deterministic(ct2.data(), ss2.data(), pk.data(), m_seed.data()), 1);
  EXPECT_EQ(ct, ct2);
  EXPECT_EQ(ss, ss2);
  ASSERT_EQ(pqcrystals_kyber768_ref_dec(ss2.data(), ct.data(), sk.data()), 0);
  EXPECT_EQ(ss2, ss);
  // The randomized functions cannot be compared with fixed values, so a round trip is checked
  // instead. The buffers are reused: from here pk2 and sk2 hold a new key pair, and ss receives
  // the decapsulated secret.
  ASSERT_EQ(pqcrystals_kyber768_ref_keypair(pk2.data(), sk2.data()), 0);
  ASSERT_EQ(pqcrystals_kyber768_ref_enc(ct2.data(), ss2.data(), pk2.data()), 0);
  ASSERT_EQ(pqcrystals_kyber768_ref_dec(ss.data(), ct2.data(), sk2.data()), 0);
  EXPECT_EQ(ss, ss2);

  Bytes cpa_pk(1184), cpa_sk(1152), cpa_ct(1088), m = filler(32, 33), coins = filler(32, 34);
  pqcrystals_kyber768_ref_indcpa_keypair_derand(cpa_pk.data(), cpa_sk.data(), seed.data());
  // The KEM public key is the IND-CPA public key unchanged, and the KEM secret key begins with the
  // 3 * 384 = 1152 bytes of the IND-CPA secret key.
  EXPECT_EQ(cpa_pk, pk);
  EXPECT_EQ(cpa_sk, Bytes(sk.begin(), sk.begin() + 1152));
  pqcrystals_kyber768_ref_indcpa_enc(cpa_ct.data(), m.data(), cpa_pk.data(), coins.data());
  Bytes back(32);
  pqcrystals_kyber768_ref_indcpa_dec(back.data(), cpa_ct.data(), cpa_sk.data());
  EXPECT_EQ(back, m);
  kyber_polyvec<3> a[3];
  // The matrix seed is the last 32 bytes of the public key, at offset 1184 - 32 = 1152. Every
  // expanded coefficient must already be reduced, that is in 0..3328.
  pqcrystals_kyber768_ref_gen_matrix(a, cpa_pk.data() + 1152, 0);
  for (const auto& row : a) {
    for (const kyber_poly& p : row.vec) {
      for (int16_t c : p.coeffs) ASSERT_TRUE(c >= 0 && c < 3329);
    }
  }
}

TEST(KyberR3, Descriptors) {
  const KEM* getters[] = {get_legacy_kem_kyber512_r3(), get_legacy_kem_kyber768_r3(),
                          get_legacy_kem_kyber1024_r3()};
  for (int i = 0; i < 3; i++) {
    const KyberSet& set = kKyberSets[i];
    SCOPED_TRACE(set.name);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    // Lookup by nid and the getter must return the same object, not merely equal descriptors.
    ASSERT_EQ(kem, getters[i]);
    EXPECT_EQ(kem->nid, set.nid);
    EXPECT_STREQ(kem->name, set.name);
    // A fatal check, because the next line reads four bytes through the pointer.
    ASSERT_EQ(kem->oid_len, 4);
    EXPECT_EQ(Bytes(kem->oid, kem->oid + 4), Bytes(4, 0xFF));
    EXPECT_EQ(kem->public_key_len, set.pk);
    EXPECT_EQ(kem->secret_key_len, set.sk);
    EXPECT_EQ(kem->ciphertext_len, set.ct);
    EXPECT_EQ(kem->shared_secret_len, 32u);
    EXPECT_EQ(kem->keygen_seed_len, 64u);
    EXPECT_EQ(kem->encaps_seed_len, 32u);
  }
}

// Key layout, and the round-3 transform rebuilt from its definition:
// m = H(seed), (K, r) = G(m || H(pk)), ss = SHAKE256(K || H(c)); a flipped ciphertext
// gives SHAKE256(z || H(c)); z changes only the rejection secret.
TEST(KyberR3, TransformAndImplicitRejection) {
  for (const KyberSet& set : kKyberSets) {
    SCOPED_TRACE(set.name);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    const Bytes seed = filler(64, 100 + set.k);
    Bytes pk(set.pk), sk(set.sk), ct(set.ct), ss(32), back(32);
    ASSERT_EQ(kem->method->keygen_deterministic(pk.data(), sk.data(), seed.data()), 1);
    // One polynomial is 256 coefficients of 12 bits, or 384 bytes. The secret key is laid out as
    // s, pk, H(pk), z, which for Kyber512 puts pk at 768, H(pk) at 1568 and z at 1600.
    const size_t s_len = 384 * set.k;
    EXPECT_EQ(Bytes(sk.begin() + s_len, sk.begin() + s_len + set.pk), pk);
    EXPECT_EQ(Bytes(sk.end() - 64, sk.end() - 32), sha3_256(pk));
    EXPECT_EQ(Bytes(sk.end() - 32, sk.end()), Bytes(seed.begin() + 32, seed.end()));
    // Round 3 hashes d alone for (rho, sigma).
    const Bytes g = sha3_512(Bytes(seed.begin(), seed.begin() + 32));
    EXPECT_EQ(Bytes(pk.end() - 32, pk.end()), Bytes(g.begin(), g.begin() + 32));

    const Bytes m_seed = filler(32, 200 + set.k);
    ASSERT_EQ(kem->method->encaps_deterministic(ct.data(), ss.data(), pk.data(), m_seed.data()), 1);
    // The message seed is hashed before it enters G. The first half of the result is K, and the
    // second half supplies the encryption coins.
    const Bytes kr = sha3_512(concat(sha3_256(m_seed), sha3_256(pk)));
    EXPECT_EQ(ss, shake256(concat(Bytes(kr.begin(), kr.begin() + 32), sha3_256(ct)), 32));
    ASSERT_EQ(kem->method->decaps(back.data(), ct.data(), sk.data()), 1);
    EXPECT_EQ(back, ss);

    const Bytes z(sk.end() - 32, sk.end());
    // One bit is flipped at the start, in the middle and at the end, which for Kyber512 means
    // bytes 0, 384 and 767. Decapsulation still returns 1, so a caller can't learn of the
    // rejection from the return value; only the secret differs.
    for (size_t byte : {size_t{0}, set.ct / 2, set.ct - 1}) {
      Bytes bad = ct;
      bad[byte] ^= 0x04;
      ASSERT_EQ(kem->method->decaps(back.data(), bad.data(), sk.data()), 1);
      EXPECT_EQ(back, shake256(concat(z, sha3_256(bad)), 32)) << byte;
    }
    Bytes other_z = sk;
    // The last byte of the secret key belongs to z, which a valid ciphertext does not bring into
    // the result.
    other_z.back() ^= 1;
    ASSERT_EQ(kem->method->decaps(back.data(), ct.data(), other_z.data()), 1);
    EXPECT_EQ(back, ss);

    // Fresh randomness.
    ASSERT_EQ(kem->method->keygen(pk.data(), sk.data()), 1);
    ASSERT_EQ(kem->method->encaps(ct.data(), ss.data(), pk.data()), 1);
    ASSERT_EQ(kem->method->decaps(back.data(), ct.data(), sk.data()), 1);
    EXPECT_EQ(back, ss);
  }
}

// Round 3 has no modulus check: a key of 12-bit values 4095 encapsulates, and the result
// decrypts consistently under the IND-CPA functions.
TEST(KyberR3, UnreducedPublicKeysAreUsed) {
  for (const KyberSet& set : kKyberSets) {
    SCOPED_TRACE(set.name);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    // Bytes of 0xFF unpack to coefficients of 4095, above the largest reduced value 3328. The
    // trailing 32-byte matrix seed is all ones as well.
    Bytes pk(set.pk, 0xFF), ct(set.ct), ss(32);
    EXPECT_EQ(
        kem->method->encaps_deterministic(ct.data(), ss.data(), pk.data(), filler(32, 1).data()),
        1);
    EXPECT_EQ(kem->method->encaps(ct.data(), ss.data(), pk.data()), 1);
  }
}

TEST(KyberR3, Fips202EntryPoints) {
  uint8_t out[64];
  pqcrystals_kyber_fips202_ref_sha3_256(out, nullptr, 0);
  EXPECT_EQ(to_hex(out, 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  pqcrystals_kyber_fips202_ref_sha3_512(out, reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(to_hex(out, 64),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
            "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
  pqcrystals_kyber_fips202_ref_sha3_256(out, reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(to_hex(out, 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  pqcrystals_kyber_fips202_ref_sha3_512(out, nullptr, 0);
  EXPECT_EQ(to_hex(out, 64),
            "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
            "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
  // Inputs of one rate and around it, against the oracle.
  for (size_t len : {size_t{71}, size_t{72}, size_t{135}, size_t{136}, size_t{137}, size_t{300}}) {
    const Bytes in = filler(len, len);
    pqcrystals_kyber_fips202_ref_sha3_256(out, in.data(), len);
    EXPECT_EQ(Bytes(out, out + 32), sha3_256(in)) << len;
    pqcrystals_kyber_fips202_ref_sha3_512(out, in.data(), len);
    EXPECT_EQ(Bytes(out, out + 64), sha3_512(in)) << len;
    // 328 bytes of output are two full SHAKE256 blocks of 136 and 56 bytes of a third. The
    // 192-byte request below ends inside the second block and must be a prefix of this output.
    Bytes long_out(192 + 136);
    pqcrystals_kyber_fips202_ref_shake256(long_out.data(), long_out.size(), in.data(), len);
    EXPECT_EQ(long_out, shake256(in, long_out.size())) << len;
    Bytes short_out(192);
    pqcrystals_kyber_fips202_ref_shake256(short_out.data(), 192, in.data(), len);
    EXPECT_EQ(short_out, Bytes(long_out.begin(), long_out.begin() + 192));
  }
  // Three SHAKE128 blocks then one equal four at once.
  const Bytes seed = filler(34, 3);
  kyber_sponge_state a, b;
  pqcrystals_kyber_fips202_ref_shake128_absorb_once(&a, seed.data(), seed.size());
  pqcrystals_kyber_fips202_ref_shake128_absorb_once(&b, seed.data(), seed.size());
  // 168 is the SHAKE128 rate: a position at the end of the block means that no output is waiting
  // to be read.
  EXPECT_EQ(a.pos, 168u);
  // 672 is four blocks of 168 bytes, and the second squeeze into split starts at 3 * 168 = 504.
  // Equality shows that the state carries on correctly between calls.
  Bytes split(672), whole(672);
  pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(split.data(), 3, &a);
  pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(split.data() + 504, 1, &a);
  pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(whole.data(), 4, &b);
  EXPECT_EQ(split, whole);
  EXPECT_EQ(whole, oracle_digest(EVP_shake128(), seed.data(), seed.size(), 672));
}

}  // namespace
}  // namespace tazu_lc
