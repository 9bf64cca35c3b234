// The AEAD interface and its algorithms: AES-128/256-GCM with the TLS 1.2 and 1.3 record
// variants, and ChaCha20-Poly1305. Checked against OpenSSL on random inputs of every
// length from 0 to 1,024 bytes (and a few large ones) under every capability profile,
// against the published vectors, and on the interface's own refusals.

#include "tazu_lc/aead.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <optional>

#include "crypto/internal.h"
#include "tazu_lc/chacha.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"
#include "tests/cipher/cipher_test_util.h"

namespace tazu_lc {
namespace {

using cipher_test::Bytes;

// Pairs one AEAD under test with the OpenSSL cipher that answers for it, so a loop can seal with
// one and compare with the other. Both members are the getter functions themselves, called at the
// point of use, and key lengths are read from the descriptor instead of being repeated here.
struct Algorithm {
  const char* name;
  const EVP_AEAD* (*aead)();
  const EVP_CIPHER* (*openssl)();
};

// Holds just the algorithms that accept nonces in any order. The TLS record variants stay out
// because their seal refuses a nonce that does not rise, which the random and repeated nonces of
// the loops over this table would trip.
const Algorithm kPlain[] = {
    {"aes-128-gcm", EVP_aead_aes_128_gcm, EVP_aes_128_gcm},
    {"aes-256-gcm", EVP_aead_aes_256_gcm, EVP_aes_256_gcm},
    {"chacha20-poly1305", EVP_aead_chacha20_poly1305, EVP_chacha20_poly1305},
};

// The reason of the newest error (library 30), cleared afterwards; -1 when another
// library or no error.
int take_reason() {
  // The code is read first because the clear empties the queue. Clearing the whole queue means a
  // later check cannot be satisfied by an error left from an earlier refusal.
  const uint32_t packed = ERR_peek_last_error();
  ERR_clear_error();
  return err_get_lib(packed) == kErrLibCipher ? err_get_reason(packed) : -1;
}

// Owns one AEAD context for a test's scope. The result of the set-up is stored, not asserted, so
// tests that expect a refusal can read it through ok(). A tag_len of 0 selects the algorithm's
// default, which is 16 bytes for the algorithms used here.
class Context {
 public:
  Context(const EVP_AEAD* aead, const Bytes& key, size_t tag_len = 0) {
    // ctx_ has no initializer, so it is zeroed before the set-up. The destructor cleans up whether
    // or not init succeeded and therefore needs defined contents in both cases.
    EVP_AEAD_CTX_zero(&ctx_);
    ok_ = EVP_AEAD_CTX_init(&ctx_, aead, key.data(), key.size(), tag_len, nullptr) == 1;
  }
  ~Context() { EVP_AEAD_CTX_cleanup(&ctx_); }
  bool ok() const { return ok_; }
  EVP_AEAD_CTX* get() { return &ctx_; }

  // Sealed bytes, or nothing on failure (with the output checked to be zeroed).
  std::optional<Bytes> seal(const Bytes& nonce, const Bytes& pt, const Bytes& ad) {
    // The 0xA5 fill and the length of 99 are marks: finding zeros after a failure proves that the
    // call wrote them. The 16 spare bytes hold a full tag.
    Bytes out(pt.size() + 16, 0xA5);
    size_t out_len = 99;
    if (!EVP_AEAD_CTX_seal(&ctx_, out.data(), &out_len, out.size(), nonce.data(), nonce.size(),
                           pt.data(), pt.size(), ad.data(), ad.size())) {
      EXPECT_EQ(out, Bytes(out.size(), 0));
      EXPECT_EQ(out_len, 0u);
      return std::nullopt;
    }
    // Cuts the buffer to what was written. With a 12-byte tag, 40 bytes of text use 52 of the 56
    // bytes available.
    out.resize(out_len);
    return out;
  }
  std::optional<Bytes> open(const Bytes& nonce, const Bytes& ct, const Bytes& ad) {
    // The output is as large as the input with its tag, so a refusal seen through this helper does
    // not come from a lack of room. The fill and the 99 serve as marks, as in seal.
    Bytes out(ct.size(), 0xA5);
    size_t out_len = 99;
    if (!EVP_AEAD_CTX_open(&ctx_, out.data(), &out_len, out.size(), nonce.data(), nonce.size(),
                           ct.data(), ct.size(), ad.data(), ad.size())) {
      EXPECT_EQ(out, Bytes(out.size(), 0)) << "a failed open leaves zeros";
      EXPECT_EQ(out_len, 0u);
      return std::nullopt;
    }
    out.resize(out_len);
    return out;
  }

 private:
  EVP_AEAD_CTX ctx_;
  bool ok_ = false;
};

// Computes the expected result independently, laid out as the AEAD interface does it: ciphertext
// first, then the tag directly behind it. A failing OpenSSL step is recorded as a test failure,
// and the function still returns its buffer.
Bytes openssl_seal(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& nonce, const Bytes& pt,
                   const Bytes& ad, size_t tag_len = 16) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(pt.size() + tag_len);
  int len = 0;
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr));
  // The nonce length has to be set between choosing the cipher and supplying the nonce, because
  // the second init call reads as many nonce bytes as the context expects at that moment.
  EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                                   nullptr));
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()));
  if (!ad.empty()) {
    // A null output pointer tells OpenSSL that these bytes are additional data. They must go in
    // before the first byte of text.
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())));
  }
  EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &len, pt.data(), static_cast<int>(pt.size())));
  EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data() + len, &len));
  // The tag can be read only after the final call has completed it. It is written at pt.size(),
  // right behind the ciphertext.
  EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_len),
                                   out.data() + pt.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The reverse check: OpenSSL opens what our seal produced. The last 16 bytes of the input are
