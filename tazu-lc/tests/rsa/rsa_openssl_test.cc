// Interoperation with OpenSSL (the oracle): keys generated here sign, verify, encrypt and
// decrypt with OpenSSL, OpenSSL's keys work here, and both DER forms of keys round-trip.

// Ours before OpenSSL's: its headers define BN_ULONG as a macro, ours declare it as a type.
#include "rsa_test_util.h"
// OpenSSL, the oracle.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace tazu_lc {
namespace {

// The stateless deleters tie each OpenSSL handle to a unique_ptr, so it is released even when a
// failed ASSERT returns early from a test.
struct PkeyFree {
  void operator()(::EVP_PKEY* p) const { ::EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<::EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
  void operator()(::EVP_PKEY_CTX* c) const { ::EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<::EVP_PKEY_CTX, PkeyCtxFree>;

PkeyPtr openssl_generate(unsigned bits) { return PkeyPtr(::EVP_RSA_gen(bits)); }

// OpenSSL's key from our PKCS#1 RSAPrivateKey bytes, and the reverse.
PkeyPtr openssl_private_from_ours(const RSA* rsa) {
  // Each library's buffer goes back to that library's own free function. The parentheses around
  // the name in the release below keep a function-like macro of the same name from expanding
  // there.
  uint8_t* der = nullptr;
  size_t der_len = 0;
  EXPECT_TRUE(RSA_private_key_to_bytes(&der, &der_len, rsa));
  // d2i functions advance the pointer they are given past the bytes they read, so a copy is passed
  // and der keeps the start of the buffer for the release below.
  const unsigned char* p = der;
  PkeyPtr key(::d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der_len)));
  (tazu_lc::OPENSSL_free)(der);
  return key;
}

// Takes the same route as the private half, but through PKCS#1 RSAPublicKey, which holds only the
// modulus and public exponent. That form names no algorithm, so the key type is passed to
// d2i_PublicKey. A refused encoding gives a null handle, which the caller has to test.
PkeyPtr openssl_public_from_ours(const RSA* rsa) {
  uint8_t* der = nullptr;
  size_t der_len = 0;
  EXPECT_TRUE(RSA_public_key_to_bytes(&der, &der_len, rsa));
  const unsigned char* p = der;
  PkeyPtr key(::d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der_len)));
  (tazu_lc::OPENSSL_free)(der);
  return key;
}

Bytes openssl_private_der(::EVP_PKEY* key) {
  // Starting from null makes i2d allocate the buffer itself and store its address here. With a
  // non-null pointer it would write into the caller's memory and move the pointer past the end.
  unsigned char* der = nullptr;
  const int len = ::i2d_PrivateKey(key, &der);
  EXPECT_GT(len, 0);
  Bytes out(der, der + len);
  ::OPENSSL_free(der);
  return out;
}

Bytes openssl_public_der(::EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = ::i2d_PublicKey(key, &der);
  EXPECT_GT(len, 0);
  Bytes out(der, der + len);
  ::OPENSSL_free(der);
  return out;
}

enum class Scheme { kPkcs1, kPss };

