// The RSA key object, its checks, the transforms' error paths and key kinds, the
// paddings' edge cases, key generation and the DER forms of keys and PSS parameters.

#include <gmp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "rsa_test_util.h"

namespace tazu_lc {
namespace {

std::pair<int, int> last_error() {
  const uint32_t e = ERR_peek_last_error();
  return {err_get_lib(e), err_get_reason(e)};
}

bool has_error(int lib, int reason) {
  // Any entry of the queue: walk it by popping into a copy is not offered, so compare the
  // oldest and the newest, which is where the RSA code puts what it reports.
  const uint32_t first = ERR_peek_error(), last = ERR_peek_last_error();
  return (err_get_lib(first) == lib && err_get_reason(first) == reason) ||
         (err_get_lib(last) == lib && err_get_reason(last) == reason);
}

// One generated key shared by the tests that only need some valid key.
RSA* shared_key(int bits) {
  static RSA* k1024 = nullptr;
  static RSA* k2048 = nullptr;
  RSA** slot = bits == 1024 ? &k1024 : &k2048;
  if (*slot == nullptr) {
    *slot = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    EXPECT_TRUE(RSA_generate_key_ex(*slot, bits, e, nullptr));
    BN_free(e);
  }
  return *slot;
}

Bytes bn_bytes(const BIGNUM* bn) {
  Bytes out((BN_num_bytes)(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

// A copy of a key's components (the selected ones only).
RsaPtr copy_key(const RSA* src, bool d, bool primes, bool crt) {
  auto get = [](const BIGNUM* bn, bool want) { return want && bn ? bn_bytes(bn) : Bytes{}; };
  return rsa_from_components(bn_bytes(src->n), bn_bytes(src->e), get(src->d, d),
                             get(src->p, primes), get(src->q, primes), get(src->dmp1, crt),
                             get(src->dmq1, crt), get(src->iqmp, crt));
}

class RsaKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
};

TEST_F(RsaKeyTest, PublicComponentBounds) {
  RSA* key = shared_key(1024);
  struct Case {
    const char* e;
    int flags;
    int reason;  // 0: accepted
  };
  const Case cases[] = {
      {"3", 0, 0},
      {"10001", 0, 0},
      {"1ffffffff", 0, 0},
      {"1", 0, kRsaReasonBadEValue},
      {"10000", 0, kRsaReasonBadEValue},
      {"200000001", 0, kRsaReasonBadEValue},
      {"200000001", kRsaFlagLargePublicExponent, 0},
  };
  for (const Case& c : cases) {
    Bytes e = from_hex(std::string(strlen(c.e) % 2 ? "0" : "") + c.e);
    RsaPtr rsa = rsa_from_components(bn_bytes(key->n), e);
    rsa->flags |= c.flags;
    ERR_clear_error();
    EXPECT_EQ(RSA_check_key(rsa.get()), c.reason == 0) << c.e;
    if (c.reason) {
      EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, c.reason)) << c.e;
    }
  }
  // A modulus of 16385 bits is refused; 16384 bits passes the size check.
  for (unsigned bits : {16384u, 16385u}) {
    Bytes n((bits + 7) / 8, 0xff);
    n[0] = static_cast<uint8_t>((1u << ((bits - 1) % 8 + 1)) - 1);
    RsaPtr rsa = rsa_from_components(n, {0x01, 0x00, 0x01});
    EXPECT_EQ(RSA_check_key(rsa.get()), bits == 16384);
    if (bits == 16385) {
      EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonModulusTooLarge));
    }
  }
  // n and d without e: only with the exponent-absent flag.
  RsaPtr nd = rsa_from_components(bn_bytes(key->n), {}, bn_bytes(key->d));
  EXPECT_FALSE(RSA_check_key(nd.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonValueMissing));
  nd->flags |= kRsaFlagNoPublicExponent;
  EXPECT_TRUE(RSA_check_key(nd.get()));
  EXPECT_EQ(RSA_is_opaque(nd.get()), 0);
}

TEST_F(RsaKeyTest, PrivateComponentConsistency) {
  RSA* key = shared_key(1024);
  EXPECT_TRUE(RSA_check_key(key));
  auto check = [&](RsaPtr rsa, int reason) {
    ERR_clear_error();
    EXPECT_FALSE(RSA_check_key(rsa.get()));
    EXPECT_TRUE(has_error(kErrLibRsa, reason)) << reason;
  };
  // Swapped primes (with their CRT values left in place).
  RsaPtr swapped = copy_key(key, true, true, true);
  std::swap(swapped->p, swapped->q);
  check(std::move(swapped), kRsaReasonCrtValuesIncorrect);
  RsaPtr iqmp_p = copy_key(key, true, true, true);
  BN_copy(iqmp_p->iqmp, iqmp_p->p);
  check(std::move(iqmp_p), kRsaReasonCrtValuesIncorrect);
  // Only some CRT values: not a key kind.
  RsaPtr partial = copy_key(key, true, true, false);
  partial->dmp1 = BN_dup(key->dmp1);
  check(std::move(partial), kRsaReasonBadRsaParameters);
  RsaPtr wrong_n = copy_key(key, true, true, true);
  BN_add_word(wrong_n->n, 2);
  check(std::move(wrong_n), kRsaReasonNNotEqualPQ);
  RsaPtr wrong_d = copy_key(key, true, true, false);
  BN_add_word(wrong_d->d, 2);
  check(std::move(wrong_d), kRsaReasonDENotCongruentTo1);
  // Kind 2 (primes, no CRT values) is consistent.
  EXPECT_TRUE(RSA_check_key(copy_key(key, true, true, false).get()));
}