// taken as the tag, so the caller must pass at least 16 bytes. The plaintext in *pt is meaningful
// only when the result is true.
bool openssl_open(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& nonce,
                  const Bytes& ct_and_tag, const Bytes& ad, Bytes* pt) {
  const size_t ct_len = ct_and_tag.size() - 16;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The 16 extra bytes keep the buffer non-empty even for an empty message. The resize at the end
  // drops them.
  pt->assign(ct_len + 16, 0);
  int len = 0, ok = 1;
  // A step that returns 0 clears ok, and no later step can set it again, so one test at the end
  // covers the whole sequence.
  ok &= EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
  ok &= EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  ok &= EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
  if (!ad.empty()) {
    ok &= EVP_DecryptUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size()));
  }
  ok &= EVP_DecryptUpdate(ctx, pt->data(), &len, ct_and_tag.data(), static_cast<int>(ct_len));
  // The expected tag has to be in place before the final call, since that call does the
  // comparison. The const_cast is needed because the control function takes a non-const pointer
  // for reading and writing alike.
  ok &= EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                            const_cast<uint8_t*>(ct_and_tag.data() + ct_len));
  ok &= EVP_DecryptFinal_ex(ctx, pt->data() + len, &len);
  EVP_CIPHER_CTX_free(ctx);
  pt->resize(ct_len);
  return ok == 1;
}

// ChaCha20-Poly1305 with a ciphertext of all-ones bytes (and all-ones additional data),
// which drives every Poly1305 limb of the lane and scalar bodies to its largest values:
// equal to OpenSSL at lengths on both sides of the long-message body's edges.
TEST(AeadTest, ChaChaPolyAllOnesCiphertextMatchesOpenSsl) {
  cipher_test::for_each_profile([](const char* profile) {
    // The seed comes from the profile's name, so profiles work on different inputs. Adding 1 sets
    // this test's inputs apart from those of the every-length test, which hashes the same name.
    cipher_test::Rng rng(std::hash<std::string>{}(profile) + 1);
    // 1088 is 64 + 1024, the key block plus one full step of the long-message body, and 1087 falls
    // one byte short of it. 2112 is 64 + 2 * 1024. The last length, 65551, ends in a partial
    // block.
    for (size_t len : {1087, 1088, 1200, 2112, 4096 + 64, 16384, 65536 + 15}) {
      // Lengths 1200 and 2112 are divisible by 3 and get 13 bytes of additional data, which
      // Poly1305 must pad to a 16-byte block. The other lengths get 64 bytes, which need no
      // padding.
      const Bytes key = rng.bytes(32), nonce = rng.bytes(12), ad(len % 3 == 0 ? 13 : 64, 0xFF);
      // Plaintext = key stream (from block 1) XOR all-ones.
      Bytes pt(len, 0xFF);
      // Encrypting all-ones in place leaves the inverted key stream. Sealing then applies the same
      // key stream again, which cancels out and leaves all-ones as the ciphertext. The counter
      // starts at 1 because block 0 supplies the Poly1305 key.
      CRYPTO_chacha_20(pt.data(), pt.data(), len, key.data(), nonce.data(), 1);
      Context ctx(EVP_aead_chacha20_poly1305(), key);
      ASSERT_TRUE(ctx.ok());
      const auto sealed = ctx.seal(nonce, pt, ad);
      ASSERT_TRUE(sealed.has_value());
      // Confirms the premise of the test, that the ciphertext really is all-ones, before the tag
      // is compared. Without it a wrong starting counter would quietly turn this into an ordinary
      // random test.
      ASSERT_EQ(Bytes(sealed->begin(), sealed->begin() + static_cast<long>(len)), Bytes(len, 0xFF));
      ASSERT_EQ(*sealed, openssl_seal(EVP_chacha20_poly1305(), key, nonce, pt, ad)) << len;
      const auto opened = ctx.open(nonce, *sealed, ad);
      ASSERT_TRUE(opened.has_value()) << len;
      ASSERT_EQ(*opened, pt);
    }
  });
}

// Random key, nonce and additional data for every message length from 0 to 1,024 and a
// few large ones (about the edges of the 16-block ChaCha20-Poly1305 body: the key block,
// one block and whole or partial 1,024-byte steps): our seal equals OpenSSL's, each side
// opens the other's, and the same holds in place.
TEST(AeadTest, EveryLengthMatchesOpenSsl) {
  const int profiles = cipher_test::for_each_profile([](const char* profile) {
    cipher_test::Rng rng(std::hash<std::string>{}(profile));
    for (const Algorithm& alg : kPlain) {
      std::vector<size_t> lengths;
      for (size_t len = 0; len <= 1024; len++) {
        lengths.push_back(len);
      }
      for (size_t len :
           {1087, 1088, 1089, 1350, 1600, 2623, 4096 + 13, 16384, 65536 + 7, 262144 + 1}) {
        lengths.push_back(len);
      }
      for (size_t len : lengths) {
        const Bytes key = rng.bytes(alg.aead()->key_len), nonce = rng.bytes(12);
        const Bytes pt = rng.bytes(len), ad = rng.bytes(rng.below(3) == 0 ? 13 : rng.below(70));
        Context ctx(alg.aead(), key);
        // A failed ASSERT in here returns from the lambda, not from the test function.
        ASSERT_TRUE(ctx.ok());
        const auto sealed = ctx.seal(nonce, pt, ad);
        ASSERT_TRUE(sealed.has_value());
        const Bytes expected = openssl_seal(alg.openssl(), key, nonce, pt, ad);
        ASSERT_EQ(*sealed, expected) << alg.name << " " << len;
        Bytes theirs;
        ASSERT_TRUE(openssl_open(alg.openssl(), key, nonce, *sealed, ad, &theirs));
        ASSERT_EQ(theirs, pt);
        // Opens OpenSSL's bytes, so both directions are covered: their open on our output above,
        // our open on theirs here.
        const auto opened = ctx.open(nonce, expected, ad);
        ASSERT_TRUE(opened.has_value()) << alg.name << " " << len;
        ASSERT_EQ(*opened, pt);
        // In place, both ways.
        Bytes buffer = pt;
        // The buffer must grow before its address is taken, because resize may move it. Input and
        // output then start at the same address, the one form of overlap the interface accepts.
        buffer.resize(len + 16);
        size_t out_len = 0;
        ASSERT_EQ(1, EVP_AEAD_CTX_seal(ctx.get(), buffer.data(), &out_len, buffer.size(),
                                       nonce.data(), 12, buffer.data(), len, ad.data(), ad.size()));
        ASSERT_EQ(buffer, expected);
        ASSERT_EQ(1,
                  EVP_AEAD_CTX_open(ctx.get(), buffer.data(), &out_len, buffer.size(), nonce.data(),
                                    12, buffer.data(), buffer.size(), ad.data(), ad.size()));
        ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(out_len)), pt);
      }
    }
  });
  // Guards against a run that exercised a single profile and so compared no alternative code path.
  EXPECT_GE(profiles, 2);
}

