// ML-KEM-512, -768 and -1024 through their KEM descriptors: the committed known answers
// (an independent implementation, cross-checked with Python's cryptography), the key and
// seed layouts, the input checks of encapsulation and decapsulation, implicit rejection,
// the descriptors, the lookup and the key object.

#include <gtest/gtest.h>

#include <cstring>

#include "pq_support.h"
#include "tazu_lc/err.h"
#include "tazu_lc/kem.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {
namespace {

using namespace pq_test;

// One parameter set: section is its heading in the vector file, nid finds its descriptor, and k is
// the module rank, from which the tests work out offsets. The encoded secret vector takes 384 * k
// bytes, so 768, 1152 and 1536.
struct SetCase {
  const char* section;
  int nid;
  int k;
};

constexpr SetCase kSets[] = {
    {"ML-KEM-512", kNidMlKem512, 2},
    {"ML-KEM-768", kNidMlKem768, 3},
    {"ML-KEM-1024", kNidMlKem1024, 4},
};

// A key pair of one set with its buffers.
struct KeyPair {
  const KEM* kem;
  // Both buffers get their size from the descriptor before the constructor body runs, because key
  // generation writes through bare pointers.
  Bytes pk, sk;

  KeyPair(const KEM* k, const Bytes& seed) : kem(k), pk(k->public_key_len), sk(k->secret_key_len) {
    // Only the pointer to the seed is passed, so the caller must supply the full 64 bytes. EXPECT
    // is used because the ASSERT macros return from the function, which a constructor does not
    // allow.
    EXPECT_EQ(kem->method->keygen_deterministic(pk.data(), sk.data(), seed.data()), 1);
  }

  // Encapsulation with the given seed; the ciphertext and secret.
  std::pair<Bytes, Bytes> encaps(const Bytes& m) const {
    Bytes ct(kem->ciphertext_len), ss(32);
    EXPECT_EQ(kem->method->encaps_deterministic(ct.data(), ss.data(), pk.data(), m.data()), 1);
    return {ct, ss};
  }

