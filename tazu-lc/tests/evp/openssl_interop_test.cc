// Interoperation with OpenSSL both ways for RSA, EC, Ed25519, X25519, DSA and DH: its
// SubjectPublicKeyInfo and PKCS#8 keys load here and ours there (byte for byte where the
// forms are fixed), signatures verify across, agreements give one secret, and RSA
// encryption works in both directions.
#include "evp_test_util.h"

namespace tazu_lc {
namespace {

// Keys cross between the two libraries as DER bytes alone: the openssl_* helpers take
// SubjectPublicKeyInfo or PKCS#8, and the same bytes are parsed into envelopes on this side. The
// tests then let one library make a signature, ciphertext or shared secret and the other consume
// or reproduce it. Where an algorithm is randomized the check is a successful verification or
// decryption; bytes are compared where the result is fixed, as for re-encoded keys, Ed25519
// signatures and shared secrets. DSA and DH first borrow domain parameters from a packaged public
// key, so that both sides generate within one group.
const Bytes kInteropMsg = {'i', 'n', 't', 'e', 'r', 'o', 'p'};

TEST(OpenSslInteropTest, RsaBothWays) {
  const OpenSslKey& theirs = shared_rsa_2048();
  PkeyPtr priv = parse_pkcs8(theirs.pkcs8);
  PkeyPtr pub = parse_spki(theirs.spki);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  // Written from the private envelope, this also shows that the PKCS#8 form yielded the full
  // public key.
  EXPECT_EQ(spki_of(priv.get()), theirs.spki);
  EXPECT_EQ(pkcs8_of(priv.get()), theirs.pkcs8);

  struct Case {
    const EVP_MD* md;
    const char* name;
    int pss;  // < -2: PKCS#1 v1.5
  };
  // A pss of -3 keeps the default PKCS#1 v1.5 padding; -1 selects PSS with a salt as long as the
  // digest, 32 bytes for SHA-256 and 48 for SHA-384.
  for (const Case c : {Case{EVP_sha256(), "SHA256", -3}, Case{EVP_sha384(), "SHA384", -3},
                       Case{EVP_sha512(), "SHA512", -3}, Case{EVP_sha256(), "SHA256", -1},
                       Case{EVP_sha384(), "SHA384", -1}}) {
    SCOPED_TRACE(std::string(c.name) + (c.pss < -2 ? " PKCS#1" : " PSS"));
    MdCtx ctx;
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), &pctx, c.md, nullptr, priv.get()));
    // pctx belongs to the digest context and exists once init has run, so the settings go between
    // init and signing. The padding comes first because a salt length has meaning only under PSS.
    if (c.pss >= -2) {
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, kRsaPkcs1PssPadding));
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, c.pss));
    }
    // A 2048-bit modulus gives signatures of 2048 / 8 = 256 bytes.
    Bytes sig(256);
    size_t len = sig.size();
    ASSERT_TRUE(
        EVP_DigestSign(ctx.get(), sig.data(), &len, kInteropMsg.data(), kInteropMsg.size()));
    EXPECT_TRUE(openssl_verify(theirs.spki, c.name, kInteropMsg, sig, c.pss));

    const Bytes their_sig = openssl_sign(theirs.pkcs8, c.name, kInteropMsg, c.pss);
    MdCtx vctx;
    // This init points pctx at the verifying context, so the padding has to be chosen again;
    // nothing carries over from the signing side.
    ASSERT_TRUE(EVP_DigestVerifyInit(vctx.get(), &pctx, c.md, nullptr, pub.get()));
    if (c.pss >= -2) {
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, kRsaPkcs1PssPadding));
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, c.pss));
    }
    EXPECT_EQ(EVP_DigestVerify(vctx.get(), their_sig.data(), their_sig.size(), kInteropMsg.data(),
                               kInteropMsg.size()),
              1);
  }

  // Encryption both ways, PKCS#1 v1.5 and OAEP (SHA-1).
  for (const int padding : {kRsaPkcs1Padding, kRsaPkcs1OaepPadding}) {
    SCOPED_TRACE(padding);
    PkeyCtxPtr enc(EVP_PKEY_CTX_new(pub.get(), nullptr));
    enc->operation = kEvpPkeyOpEncrypt;  // no public encrypt_init: start it as the caller would
    // The padding is set after the operation because a context checks its settings against the
    // operation in progress.
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(enc.get(), padding));
    Bytes ct(256);
    size_t len = ct.size();
    ASSERT_TRUE(
        enc->ops->encrypt(enc.get(), ct.data(), &len, kInteropMsg.data(), kInteropMsg.size()));
    ct.resize(len);
    // Both paddings mix in random bytes, so two ciphertexts of one message differ and the test
    // compares the recovered plaintext.
    EXPECT_EQ(openssl_rsa_decrypt(theirs.pkcs8, padding, ct), kInteropMsg);

    const Bytes their_ct = openssl_rsa_encrypt(theirs.spki, padding, kInteropMsg);
    PkeyCtxPtr dec(EVP_PKEY_CTX_new(priv.get(), nullptr));
    dec->operation = kEvpPkeyOpDecrypt;
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(dec.get(), padding));
    Bytes pt(256);
    len = pt.size();
    ASSERT_TRUE(dec->ops->decrypt(dec.get(), pt.data(), &len, their_ct.data(), their_ct.size()));
    // Decryption lowers len from the 256-byte capacity to the 7 bytes of the message; without the
    // resize the comparison would include the unused tail.
    pt.resize(len);
    EXPECT_EQ(pt, kInteropMsg);
  }
}

