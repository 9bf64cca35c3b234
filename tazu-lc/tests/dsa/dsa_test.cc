// DSA: the key check, sizes, parameter generation (the FIPS 186-2 vectors from their
// seeds, sizes, refusals, a run stopped by its callback), signing and verification (the
// FIPS 186-3 verification files, digest truncation, out-of-range signatures) and the DER
// forms of signatures and parameters.

#include <gtest/gtest.h>

#include <cstring>

#include "dsa_test_util.h"

namespace tazu_lc {
namespace {

// Runs the DSA code against published vectors and against keys, signatures and encodings spoiled
// on purpose. Many tests take a complete key from key_of_section, then read its numbers as hex or
// duplicate them to build variants. Refusals are judged by the library's error queue, so the queue
// is emptied before each test and again before many calls whose errors are checked. Owning handles
// release keys and signatures, while buffers from CBB_finish are freed by hand.
class DsaTest : public ::testing::Test {
 protected:
  // The queue outlives a test, so an entry left by an earlier one could otherwise satisfy or spoil
  // a check here.
  void SetUp() override { ERR_clear_error(); }
};

// The first key of the FIPS 186-3 verification file of a section.
DsaPtr key_of_section(const std::string& section_suffix, Bytes* msg = nullptr) {
  // Kept across iterations, because the parameters come from one record and the message and key
  // pair from a later one.
  std::string p, q, g;
  for (const VectorRecord& r : dsa_vectors("FIPS_186-3/SigVer.rsp")) {
    const std::string mod = r.section.count("mod") ? r.section.at("mod") : "";
    // The size test must come first: the subtraction is unsigned and would wrap for a shorter
    // value. compare returns nonzero when the tail differs, which means skip.
    if (mod.size() < section_suffix.size() ||
        mod.compare(mod.size() - section_suffix.size(), std::string::npos, section_suffix)) {
      continue;
    }
    if (r.has("P")) {
      p = r.at("P");
      q = r.at("Q");
      g = r.at("G");
    } else if (r.has("Msg") && !p.empty()) {
      if (msg != nullptr) *msg = r.bytes("Msg");
      // Both Y and X are passed, so the key can sign as well as verify.
      return dsa_from_hex(p, q, g, r.at("Y"), r.at("X"));
    }
  }
  // Records a failure without ending the test, so a caller has to check for null before using the
  // key.
  ADD_FAILURE() << section_suffix;
  return nullptr;
}

TEST_F(DsaTest, KeyCheckAndSize) {
  DsaPtr key = key_of_section("L=2048, N=256, SHA-256");
  ASSERT_TRUE(key);
  EXPECT_TRUE(dsa_check_key(key.get()));
  const std::string p = dsa_bn_hex(DSA_get0_p(key.get())), q = dsa_bn_hex(DSA_get0_q(key.get())),
                    g = dsa_bn_hex(DSA_get0_g(key.get()));
  // The getter returns a number the key still owns, so the addition is done on a duplicate.
  UniqueBignum p1(BN_dup(DSA_get0_p(key.get())));
  BN_add_word(p1.get(), 1);
  const std::string p_plus_1 = dsa_bn_hex(p1.get());
  struct Case {
    const char* name;
    std::string p, q, g, y, x;
    int reason;
  };
  // 48 hex digits with a top digit of f make exactly 192 bits.
  const std::string q192 = "f" + std::string(47, '1');
  // The leading 1 adds one bit to 2500 further digits of four bits each: 2500 * 4 + 1 = 10001.
  const std::string p10001 = "1" + std::string(2499, '0') + "1";
  // Each case changes a valid key in one respect. Empty y and x leave the key pair out, so only
  // the parameters can be at fault. The private key case also passes y = 2, because dsa_from_hex
  // ignores x when y is empty.
  const Case cases[] = {
      {"192-bit q", p, q192, g, "", "", kDsaReasonBadQValue},
      {"10001-bit p", p10001, q, "2", "", "", kDsaReasonModulusTooLarge},
      {"public key 0", p, q, g, "0", "", kDsaReasonInvalidParameters},
      {"public key p + 1", p, q, g, p_plus_1, "", kDsaReasonInvalidParameters},
      {"private key q", p, q, g, "2", q, kDsaReasonInvalidParameters},
      {"g = p", p, q, p, "", "", kDsaReasonInvalidParameters},
      {"q = p", p, p, g, "", "", kDsaReasonInvalidParameters},
  };
  for (const Case& c : cases) {
    DsaPtr dsa = dsa_from_hex(c.p, c.q, c.g, c.y, c.x);
    ERR_clear_error();
    EXPECT_FALSE(dsa_check_key(dsa.get())) << c.name;
    // Comparing the reason as well catches a key that is refused, but for something other than the
    // fault planted in it.
    EXPECT_EQ(dsa_last_error(), std::make_pair(kErrLibDsa, c.reason)) << c.name;
  }
  DsaPtr no_g(DSA_new());
  EXPECT_FALSE(dsa_check_key(no_g.get()));
  EXPECT_EQ(dsa_last_error(), std::make_pair(kErrLibDsa, kDsaReasonMissingParameters));
  EXPECT_EQ(DSA_size(no_g.get()), 0);
  // 48, 64 and 72 bytes for 160-, 224- and 256-bit q.
  const std::pair<const char*, int> sizes[] = {
      {"L=1024, N=160, SHA-1", 48}, {"L=2048, N=224, SHA-224", 64}, {"L=2048, N=256, SHA-256", 72}};
  // The size is the longest DER signature. For a 20-byte q each integer takes up to 20 bytes, a
  // leading zero and a 2-byte header, 23 in all; two of them and the 2-byte sequence header give
  // 48. In the same way 28 bytes give 64 and 32 give 72.
  for (const auto& [section, size] : sizes) {
    DsaPtr dsa = key_of_section(section);
    ASSERT_TRUE(dsa);
    EXPECT_EQ(DSA_size(dsa.get()), size) << section;
  }
}

// Every record of the FIPS 186-3 verification file gives its verdict (the digests longer
// than q are cut to q's length).
TEST_F(DsaTest, PublishedSignatureVerification) {
  DsaPtr params;
  std::string p, q, g;
  int checked = 0;
  // A record with P only replaces the current parameters; the message records after it are checked
  // under them until the next one.
  for (const VectorRecord& r : dsa_vectors("FIPS_186-3/SigVer.rsp")) {
    if (r.has("P")) {
      p = r.at("P");
      q = r.at("Q");
      g = r.at("G");
      continue;
    }
    if (!r.has("Msg")) continue;
    const EVP_MD* md = dsa_section_digest(r.section.at("mod"));
    ASSERT_NE(md, nullptr) << r.section.at("mod");
    // Verification needs no private key, so X is left out.
    DsaPtr dsa = dsa_from_hex(p, q, g, r.at("Y"));
    DsaSigPtr sig(DSA_SIG_new());
    sig->r = dsa_hex_bn(r.at("R"));
    sig->s = dsa_hex_bn(r.at("S"));
    const Bytes digest = digest_bytes(md, r.bytes("Msg"));
    // The comparison is with exactly 1 or 0, so an error return of -1 fails the test even for a
    // record that should be rejected.
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()),
              r.at("Result")[0] == 'P' ? 1 : 0)
        << "line " << r.line;
    checked++;
  }
  // Guards against a file or filter change that would let the loop pass while checking almost
  // nothing.
  EXPECT_GT(checked, 100);
}