TEST_F(RsaKeyTest, FipsChecksRefuseSmallExponentsAndSmallFactors) {
  RSA* key = shared_key(1024);
  EXPECT_TRUE(RSA_check_fips(key));
  RsaPtr e3(RSA_new());
  BnPtr three(BN_new());
  BN_set_word(three.get(), 3);
  ASSERT_TRUE(RSA_generate_key_ex(e3.get(), 512, three.get(), nullptr));
  EXPECT_TRUE(RSA_check_key(e3.get()));
  EXPECT_FALSE(RSA_check_fips(e3.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonPublicKeyValidationFailed));
  // Public keys: e of 16 bits is refused, 17 bits accepted; a modulus with the factor 751
  // is refused.
  RsaPtr pub = rsa_from_components(bn_bytes(key->n), {0xff, 0xff});
  EXPECT_FALSE(RSA_check_fips(pub.get()));
  pub = rsa_from_components(bn_bytes(key->n), {0x01, 0x00, 0x01});
  EXPECT_TRUE(RSA_check_fips(pub.get()));
  BnPtr n751(BN_dup(key->n));
  BN_mul_word(n751.get(), 751);
  RsaPtr small_factor = rsa_from_components(bn_bytes(n751.get()), {0x01, 0x00, 0x01});
  EXPECT_TRUE(RSA_check_key(small_factor.get()));
  EXPECT_FALSE(RSA_check_fips(small_factor.get()));
}

TEST_F(RsaKeyTest, RawTransformsCheckTheirInputs) {
  RSA* key = shared_key(2048);
  const size_t k = RSA_size(key);
  ASSERT_EQ(k, 256u);
  Bytes in(k, 0), out(k);
  in[k - 1] = 2;
  size_t len = 0;
  EXPECT_FALSE(
      rsa_verify_raw_no_self_test(key, &len, out.data(), k, in.data(), k - 1, kRsaNoPadding));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonDataLenNotEqualToModLen));
  EXPECT_FALSE(
      rsa_verify_raw_no_self_test(key, &len, out.data(), k - 1, in.data(), k, kRsaNoPadding));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonOutputBufferTooSmall));
  const Bytes n = bn_bytes(key->n);
  EXPECT_FALSE(rsa_verify_raw_no_self_test(key, &len, out.data(), k, n.data(), k, kRsaNoPadding));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonDataTooLargeForModulus));
  // No padding: the whole block, leading zeros included.
  ASSERT_TRUE(rsa_verify_raw_no_self_test(key, &len, out.data(), k, in.data(), k, kRsaNoPadding));
  EXPECT_EQ(len, k);
  ASSERT_TRUE(RSA_decrypt(key, &len, in.data(), k, out.data(), k, kRsaNoPadding));
  EXPECT_EQ(in[k - 1], 2);
  EXPECT_EQ(in[0], 0);
  // Type 1 padding holds up to k - 11 bytes.
  Bytes sig(k);
  EXPECT_TRUE(rsa_default_sign_raw(key, &len, sig.data(), k, in.data(), 245, kRsaPkcs1Padding));
  EXPECT_FALSE(rsa_default_sign_raw(key, &len, sig.data(), k, in.data(), 246, kRsaPkcs1Padding));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonDigestTooBigForRsaKey));
  EXPECT_FALSE(rsa_default_sign_raw(key, &len, sig.data(), k, in.data(), 10, 7));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonUnknownPaddingType));
  // Encryption limits by padding.
  Bytes msg(k, 0);
  EXPECT_TRUE(RSA_encrypt(key, &len, out.data(), k, msg.data(), 214, kRsaPkcs1OaepPadding));
  EXPECT_FALSE(RSA_encrypt(key, &len, out.data(), k, msg.data(), 215, kRsaPkcs1OaepPadding));
  EXPECT_TRUE(RSA_encrypt(key, &len, out.data(), k, msg.data(), 245, kRsaPkcs1Padding));
  EXPECT_FALSE(RSA_encrypt(key, &len, out.data(), k, msg.data(), 246, kRsaPkcs1Padding));
  EXPECT_TRUE(RSA_encrypt(key, &len, out.data(), k, msg.data(), k, kRsaNoPadding));
  // A block without a zero separator: the decoding error, then the padding failure.
  Bytes bad(k, 0x42);
  bad[0] = 0;
  bad[1] = 2;
  ASSERT_TRUE(RSA_encrypt(key, &len, out.data(), k, bad.data(), k, kRsaNoPadding));
  ERR_clear_error();
  EXPECT_FALSE(RSA_decrypt(key, &len, in.data(), k, out.data(), k, kRsaPkcs1Padding));
  EXPECT_EQ(err_get_reason(ERR_peek_error()), kRsaReasonPkcsDecodingError);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonPaddingCheckFailed));
}