  Bytes decaps(const Bytes& ct) const {
    Bytes ss(32);
    // A return of 1 does not mean that the ciphertext was genuine: an altered one also succeeds
    // and yields the rejection secret. Callers have to compare the secret itself.
    EXPECT_EQ(kem->method->decaps(ss.data(), ct.data(), sk.data()), 1);
    return ss;
  }
};

TEST(MlKem, CommittedKnownAnswers) {
  for (const SetCase& set : kSets) {
    SCOPED_TRACE(set.section);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    ASSERT_NE(kem, nullptr);
    const auto records = records_of("ml_kem.txt", set.section);
    // Without the exact count, a misspelt section would give no records and the loop would pass
    // without testing anything.
    ASSERT_EQ(records.size(), 3u);
    for (const VectorRecord& r : records) {
      SCOPED_TRACE(r.line);
      const KeyPair keys(kem, r.bytes("Seed"));
      // The full key and ciphertext appear only in some records. The hashes are compared in each
      // record, so the long values only make a mismatch easier to locate.
      if (r.has("PublicKey")) {
        EXPECT_EQ(to_hex(keys.pk), r.at("PublicKey"));
      }
      EXPECT_EQ(to_hex(sha3_256(keys.pk)), r.at("PublicKeyHash"));
      EXPECT_EQ(to_hex(sha3_256(keys.sk)), r.at("SecretKeyHash"));
      const auto [ct, ss] = keys.encaps(r.bytes("M"));
      if (r.has("Ciphertext")) {
        EXPECT_EQ(to_hex(ct), r.at("Ciphertext"));
      }
      EXPECT_EQ(to_hex(sha3_256(ct)), r.at("CiphertextHash"));
      EXPECT_EQ(to_hex(ss), r.at("SharedSecret"));
      EXPECT_EQ(to_hex(keys.decaps(ct)), r.at("SharedSecret"));
      // The altered ciphertext still decapsulates with return value 1, and the secret must be the
      // recorded rejection secret.
      if (r.has("BadCiphertext")) {
        EXPECT_EQ(to_hex(keys.decaps(r.bytes("BadCiphertext"))), r.at("RejectedSecret"));
      }
    }
  }
}

// The secret key is Encode12(s^) || public key || H(public key) || z; the 33-byte input of
// G ends in k; z changes nothing but the key's tail.
TEST(MlKem, KeyLayoutAndSeeds) {
  for (const SetCase& set : kSets) {
    SCOPED_TRACE(set.section);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    const Bytes seed = filler(64, set.k);
    const KeyPair a(kem, seed);
    const KeyPair again(kem, seed);
    EXPECT_EQ(a.pk, again.pk);
    EXPECT_EQ(a.sk, again.sk);

    // 256 coefficients of 12 bits take 384 bytes. For k = 3 the public key starts at 1152, its
    // hash at 2336 and z at 2368, and the key ends at 2400.
    const size_t s_len = 384 * set.k;
    const Bytes embedded(a.sk.begin() + s_len, a.sk.begin() + s_len + a.pk.size());
    EXPECT_EQ(embedded, a.pk);
    const Bytes stored_hash(a.sk.end() - 64, a.sk.end() - 32);
    EXPECT_EQ(stored_hash, sha3_256(a.pk));
    EXPECT_EQ(Bytes(a.sk.end() - 32, a.sk.end()), Bytes(seed.begin() + 32, seed.end()));

    Bytes d_rank(seed.begin(), seed.begin() + 32);
    const Bytes d = d_rank;
    // The rank is appended as one byte to d, so G hashes 33 bytes. The hash of d alone is computed
    // as well, to show that leaving out the rank would give a different rho.
    d_rank.push_back(static_cast<uint8_t>(set.k));
    const Bytes rho(a.pk.end() - 32, a.pk.end());
    const Bytes g_with_rank = sha3_512(d_rank), g_plain = sha3_512(d);
    EXPECT_EQ(rho, Bytes(g_with_rank.begin(), g_with_rank.begin() + 32));
    EXPECT_NE(rho, Bytes(g_plain.begin(), g_plain.begin() + 32));

    Bytes other_z = seed;
    // Byte 40 lies in the second half of the seed, which is z. The public key and the rest of the
    // secret key must therefore stay the same.
    other_z[40] ^= 1;
    const KeyPair b(kem, other_z);
    EXPECT_EQ(b.pk, a.pk);
    EXPECT_EQ(Bytes(b.sk.begin(), b.sk.end() - 32), Bytes(a.sk.begin(), a.sk.end() - 32));
    EXPECT_NE(b.sk, a.sk);
  }
}

TEST(MlKem, FreshRandomnessRoundTrips) {
  for (const SetCase& set : kSets) {
    SCOPED_TRACE(set.section);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    Bytes pk(kem->public_key_len), sk(kem->secret_key_len);
    ASSERT_EQ(kem->method->keygen(pk.data(), sk.data()), 1);
    Bytes ct1(kem->ciphertext_len), ct2(kem->ciphertext_len), ss1(32), ss2(32), back(32);
    ASSERT_EQ(kem->method->encaps(ct1.data(), ss1.data(), pk.data()), 1);
    ASSERT_EQ(kem->method->encaps(ct2.data(), ss2.data(), pk.data()), 1);
    // Each call draws its own m, so two encapsulations to one key must differ. Both are then
    // decapsulated, since either could be wrong by itself.
    EXPECT_NE(ct1, ct2);
    ASSERT_EQ(kem->method->decaps(back.data(), ct1.data(), sk.data()), 1);
    EXPECT_EQ(back, ss1);
    ASSERT_EQ(kem->method->decaps(back.data(), ct2.data(), sk.data()), 1);
    EXPECT_EQ(back, ss2);
    // The same m twice gives the same ciphertext and secret.
    const KeyPair keys(kem, filler(64, 7));
    EXPECT_EQ(keys.encaps(filler(32, 8)), keys.encaps(filler(32, 8)));
  }
}

// Sets the 12-bit value `index` of an encoded vector.
void set_coefficient(Bytes& encoded, size_t index, uint16_t value) {
  // Two values share three bytes, and the middle byte belongs to both, so the masks keep the
  // neighbour's nibble. The value 3329 = 0xD01 at an even index writes 0x01 and a low nibble 0xD;
  // at an odd index it writes a high nibble 0x1 and then 0xD0. The value must fit 12 bits.
  uint8_t* p = encoded.data() + 3 * (index / 2);
  if (index % 2 == 0) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8));
  } else {
    p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((value & 0xF) << 4));
    p[2] = static_cast<uint8_t>(value >> 4);
  }
}