// Tampering with any part, truncating the tag or using the wrong key or nonce is refused
// with reason 101 and a zeroed output.
TEST(AeadTest, TamperedInputsAreRefused) {
  cipher_test::Rng rng(21);
  for (const Algorithm& alg : kPlain) {
    const Bytes key = rng.bytes(alg.aead()->key_len), nonce = rng.bytes(12);
    const Bytes pt = rng.bytes(100), ad = rng.bytes(20);
    Context ctx(alg.aead(), key);
    const Bytes sealed = *ctx.seal(nonce, pt, ad);
    // The text is 100 bytes, so the sealed message is 116. Positions 0, 50 and 99 hit the first, a
    // middle and the last ciphertext byte, while 100 and 115 hit the first and last byte of the
    // tag.
    for (size_t pos : {size_t{0}, size_t{50}, size_t{99}, size_t{100}, size_t{115}}) {
      Bytes bad = sealed;
      bad[pos] ^= 0x01;
      EXPECT_FALSE(ctx.open(nonce, bad, ad).has_value()) << alg.name << " byte " << pos;
      EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
    }
    Bytes bad_ad = ad;
    bad_ad[3] ^= 0x80;
    EXPECT_FALSE(ctx.open(nonce, sealed, bad_ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
    // Leaving the additional data out must fail just as altering it does.
    EXPECT_FALSE(ctx.open(nonce, sealed, {}).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
    Bytes bad_nonce = nonce;
    bad_nonce[11] ^= 1;
    EXPECT_FALSE(ctx.open(bad_nonce, sealed, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
    // With 115 bytes left, the last 16 are no longer the tag that was made: they begin with the
    // final ciphertext byte and lack the tag's own last byte.
    EXPECT_FALSE(ctx.open(nonce, Bytes(sealed.begin(), sealed.end() - 1), ad).has_value())
        << "a truncated tag";
    EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
    // The key has the right length but different bytes, so the set-up succeeds and the refusal has
    // to come from the tag check.
    Context other(alg.aead(), rng.bytes(alg.aead()->key_len));
    EXPECT_FALSE(other.open(nonce, sealed, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
    // Shorter than the tag.
    EXPECT_FALSE(ctx.open(nonce, Bytes(15, 0), ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
  }
}

// Key and tag lengths are judged when the context is set up, nonce lengths at every seal and open.
// The test follows that split: init is called directly or through ok() for the first two, and seal
// and open are used for nonces.
TEST(AeadTest, KeyNonceAndTagLengthsAreChecked) {
  for (const Algorithm& alg : kPlain) {
    const size_t key_len = alg.aead()->key_len;
    for (size_t wrong : {key_len - 1, key_len + 1, size_t{0}}) {
      // The context is on the heap because EVP_AEAD_CTX_free releases the structure itself. The
      // parentheses around OPENSSL_zalloc keep a function-like macro of that name from expanding.
      EVP_AEAD_CTX* ctx = static_cast<EVP_AEAD_CTX*>((OPENSSL_zalloc)(sizeof(EVP_AEAD_CTX)));
      // One byte longer than the length passed, so even the zero-length case hands over a real
      // pointer and the length alone is the reason for the refusal.
      const Bytes key(wrong + 1, 1);
      EXPECT_EQ(0, EVP_AEAD_CTX_init(ctx, alg.aead(), key.data(), wrong, 0, nullptr));
      EXPECT_EQ(take_reason(), kCipherReasonUnsupportedKeySize);
      // A failed set-up must leave the context marked as not set up.
      EXPECT_EQ(ctx->aead, nullptr);
      EVP_AEAD_CTX_free(ctx);
    }
    const Bytes key(key_len, 2);
    // 17 is one more than the largest tag, 16. The algorithms report this with different reasons,
    // which is why the expected value below depends on the descriptor.
    Context too_long(alg.aead(), key, 17);
    EXPECT_FALSE(too_long.ok());
    EXPECT_EQ(take_reason(), alg.aead() == EVP_aead_chacha20_poly1305() ? kCipherReasonTooLarge
                                                                        : kCipherReasonTagTooLarge);
    // A shorter tag is the prefix of the full one, and open then demands exactly it.
    Context full(alg.aead(), key), short_tag(alg.aead(), key, 12);
    const Bytes nonce(12, 3), pt(40, 4);
    // Both contexts share key, nonce and text, so their outputs may differ only in the tag's
    // length: 40 + 16 = 56 bytes against 40 + 12 = 52.
    const Bytes full_sealed = *full.seal(nonce, pt, {});
    const Bytes short_sealed = *short_tag.seal(nonce, pt, {});
    EXPECT_EQ(short_sealed, Bytes(full_sealed.begin(), full_sealed.end() - 4));
    EXPECT_EQ(*short_tag.open(nonce, short_sealed, {}), pt);
    uint8_t out[40];
    // The gather form passes the tag separately, so all 16 bytes reach the check. The first 12 are
    // correct, yet the context was set up for 12 and must refuse a longer tag as well.
    EXPECT_EQ(
        0, EVP_AEAD_CTX_open_gather(short_tag.get(), out, nonce.data(), 12, full_sealed.data(), 40,
                                    full_sealed.data() + 40, 16, nullptr, 0));
    EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
  }
  // Nonces: GCM takes any non-empty length; ChaCha20-Poly1305 only 12 bytes.
  cipher_test::Rng rng(4);
  // For any length but 12 bytes GCM derives its starting counter by hashing the nonce instead of
  // using it directly. These lengths take that path, with less than a block, exactly one block
  // (16) and several blocks (60).
  for (size_t nonce_len : {1, 8, 13, 16, 60}) {
    const Bytes key = rng.bytes(16), nonce = rng.bytes(nonce_len), pt = rng.bytes(33);
    Context ctx(EVP_aead_aes_128_gcm(), key);
    const auto sealed = ctx.seal(nonce, pt, {});
    ASSERT_TRUE(sealed.has_value()) << nonce_len;
    EXPECT_EQ(*sealed, openssl_seal(EVP_aes_128_gcm(), key, nonce, pt, {})) << nonce_len;
  }
  Context gcm(EVP_aead_aes_128_gcm(), Bytes(16, 1));
  // An empty nonce is refused in both directions. The 20 bytes given to open are longer than a
  // tag, so the input's length cannot be what fails.
  EXPECT_FALSE(gcm.seal({}, Bytes(4, 0), {}).has_value());
  EXPECT_EQ(take_reason(), kCipherReasonInvalidNonceSize);
  EXPECT_FALSE(gcm.open({}, Bytes(20, 0), {}).has_value());
  EXPECT_EQ(take_reason(), kCipherReasonInvalidNonceSize);
  Context chacha(EVP_aead_chacha20_poly1305(), Bytes(32, 1));
  // One length below 12 and one above. The reason differs from the one GCM gives for an empty
  // nonce.
  for (size_t nonce_len : {8, 24}) {
    EXPECT_FALSE(chacha.seal(Bytes(nonce_len, 0), Bytes(4, 0), {}).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonUnsupportedNonceSize);
    EXPECT_FALSE(chacha.open(Bytes(nonce_len, 0), Bytes(20, 0), {}).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonUnsupportedNonceSize);
  }
}

// Calls the interface directly where the Context helpers will not do, because they always offer
// enough room and separate buffers. The later part alters a copy of a descriptor to reach refusals
// that the stock algorithms do not produce.
TEST(AeadTest, InterfaceChecksBuffersAndClearsOutputs) {
  Context ctx(EVP_aead_aes_128_gcm(), Bytes(16, 5));
  const Bytes nonce(12, 6);
  // Sealing nothing writes only the tag.
  uint8_t tag_only[16];
  size_t out_len = 0;
  // Null pointers are accepted for text and additional data when their lengths are 0, and a
  // capacity of exactly 16 is enough for the tag.
  ASSERT_EQ(1, EVP_AEAD_CTX_seal(ctx.get(), tag_only, &out_len, 16, nonce.data(), 12, nullptr, 0,
                                 nullptr, 0));
  EXPECT_EQ(out_len, 16u);
  // Output overlapping the input without being equal to it.
  Bytes buffer(64, 7);
  // The output starts one byte into the 20 bytes of input. A forward pass would overwrite text
  // before reading it, so the call must refuse.
  EXPECT_EQ(0, EVP_AEAD_CTX_seal(ctx.get(), buffer.data() + 1, &out_len, 40, nonce.data(), 12,
                                 buffer.data(), 20, nullptr, 0));
  EXPECT_EQ(take_reason(), kCipherReasonOutputAliasesInput);
  // The whole stated capacity of 40 bytes is cleared, not just the 36 that the result would have
  // needed. That also wipes the part of the input that lies inside it.
  EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 41), Bytes(40, 0));
  EXPECT_EQ(out_len, 0u);
  // Room for the text but not the tag: the algorithm reports the shortage.
  Bytes out(30, 0x11);
  const Bytes pt(20, 8);
  // 20 bytes of text and a 16-byte tag need 36, and 30 are offered.
  EXPECT_EQ(0, EVP_AEAD_CTX_seal(ctx.get(), out.data(), &out_len, out.size(), nonce.data(), 12,
                                 pt.data(), pt.size(), nullptr, 0));
  EXPECT_EQ(take_reason(), kCipherReasonBufferTooSmall);
  EXPECT_EQ(out, Bytes(30, 0));
  // 19 bytes cannot hold even the text. The reason reported is the same as when just the tag does
  // not fit.
  EXPECT_EQ(0, EVP_AEAD_CTX_seal(ctx.get(), out.data(), &out_len, 19, nonce.data(), 12, pt.data(),
                                 pt.size(), nullptr, 0));
  EXPECT_EQ(take_reason(), kCipherReasonBufferTooSmall);
  // Opening into a buffer too small for the plaintext.
  const Bytes sealed = *ctx.seal(nonce, pt, {});
  // The sealed message is 36 bytes and opens to 20, so a capacity of 19 is one too few.
  EXPECT_EQ(0, EVP_AEAD_CTX_open(ctx.get(), out.data(), &out_len, 19, nonce.data(), 12,
                                 sealed.data(), sealed.size(), nullptr, 0));
  EXPECT_EQ(take_reason(), kCipherReasonBufferTooSmall);

  // A descriptor with only init_with_direction, and one without extra-input support.
  EVP_AEAD directional = *EVP_aead_aes_128_gcm();
  // A lambda without captures converts to the plain function pointer the descriptor needs. It
  // drops the direction and forwards to the ordinary GCM set-up, so the resulting context works
  // like a normal one.
  directional.init_with_direction = [](EVP_AEAD_CTX* c, const uint8_t* key, size_t key_len,
                                       size_t tag_len, int) {
    return EVP_aead_aes_128_gcm()->init(c, key, key_len, tag_len);
  };
  directional.init = nullptr;
  directional.seal_scatter_supports_extra_in = 0;
  EVP_AEAD_CTX raw;
  EVP_AEAD_CTX_zero(&raw);
  const Bytes key(16, 9);
  // Plain init carries no direction, and this descriptor cannot be set up without one. The refusal
  // leaves the context unset, and the same context is then set up with a direction.
  EXPECT_EQ(0, EVP_AEAD_CTX_init(&raw, &directional, key.data(), 16, 0, nullptr));
  EXPECT_EQ(take_reason(), kCipherReasonNoDirectionSet);
  EXPECT_EQ(raw.aead, nullptr);
  ASSERT_EQ(1, EVP_AEAD_CTX_init_with_direction(&raw, &directional, key.data(), 16, 16, kAeadSeal));
  uint8_t ct[4], tag[32];
  size_t tag_len = 5;
  const uint8_t extra[3] = {1, 2, 3};
  // Three bytes of extra input are enough to be refused. The tag length starts at 5 so that the 0
  // checked afterwards must have been written by the call.
  EXPECT_EQ(0, EVP_AEAD_CTX_seal_scatter(&raw, ct, tag, &tag_len, sizeof(tag), nonce.data(), 12,
                                         pt.data(), 4, extra, 3, nullptr, 0));
  EXPECT_EQ(take_reason(), kCipherReasonInvalidOperation);
  EXPECT_EQ(tag_len, 0u);
  // The generic open needs open_gather.
  directional.open_gather = nullptr;
  // The context refers to the descriptor itself, not to a copy, so clearing the pointer after the
  // set-up takes effect here. The descriptor must therefore outlive the context.
  EXPECT_EQ(0, EVP_AEAD_CTX_open_gather(&raw, ct, nonce.data(), 12, sealed.data(), 4,
                                        sealed.data() + 20, 16, nullptr, 0));
  EXPECT_EQ(take_reason(), kCipherReasonCtrlNotImplemented);
  // Freeing a null context is accepted and does nothing.
  EVP_AEAD_CTX_free(nullptr);
}

// A context embedded in the caller's record leaves no key material behind when it is
// cleaned: every byte of its state is zero, it is no longer set up, and it can be set up
// again (a second cleanup, and one of a zeroed context, do nothing).
TEST(AeadTest, CleanupWipesAnEmbeddedContext) {
  // The words on either side of the context act as guards: a set-up or cleanup that wrote past the
  // structure would change one of them.
  struct Holder {
    uint64_t before;
    EVP_AEAD_CTX ctx;
    uint64_t after;
  };
  // An array of function pointers to the seven descriptor getters, TLS variants included, since
  // those carry sequence state that must be wiped as well.
  const EVP_AEAD* (*const kAll[])() = {EVP_aead_aes_128_gcm,       EVP_aead_aes_256_gcm,
                                       EVP_aead_aes_128_gcm_tls12, EVP_aead_aes_256_gcm_tls12,
                                       EVP_aead_aes_128_gcm_tls13, EVP_aead_aes_256_gcm_tls13,
                                       EVP_aead_chacha20_poly1305};
  const Bytes nonce(12, 0), pt(40, 7);
  for (auto make : kAll) {
    const EVP_AEAD* aead = make();
    SCOPED_TRACE(aead->aead_id);
    const Bytes key(aead->key_len, 0x5A);
    Holder h;
    h.before = h.after = 0x0123456789abcdefull;
    EVP_AEAD_CTX_zero(&h.ctx);
    EVP_AEAD_CTX_cleanup(&h.ctx);
    ASSERT_EQ(1, EVP_AEAD_CTX_init(&h.ctx, aead, key.data(), key.size(), 0, nullptr));
    // 56 bytes are exactly the 40 of text plus a 16-byte tag.
    uint8_t first[56], again[56];
    size_t len = 0;
    ASSERT_EQ(1, EVP_AEAD_CTX_seal(&h.ctx, first, &len, sizeof(first), nonce.data(), 12, pt.data(),
                                   pt.size(), nullptr, 0));
    EVP_AEAD_CTX_cleanup(&h.ctx);
    EXPECT_EQ(h.ctx.aead, nullptr);
    // Compares the full opaque storage, not just the part an algorithm uses, so a wipe that covers
    // too little is noticed.
    EXPECT_EQ(Bytes(h.ctx.state.opaque, h.ctx.state.opaque + sizeof(h.ctx.state.opaque)),
              Bytes(sizeof(h.ctx.state.opaque), 0));
    EXPECT_EQ(h.ctx.tag_len, 0);
    EVP_AEAD_CTX_cleanup(&h.ctx);
    EXPECT_EQ(h.before, 0x0123456789abcdefull);
    EXPECT_EQ(h.after, 0x0123456789abcdefull);
    // Setting up again must start from nothing. The TLS variants show this best: the nonce already
    // used is accepted once more, because cleanup dropped the record of it, and the output has to
    // equal the first.
    ASSERT_EQ(1, EVP_AEAD_CTX_init(&h.ctx, aead, key.data(), key.size(), 0, nullptr));
    ASSERT_EQ(1, EVP_AEAD_CTX_seal(&h.ctx, again, &len, sizeof(again), nonce.data(), 12, pt.data(),
                                   pt.size(), nullptr, 0));
    EXPECT_EQ(Bytes(first, first + len), Bytes(again, again + len));
    EVP_AEAD_CTX_cleanup(&h.ctx);
  }
}

// Extra input is encrypted as a continuation of the message into the tag area, ahead of
// the tag; opening message ‖ extra with that tag gives plaintext ‖ extra.
TEST(AeadTest, ExtraInputContinuesTheMessage) {
  cipher_test::for_each_profile([](const char*) {
    cipher_test::Rng rng(31);
    for (const Algorithm& alg : kPlain) {
      // The pairs place the join between text and extra at different points: inside the first
      // 16-byte block (10 + 5), across a 64-byte edge (60 + 10), with no main text at all (0 +
      // 20), and exactly on a block edge (64 + 64).
      for (auto [in_len, extra_len] :
           {std::pair<size_t, size_t>{10, 5}, {60, 10}, {0, 20}, {300, 37}, {64, 64}}) {
        Context ctx(alg.aead(), rng.bytes(alg.aead()->key_len));
        const Bytes nonce = rng.bytes(12), pt = rng.bytes(in_len), extra = rng.bytes(extra_len);
        const Bytes ad = rng.bytes(9);
        // out_tag holds the encrypted extra input followed by the tag. For 10 + 5 that is 5 + 16 =
        // 21 bytes, and out holds just the 10 bytes of the main text.
        Bytes out(in_len), out_tag(extra_len + 16, 0xEE);
        size_t out_tag_len = 0;
        ASSERT_EQ(1, EVP_AEAD_CTX_seal_scatter(ctx.get(), out.data(), out_tag.data(), &out_tag_len,
                                               extra_len + 16, nonce.data(), 12, pt.data(), in_len,
                                               extra.data(), extra_len, ad.data(), ad.size()));
        EXPECT_EQ(out_tag_len, extra_len + 16);
        // Equal to sealing the concatenation.
        const Bytes whole = *ctx.seal(nonce, cipher_test::concat(pt, extra), ad);
        EXPECT_EQ(cipher_test::concat(out, out_tag), whole) << alg.name << " " << in_len;
        // One byte too little room.
        EXPECT_EQ(0, EVP_AEAD_CTX_seal_scatter(ctx.get(), out.data(), out_tag.data(), &out_tag_len,
                                               extra_len + 15, nonce.data(), 12, pt.data(), in_len,
                                               extra.data(), extra_len, ad.data(), ad.size()));
        EXPECT_EQ(take_reason(), kCipherReasonBufferTooSmall);
      }
    }
  });
}

TEST(AeadTest, PublishedVectors) {
  // The GCM records are loaded once, outside the lambda, and captured by reference, since the
  // lambda runs again for every profile.
  const std::vector<VectorRecord> gcm128 =
      cipher_test::packaged_records("ciphers/AES/GCM/gcmDecrypt128.rsp");
  const std::vector<VectorRecord> gcm256 =
      cipher_test::packaged_records("ciphers/AES/GCM/gcmDecrypt256.rsp");
  cipher_test::for_each_profile([&](const char*) {
    for (const char* file :
         {"ciphers/ChaCha20Poly1305/boringssl.txt", "ciphers/ChaCha20Poly1305/openssl.txt"}) {
      for (const VectorRecord& r : cipher_test::packaged_records(file)) {
        // The two ChaCha20-Poly1305 files name their fields differently, so each lookup tries the
        // first name and falls back to the second. A value that begins with a quote is literal
        // text and loses its quotes; anything else is read as hex.
        auto field = [&](const char* a, const char* b) {
          const std::string& v = r.has(a) ? r.at(a) : r.at(b);
          if (!v.empty() && v.front() == '"') {
            return Bytes(v.begin() + 1, v.end() - 1);
          }
          return from_hex(v);
        };
        const Bytes key = field("KEY", "Key"), nonce = field("NONCE", "IV");
        const Bytes ad = field("AD", "AAD"), pt = field("IN", "Plaintext");
        const Bytes ct = field("CT", "Ciphertext"), tag = field("TAG", "Tag");
        // The mere presence of a Result field marks a record that must be refused; its value is
        // not looked at.
        const bool fail = r.has("Result");
        Context ctx(EVP_aead_chacha20_poly1305(), key);
        const auto opened = ctx.open(nonce, cipher_test::concat(ct, tag), ad);
        EXPECT_EQ(opened.has_value(), !fail) << file << ":" << r.line;
        if (!fail) {
          EXPECT_EQ(*opened, pt) << file << ":" << r.line;
          EXPECT_EQ(*ctx.seal(nonce, pt, ad), cipher_test::concat(ct, tag))
              << file << ":" << r.line;
        } else {
          EXPECT_EQ(take_reason(), kCipherReasonBadDecrypt);
        }
      }
    }
    // AES-GCM decryption vectors through the AEAD (12-byte IVs, full tags), FAIL records
    // refused.
    for (const char* bits : {"128", "256"}) {
      for (const VectorRecord& r : bits[0] == '1' ? gcm128 : gcm256) {
        // The lengths in the section headers are in bits: 96 is a 12-byte nonce and 128 a 16-byte
        // tag. Taking just the records with a Count below 4 in each section keeps the repeated
        // runs short.
        if (r.section.at("IVlen") != "96" || r.section.at("Taglen") != "128" ||
            std::stoi(r.at("Count")) >= 4) {
          continue;
        }
        Context ctx(bits[0] == '1' ? EVP_aead_aes_128_gcm() : EVP_aead_aes_256_gcm(),
                    r.bytes("Key"));
        // A record that carries a flag is one that must fail to open.
        const bool fail = !r.flags.empty();
        const auto opened = ctx.open(
            r.bytes("IV"), cipher_test::concat(r.bytes("CT"), r.bytes("Tag")), r.bytes("AAD"));
        EXPECT_EQ(opened.has_value(), !fail) << r.line;
        if (!fail) {
          EXPECT_EQ(*opened, r.bytes("PT")) << r.line;
        } else {
          ERR_clear_error();
        }
      }
    }
  });
}

// Builds a 12-byte nonce from a 4-byte fixed part and an 8-byte part, both big-endian.
// nonce_with(5) gives 01 02 03 04, then seven zero bytes and 05.
Bytes nonce_with(uint64_t explicit_part, uint32_t fixed = 0x01020304) {
  Bytes n(12);
  CRYPTO_store_u32_be(n.data(), fixed);
  CRYPTO_store_u64_be(n.data() + 4, explicit_part);
  return n;
}

// The context remembers how far the last 8 bytes of the nonce have come and seals only above that.
// Opening neither checks nor moves this state. The steps in the loop body depend on each other, so
// their order matters.
TEST(AeadTest, Tls12NoncesMustStrictlyIncrease) {
  for (auto aead : {EVP_aead_aes_128_gcm_tls12, EVP_aead_aes_256_gcm_tls12}) {
    const Bytes key(aead()->key_len, 1);
    Context ctx(aead(), key);
    const Bytes pt(30, 2), ad(13, 3);
    // The first record may start at any value, here 5, and gaps such as 6 to 100 are allowed.
    for (uint64_t n : {5, 6, 100}) {
      const auto sealed = ctx.seal(nonce_with(n), pt, ad);
      ASSERT_TRUE(sealed.has_value()) << n;
      EXPECT_EQ(*sealed, openssl_seal(aead()->key_len == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(),
                                      key, nonce_with(n), pt, ad));
    }
    // After 100, both the same value and the smaller 99 are refused.
    EXPECT_FALSE(ctx.seal(nonce_with(100), pt, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonInvalidNonce);
    EXPECT_FALSE(ctx.seal(nonce_with(99), pt, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonInvalidNonce);
    EXPECT_TRUE(ctx.seal(nonce_with(101, 0xFFFFFFFF), pt, ad).has_value())
        << "the implicit part is not checked";
    EXPECT_FALSE(ctx.seal(Bytes(8, 0), pt, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonUnsupportedNonceSize);
    // Records open in any order, also with a repeated nonce.
    const Bytes r7 = *Context(aead(), key).seal(nonce_with(7), pt, ad);
    EXPECT_TRUE(ctx.open(nonce_with(7), r7, ad).has_value());
    EXPECT_TRUE(ctx.open(nonce_with(7), r7, ad).has_value());

    Context fresh(aead(), key);
    // The largest value is refused even as a first record, since nothing could follow it. The
    // refusal must leave the state untouched, which the accepted 0 below confirms.
    EXPECT_FALSE(fresh.seal(nonce_with(UINT64_MAX), pt, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonInvalidNonce);
    EXPECT_TRUE(fresh.seal(nonce_with(0), pt, ad).has_value());
  }
}

// The TLS record variants seal like plain AES-GCM while their sequence rises: every
// length from 0 to 1,024 (and two record sizes), one record each, against OpenSSL.
TEST(AeadTest, TlsVariantsMatchOpenSslAtEveryLength) {
  cipher_test::Rng rng(41);
  const struct {
    const EVP_AEAD* (*aead)();
    bool tls13;
  } kVariants[] = {{EVP_aead_aes_128_gcm_tls12, false},
                   {EVP_aead_aes_256_gcm_tls12, false},
                   {EVP_aead_aes_128_gcm_tls13, true},
                   {EVP_aead_aes_256_gcm_tls13, true}};
  for (const auto& v : kVariants) {
    // One key and one context serve the whole run of lengths, so the sequence has to rise across
    // more than a thousand records.
    const Bytes key = rng.bytes(v.aead()->key_len);
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
    const uint64_t mask = 0x0123456789abcdefu;
    Context ctx(v.aead(), key);
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 1024; len++) {
      lengths.push_back(len);
    }
    lengths.push_back(1350);
    lengths.push_back(16384);
    uint64_t sequence = 0;
    for (size_t len : lengths) {
      // TLS 1.3 nonces are the mask XOR the sequence, so they do not rise as numbers: sequence 2
      // turns the last mask byte ef into ed. The first record, sequence 0, shows the mask itself.
      // TLS 1.2 nonces simply count up from 7.
      const Bytes nonce = nonce_with(v.tls13 ? mask ^ sequence : sequence + 7);
      sequence++;
      const Bytes pt = rng.bytes(len), ad = rng.bytes(13);
      const auto sealed = ctx.seal(nonce, pt, ad);
      ASSERT_TRUE(sealed.has_value()) << len;
      ASSERT_EQ(*sealed, openssl_seal(cipher, key, nonce, pt, ad)) << len;
      // Opening with the same context between two seals must not disturb the sequence for the next
      // one.
      ASSERT_EQ(*ctx.open(nonce, *sealed, ad), pt) << len;
    }
  }
}

// The first seal is taken as sequence 0, which makes its nonce the mask. Later nonces are XORed
// with that mask and the result must rise, so the first call in the loop decides what all the
// following ones mean.
TEST(AeadTest, Tls13SequenceMustStrictlyIncrease) {
  for (auto aead : {EVP_aead_aes_128_gcm_tls13, EVP_aead_aes_256_gcm_tls13}) {
    const Bytes key(aead()->key_len, 4), pt(17, 5), ad(5, 6);
    const uint64_t mask = 0x1122334455667788u;
    Context ctx(aead(), key);
    ASSERT_TRUE(ctx.seal(nonce_with(mask), pt, ad).has_value());
    ASSERT_TRUE(ctx.seal(nonce_with(mask ^ 1), pt, ad).has_value());
    EXPECT_FALSE(ctx.seal(nonce_with(mask ^ 1), pt, ad).has_value()) << "a reused sequence";
    EXPECT_EQ(take_reason(), kCipherReasonInvalidNonce);
    EXPECT_FALSE(ctx.seal(nonce_with(mask), pt, ad).has_value()) << "a decreasing sequence";
    EXPECT_EQ(take_reason(), kCipherReasonInvalidNonce);
    // ~mask XOR mask has every bit set, which is 2^64 - 1. It is above the last sequence and is
    // still refused, because no record could come after it.
    EXPECT_FALSE(ctx.seal(nonce_with(~mask), pt, ad).has_value()) << "sequence 2^64 - 1";
    EXPECT_EQ(take_reason(), kCipherReasonInvalidNonce);
    // The last accepted sequence was 1, so 1000 is a valid step. The refused calls in between did
    // not move the state.
    EXPECT_TRUE(ctx.seal(nonce_with(mask ^ 1000), pt, ad).has_value()) << "skipping is fine";
    EXPECT_FALSE(ctx.seal(Bytes(11, 0), pt, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonUnsupportedNonceSize);

    // The state: a fresh context, then one after sequence 1000, restored elsewhere.
    auto serialize = [](Context& c) {
      CBB cbb;
      EXPECT_EQ(1, CBB_init(&cbb, 16));
      EXPECT_EQ(1, c.get()->aead->serialize_state(c.get(), &cbb));
      uint8_t* data = nullptr;
      size_t len = 0;
      EXPECT_EQ(1, CBB_finish(&cbb, &data, &len));
      Bytes out(data, data + len);
      (OPENSSL_free)(data);
      return out;
    };
    Context fresh(aead(), key);
    EXPECT_EQ(to_hex(serialize(fresh)), "300c0201010201000201000101ff");
    // Taken after sequence 1000 was sealed, so the saved state covers both the mask and the
    // position reached.
    const Bytes state = serialize(ctx);
    Context restored(aead(), key);
    CBS cbs;
    CBS_init(&cbs, state.data(), state.size());
    ASSERT_EQ(1, restored.get()->aead->deserialize_state(restored.get(), &cbs));
    // The restored context has not sealed anything itself, yet it refuses sequence 1000 and
    // accepts 1001. Had the mask been lost, the first nonce would have been accepted as a new
    // sequence 0.
    EXPECT_FALSE(restored.seal(nonce_with(mask ^ 1000), pt, ad).has_value());
    EXPECT_EQ(take_reason(), kCipherReasonInvalidNonce);
    EXPECT_TRUE(restored.seal(nonce_with(mask ^ 1001), pt, ad).has_value());

    // Differs from the fresh state above in the fifth byte alone, 02 in place of 01, and that is
    // enough for the state to be rejected.
    const Bytes version2 = from_hex("300c0201020201000201000101ff");
    CBS_init(&cbs, version2.data(), version2.size());
    EXPECT_EQ(0, restored.get()->aead->deserialize_state(restored.get(), &cbs));
    EXPECT_EQ(take_reason(), kCipherReasonSerializationInvalidState);
  }
  // The plain algorithms keep no sequence, so they offer nothing to save, and callers must check
  // the pointer before using it.
  EXPECT_EQ(EVP_aead_aes_128_gcm()->serialize_state, nullptr);
  EXPECT_EQ(EVP_aead_chacha20_poly1305()->serialize_state, nullptr);
}

// Pins the values that callers read straight from the descriptors, such as key_len, which the
// tests above use to size their keys.
TEST(AeadTest, DescriptorsAreFixed) {
  const struct {
    const EVP_AEAD* aead;
    int key_len, id;
  } kCases[] = {{EVP_aead_aes_128_gcm(), 16, 16},       {EVP_aead_aes_256_gcm(), 32, 18},
                {EVP_aead_aes_128_gcm_tls12(), 16, 21}, {EVP_aead_aes_256_gcm_tls12(), 32, 22},
                {EVP_aead_aes_128_gcm_tls13(), 16, 23}, {EVP_aead_aes_256_gcm_tls13(), 32, 24},
                {EVP_aead_chacha20_poly1305(), 32, 5}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.aead->key_len, c.key_len);
    EXPECT_EQ(c.aead->aead_id, c.id);
    EXPECT_EQ(c.aead->nonce_len, 12);
    EXPECT_EQ(c.aead->overhead, 16);
    EXPECT_EQ(c.aead->max_tag_len, 16);
    // The descriptors leave this entry null and are opened through open_gather instead.
    EXPECT_EQ(c.aead->open, nullptr);
  }
  // The getter must return the same address on every call, because code such as the tag-length
  // test above identifies an algorithm by comparing descriptor pointers.
  EXPECT_EQ(EVP_aead_aes_128_gcm(), EVP_aead_aes_128_gcm()) << "filled once, then the same";
  // Errors of the AES-GCM AEADs name their own source file.
  Context ctx(EVP_aead_aes_128_gcm_tls12(), Bytes(16, 0));
  // An 8-byte nonce is used simply to provoke an error from this algorithm. The queue is then
  // peeked without being cleared, so code and file name can be read together before the clear at
  // the end.
  ASSERT_FALSE(ctx.seal(Bytes(8, 0), {}, {}).has_value());
  const char* file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_last_error_line_data(&file, &line, nullptr),
            err_pack(kErrLibCipher, kCipherReasonUnsupportedNonceSize));
  EXPECT_STREQ(file, "crypto/fipsmodule/cipher/e_aes");
  ERR_clear_error();
}

}  // namespace
}  // namespace tazu_lc