TEST_F(RsaKeyTest, EveryKeyKindSignsTheSameSignature) {
  RSA* key = shared_key(1024);
  Bytes digest(32, 0x5a);
  auto sign = [&](RSA* rsa) {
    Bytes sig(RSA_size(rsa));
    unsigned len = 0;
    EXPECT_TRUE(RSA_sign(kNidSha256, digest.data(), digest.size(), sig.data(), &len, rsa));
    sig.resize(len);
    return sig;
  };
  const Bytes want = sign(key);
  // n, e, d only (blinded, full width); with primes but no CRT values; CRT without iqmp
  // (computed and stored at the first private operation).
  EXPECT_EQ(sign(copy_key(key, true, false, false).get()), want);
  EXPECT_EQ(sign(copy_key(key, true, true, false).get()), want);
  RsaPtr no_iqmp = copy_key(key, true, true, true);
  BN_free(no_iqmp->iqmp);
  no_iqmp->iqmp = nullptr;
  EXPECT_EQ(sign(no_iqmp.get()), want);
  ASSERT_NE(no_iqmp->iqmp, nullptr);
  EXPECT_EQ(BN_cmp(no_iqmp->iqmp, key->iqmp), 0);
  // n and d only, read from the stripped form: signs without blinding or self-check.
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  CBB seq;
  BnPtr zero(BN_new());
  ASSERT_TRUE(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE) && CBB_add_asn1_uint64(&seq, 0) &&
              BN_marshal_asn1(&seq, key->n) && BN_marshal_asn1(&seq, zero.get()) &&
              BN_marshal_asn1(&seq, key->d));
  for (int i = 0; i < 5; i++) ASSERT_TRUE(BN_marshal_asn1(&seq, zero.get()));
  uint8_t* der;
  size_t der_len;
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
  RsaPtr stripped(RSA_private_key_from_bytes(der, der_len));
  OPENSSL_free(der);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(stripped->e, nullptr);
  EXPECT_NE(stripped->flags & kRsaFlagNoPublicExponent, 0);
  EXPECT_EQ(sign(stripped.get()), want);
}

TEST_F(RsaKeyTest, FaultInTheCrtHalvesIsCaughtBeforeRelease) {
  RsaPtr faulty = copy_key(shared_key(1024), true, true, true);
  BN_add_word(faulty->dmp1, 2);
  Bytes digest(32, 1), sig(RSA_size(faulty.get()), 0);
  unsigned len = 0;
  EXPECT_FALSE(RSA_sign(kNidSha256, digest.data(), digest.size(), sig.data(), &len, faulty.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kErrReasonInternalError));
  EXPECT_EQ(sig, Bytes(sig.size(), 0));
}

TEST_F(RsaKeyTest, PrimesOfDifferentWordLengthsSkipTheCrtPath) {
  // p of 17 words and q of 15: neither fits the other's Montgomery radix.
  gmp_randstate_t state;
  gmp_randinit_mt(state);
  gmp_randseed_ui(state, 7);
  mpz_t p, q, n, e, d, l, pm1, qm1;
  mpz_inits(p, q, n, e, d, l, pm1, qm1, nullptr);
  mpz_set_ui(e, 65537);
  do {
    mpz_urandomb(p, state, 1088);
    mpz_setbit(p, 1087);
    mpz_nextprime(p, p);
    mpz_urandomb(q, state, 960);
    mpz_setbit(q, 959);
    mpz_nextprime(q, q);
    mpz_sub_ui(pm1, p, 1);
    mpz_sub_ui(qm1, q, 1);
    mpz_lcm(l, pm1, qm1);
  } while (!mpz_invert(d, e, l));
  mpz_mul(n, p, q);
  auto bytes = [](mpz_t v) {
    Bytes out((mpz_sizeinbase(v, 2) + 7) / 8);
    mpz_export(out.data(), nullptr, 1, 1, 0, 0, v);
    return out;
  };
  RsaPtr crt = rsa_crt_from_n_e_d(bytes(n), bytes(e), bytes(d));
  RsaPtr plain = rsa_from_components(bytes(n), bytes(e), bytes(d));
  mpz_clears(p, q, n, e, d, l, pm1, qm1, nullptr);
  gmp_randclear(state);
  ASSERT_TRUE(RSA_check_key(crt.get()));
  Bytes digest(32, 9), s1(RSA_size(crt.get())), s2(RSA_size(crt.get()));
  unsigned l1, l2;
  ASSERT_TRUE(RSA_sign(kNidSha256, digest.data(), 32, s1.data(), &l1, crt.get()));
  ASSERT_TRUE(RSA_sign(kNidSha256, digest.data(), 32, s2.data(), &l2, plain.get()));
  EXPECT_EQ(s1, s2);
}

