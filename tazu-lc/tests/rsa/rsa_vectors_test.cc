// Published RSA vectors: the PKCS#1 v1.5 signature and encryption examples, the PSS and
// OAEP examples (with the custom-digest OAEP files and a labelled OAEP vector), and the
// FIPS 186-2/186-3 signature generation and verification files.

#include <gtest/gtest.h>

#include <cstring>

#include "rsa_test_util.h"

namespace tazu_lc {
namespace {

// Uses EXPECT rather than ASSERT because a gtest fatal assertion can only return from a void
// function. After a read error the keys still go back to the caller; an empty list makes the
// caller's loop do nothing, and its final count check then fails too.
std::vector<Pkcs1KeyExamples> load_examples(const std::string& relative) {
  std::string error;
  auto keys = read_pkcs1_examples(rsa_vector_path(relative), &error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_FALSE(keys.empty()) << relative;
  return keys;
}

TEST(RsaVectorsTest, Pkcs1v15SignaturesMatchAndVerify) {
  // Counted per example and compared with a fixed total at the end, so a parser that drops keys or
  // examples fails the test instead of passing with less work done.
  size_t checked = 0;
  for (const auto& k : load_examples("pkcs1v15sign-vectors.txt")) {
    RsaPtr rsa = rsa_from_example_key(k.key);
    ASSERT_TRUE(RSA_check_key(rsa.get()));
    for (const auto& ex : k.examples) {
      const Bytes digest = digest_of(EVP_sha1(), ex.fields.at("Message to be signed"));
      const Bytes& want = ex.fields.at("Signature");
      // Sized to the modulus, the length of an RSA signature; sig_len receives the length actually
      // written, and only that much is compared.
      Bytes sig(RSA_size(rsa.get()));
      unsigned sig_len = 0;
      ASSERT_TRUE(RSA_sign(kNidSha1, digest.data(), digest.size(), sig.data(), &sig_len, rsa.get()))
          << ex.title;
      // PKCS#1 v1.5 signing uses no randomness, so the output must equal the published signature
      // byte for byte.
      EXPECT_EQ(to_hex(Bytes(sig.begin(), sig.begin() + sig_len)), to_hex(want)) << ex.title;
      EXPECT_TRUE(
          RSA_verify(kNidSha1, digest.data(), digest.size(), want.data(), want.size(), rsa.get()));
      Bytes bad = want;
      // One flipped bit in the middle leaves the length unchanged, so the refusal has to come from
      // the signature's value and not from a length check.
      bad[bad.size() / 2] ^= 1;
      EXPECT_FALSE(
          RSA_verify(kNidSha1, digest.data(), digest.size(), bad.data(), bad.size(), rsa.get()));
      checked++;
    }
  }
  EXPECT_EQ(checked, 300u);
}

TEST(RsaVectorsTest, Pkcs1v15EncryptionsDecrypt) {
  size_t checked = 0;
  for (const auto& k : load_examples("pkcs1v15crypt-vectors.txt")) {
    RsaPtr rsa = rsa_from_example_key(k.key);
    for (const auto& ex : k.examples) {
      const Bytes& ct = ex.fields.at("Encryption");
      // The message length is not known before decryption, so the buffer has room for a full
      // modulus and out_len tells where the message ends.
      Bytes out(RSA_size(rsa.get()));
      size_t out_len = 0;
      ASSERT_TRUE(RSA_decrypt(rsa.get(), &out_len, out.data(), out.size(), ct.data(), ct.size(),
                              kRsaPkcs1Padding))
          << ex.title;
      EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + out_len)), to_hex(ex.fields.at("Message")));
      checked++;
    }
  }
  EXPECT_EQ(checked, 300u);
}

TEST(RsaVectorsTest, PssExamplesVerifyAndOurSignaturesVerify) {
  size_t checked = 0;
  for (const auto& k : load_examples("pkcs-1v2-1d2-vec/pss-vect.txt")) {
    RsaPtr rsa = rsa_from_example_key(k.key);
    for (const auto& ex : k.examples) {
      const Bytes digest = digest_of(EVP_sha1(), ex.fields.at("Message to be signed"));
      const Bytes& sig = ex.fields.at("Signature");
      // The salt length is taken from the example's own salt, as PSS verification with an explicit
      // length refuses a signature made with a different one.
      const int salt_len = static_cast<int>(ex.fields.at("Salt").size());
      EXPECT_TRUE(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), EVP_sha1(), nullptr,
                                      salt_len, sig.data(), sig.size()))
          << ex.title;
      // The same signature again, this time without telling the verifier the salt length, which it
      // must recover from the encoded block.
      EXPECT_TRUE(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), EVP_sha1(), nullptr,
                                      kRsaPssSaltLenAuto, sig.data(), sig.size()));
      Bytes mine(RSA_size(rsa.get()));
      size_t mine_len = 0;
      // PSS draws a fresh random salt, so this signature will differ from the published one. It is
      // checked by verifying it, not by comparing bytes.
      ASSERT_TRUE(RSA_sign_pss_mgf1(rsa.get(), &mine_len, mine.data(), mine.size(), digest.data(),
                                    digest.size(), EVP_sha1(), nullptr, salt_len));
      EXPECT_TRUE(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), EVP_sha1(), nullptr,
                                      salt_len, mine.data(), mine_len));
      Bytes other = digest;
      // Changes the digest and leaves the signature alone, the reverse of the PKCS#1 v1.5 test.
      // The digest keeps its length, so only its value can cause the refusal.
      other[0] ^= 0x80;
      EXPECT_FALSE(RSA_verify_pss_mgf1(rsa.get(), other.data(), other.size(), EVP_sha1(), nullptr,
                                       salt_len, sig.data(), sig.size()));
      checked++;
    }
  }
  EXPECT_EQ(checked, 60u);
}