TEST(MlKem, EncapsulationChecksTheModulus) {
  // Old entries are dropped so that the final check of the queue sees only what this test causes.
  ERR_clear_error();
  for (const SetCase& set : kSets) {
    SCOPED_TRACE(set.section);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    const KeyPair keys(kem, filler(64, 11));
    // The final coefficient of the vector, 511 for k = 2, shows that the range check runs to the
    // end. 3328 and 3329 are the last accepted and the first refused values.
    const size_t last = 256 * set.k - 1;
    const struct {
      size_t index;
      uint16_t value;
      bool accepted;
    } cases[] = {
        {0, 3328, true},    {0, 3329, false},    {0, 4095, false},   {1, 3329, false},
        {last, 3328, true}, {last, 3329, false}, {300, 4000, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.index);
      SCOPED_TRACE(c.value);
      Bytes pk = keys.pk;
      set_coefficient(pk, c.index, c.value);
      // The buffers are prefilled so that a refusal can be seen to leave both outputs untouched.
      Bytes ct(kem->ciphertext_len, 0xA5), ss(32, 0x5A);
      const int ret =
          kem->method->encaps_deterministic(ct.data(), ss.data(), pk.data(), filler(32, 1).data());
      EXPECT_EQ(ret, c.accepted ? 1 : 0);
      if (!c.accepted) {
        EXPECT_EQ(ct, Bytes(kem->ciphertext_len, 0xA5));
        EXPECT_EQ(ss, Bytes(32, 0x5A));
        EXPECT_EQ(kem->method->encaps(ct.data(), ss.data(), pk.data()), 0);
        EXPECT_EQ(ss, Bytes(32, 0x5A));
      }
    }
    // rho is not checked.
    Bytes pk = keys.pk;
    // Read as 12-bit values these bytes would be 4095 and refused, but rho is a seed and not a
    // list of coefficients, so any bytes are accepted.
    std::memset(pk.data() + pk.size() - 32, 0xFF, 32);
    Bytes ct(kem->ciphertext_len), ss(32);
    EXPECT_EQ(kem->method->encaps(ct.data(), ss.data(), pk.data()), 1);
    // Refusals are reported by the return value only and leave nothing in the error queue.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST(MlKem, DecapsulationChecksTheKeyHash) {
  for (const SetCase& set : kSets) {
    SCOPED_TRACE(set.section);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    const KeyPair keys(kem, filler(64, 21));
    const auto [ct, ss] = keys.encaps(filler(32, 22));
    const size_t s_len = 384 * set.k;
    // The positions are the first, an inner and the last byte of the embedded public key, then the
    // first and the last byte of the stored hash. The last 32 bytes are z, so the hash ends at
    // secret_key_len - 33.
    const size_t refused[] = {s_len, s_len + 100, s_len + kem->public_key_len - 1,
                              s_len + kem->public_key_len, kem->secret_key_len - 33};
    for (size_t byte : refused) {
      SCOPED_TRACE(byte);
      Bytes sk = keys.sk;
      sk[byte] ^= 0x10;
      Bytes out(32, 0x77);
      EXPECT_EQ(kem->method->decaps(out.data(), ct.data(), sk.data()), 0);
      EXPECT_EQ(out, Bytes(32, 0x77));
    }
    // z only matters for an inconsistent ciphertext.
    Bytes sk = keys.sk;
    // z is not covered by the stored hash, and a genuine ciphertext does not use it, so the secret
    // is unchanged.
    sk.back() ^= 1;
    Bytes out(32);
    EXPECT_EQ(kem->method->decaps(out.data(), ct.data(), sk.data()), 1);
    EXPECT_EQ(out, ss);
    // A flipped bit in Encode12(s^) decapsulates, to the rejection secret.
    sk = keys.sk;
    sk[5] ^= 0x01;
    // The stored hash covers only the public key, so the altered vector is not refused. Decryption
    // then goes wrong, the re-encrypted ciphertext no longer matches, and the secret is derived
    // from z and the ciphertext.
    EXPECT_EQ(kem->method->decaps(out.data(), ct.data(), sk.data()), 1);
    const Bytes z(keys.sk.end() - 32, keys.sk.end());
    EXPECT_EQ(out, shake256(concat(z, ct), 32));
  }
}

// Every byte of the ML-KEM-768 ciphertext (every seventh of the others) with one bit
// flipped, the bit moving through the byte, decapsulates to SHAKE256(z || flipped
// ciphertext).
TEST(MlKem, FlippedCiphertextGivesTheRejectionSecret) {
  for (const SetCase& set : kSets) {
    SCOPED_TRACE(set.section);
    const KEM* kem = KEM_find_kem_by_nid(set.nid);
    const KeyPair keys(kem, filler(64, 31));
    const auto [ct, ss] = keys.encaps(filler(32, 32));
    const Bytes z(keys.sk.end() - 32, keys.sk.end());
    const size_t stride = set.k == 3 ? 1 : 7;
    for (size_t i = 0; i < ct.size(); i += stride) {
      Bytes bad = ct;
      // 7 and 8 have no common factor, so the bit position still runs through all eight values
      // when the stride is 7.
      bad[i] ^= static_cast<uint8_t>(1u << (i % 8));
      const Bytes out = keys.decaps(bad);
      ASSERT_EQ(out, shake256(concat(z, bad), 32)) << "byte " << i;
    }
  }
}

TEST(MlKemDescriptors, FieldsAndLookup) {
  // The numbers are written out here and not taken from the library's constants, so a changed
  // constant is noticed. The trailing space in each name is part of the string compared.
  const struct {
    int nid;
    const char* name;
    uint8_t oid_last;
    size_t pk, sk, ct;
  } rows[] = {
      {988, "MLKEM512 ", 1, 800, 1632, 768},
      {989, "MLKEM768 ", 2, 1184, 2400, 1088},
      {990, "MLKEM1024 ", 3, 1568, 3168, 1568},
  };
  ERR_clear_error();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const KEM* kem = KEM_find_kem_by_nid(row.nid);
    ASSERT_NE(kem, nullptr);
    // Two lookups return the same pointer, so descriptors can be compared by address.
    EXPECT_EQ(kem, KEM_find_kem_by_nid(row.nid));
    EXPECT_EQ(kem->nid, row.nid);
    const uint8_t oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, row.oid_last};
    // The length is asserted first, so that the comparison of nine bytes stays within the
    // identifier.
    ASSERT_EQ(kem->oid_len, 9);
    EXPECT_EQ(std::memcmp(kem->oid, oid, 9), 0);
    EXPECT_STREQ(kem->name, row.name);
    EXPECT_EQ(kem->public_key_len, row.pk);
    EXPECT_EQ(kem->secret_key_len, row.sk);
    EXPECT_EQ(kem->ciphertext_len, row.ct);
    EXPECT_EQ(kem->shared_secret_len, 32u);
    EXPECT_EQ(kem->keygen_seed_len, 64u);
    EXPECT_EQ(kem->encaps_seed_len, 32u);
    ASSERT_NE(kem->method, nullptr);
  }
  // 987 and 991 are the direct neighbours of the valid range. An unknown number gives null and, as
  // checked after the loop, no queued error.
  for (int unknown : {0, -1, 971, 975, 987, 991, 19}) {
    EXPECT_EQ(KEM_find_kem_by_nid(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(KemKey, InitRebindAndFree) {
  // The memory is zeroed because init may be called again on a bound key, so an unbound key has to
  // hold null pointers. The parentheses round the name keep a function-like macro of that name
  // from expanding.
  auto* key = static_cast<KEM_KEY*>((tazu_lc::OPENSSL_zalloc)(sizeof(KEM_KEY)));
  ASSERT_NE(key, nullptr);
  const KEM* kem512 = KEM_find_kem_by_nid(kNidMlKem512);
  const KEM* kem1024 = KEM_find_kem_by_nid(kNidMlKem1024);
  EXPECT_EQ(KEM_KEY_init(nullptr, kem512), 0);
  EXPECT_EQ(KEM_KEY_init(key, nullptr), 0);
  EXPECT_EQ(key->kem, nullptr);
  ASSERT_EQ(KEM_KEY_init(key, kem512), 1);
  EXPECT_EQ(key->kem, kem512);
  ASSERT_NE(key->public_key, nullptr);
  ASSERT_NE(key->secret_key, nullptr);
  ASSERT_EQ(kem512->method->keygen(key->public_key, key->secret_key), 1);

  // A null descriptor leaves a bound key as it was.
  uint8_t* pk = key->public_key;
  EXPECT_EQ(KEM_KEY_init(key, nullptr), 0);
  EXPECT_EQ(key->kem, kem512);
  // The same pointer shows that the refused call neither released nor replaced the buffers.
  EXPECT_EQ(key->public_key, pk);

  // Binding to another set replaces the buffers, so the pointer saved in pk must not be used after
  // this call.
  ASSERT_EQ(KEM_KEY_init(key, kem1024), 1);
  EXPECT_EQ(key->kem, kem1024);
  // The new buffers have the new lengths: the 1024 slots write all of them.
  ASSERT_EQ(kem1024->method->keygen(key->public_key, key->secret_key), 1);
  Bytes ct(1568), ss(32), back(32);
  ASSERT_EQ(kem1024->method->encaps(ct.data(), ss.data(), key->public_key), 1);
  ASSERT_EQ(kem1024->method->decaps(back.data(), ct.data(), key->secret_key), 1);
  EXPECT_EQ(back, ss);
  KEM_KEY_free(key);
  // Freeing null is allowed and does nothing visible.
  KEM_KEY_free(nullptr);
}

}  // namespace
}  // namespace tazu_lc