TEST_F(RsaKeyTest, ConcurrentPrivateOperationsShareTheBlindingCache) {
  RsaPtr rsa = copy_key(shared_key(1024), true, true, true);
  Bytes digest(32, 3);
  Bytes want(RSA_size(rsa.get()));
  unsigned want_len;
  ASSERT_TRUE(RSA_sign(kNidSha256, digest.data(), 32, want.data(), &want_len, rsa.get()));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; i++) {
        Bytes sig(RSA_size(rsa.get()));
        unsigned len;
        if (!RSA_sign(kNidSha256, digest.data(), 32, sig.data(), &len, rsa.get()) || sig != want) {
          failures++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The cache grew by doubling and never beyond the threads in flight (rounded up).
  EXPECT_GE(rsa->num_blindings, 1u);
  EXPECT_LE(rsa->num_blindings, 8u);
  EXPECT_EQ(rsa->num_blindings & (rsa->num_blindings - 1), 0u);
  for (size_t i = 0; i < rsa->num_blindings; i++) EXPECT_EQ(rsa->blindings_inuse[i], 0);
}

TEST_F(RsaKeyTest, BlindingRenewsItsFactorEvery32Uses) {
  RSA* key = shared_key(1024);
  ScopedBnCtx ctx;
  BN_BLINDING* b = BN_BLINDING_new();
  ASSERT_EQ(b->counter, 31);
  BnPtr v(BN_new());
  BN_set_word(v.get(), 12345);
  ASSERT_TRUE(BN_BLINDING_convert(v.get(), b, key->e, key->mont_n, ctx.get()));
  EXPECT_EQ(b->counter, 0);
  BnPtr first(BN_dup(b->factor));
  for (int i = 1; i < 32; i++)
    ASSERT_TRUE(BN_BLINDING_convert(v.get(), b, key->e, key->mont_n, ctx.get()));
  EXPECT_EQ(b->counter, 31);
  ASSERT_TRUE(BN_BLINDING_convert(v.get(), b, key->e, key->mont_n, ctx.get()));
  EXPECT_EQ(b->counter, 0);
  EXPECT_NE(BN_cmp(first.get(), b->factor), 0);
  BN_BLINDING_free(b);
}

// Callers see the key only through its accessors: the getters give the components that
// are there (null for the others); the setters take numbers over only when no required
// component stays absent, and a key built from the parts signs like the original.
TEST_F(RsaKeyTest, ComponentsThroughAccessors) {
  RSA* key = shared_key(1024);
  const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
  RSA_get0_key(key, &n, &e, &d);
  RSA_get0_factors(key, &p, &q);
  RSA_get0_crt_params(key, &dmp1, &dmq1, &iqmp);
  const BIGNUM* const got[] = {n, e, d, p, q, dmp1, dmq1, iqmp};
  const BIGNUM* const one_by_one[] = {RSA_get0_n(key),    RSA_get0_e(key),   RSA_get0_d(key),
                                      RSA_get0_p(key),    RSA_get0_q(key),   RSA_get0_dmp1(key),
                                      RSA_get0_dmq1(key), RSA_get0_iqmp(key)};
  for (size_t i = 0; i < 8; i++) {
    EXPECT_NE(got[i], nullptr) << i;
    EXPECT_EQ(got[i], one_by_one[i]) << i;
  }
  RSA_get0_key(key, nullptr, nullptr, nullptr);
  EXPECT_EQ(RSA_get0_pss_params(key), nullptr);
  EXPECT_EQ(RSA_get_method(key), RSA_get_default_method());
  EXPECT_EQ(RSA_flags(key), 0);
  EXPECT_FALSE(RSA_test_flags(key, kRsaFlagNoBlinding | kRsaFlagOpaque));

  RsaPtr built(RSA_new());
  EXPECT_EQ(RSA_get0_n(built.get()), nullptr);
  // Refused while n or e would stay absent, or while one CRT value is missing: the caller
  // keeps what it passed.
  BnPtr lone_n(BN_dup(n));
  EXPECT_FALSE(RSA_set0_key(built.get(), lone_n.get(), nullptr, nullptr));
  BnPtr lone_q(BN_dup(q));
  EXPECT_FALSE(RSA_set0_factors(built.get(), nullptr, lone_q.get()));
  ASSERT_TRUE(RSA_set0_key(built.get(), lone_n.release(), BN_dup(e), BN_dup(d)));
  ASSERT_TRUE(RSA_set0_factors(built.get(), BN_dup(p), BN_dup(q)));
  BnPtr lone_dmp1(BN_dup(dmp1));
  EXPECT_FALSE(RSA_set0_crt_params(built.get(), lone_dmp1.get(), nullptr, nullptr));
  ASSERT_TRUE(RSA_set0_crt_params(built.get(), lone_dmp1.release(), BN_dup(dmq1), BN_dup(iqmp)));
  EXPECT_TRUE(RSA_check_key(built.get()));
  const Bytes digest(32, 0x17);
  auto sign = [&](RSA* rsa) {
    Bytes sig(RSA_size(rsa));
    unsigned len = 0;
    EXPECT_TRUE(RSA_sign(kNidSha256, digest.data(), 32, sig.data(), &len, rsa));
    return sig;
  };
  const Bytes want = sign(key);
  EXPECT_EQ(sign(built.get()), want);
  // Replacing a component drops the values cached from the old ones: with a wrong d the
  // signature no longer checks out (the result check refuses it), with the right one it
  // does again.
  BnPtr wrong_d(BN_dup(d));
  BN_add_word(wrong_d.get(), 2);
  ASSERT_TRUE(RSA_set0_key(built.get(), nullptr, nullptr, wrong_d.release()));
  ASSERT_TRUE(RSA_set0_crt_params(built.get(), BN_dup(d), BN_dup(d), nullptr));
  Bytes sig(RSA_size(built.get()));
  unsigned len = 0;
  EXPECT_FALSE(RSA_sign(kNidSha256, digest.data(), 32, sig.data(), &len, built.get()));
  ASSERT_TRUE(RSA_set0_key(built.get(), nullptr, nullptr, BN_dup(d)));
  ASSERT_TRUE(RSA_set0_crt_params(built.get(), BN_dup(dmp1), BN_dup(dmq1), nullptr));
  EXPECT_EQ(sign(built.get()), want);
}

TEST_F(RsaKeyTest, ReferenceCountsAndTheFinishHook) {
  static int finished = 0;
  static RSA_OP_TABLE table = {};
  table.finish = [](RSA*) {
    finished++;
    return 1;
  };
  ENGINE engine{&table};
  RSA* rsa = RSA_new_method(&engine);
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->method, &table);
  RSA_up_ref(rsa);
  RSA_free(rsa);
  EXPECT_EQ(finished, 0);
  RSA_free(rsa);
  EXPECT_EQ(finished, 1);
}