TEST(RsaVectorsTest, OaepExamplesDecryptAndRoundTrip) {
  size_t checked = 0;
  for (const auto& k : load_examples("pkcs-1v2-1d2-vec/oaep-vect.txt")) {
    RsaPtr rsa = rsa_from_example_key(k.key);
    for (const auto& ex : k.examples) {
      const Bytes& ct = ex.fields.at("Encryption");
      const Bytes& msg = ex.fields.at("Message");
      Bytes out(RSA_size(rsa.get()));
      size_t out_len = 0;
      ASSERT_TRUE(RSA_decrypt(rsa.get(), &out_len, out.data(), out.size(), ct.data(), ct.size(),
                              kRsaPkcs1OaepPadding))
          << ex.title;
      EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + out_len)), to_hex(msg));
      // OAEP encryption is randomized, so ct2 is not compared with the published ciphertext;
      // decrypting it back to the message is the check. The buffer out is reused, with out_len
      // overwritten by the second decryption.
      Bytes ct2(RSA_size(rsa.get()));
      size_t ct2_len = 0;
      ASSERT_TRUE(RSA_encrypt(rsa.get(), &ct2_len, ct2.data(), ct2.size(), msg.data(), msg.size(),
                              kRsaPkcs1OaepPadding));
      ASSERT_TRUE(RSA_decrypt(rsa.get(), &out_len, out.data(), out.size(), ct2.data(), ct2_len,
                              kRsaPkcs1OaepPadding));
      EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + out_len)), to_hex(msg));
      checked++;
    }
  }
  EXPECT_EQ(checked, 60u);
}

// The raw private transform followed by the OAEP decoder with the named digests.
Bytes oaep_decrypt(RSA* rsa, const Bytes& ct, const EVP_MD* md, const EVP_MD* mgf1,
                   const Bytes& label, bool* ok) {
  Bytes block(RSA_size(rsa)), out(RSA_size(rsa));
  // Holds the raw block's length after the first call and the message length after the second. The
  // && keeps the decoder from running on a block that the private transform failed to produce.
  size_t len = 0;
  *ok = RSA_decrypt(rsa, &len, block.data(), block.size(), ct.data(), ct.size(), kRsaNoPadding) &&
        RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &len, out.size(), block.data(), block.size(),
                                          label.data(), label.size(), md, mgf1);
  // A failure returns an empty vector, but so does a valid empty message, so callers must look at
  // ok to tell them apart.
  out.resize(*ok ? len : 0);
  return out;
}