TEST_F(DsaTest, SignAndVerify) {
  for (const char* section :
       {"L=1024, N=160, SHA-1", "L=2048, N=224, SHA-224", "L=3072, N=256, SHA-256"}) {
    DsaPtr dsa = key_of_section(section);
    ASSERT_TRUE(dsa);
    // A 64-byte digest is cut to q's length: the signature verifies against that prefix.
    Bytes digest(64);
    // A fixed pattern that wraps at 256: byte 0 is 1, byte 1 is 8 and byte 37 is 260 - 256 = 4.
    for (size_t i = 0; i < digest.size(); i++) digest[i] = static_cast<uint8_t>(i * 7 + 1);
    DsaSigPtr sig(DSA_do_sign(digest.data(), digest.size(), dsa.get()));
    ASSERT_TRUE(sig) << section;
    // The parentheses keep a macro of the same name from expanding, so the function is called.
    const size_t q_bytes = (BN_num_bytes)(DSA_get0_q(dsa.get()));
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), 1);
    // This works because each q here fills whole bytes (20, 28 and 32), so the cut falls on a byte
    // boundary.
    EXPECT_EQ(DSA_do_verify(digest.data(), q_bytes, sig.get(), dsa.get()), 1);
    // A shorter digest is used whole.
    EXPECT_EQ(DSA_do_verify(digest.data(), q_bytes - 1, sig.get(), dsa.get()), 0);
    // The changed byte has to lie in the part that is kept; a change beyond q_bytes would leave
    // the signature valid.
    digest[0] ^= 1;
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), 0);
    // The signature's DER form reads back, within DSA_size.
    CBB cbb;
    uint8_t* der = nullptr;
    size_t der_len = 0;
    // CBB_finish hands the buffer to the test, which frees it at the end of the pass.
    ASSERT_TRUE(CBB_init(&cbb, 0) && DSA_SIG_marshal(&cbb, sig.get()) &&
                CBB_finish(&cbb, &der, &der_len));
    // An upper bound and not an equality, since r or s may need fewer bytes than the maximum.
    EXPECT_LE(der_len, static_cast<size_t>(DSA_size(dsa.get())));
    CBS cbs;
    CBS_init(&cbs, der, der_len);
    DsaSigPtr back(DSA_SIG_parse(&cbs));
    ASSERT_TRUE(back);
    EXPECT_EQ(BN_cmp(back->r, sig->r), 0);
    EXPECT_EQ(BN_cmp(back->s, sig->s), 0);
    OPENSSL_free(der);
  }
  // Signing needs the private key.
  DsaPtr dsa = key_of_section("L=1024, N=160, SHA-1");
  // The set0 calls take ownership of what they are given, so this key gets duplicates and the two
  // handles do not free the same numbers.
  DsaPtr public_only(DSA_new());
  ASSERT_TRUE(DSA_set0_pqg(public_only.get(), BN_dup(DSA_get0_p(dsa.get())),
                           BN_dup(DSA_get0_q(dsa.get())), BN_dup(DSA_get0_g(dsa.get()))));
  ASSERT_TRUE(DSA_set0_key(public_only.get(), BN_dup(DSA_get0_pub_key(dsa.get())), nullptr));
  const uint8_t digest[20] = {1};
  ERR_clear_error();
  EXPECT_EQ(DSA_do_sign(digest, sizeof(digest), public_only.get()), nullptr);
  EXPECT_EQ(dsa_last_error(), std::make_pair(kErrLibDsa, kDsaReasonMissingParameters));
}