TEST_F(RsaKeyTest, PaddingEdgeCases) {
  // Type 1 check.
  struct Type1 {
    Bytes block;
    int reason;
  };
  auto block = [](int ffs, uint8_t sep, bool with_msg) {
    Bytes b = {0x00, 0x01};
    b.insert(b.end(), static_cast<size_t>(ffs), 0xff);
    b.push_back(sep);
    if (with_msg) b.insert(b.end(), {1, 2, 3});
    return b;
  };
  Bytes no_sep = block(8, 0xff, false);
  Bytes fe = {0x00, 0x01, 0xff, 0xfe, 0x00, 1};
  Bytes type2 = block(8, 0x00, true);
  type2[1] = 2;
  const Type1 cases[] = {{block(8, 0, true), 0},
                         {block(8, 0, false), 0},
                         {block(7, 0, true), kRsaReasonBadPadByteCount},
                         {no_sep, kRsaReasonNullBeforeBlockMissing},
                         {type2, kRsaReasonBlockTypeIsNot01},
                         {fe, kRsaReasonBadFixedHeaderDecrypt},
                         {{0x00}, kRsaReasonDataTooSmall}};
  for (const Type1& c : cases) {
    uint8_t out[64];
    size_t len = 99;
    EXPECT_EQ(
        RSA_padding_check_PKCS1_type_1(out, &len, sizeof(out), c.block.data(), c.block.size()),
        c.reason == 0);
    if (c.reason) {
      EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, c.reason));
    } else {
      EXPECT_EQ(len, c.block.size() - 11);
    }
  }
  // Type 1 encoding: 11 bytes hold only an empty message; 10 bytes nothing.
  uint8_t to[11];
  EXPECT_TRUE(rsa_padding_add_PKCS1_type_1(to, 11, nullptr, 0));
  EXPECT_FALSE(rsa_padding_add_PKCS1_type_1(to, 10, nullptr, 0));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonKeySizeTooSmall));
  // Type 2 never puts a zero in its padding.
  Bytes t2(256);
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(rsa_padding_add_PKCS1_type_2(t2.data(), t2.size(), nullptr, 0));
    for (size_t j = 2; j < 255; j++) ASSERT_NE(t2[j], 0);
    EXPECT_EQ(t2[255], 0);
  }
  // MGF1 of any length.
  const uint8_t seed[3] = {1, 2, 3};
  for (size_t n : {0u, 1u, 20u, 33u, 100u}) {
    Bytes mask(n + 1, 0xee);
    ASSERT_TRUE(PKCS1_MGF1(mask.data(), n, seed, sizeof(seed), EVP_sha1()));
    EXPECT_EQ(mask[n], 0xee);
  }
  // OAEP: every kind of damage gives the same report.
  RSA* key = shared_key(2048);
  Bytes good(256);
  const uint8_t msg[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(good.data(), good.size(), msg, 5, nullptr, 0, nullptr,
                                              nullptr));
  uint8_t out[256];
  size_t len;
  ASSERT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(out, &len, sizeof(out), good.data(), good.size(),
                                                nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(len, 5u);
  Bytes first_byte = good;
  first_byte[0] = 1;
  const uint8_t label[1] = {7};
  for (const auto& [blk, lbl] : {std::pair{first_byte, false}, std::pair{good, true}}) {
    ERR_clear_error();
    EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out, &len, sizeof(out), blk.data(), blk.size(),
                                                   lbl ? label : nullptr, lbl ? 1 : 0, nullptr,
                                                   nullptr));
    EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonOaepDecodingError));
  }
  (void)key;
}