TEST(RsaVectorsTest, CustomDigestOaepFilesDecrypt) {
  static const char* kDigests[] = {"sha1", "sha224", "sha256", "sha384", "sha512"};
  size_t checked = 0;
  for (const char* a : kDigests) {
    for (const char* b : kDigests) {
      if (std::strcmp(a, "sha1") == 0 && std::strcmp(b, "sha1") == 0) continue;  // no such file
      // Five digests for the label hash times five for MGF1, less the skipped pair, give 24 files.
      const std::string file = std::string("oaep-custom/oaep-") + a + "-" + b + ".txt";
      for (const auto& k : load_examples(file)) {
        RsaPtr rsa = rsa_from_example_key(k.key);
        // The first two examples of every key: the files repeat each key's digests over
        // further messages, and the private operations dominate this test's time.
        for (size_t i = 0; i < k.examples.size() && i < 2; i++) {
          const Pkcs1Example& ex = k.examples[i];
          // "OAEP Example N alg=<digest> mgf1=<digest>"
          const size_t alg = ex.title.find("alg=");
          const size_t mgf = ex.title.find("mgf1=");
          ASSERT_NE(alg, std::string::npos);
          // For "OAEP Example 1 alg=sha256 mgf1=sha1", alg is 15 and mgf is 26, so the name starts
          // at 19 and has 26 - 15 - 5 = 6 characters, "sha256". The 5 covers "alg=" and the space
          // before "mgf1=".
          const EVP_MD* md = digest_by_vector_name(ex.title.substr(alg + 4, mgf - alg - 5));
          // Runs to the end of the title, so the MGF1 digest name must be the last thing in it.
          const EVP_MD* mgf1 = digest_by_vector_name(ex.title.substr(mgf + 5));
          ASSERT_TRUE(md != nullptr && mgf1 != nullptr) << ex.title;
          bool ok = false;
          const Bytes msg = oaep_decrypt(rsa.get(), ex.fields.at("Encryption"), md, mgf1, {}, &ok);
          EXPECT_TRUE(ok) << file << " " << ex.title;
          EXPECT_EQ(to_hex(msg), to_hex(ex.fields.at("Message")));
          // Our encoder with the same digests round-trips (once per key: the private
          // operations dominate this test's time).
          if (&ex != &k.examples.front()) {
            // The address comparison works because ex refers to an element of k.examples. The
            // skipped round trip still counts here, or the final total would come out at half.
            checked++;
            continue;
          }
          Bytes block(RSA_size(rsa.get())), ct(RSA_size(rsa.get()));
          const Bytes& m = ex.fields.at("Message");
          // The null label of length 0 must match the empty label that oaep_decrypt is given
          // below, since the label's hash is part of the encoded block.
          ASSERT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), block.size(), m.data(),
                                                      m.size(), nullptr, 0, md, mgf1));
          size_t ct_len = 0;
          // The block is already padded and exactly as long as the modulus, so encryption must add
          // nothing. OAEP's leading zero byte keeps its value below the modulus.
          ASSERT_TRUE(RSA_encrypt(rsa.get(), &ct_len, ct.data(), ct.size(), block.data(),
                                  block.size(), kRsaNoPadding));
          EXPECT_EQ(to_hex(oaep_decrypt(rsa.get(), ct, md, mgf1, {}, &ok)), to_hex(m));
          checked++;
        }
      }
    }
  }
  // 24 files, 10 keys in each and 2 examples per key: 480.
  EXPECT_EQ(checked, 24u * 10 * 2);
}

TEST(RsaVectorsTest, LabelledOaepVectorDecrypts) {
  std::string error;
  const auto records = read_vector_file(rsa_vector_path("oaep-label.txt"), &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    const Bytes der = rsa_private_key_from_pkcs8(r.bytes("KEY"));
    RsaPtr rsa(RSA_private_key_from_bytes(der.data(), der.size()));
    ASSERT_TRUE(rsa);
    const EVP_MD* md = digest_by_vector_name(r.at("OAEPDigest"));
    ASSERT_NE(md, nullptr);
    const Bytes label = r.bytes("OAEPLabel");
    bool ok = false;
    // The record names a single digest, which serves both for the label hash and for MGF1.
    const Bytes msg = oaep_decrypt(rsa.get(), r.bytes("Input"), md, md, label, &ok);
    ASSERT_TRUE(ok);
    std::string expected = r.at("Output");
    // The expected output may be written in quotes: a five-character "abc" becomes substr(1, 3),
    // the bare abc. The size test keeps size() - 2 from wrapping around on a lone quote.
    if (expected.size() >= 2 && expected.front() == '"')
      expected = expected.substr(1, expected.size() - 2);
    EXPECT_EQ(std::string(msg.begin(), msg.end()), expected);
    // The wrong label is refused like every other OAEP failure.
    Bytes wrong = label;
    // Indexing the first byte requires each record to carry a non-empty label.
    wrong[0] ^= 1;
    oaep_decrypt(rsa.get(), r.bytes("Input"), md, md, wrong, &ok);
    EXPECT_FALSE(ok);
  }
}