// r or s zero, negative or not below q: checked, invalid, and no error.
TEST_F(DsaTest, OutOfRangeSignaturesAreInvalidNotErrors) {
  DsaPtr dsa = key_of_section("L=1024, N=160, SHA-1");
  const std::string q = dsa_bn_hex(DSA_get0_q(dsa.get()));
  // Appending "0" to the hex of q multiplies it by 16. Zero, too large and negative are each tried
  // for r and for s, with an in-range partner.
  const std::pair<std::string, std::string> cases[] = {{"0", "1"},     {"1", "0"},  {q, "1"},
                                                       {"1", q + "0"}, {"-1", "1"}, {"1", "-5"}};
  const uint8_t digest[20] = {9};
  for (const auto& [r, s] : cases) {
    DsaSigPtr sig(DSA_SIG_new());
    sig->r = dsa_hex_bn(r);
    sig->s = dsa_hex_bn(s);
    // Starts at a value that is neither verdict, so a call that forgets to write it is noticed.
    int valid = -1;
    ERR_clear_error();
    // The return value says that the check could be carried out; the verdict is in valid.
    EXPECT_EQ(DSA_do_check_signature(&valid, digest, sizeof(digest), sig.get(), dsa.get()), 1);
    EXPECT_EQ(valid, 0) << r << " " << s;
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST_F(DsaTest, ParametersFromPublishedSeeds) {
  // FIPS 186-2: SHA-1, 1024 bits; the seed reproduces p, q, g, the counter and h.
  int checked = 0;
  for (const VectorRecord& r : dsa_vectors("FIPS_186-2/PQGGen.rsp")) {
    if (!r.has("Seed")) continue;
    const Bytes seed = r.bytes("Seed");
    DsaPtr dsa(DSA_new());
    int counter = -1;
    unsigned long h = 0;
    // Taking the counter and h as outputs lets the test compare the course of the search as well
    // as the numbers it ends with.
    ASSERT_TRUE(dsa_internal_paramgen(dsa.get(), 1024, EVP_sha1(), seed.data(), seed.size(),
                                      &counter, &h, nullptr));
    EXPECT_EQ(dsa_bn_hex(DSA_get0_p(dsa.get())), r.at("P"));
    EXPECT_EQ(dsa_bn_hex(DSA_get0_q(dsa.get())), r.at("Q"));
    EXPECT_EQ(dsa_bn_hex(DSA_get0_g(dsa.get())), r.at("G"));
    EXPECT_EQ(counter, std::stoi(r.at("c")));
    // H is read as hexadecimal, whereas the counter above is decimal.
    EXPECT_EQ(h, std::stoul(r.at("H"), nullptr, 16));
    checked++;
  }
  // An exact count, so a seed record that is skipped or lost fails the test.
  EXPECT_EQ(checked, 5);
}

TEST_F(DsaTest, ParameterGenerationSizesAndRefusals) {
  // bits 300 gives a 512-bit p, 513 a 576-bit one; SHA-256 gives a 256-bit q.
  const std::tuple<unsigned, const EVP_MD*, unsigned, unsigned> sizes[] = {
      {300, EVP_sha1(), 512, 160}, {513, EVP_sha1(), 576, 160}, {512, EVP_sha256(), 512, 256}};
  for (const auto& [bits, md, p_bits, q_bits] : sizes) {
    DsaPtr dsa(DSA_new());
    ASSERT_TRUE(dsa_internal_paramgen(dsa.get(), bits, md, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(BN_num_bits(DSA_get0_p(dsa.get())), p_bits) << bits;
    EXPECT_EQ(BN_num_bits(DSA_get0_q(dsa.get())), q_bits) << bits;
    ASSERT_TRUE(DSA_generate_key(dsa.get()));
    // 32 bytes are longer than a 160-bit q, so the digest is cut there, and just fill a 256-bit
    // one.
    const uint8_t digest[32] = {5};
    DsaSigPtr sig(DSA_do_sign(digest, sizeof(digest), dsa.get()));
    ASSERT_TRUE(sig);
    EXPECT_EQ(DSA_do_verify(digest, sizeof(digest), sig.get(), dsa.get()), 1);
  }
  // A seed shorter than the digest fails at once, leaving the error queue empty; a size over
  // the limit fails with an error. A run its callback stops leaves the key as it was.
  DsaPtr dsa = key_of_section("L=1024, N=160, SHA-1");
  // The pointers themselves are compared later, so even replacing a number with an equal copy
  // would count as a change to the key.
  const BIGNUM* p_before = DSA_get0_p(dsa.get());
  const BIGNUM* x_before = DSA_get0_priv_key(dsa.get());
  // One byte less than the 20 bytes of a SHA-1 digest.
  const uint8_t short_seed[19] = {1};
  ERR_clear_error();
  EXPECT_FALSE(dsa_internal_paramgen(dsa.get(), 1024, EVP_sha1(), short_seed, sizeof(short_seed),
                                     nullptr, nullptr, nullptr));
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  EXPECT_EQ(DSA_get0_p(dsa.get()), p_before);
  EXPECT_FALSE(
      dsa_internal_paramgen(dsa.get(), 10001, EVP_sha1(), nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(dsa_last_error(), std::make_pair(kErrLibDsa, kDsaReasonInvalidParameters));
  for (int stop_at : {0, 5}) {
    // Static because a lambda that converts to a plain function pointer cannot capture; it is
    // reset for each limit.
    static int calls;
    calls = 0;
    BN_GENCB stop;
    // The callback returns 0, which stops the run, once calls reaches the limit. With 0 the first
    // call stops it; with 5 the first five calls pass and the sixth stops it.
    BN_GENCB_set(
        &stop, [](int, int, BN_GENCB* cb) -> int { return calls++ < *static_cast<int*>(cb->arg); },
        &stop_at);
    EXPECT_FALSE(
        dsa_internal_paramgen(dsa.get(), 512, EVP_sha1(), nullptr, 0, nullptr, nullptr, &stop));
    EXPECT_EQ(DSA_get0_p(dsa.get()), p_before);
    EXPECT_EQ(DSA_get0_priv_key(dsa.get()), x_before);
    // The pointer comparisons cover only p and the private key, so the key is also checked as a
    // whole.
    EXPECT_TRUE(dsa_check_key(dsa.get()));
  }
}

TEST_F(DsaTest, DerForms) {
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
  };
  const Case sig_cases[] = {
      {"r and s", "3006020101020102", true},
      {"a third integer", "3009020101020102020103", false},
      {"negative s", "30060201010201ff", false},
      {"non-minimal r", "300702020001020102", false},
  };
  for (const Case& c : sig_cases) {
    Bytes in = from_hex(c.hex);
    // An extra byte after the signature shows that the parser takes one element and leaves the
    // rest unread for the caller.
    in.push_back(0x55);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    ERR_clear_error();
    DsaSigPtr sig(DSA_SIG_parse(&cbs));
    EXPECT_EQ(sig != nullptr, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(CBS_len(&cbs), 1u);
    } else {
      EXPECT_EQ(dsa_last_error(), std::make_pair(kErrLibDsa, kDsaReasonDecodeError)) << c.name;
    }
  }
  // Writing needs both values: (10, 67) then (10, 106).
  DsaSigPtr half(DSA_SIG_new());
  // Only r is set; s stays null, which is what the writer must refuse.
  BN_hex2bn(&half->r, "5");
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ERR_clear_error();
  EXPECT_FALSE(DSA_SIG_marshal(&cbb, half.get()));
  // ERR_peek_error reads the oldest entry and dsa_last_error the newest, so together they fix the
  // order in which the two errors were raised.
  EXPECT_EQ(err_get_reason(ERR_peek_error()), kErrReasonPassedNullParameter);
  EXPECT_EQ(dsa_last_error(), std::make_pair(kErrLibDsa, kDsaReasonEncodeError));
  // This builder was never finished, so its buffer has to be released here before cbb is set up
  // again.
  CBB_cleanup(&cbb);

  // Parameters round-trip; a 2048-bit q is refused by the check alone.
  DsaPtr dsa = key_of_section("L=2048, N=256, SHA-256");
  uint8_t* der = nullptr;
  size_t der_len = 0;
  ASSERT_TRUE(CBB_init(&cbb, 0) && DSA_marshal_parameters(&cbb, dsa.get()) &&
              CBB_finish(&cbb, &der, &der_len));
  CBS cbs;
  CBS_init(&cbs, der, der_len);
  DsaPtr back(DSA_parse_parameters(&cbs));
  ASSERT_TRUE(back);
  EXPECT_EQ(BN_cmp(DSA_get0_g(back.get()), DSA_get0_g(dsa.get())), 0);
  // The parameter form carries p, q and g only, so no public key may appear.
  EXPECT_EQ(DSA_get0_pub_key(back.get()), nullptr);
  OPENSSL_free(der);
  DsaPtr wide_q(DSA_new());
  ASSERT_TRUE(DSA_set0_pqg(wide_q.get(), BN_dup(DSA_get0_p(dsa.get())),
                           BN_dup(DSA_get0_p(dsa.get())), BN_dup(DSA_get0_g(dsa.get()))));
  // Halving p gives a number one bit shorter, and adding 1 to an even result makes it odd, so q is
  // neither even nor equal to p.
  UniqueBignum q2048(BN_dup(DSA_get0_p(dsa.get())));
  BN_rshift1(q2048.get(), q2048.get());
  if (!BN_is_odd(q2048.get())) BN_add_word(q2048.get(), 1);
  // Null arguments keep the p and g already set; only q is replaced, and release passes its
  // ownership to the key.
  ASSERT_TRUE(DSA_set0_pqg(wide_q.get(), nullptr, q2048.release(), nullptr));
  // Writing has to succeed despite the wide q, or the parser's own check would not be reached.
  ASSERT_TRUE(CBB_init(&cbb, 0) && DSA_marshal_parameters(&cbb, wide_q.get()) &&
              CBB_finish(&cbb, &der, &der_len));
  CBS_init(&cbs, der, der_len);
  ERR_clear_error();
  EXPECT_EQ(DSA_parse_parameters(&cbs), nullptr);
  EXPECT_EQ(dsa_last_error(), std::make_pair(kErrLibDsa, kDsaReasonBadQValue));
  EXPECT_EQ(ERR_peek_error(), ERR_peek_last_error());  // that check's error only
  OPENSSL_free(der);
}

}  // namespace
}  // namespace tazu_lc