TEST_F(RsaKeyTest, PssSaltLengthsAndTopBits) {
  RSA* key = shared_key(2048);
  Bytes digest(32, 0x11), sig(256);
  size_t len;
  // The largest salt: 256 - 32 - 2 = 222 bytes; verifying it as "digest length" fails.
  ASSERT_TRUE(RSA_sign_pss_mgf1(key, &len, sig.data(), 256, digest.data(), 32, EVP_sha256(),
                                nullptr, kRsaPssSaltLenAuto));
  EXPECT_TRUE(RSA_verify_pss_mgf1(key, digest.data(), 32, EVP_sha256(), nullptr, kRsaPssSaltLenAuto,
                                  sig.data(), len));
  EXPECT_TRUE(
      RSA_verify_pss_mgf1(key, digest.data(), 32, EVP_sha256(), nullptr, 222, sig.data(), len));
  EXPECT_FALSE(RSA_verify_pss_mgf1(key, digest.data(), 32, EVP_sha256(), nullptr,
                                   kRsaPssSaltLenDigest, sig.data(), len));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonSlenCheckFailed));
  EXPECT_FALSE(
      RSA_sign_pss_mgf1(key, &len, sig.data(), 256, digest.data(), 32, EVP_sha256(), nullptr, -3));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonSlenCheckFailed));
  // A signature one byte short fails in the public transform.
  ASSERT_TRUE(RSA_sign_pss_mgf1(key, &len, sig.data(), 256, digest.data(), 32, EVP_sha256(),
                                nullptr, kRsaPssSaltLenDigest));
  EXPECT_FALSE(RSA_verify_pss_mgf1(key, digest.data(), 32, EVP_sha256(), nullptr,
                                   kRsaPssSaltLenDigest, sig.data(), 255));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonDataLenNotEqualToModLen));
  // Blocks with a wrong trailer byte or separator, built through the raw transforms.
  Bytes em(256);
  ASSERT_TRUE(
      RSA_padding_add_PKCS1_PSS_mgf1(key, em.data(), digest.data(), EVP_sha256(), nullptr, 20));
  EXPECT_EQ(em[0] & 0x80, 0);  // 2048-bit modulus: the top bit is cleared
  ASSERT_TRUE(RSA_verify_PKCS1_PSS_mgf1(key, digest.data(), EVP_sha256(), nullptr, em.data(), 20));
  Bytes bad_trailer = em;
  bad_trailer[255] = 0xbd;
  EXPECT_FALSE(
      RSA_verify_PKCS1_PSS_mgf1(key, digest.data(), EVP_sha256(), nullptr, bad_trailer.data(), 20));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonLastOctetInvalid));
  Bytes top_bit = em;
  top_bit[0] |= 0x80;
  EXPECT_FALSE(
      RSA_verify_PKCS1_PSS_mgf1(key, digest.data(), EVP_sha256(), nullptr, top_bit.data(), 20));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonFirstOctetInvalid));
  // A modulus of 2049 bits: the block starts with a zero byte.
  RsaPtr odd_size(RSA_new());
  BnPtr e(BN_new());
  BN_set_word(e.get(), 65537);
  ASSERT_TRUE(RSA_generate_key_ex(odd_size.get(), 1024, e.get(), nullptr));
  BnPtr n2049(BN_new());
  ASSERT_TRUE(BN_set_bit(n2049.get(), 2048) && BN_add_word(n2049.get(), 1));
  RsaPtr pub2049 = rsa_from_components(bn_bytes(n2049.get()), {0x01, 0x00, 0x01});
  Bytes em2049(RSA_size(pub2049.get()));
  ASSERT_EQ(em2049.size(), 257u);
  ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(pub2049.get(), em2049.data(), digest.data(),
                                             EVP_sha256(), nullptr, 32));
  EXPECT_EQ(em2049[0], 0);
  EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(pub2049.get(), digest.data(), EVP_sha256(), nullptr,
                                        em2049.data(), 32));
}

TEST_F(RsaKeyTest, DigestInfoPrefixes) {
  RSA* key = shared_key(2048);
  // SHA-256 signature block: 00 01 FF×202 00, the 19-byte prefix, the digest.
  Bytes digest(32, 0xab), sig(256), block(256);
  unsigned len;
  ASSERT_TRUE(RSA_sign(kNidSha256, digest.data(), 32, sig.data(), &len, key));
  size_t blen;
  ASSERT_TRUE(
      rsa_verify_raw_no_self_test(key, &blen, block.data(), 256, sig.data(), 256, kRsaNoPadding));
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  for (int i = 2; i < 204; i++) ASSERT_EQ(block[i], 0xff);
  EXPECT_EQ(block[204], 0);
  EXPECT_EQ(to_hex(block.data() + 205, 19), "3031300d060960864801650304020105000420");
  // The wrong digest type: a DigestInfo of another length; one byte changed.
  Bytes sha1(20, 0xab);
  EXPECT_FALSE(RSA_verify(kNidSha1, sha1.data(), 20, sig.data(), 256, key));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonBadSignature));
  Bytes other = digest;
  other[31] ^= 1;
  EXPECT_FALSE(RSA_verify(kNidSha256, other.data(), 32, sig.data(), 256, key));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonMismatchedSignature));
  // The TLS 1.0 combined digest is signed bare; unknown digests are refused.
  Bytes md5sha1(36, 1);
  EXPECT_TRUE(RSA_sign(kNidMd5Sha1, md5sha1.data(), 36, sig.data(), &len, key));
  EXPECT_TRUE(RSA_verify(kNidMd5Sha1, md5sha1.data(), 36, sig.data(), len, key));
  EXPECT_FALSE(RSA_sign(kNidMd5Sha1, md5sha1.data(), 35, sig.data(), &len, key));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonInvalidMessageLength));
  EXPECT_FALSE(RSA_sign(257 /* MD4 */, digest.data(), 16, sig.data(), &len, key));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonUnknownAlgorithmType));
}