TEST(OpenSslInteropTest, EcBothWays) {
  struct Case {
    const char* group;
    int nid;
    const EVP_MD* md;
    const char* md_name;
  };
  // Each curve is paired with a digest of matching strength.
  for (const Case c : {Case{"P-256", kNidP256, EVP_sha256(), "SHA256"},
                       Case{"P-384", kNidP384, EVP_sha384(), "SHA384"},
                       Case{"P-521", kNidP521, EVP_sha512(), "SHA512"}}) {
    SCOPED_TRACE(c.group);
    const OpenSslKey theirs = openssl_ec(c.group);
    PkeyPtr their_priv = parse_pkcs8(theirs.pkcs8);
    PkeyPtr their_pub = parse_spki(theirs.spki);
    ASSERT_NE(their_priv, nullptr);
    ASSERT_NE(their_pub, nullptr);
    EXPECT_EQ(spki_of(their_pub.get()), theirs.spki);
    EXPECT_EQ(pkcs8_of(their_priv.get()), theirs.pkcs8);

    PkeyPtr ours = generate_key(kEvpPkeyEc, c.nid);
    const Bytes our_spki = spki_of(ours.get());
    const Bytes our_pkcs8 = pkcs8_of(ours.get());
    // ECDSA signatures normally use a fresh random value, so each side verifies the other's
    // signature instead of comparing bytes.
    const Bytes sig = sign_message(ours.get(), c.md, kInteropMsg);
    EXPECT_TRUE(openssl_verify(our_spki, c.md_name, kInteropMsg, sig));
    const Bytes their_sig = openssl_sign(theirs.pkcs8, c.md_name, kInteropMsg);
    EXPECT_TRUE(verify_message(their_pub.get(), c.md, kInteropMsg, their_sig));

    const Bytes here = derive(ours.get(), their_pub.get());
    // Two failed derivations would both be empty and compare equal, so emptiness is ruled out
    // first.
    ASSERT_FALSE(here.empty());
    // The same secret is computed from the opposite halves: their private key with our public key,
    // then our private key, loaded by OpenSSL, with theirs.
    EXPECT_EQ(here, openssl_derive(theirs.pkcs8, our_spki));
    EXPECT_EQ(here, openssl_derive(our_pkcs8, theirs.spki));  // our PKCS#8 loads there
  }
}

TEST(OpenSslInteropTest, Ed25519AndX25519BothWays) {
  const OpenSslKey their_ed = openssl_raw("ED25519");
  PkeyPtr ed_priv = parse_pkcs8(their_ed.pkcs8);
  PkeyPtr ed_pub = parse_spki(their_ed.spki);
  ASSERT_NE(ed_priv, nullptr);
  ASSERT_NE(ed_pub, nullptr);
  EXPECT_EQ(spki_of(ed_priv.get()), their_ed.spki);
  EXPECT_EQ(pkcs8_of(ed_priv.get()), their_ed.pkcs8);
  // The digest is null because Ed25519 hashes the message itself.
  const Bytes sig = sign_message(ed_priv.get(), nullptr, kInteropMsg);
  EXPECT_TRUE(openssl_verify(their_ed.spki, nullptr, kInteropMsg, sig));
  EXPECT_EQ(sig, openssl_sign(their_ed.pkcs8, nullptr, kInteropMsg));  // deterministic
  PkeyPtr ours = generate_key(kEvpPkeyEd25519);
  // OpenSSL signs here with a key generated on this side, which shows that our PKCS#8 form loads
  // there.
  EXPECT_TRUE(verify_message(ours.get(), nullptr, kInteropMsg,
                             openssl_sign(pkcs8_of(ours.get()), nullptr, kInteropMsg)));

  const OpenSslKey their_x = openssl_raw("X25519");
  PkeyPtr x_priv = parse_pkcs8(their_x.pkcs8);
  ASSERT_NE(x_priv, nullptr);
  EXPECT_EQ(spki_of(x_priv.get()), their_x.spki);
  EXPECT_EQ(pkcs8_of(x_priv.get()), their_x.pkcs8);
  PkeyPtr our_x = generate_key(kEvpPkeyX25519);
  PkeyPtr their_x_pub = parse_spki(their_x.spki);
  const Bytes secret = derive(our_x.get(), their_x_pub.get());
  // The fixed length also keeps an empty, failed derivation from matching another one below.
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret, openssl_derive(their_x.pkcs8, spki_of(our_x.get())));
  EXPECT_EQ(secret, openssl_derive(pkcs8_of(our_x.get()), their_x.spki));
}