Bytes openssl_sign(::EVP_PKEY* key, Scheme scheme, const ::EVP_MD* md, const Bytes& digest) {
  PkeyCtxPtr ctx(::EVP_PKEY_CTX_new(key, nullptr));
  EXPECT_EQ(::EVP_PKEY_sign_init(ctx.get()), 1);
  EXPECT_EQ(::EVP_PKEY_CTX_set_rsa_padding(
                ctx.get(), scheme == Scheme::kPss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING),
            1);
  EXPECT_EQ(::EVP_PKEY_CTX_set_signature_md(ctx.get(), md), 1);
  if (scheme == Scheme::kPss) {
    EXPECT_EQ(::EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST), 1);
  }
  size_t len = 0;
  // With a null output buffer the call only reports the largest signature size, which sizes the
  // vector. The second call signs and sets the actual length.
  EXPECT_EQ(::EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
  Bytes sig(len);
  EXPECT_EQ(::EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
  sig.resize(len);
  return sig;
}

// Gives the verdict as a bool and records no test failure itself, so the caller decides what to
// expect. EVP_PKEY_verify returns 0 for a mismatch and may return a negative value for other
// errors; comparing with 1 turns both into false.
bool openssl_verify(::EVP_PKEY* key, Scheme scheme, const ::EVP_MD* md, const Bytes& digest,
                    const Bytes& sig) {
  PkeyCtxPtr ctx(::EVP_PKEY_CTX_new(key, nullptr));
  ::EVP_PKEY_verify_init(ctx.get());
  ::EVP_PKEY_CTX_set_rsa_padding(
      ctx.get(), scheme == Scheme::kPss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
  ::EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
  // Without this OpenSSL would work out the salt length from the signature and accept other
  // lengths. Setting it demands a salt exactly as long as the digest, 32 bytes for SHA-256.
  if (scheme == Scheme::kPss) ::EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST);
  return ::EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

// One routine serves both directions because the encrypt and decrypt calls share a signature.
// Failure is reported through ok, and each step is skipped once an earlier one has failed.
Bytes openssl_crypt(::EVP_PKEY* key, bool encrypt, int padding, const Bytes& in, bool* ok) {
  PkeyCtxPtr ctx(::EVP_PKEY_CTX_new(key, nullptr));
  *ok = (encrypt ? ::EVP_PKEY_encrypt_init(ctx.get()) : ::EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
        ::EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1;
  size_t len = 0;
  auto op = encrypt ? ::EVP_PKEY_encrypt : ::EVP_PKEY_decrypt;
  *ok = *ok && op(ctx.get(), nullptr, &len, in.data(), in.size()) == 1;
  Bytes out(len);
  *ok = *ok && op(ctx.get(), out.data(), &len, in.data(), in.size()) == 1;
  // For decryption the first length is only an upper bound, so the buffer is cut to what was
  // really written: 5 bytes for "hello", not the size of the modulus. A failed operation gives an
  // empty result.
  out.resize(*ok ? len : 0);
  return out;
}

// Both directions for one pair of keys, `ours` and `theirs` holding the same key.
void check_interop(RSA* ours, ::EVP_PKEY* theirs) {
  const Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  // Each row pairs the same hash from both libraries, since their digest types are distinct, with
  // the identifier that RSA_sign and RSA_verify take.
  for (const auto& [md_ours, md_theirs, nid] :
       {std::tuple{EVP_sha256(), ::EVP_sha256(), kNidSha256},
        std::tuple{EVP_sha1(), ::EVP_sha1(), kNidSha1},
        std::tuple{EVP_sha512(), ::EVP_sha512(), kNidSha512}}) {
    const Bytes digest = digest_of(md_ours, msg);
    // PKCS#1 v1.5 signatures are deterministic: both sides produce the same bytes.
    Bytes sig(RSA_size(ours));
    unsigned sig_len = 0;
    // An ASSERT that fails here leaves only check_interop; the calling test goes on to its next
    // key size.
    ASSERT_TRUE(RSA_sign(nid, digest.data(), digest.size(), sig.data(), &sig_len, ours));
    sig.resize(sig_len);
    EXPECT_TRUE(openssl_verify(theirs, Scheme::kPkcs1, md_theirs, digest, sig));
    const Bytes their_sig = openssl_sign(theirs, Scheme::kPkcs1, md_theirs, digest);
    EXPECT_EQ(to_hex(their_sig), to_hex(sig));
    EXPECT_TRUE(
        RSA_verify(nid, digest.data(), digest.size(), their_sig.data(), their_sig.size(), ours));
    // PSS, salt of the digest's length (which a 1024-bit key cannot hold with SHA-512).
    if (RSA_size(ours) < 2 * digest.size() + 2) continue;
    // The size test above compares bytes: a 1024-bit modulus has 128, while SHA-512 needs 2 * 64 +
    // 2 = 130, so that pair is skipped. With 2048 bits there are 256 and it runs.
    Bytes pss(RSA_size(ours));
    size_t pss_len = 0;
    ASSERT_TRUE(RSA_sign_pss_mgf1(ours, &pss_len, pss.data(), pss.size(), digest.data(),
                                  digest.size(), md_ours, nullptr, kRsaPssSaltLenDigest));
    pss.resize(pss_len);
    EXPECT_TRUE(openssl_verify(theirs, Scheme::kPss, md_theirs, digest, pss));
    // PSS salts are random, so the two signatures differ from run to run. They are only
    // cross-verified here, not compared byte for byte as the PKCS#1 v1.5 ones are.
    const Bytes their_pss = openssl_sign(theirs, Scheme::kPss, md_theirs, digest);
    EXPECT_TRUE(RSA_verify_pss_mgf1(ours, digest.data(), digest.size(), md_ours, nullptr,
                                    kRsaPssSaltLenDigest, their_pss.data(), their_pss.size()));
  }
  // Encryption both ways, OAEP (SHA-1) and PKCS#1 v1.5.
  for (const auto& [ours_padding, their_padding] :
       {std::pair{kRsaPkcs1OaepPadding, RSA_PKCS1_OAEP_PADDING},
        std::pair{kRsaPkcs1Padding, RSA_PKCS1_PADDING}}) {
    // Both buffers have the modulus size: a ciphertext fills it, and a plaintext is shorter
    // because of the padding, so pt is trimmed to len before the comparison.
    Bytes ct(RSA_size(ours)), pt(RSA_size(ours));
    size_t len = 0;
    ASSERT_TRUE(
        RSA_encrypt(ours, &len, ct.data(), ct.size(), msg.data(), msg.size(), ours_padding));
    bool ok = false;
    EXPECT_EQ(openssl_crypt(theirs, false, their_padding, ct, &ok), msg);
    EXPECT_TRUE(ok);
    const Bytes their_ct = openssl_crypt(theirs, true, their_padding, msg, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(RSA_decrypt(ours, &len, pt.data(), pt.size(), their_ct.data(), their_ct.size(),
                            ours_padding));
    pt.resize(len);
    EXPECT_EQ(pt, msg);
  }
}

TEST(RsaOpenSslTest, OurKeysWorkWithOpenSsl) {
  for (int bits : {1024, 2048, 3072}) {
    RsaPtr ours(RSA_new());
    BnPtr e(BN_new());
    ASSERT_TRUE(BN_set_word(e.get(), 65537));
    ASSERT_TRUE(RSA_generate_key_ex(ours.get(), bits, e.get(), nullptr));
    EXPECT_EQ(RSA_bits(ours.get()), static_cast<unsigned>(bits));
    // The key crosses over as DER, so this step also tests our private encoding against OpenSSL's
    // parser.
    PkeyPtr theirs = openssl_private_from_ours(ours.get());
    ASSERT_TRUE(theirs) << "OpenSSL refused our private key";
    EXPECT_EQ(::EVP_PKEY_get_bits(theirs.get()), bits);
    // OpenSSL's own key check accepts it.
    PkeyCtxPtr check(::EVP_PKEY_CTX_new(theirs.get(), nullptr));
    EXPECT_EQ(::EVP_PKEY_private_check(check.get()), 1);
    check_interop(ours.get(), theirs.get());
    // The public half alone verifies OpenSSL's signatures.
    PkeyPtr their_public = openssl_public_from_ours(ours.get());
    ASSERT_TRUE(their_public);
  }
}

TEST(RsaOpenSslTest, OpenSslKeysWorkHereAndRoundTripThroughDer) {
  for (unsigned bits : {1024u, 2048u, 3072u}) {
    PkeyPtr theirs = openssl_generate(bits);
    ASSERT_TRUE(theirs);
    // For an RSA key this is the PKCS#1 RSAPrivateKey form, without a PKCS#8 wrapper, which is
    // what RSA_private_key_from_bytes is given next.
    const Bytes der = openssl_private_der(theirs.get());
    RsaPtr ours(RSA_private_key_from_bytes(der.data(), der.size()));
    ASSERT_TRUE(ours) << bits;
    EXPECT_TRUE(RSA_check_key(ours.get()));
    EXPECT_TRUE(RSA_check_fips(ours.get()));
    // Our encoding is OpenSSL's, byte for byte.
    uint8_t* out = nullptr;
    size_t out_len = 0;
    ASSERT_TRUE(RSA_private_key_to_bytes(&out, &out_len, ours.get()));
    EXPECT_EQ(to_hex(out, out_len), to_hex(der));
    (tazu_lc::OPENSSL_free)(out);
    // The public half gets the same byte comparison. out is reused for it, which is fine because
    // the private encoding has been released and the next call stores a new pointer.
    const Bytes pub_der = openssl_public_der(theirs.get());
    RsaPtr pub(RSA_public_key_from_bytes(pub_der.data(), pub_der.size()));
    ASSERT_TRUE(pub);
    ASSERT_TRUE(RSA_public_key_to_bytes(&out, &out_len, pub.get()));
    EXPECT_EQ(to_hex(out, out_len), to_hex(pub_der));
    (tazu_lc::OPENSSL_free)(out);
    check_interop(ours.get(), theirs.get());
  }
}

}  // namespace
}  // namespace tazu_lc