TEST_F(RsaKeyTest, GeneratedKeysMeetTheBounds) {
  BnPtr e(BN_new());
  BN_set_word(e.get(), 65537);
  RsaPtr rsa(RSA_new());
  ASSERT_TRUE(RSA_generate_key_ex(rsa.get(), 1151, e.get(), nullptr));
  EXPECT_EQ(RSA_bits(rsa.get()), 1024u);  // rounded down to a multiple of 128
  const unsigned half = 512;
  EXPECT_GT(BN_cmp(rsa->p, rsa->q), 0);
  EXPECT_EQ(BN_num_bits(rsa->p), half);
  EXPECT_EQ(BN_num_bits(rsa->q), half);
  ASSERT_NE(rsa->iqmp, nullptr);
  EXPECT_TRUE(rsa->frozen);
  BnPtr diff(BN_new()), bound(BN_new()), sqrt2(BN_new());
  BN_sub(diff.get(), rsa->p, rsa->q);
  BN_set_bit(bound.get(), half - 100);
  EXPECT_GT(BN_cmp(diff.get(), bound.get()), 0);
  BN_zero(bound.get());
  BN_set_bit(bound.get(), half);
  EXPECT_GT(BN_cmp(rsa->d, bound.get()), 0);
  // q > √2·2^(half-1): q² > 2^(2·half - 1).
  ScopedBnCtx ctx;
  BN_sqr(sqrt2.get(), rsa->q, ctx.get());
  EXPECT_EQ(BN_num_bits(sqrt2.get()), 2 * half);
  EXPECT_TRUE(RSA_check_fips(rsa.get()));

  ERR_clear_error();
  EXPECT_FALSE(RSA_generate_key_ex(rsa.get(), 255, e.get(), nullptr));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonKeySizeTooSmall));
  BnPtr big_e(BN_new());
  BN_set_bit(big_e.get(), 32);
  BN_add_word(big_e.get(), 1);
  EXPECT_FALSE(RSA_generate_key_ex(rsa.get(), 512, big_e.get(), nullptr));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonBadEValue));
  // The caller's key is unchanged by a failed generation.
  EXPECT_EQ(RSA_bits(rsa.get()), 1024u);
  // An even e never gives a prime with gcd(p - 1, e) = 1: every attempt gives up.
  BnPtr even(BN_new());
  BN_set_word(even.get(), 4);
  EXPECT_FALSE(RSA_generate_key_ex(rsa.get(), 256, even.get(), nullptr));
  EXPECT_EQ(err_get_reason(ERR_peek_error()), kRsaReasonTooManyIterations);
  // A callback record of an unknown type stops generation at its first report.
  BN_GENCB bad_cb{};
  EXPECT_FALSE(RSA_generate_key_ex(rsa.get(), 512, e.get(), &bad_cb));
  // The strict form refuses e = 3.
  BnPtr three(BN_new());
  BN_set_word(three.get(), 3);
  EXPECT_FALSE(RSA_generate_key_ex_maybe_fips(rsa.get(), 512, three.get(), nullptr, 1));
  EXPECT_EQ(RSA_bits(rsa.get()), 1024u);
}