TEST(OpenSslInteropTest, DsaBothWays) {
  // Domain parameters of a published key (2048-bit p, 160-bit q); each side makes a pair.
  PkeyPtr params = parse_spki(packaged_file("asymmetric/DER_Serialization/dsa_public_key.der"));
  ASSERT_NE(params, nullptr);
  // The public key form carries p, q and g, which is how the domain parameters reach OpenSSL.
  const OpenSslKey theirs = openssl_keygen_like(spki_of(params.get()));
  ASSERT_FALSE(theirs.pkcs8.empty());
  PkeyPtr their_priv = parse_pkcs8(theirs.pkcs8);
  PkeyPtr their_pub = parse_spki(theirs.spki);
  ASSERT_NE(their_priv, nullptr);
  ASSERT_NE(their_pub, nullptr);
  // DSA's PKCS#8 form holds the parameters and the private number x but no public value, so
  // matching here means it was computed again as g^x mod p.
  EXPECT_EQ(spki_of(their_priv.get()), theirs.spki);
  EXPECT_EQ(pkcs8_of(their_priv.get()), theirs.pkcs8);

  // The context is built on the published key for its group; the generated pair is new and is
  // owned by mine_owner.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(params.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY* mine = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &mine));
  PkeyPtr mine_owner(mine);
  const Bytes my_spki = spki_of(mine);
  const Bytes my_pkcs8 = pkcs8_of(mine);

  // With a 160-bit q, SHA-1's 20 bytes are used whole, while SHA-256's 32 bytes are cut to the
  // leftmost 20. The second digest therefore checks that both libraries truncate alike.
  for (const auto& [md, name] :
       {std::pair{EVP_sha1(), "SHA1"}, std::pair{EVP_sha256(), "SHA256"}}) {
    SCOPED_TRACE(name);
    const Bytes sig = sign_message(mine, md, kInteropMsg);
    EXPECT_TRUE(openssl_verify(my_spki, name, kInteropMsg, sig));
    const Bytes their_sig = openssl_sign(theirs.pkcs8, name, kInteropMsg);
    EXPECT_TRUE(verify_message(their_pub.get(), md, kInteropMsg, their_sig));
    // Each side signs with the other's key form too.
    EXPECT_TRUE(verify_message(mine, md, kInteropMsg, openssl_sign(my_pkcs8, name, kInteropMsg)));
    EXPECT_TRUE(openssl_verify(theirs.spki, name, kInteropMsg,
                               sign_message(their_priv.get(), md, kInteropMsg)));
  }
}

TEST(OpenSslInteropTest, DhBothWays) {
  // Parameters of a published key (1024-bit PKCS #3 group); each side makes a pair.
  PkeyPtr params = parse_spki(packaged_file("asymmetric/DH/dhpub.der"));
  ASSERT_NE(params, nullptr);
  const OpenSslKey theirs = openssl_keygen_like(spki_of(params.get()));
  ASSERT_FALSE(theirs.spki.empty());
  PkeyPtr their_pub = parse_spki(theirs.spki);
  ASSERT_NE(their_pub, nullptr);
  EXPECT_EQ(spki_of(their_pub.get()), theirs.spki);

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(params.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY* mine = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &mine));
  PkeyPtr mine_owner(mine);

  // Both sides left-pad the secret to the prime's length here.
  PkeyCtxPtr dctx(EVP_PKEY_CTX_new(mine, nullptr));
  // The order is fixed: the derive operation must be started before it can take a peer or the
  // padding setting.
  ASSERT_TRUE(EVP_PKEY_derive_init(dctx.get()));
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(dctx.get(), their_pub.get()));
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(dctx.get(), "dh_pad", "1"), 1);
  Bytes secret(128);
  size_t len = secret.size();
  ASSERT_TRUE(EVP_PKEY_derive(dctx.get(), secret.data(), &len));
  // The prime has 1024 bits, so the padded secret fills 128 bytes. Without padding, a secret with
  // a leading zero byte, about one run in 256, would come out shorter and this check would fail at
  // random.
  EXPECT_EQ(len, 128u);
  const Bytes their_secret = openssl_derive(theirs.pkcs8, spki_of(mine));
  ASSERT_FALSE(their_secret.empty());
  // Compared as numbers: whether OpenSSL pads its output is its own setting.
  auto strip = [](Bytes b) {
    while (!b.empty() && b[0] == 0) b.erase(b.begin());
    return b;
  };
  // Stripping removes leading zero bytes on both sides, so 00 12 34 and 12 34 count as the same
  // number.
  EXPECT_EQ(strip(their_secret), strip(secret));
  // The derive helper is not told to pad here, so its result is compared as a number too.
  EXPECT_EQ(strip(derive(mine, their_pub.get())), strip(secret));
}

}  // namespace
}  // namespace tazu_lc