// FIPS 186-2 signature generation with keys of n, e and d only: PKCS#1 v1.5 signatures
// are deterministic; PSS ones are checked and our own verified.
TEST(RsaVectorsTest, Fips186SignatureGeneration) {
  for (const bool pss : {false, true}) {
    std::string error;
    const auto records = read_vector_file(
        rsa_vector_path(pss ? "FIPS_186-2/SigGenPSS_186-2.txt" : "FIPS_186-2/SigGen15_186-2.txt"),
        &error);
    ASSERT_TRUE(error.empty()) << error;
    Bytes n, e, d;
    size_t checked = 0;
    RsaPtr rsa;
    bool first_of_key = false;
    for (const auto& r : records) {
      // The key fields are carried from record to record: a record without them belongs to the key
      // last seen.
      if (r.has("n")) n = r.bytes("n");
      if (r.has("e")) e = r.bytes("e");
      if (r.has("d")) {
        d = r.bytes("d");
        // The first message of every key is signed with n, e and d alone (the full-width
        // exponentiation); the others with the CRT form recovered from them.
        first_of_key = true;
      }
      // Records without a signature only update the key state above.
      if (!r.has("S")) continue;
      // Tested before rsa->p, because at a key change rsa still holds the previous key. The first
      // signature of a key builds the plain form, the second finds p null and builds the CRT form,
      // and later ones reuse that.
      if (first_of_key) {
        rsa = rsa_from_components(n, e, d);
        ASSERT_TRUE(RSA_check_key(rsa.get()));
      } else if (rsa->p == nullptr) {
        rsa = rsa_crt_from_n_e_d(n, e, d);
        ASSERT_TRUE(RSA_check_key(rsa.get()));
      }
      // Cleared only once a signature has been handled, so the flag survives when d stands in a
      // record of its own.
      first_of_key = false;
      const EVP_MD* md = digest_by_vector_name(r.at("SHAAlg"));
      ASSERT_NE(md, nullptr);
      const Bytes digest = digest_of(md, r.bytes("Msg"));
      const Bytes want = r.bytes("S");
      if (!pss) {
        Bytes sig(RSA_size(rsa.get()));
        unsigned sig_len = 0;
        // The digest's type is needed besides its bytes, as PKCS#1 v1.5 encodes the hash
        // identifier into the signed block.
        ASSERT_TRUE(RSA_sign(EVP_MD_type(md), digest.data(), digest.size(), sig.data(), &sig_len,
                             rsa.get()))
            << "line " << r.line;
        EXPECT_EQ(to_hex(Bytes(sig.begin(), sig.begin() + sig_len)), to_hex(want))
            << "line " << r.line;
      } else {
        const int salt_len = static_cast<int>(r.bytes("SaltVal").size());
        EXPECT_TRUE(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), md, nullptr,
                                        salt_len, want.data(), want.size()))
            << "line " << r.line;
        Bytes sig(RSA_size(rsa.get()));
        size_t sig_len = 0;
        ASSERT_TRUE(RSA_sign_pss_mgf1(rsa.get(), &sig_len, sig.data(), sig.size(), digest.data(),
                                      digest.size(), md, nullptr, salt_len));
        EXPECT_TRUE(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), md, nullptr,
                                        salt_len, sig.data(), sig_len));
      }
      checked++;
    }
    // Checked inside the outer loop, so each of the two files must supply 250 signatures.
    EXPECT_EQ(checked, 250u);
  }
}

// FIPS 186-3 signature verification: every "Result = P" verifies and every "F" fails.
TEST(RsaVectorsTest, Fips186SignatureVerification) {
  for (const bool pss : {false, true}) {
    std::string error;
    const auto records = read_vector_file(
        rsa_vector_path(pss ? "FIPS_186-2/SigVerPSS_186-3.rsp" : "FIPS_186-2/SigVer15_186-3.rsp"),
        &error);
    ASSERT_TRUE(error.empty()) << error;
    Bytes n;
    size_t passes = 0, failures = 0;
    for (const auto& r : records) {
      if (r.has("n")) n = r.bytes("n");
      if (!r.has("S")) continue;
      // A public key only, rebuilt for each signature because e is read from the same record,
      // while n is carried over from an earlier one.
      RsaPtr rsa = rsa_from_components(n, r.bytes("e"));
      const EVP_MD* md = digest_by_vector_name(r.at("SHAAlg"));
      ASSERT_NE(md, nullptr);
      const Bytes digest = digest_of(md, r.bytes("Msg"));
      const Bytes sig = r.bytes("S");
      // Only the first letter decides; the full text is kept for the failure message below.
      const bool want = r.at("Result")[0] == 'P';
      bool got;
      if (pss) {
        // A SaltVal of one zero byte stands for no salt and gives length 0; otherwise the byte
        // count is the length, so 20 bytes give 20.
        const int salt_len =
            static_cast<int>(r.bytes("SaltVal").size() == 1 && r.bytes("SaltVal")[0] == 0
                                 ? 0
                                 : r.bytes("SaltVal").size());
        got = RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), md, nullptr, salt_len,
                                  sig.data(), sig.size());
      } else {
        got = RSA_verify(EVP_MD_type(md), digest.data(), digest.size(), sig.data(), sig.size(),
                         rsa.get());
      }
      // Refused signatures are expected here, and their entries would otherwise stay in the error
      // queue while later records run.
      ERR_clear_error();
      EXPECT_EQ(got, want) << "line " << r.line << " " << r.at("Result");
      (want ? passes : failures)++;
    }
    // These counters follow the file's expected results, not what the verifier returned. Together
    // with the two checks below they show that the file was read in full and held both kinds of
    // case.
    EXPECT_EQ(passes + failures, 450u);
    EXPECT_GT(passes, 0u);
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
}  // namespace tazu_lc