TEST_F(RsaKeyTest, KeyEncodingsAreStrict) {
  RSA* key = shared_key(2048);
  uint8_t* der;
  size_t der_len;
  ASSERT_TRUE(RSA_public_key_to_bytes(&der, &der_len, key));
  Bytes pub(der, der + der_len);
  OPENSSL_free(der);
  // A trailing byte stays in the reader, but the whole-input form refuses it.
  Bytes trailing = pub;
  trailing.push_back(0);
  CBS cbs;
  CBS_init(&cbs, trailing.data(), trailing.size());
  RsaPtr parsed(RSA_parse_public_key(&cbs));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(CBS_len(&cbs), 1u);
  EXPECT_EQ(RSA_public_key_from_bytes(trailing.data(), trailing.size()), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonBadEncoding));
  // Exponents the check refuses.
  for (uint64_t e : {uint64_t{1}, uint64_t{65536}, (uint64_t{1} << 33) + 1}) {
    CBB cbb, seq;
    ASSERT_TRUE(CBB_init(&cbb, 0) && CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE) &&
                BN_marshal_asn1(&seq, key->n) && CBB_add_asn1_uint64(&seq, e) &&
                CBB_finish(&cbb, &der, &der_len));
    ERR_clear_error();
    EXPECT_EQ(RSA_public_key_from_bytes(der, der_len), nullptr);
    EXPECT_EQ(err_get_reason(ERR_peek_error()), kRsaReasonBadEValue);
    OPENSSL_free(der);
  }
  // Version 1 (multi-prime) private keys.
  ASSERT_TRUE(RSA_private_key_to_bytes(&der, &der_len, key));
  Bytes priv(der, der + der_len);
  OPENSSL_free(der);
  Bytes v1 = priv;
  ASSERT_EQ(v1[4], 0x02);  // 30 82 LL LL 02 01 00
  v1[6] = 1;
  EXPECT_EQ(RSA_private_key_from_bytes(v1.data(), v1.size()), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonBadVersion));
  RsaPtr back(RSA_private_key_from_bytes(priv.data(), priv.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(BN_cmp(back->iqmp, key->iqmp), 0);
  // n, e = 65537 and the others zero: not a stripped key, and p·q ≠ n.
  CBB cbb, seq;
  BnPtr zero(BN_new()), e(BN_new());
  BN_set_word(e.get(), 65537);
  ASSERT_TRUE(CBB_init(&cbb, 0) && CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE) &&
              CBB_add_asn1_uint64(&seq, 0) && BN_marshal_asn1(&seq, key->n) &&
              BN_marshal_asn1(&seq, e.get()) && BN_marshal_asn1(&seq, key->d));
  for (int i = 0; i < 5; i++) ASSERT_TRUE(BN_marshal_asn1(&seq, zero.get()));
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
  ERR_clear_error();
  EXPECT_EQ(RSA_private_key_from_bytes(der, der_len), nullptr);
  EXPECT_TRUE(has_error(kErrLibRsa, kRsaReasonNNotEqualPQ));
  OPENSSL_free(der);
  // A key missing a component cannot be written.
  RsaPtr pub_only = rsa_from_components(bn_bytes(key->n), bn_bytes(key->e));
  EXPECT_FALSE(RSA_private_key_to_bytes(&der, &der_len, pub_only.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, kRsaReasonEncodeError));
}

TEST_F(RsaKeyTest, PssParameters) {
  auto parse = [](const std::string& hex, RSASSA_PSS_PARAMS** out) {
    const Bytes der = from_hex(hex);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    ERR_clear_error();
    return RSASSA_PSS_parse_params(&cbs, out);
  };
  const std::string sha256_null = "300d06096086480165030402010500";
  const std::string sha256 = "300b0609608648016503040201";
  const std::string mgf1_sha256 = "301a06092a864886f70d010108" + sha256_null;
  struct Case {
    std::string der;
    bool ok;
    int reason;
  };
  const Case cases[] = {
      {"3000", true, 0},
      {"3011a00f" + sha256_null, true, 0},
      {"300fa00d" + sha256, true, 0},
      {"3039a00f" + sha256_null + "a11c" + mgf1_sha256 + "a203020120" + "a303020101", true, 0},
      // MD5 as the digest; a mask function other than MGF1.
      {"3010a00e300c06082a864886f70d02050500", false, kRsaReasonBadEncoding},
      {"301ea11c301a06092a864886f70d010109" + sha256_null, false, kRsaReasonBadEncoding},
      {"3005a203020100", true, 0},
      {"3005a2030201ff", false, kRsaReasonInvalidPssSaltLen},
      {"3005a303020102", false, kRsaReasonInvalidPssTrailer},
      // [2] before [1]: fails with no report of its own.
      {"3023a203020120a11c" + mgf1_sha256, false, 0},
  };
  for (const Case& c : cases) {
    RSASSA_PSS_PARAMS* params = nullptr;
    EXPECT_EQ(parse(c.der, &params), c.ok) << c.der;
    if (c.ok) {
      EXPECT_NE(params, nullptr);
    } else if (c.reason) {
      EXPECT_EQ(last_error(), std::make_pair(kErrLibRsa, c.reason)) << c.der;
    }
    RSASSA_PSS_PARAMS_free(params);
  }
  // MD5 is reported as unsupported first.
  RSASSA_PSS_PARAMS* params = nullptr;
  parse("3010a00e300c06082a864886f70d02050500", &params);
  EXPECT_EQ(err_get_reason(ERR_peek_error()), kRsaReasonUnsupportedPssAlgorithm);
  // Empty parameters mean SHA-1, MGF1-SHA-1, salt 20.
  ASSERT_TRUE(parse("3000", &params));
  const EVP_MD *md, *mgf1;
  int salt;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt));
  EXPECT_EQ(md, EVP_sha1());
  EXPECT_EQ(mgf1, EVP_sha1());
  EXPECT_EQ(salt, 20);
  RSASSA_PSS_PARAMS_free(params);
  // Creating parameters.
  params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_sha256(), 32, &params));
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->hash_algorithm->nid, kNidSha256);
  EXPECT_EQ(params->mask_gen_algorithm->hash->nid, kNidSha256);
  EXPECT_EQ(params->salt_length->value, 32);
  RSASSA_PSS_PARAMS_free(params);
  params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha1(), EVP_sha1(), 20, &params));
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->hash_algorithm, nullptr);
  EXPECT_EQ(params->mask_gen_algorithm, nullptr);
  EXPECT_EQ(params->salt_length, nullptr);
  RSASSA_PSS_PARAMS_free(params);
  params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(nullptr, nullptr, kRsaPssSaltLenAuto, &params));
  EXPECT_EQ(params, nullptr);
}

}  // namespace
}  // namespace tazu_lc
