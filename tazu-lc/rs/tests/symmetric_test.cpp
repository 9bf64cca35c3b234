// The wrapper's symmetric half: errors, digests and the running digest, raw keys, AEAD
// keys with the TLS record nonce rules, the QUIC header mask, HKDF, HMAC, the TLS 1.2 PRF
// and random bytes. OpenSSL is the oracle where a published vector does not fix the bytes.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <array>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "digest_vectors.h"
#include "tazu_lc_rs/aead.hpp"
#include "tazu_lc_rs/cbb.hpp"
#include "tazu_lc_rs/digest.hpp"
#include "tazu_lc_rs/error.hpp"
#include "tazu_lc_rs/fips.hpp"
#include "tazu_lc_rs/kdf.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rs = tazu_lc_rs;
using rs::aead::Nonce;

// Bytes count up from start and wrap at 256 through the cast, so seq(3, 9) is 9, 10, 11 and byte
// 256 of seq(300) is 0 again.
Bytes seq(size_t n, uint8_t start = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(start + i);
  return out;
}

// The tail goes big-endian into bytes 4 to 11 and head stays in bytes 0 to 3. Byte i of the tail,
// counted from the low end, lands at n[11 - i], so a tail of 0x0102 gives four head bytes, six
// zeros, then 1, 2. The TLS nonce tests below depend on this order, because the rules compare the
// last 8 bytes as a number.
Nonce nonce_with_tail(uint64_t tail, uint8_t head = 0x11) {
  std::array<uint8_t, 12> n{};
  n.fill(head);
  for (int i = 0; i < 8; i++) n[11 - i] = static_cast<uint8_t>(tail >> (8 * i));
  return Nonce(n);
}

TEST(WrapperErrors, Texts) {
  EXPECT_EQ(rs::error::Unspecified::debug(), "Unspecified");
  EXPECT_EQ(rs::error::KeyRejected::wrong_algorithm().display(), "WrongAlgorithm");
  EXPECT_EQ(rs::error::KeyRejected::inconsistent_components().display(), "InconsistentComponents");
  EXPECT_FALSE(rs::fips_mode());
}

// Concurrent queries must all return the same answer and leave START completed. std::call_once
// skips its callable on a completed flag, so ran_again stays false. If the lambda did run, it
// would itself mark START done, so the check is meaningful once per process.
TEST(WrapperStart, TheFirstFipsQueryLeavesTheOnceFlagDone) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) threads.emplace_back([] { EXPECT_FALSE(rs::fips_mode()); });
  // All queries must have returned before the flag is examined, otherwise the call_once below
  // could compete with them for START.
  for (auto& t : threads) t.join();
  bool ran_again = false;
  std::call_once(rs::START, [&] { ran_again = true; });
  EXPECT_FALSE(ran_again);
}

TEST(WrapperDigest, RunningDigestOneShotAndClone) {
  const rs::digest::DigestAlgorithm* algorithms[] = {
      &rs::digest::sha::SHA1, &rs::digest::sha::SHA256, &rs::digest::sha::SHA384,
      &rs::digest::sha::SHA512};
  const Bytes message = seq(300);
  for (const auto* algorithm : algorithms) {
    SCOPED_TRACE(rs::digest::debug_text(algorithm->id));
    // 64 bytes holds the longest digest here. Shorter algorithms fill only the front, so
    // comparisons with these buffers are cut to output_len.
    uint8_t want_full[64], want_prefix[64], want_empty[64];
    algorithm->one_shot(message, want_full);
    // 100 bytes is one whole 64-byte block plus 36 for SHA-1 and SHA-256, but less than one
    // 128-byte block for SHA-384 and SHA-512. The clone below is therefore taken in mid-block for
    // each algorithm, and has to carry the pending input as well as the chaining state.
    algorithm->one_shot(std::span(message).first(100), want_prefix);
    algorithm->one_shot({}, want_empty);
    rs::digest::RunningDigest running(*algorithm);
    // Finishing without any update must give the digest of the empty message.
    EXPECT_TRUE(std::ranges::equal(rs::digest::RunningDigest(*algorithm).finish().bytes(),
                                   std::span(want_empty, algorithm->output_len)));
    running.update(std::span(message).first(100));
    // The clone is finished while the original still has 200 bytes to take. If the two shared
    // state, this finish would spoil the full digest computed next.
    rs::digest::DigestValue prefix = running.clone().finish();
    running.update(std::span(message).subspan(100));
    // finish consumes the running digest, hence the move. A prefix digest has to come from a clone
    // taken earlier.
    rs::digest::DigestValue full = std::move(running).finish();
    EXPECT_TRUE(std::ranges::equal(prefix.bytes(), std::span(want_prefix, algorithm->output_len)));
    EXPECT_TRUE(std::ranges::equal(full.bytes(), std::span(want_full, algorithm->output_len)));
    // The rest of the 64-byte value stays zero.
    for (size_t i = algorithm->output_len; i < 64; i++) EXPECT_EQ(full.value[i], 0);
    // And OpenSSL agrees.
    uint8_t theirs[64];
    unsigned len = 0;
    // The OpenSSL digest is picked by output length alone, which works because the four algorithms
    // have distinct lengths: 20, 32, 48 and 64. Adding another 32-byte digest to the list would
    // need a different selector.
    const ::EVP_MD* md = algorithm->output_len == 20   ? ::EVP_sha1()
                         : algorithm->output_len == 32 ? ::EVP_sha256()
                         : algorithm->output_len == 48 ? ::EVP_sha384()
                                                       : ::EVP_sha512();
    ASSERT_EQ(::EVP_Digest(message.data(), message.size(), theirs, &len, md, nullptr), 1);
    EXPECT_TRUE(std::ranges::equal(full.bytes(), std::span(theirs, len)));
  }
  // Every id has the library's descriptor.
  const std::pair<rs::digest::DigestId, size_t> ids[] = {
      {rs::digest::DigestId::SHA1, 20},     {rs::digest::DigestId::SHA224, 28},
      {rs::digest::DigestId::SHA256, 32},   {rs::digest::DigestId::SHA384, 48},
      {rs::digest::DigestId::SHA512, 64},   {rs::digest::DigestId::SHA512_256, 32},
      {rs::digest::DigestId::SHA3_256, 32}, {rs::digest::DigestId::SHA3_384, 48},
      {rs::digest::DigestId::SHA3_512, 64}};
  for (const auto& [id, size] : ids) {
    EXPECT_EQ(tazu_lc::EVP_MD_size(rs::digest::match_digest_type(id)), size)
        << rs::digest::debug_text(id);
  }
}

TEST(WrapperBuilder, IntoVec) {
  auto cbb = rs::cbb::LcCBB::growable(4);
  ASSERT_TRUE(cbb);
  ASSERT_TRUE(tazu_lc::CBB_add_u8(cbb->get(), 7) && tazu_lc::CBB_add_u16(cbb->get(), 0x0102));
  // The 16-bit value is written high byte first, so 0x0102 becomes 1, 2 after the 7.
  EXPECT_EQ(std::move(*cbb).into_vec(), (Bytes{7, 1, 2}));
  auto empty = rs::cbb::LcCBB::growable(0);
  ASSERT_TRUE(empty);
  // A builder that received no bytes yields nullopt, not an empty vector, so callers must handle
  // that case separately.
  EXPECT_EQ(std::move(*empty).into_vec(), std::nullopt);
}

TEST(WrapperKeys, LengthsAreChecked) {
  using rs::cipher::key::SymmetricCipherKey;
  // One function pointer type, taken from aes128, holds all three factories, so their signatures
  // must stay identical. Each is tried one byte short, at its exact length and one byte over.
  const std::tuple<decltype(&SymmetricCipherKey::aes128), size_t, bool> cases[] = {
      {SymmetricCipherKey::aes128, 15, false},   {SymmetricCipherKey::aes128, 16, true},
      {SymmetricCipherKey::aes128, 17, false},   {SymmetricCipherKey::aes256, 31, false},
      {SymmetricCipherKey::aes256, 32, true},    {SymmetricCipherKey::aes256, 33, false},
      {SymmetricCipherKey::chacha20, 31, false}, {SymmetricCipherKey::chacha20, 32, true},
      {SymmetricCipherKey::chacha20, 33, false}};
  for (const auto& [make, len, ok] : cases) {
    EXPECT_EQ(make(seq(len)).has_value(), ok) << len;
  }
  // AEAD key lengths.
  EXPECT_FALSE(rs::aead::UnboundKey::make(rs::aead::AES_128_GCM, seq(32)));
  // A length that suits the other AES variant is still refused: the key must fit the named
  // algorithm, which is never chosen from the length.
  EXPECT_FALSE(rs::aead::UnboundKey::make(rs::aead::AES_256_GCM, seq(16)));
  EXPECT_TRUE(rs::aead::UnboundKey::make(rs::aead::CHACHA20_POLY1305, seq(32)));
  // 32 bytes is a valid ChaCha20-Poly1305 key, as the line above shows, so this refusal is about
  // the algorithm.
  EXPECT_FALSE(rs::aead::tls::TlsRecordSealingKey::new_(rs::aead::CHACHA20_POLY1305,
                                                        rs::aead::TlsProtocol::Tls13, seq(32)));
  // Here the algorithm is acceptable, as the nonce test below shows, and the 32-byte key is what
  // gets refused.
  EXPECT_FALSE(rs::aead::tls::TlsRecordOpeningKey::new_(rs::aead::AES_128_GCM,
                                                        rs::aead::TlsProtocol::Tls12, seq(32)));
}

TEST(WrapperAead, SealOpenKeepsTheHeaderAndChecksLengths) {
  for (const rs::aead::AeadSpec* spec :
       {&rs::aead::AES_128_GCM, &rs::aead::AES_256_GCM, &rs::aead::CHACHA20_POLY1305}) {
    // Taking the length from the spec lets the same body serve 16-byte and 32-byte keys.
    auto key = rs::aead::UnboundKey::make(*spec, seq(spec->key_len, 3));
    ASSERT_TRUE(key);
    const Bytes aad = {23, 3, 3, 0, 21};
    // A record header in front of a 5-byte payload.
    Bytes record = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 1, 2, 3, 4, 5};
    // The last argument is the offset where encryption starts. Bytes 0 to 4 stay in clear, bytes 5
    // to 9 are encrypted in place and a 16-byte tag is appended, so 10 bytes become 26.
    ASSERT_TRUE(key->seal_in_place_append_tag(nonce_with_tail(9), aad, record, 5));
    EXPECT_EQ(record.size(), 10u + 16u);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 5), (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
    // Opening takes ciphertext and tag without the header, 21 bytes here, and needs the same nonce
    // and additional data as sealing.
    auto plain = key->open_within(nonce_with_tail(9), aad, std::span(record).subspan(5));
    ASSERT_TRUE(plain);
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), (Bytes{1, 2, 3, 4, 5}));
    // An empty payload seals to exactly its tag, which opens to nothing; 15 bytes do not open.
    Bytes empty;
    ASSERT_TRUE(key->seal_in_place_append_tag(nonce_with_tail(10), aad, empty));
    EXPECT_EQ(empty.size(), 16u);
    auto nothing = key->open_within(nonce_with_tail(10), aad, empty);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    // 15 bytes cannot hold a 16-byte tag, so the input is refused whatever its content.
    EXPECT_FALSE(key->open_within(nonce_with_tail(10), aad, std::span(empty).first(15)));
    // A tampered record does not open and leaves zeros.
    empty[0] ^= 1;
    // With no payload, the flipped bit lies in the tag itself, so nothing but the tag comparison
    // can cause this refusal.
    EXPECT_FALSE(key->open_within(nonce_with_tail(10), aad, empty));
    // The separate-tag form gives the same bytes as the appended one.
    Bytes payload = {9, 8, 7};
    // The copy must be made before sealing, because the separate-tag call overwrites payload with
    // ciphertext.
    Bytes appended = payload;
    auto tag = key->seal_in_place_separate_tag(nonce_with_tail(11), aad, payload);
    // Nonce 11 is used twice under one key only because both calls seal the same plaintext and the
    // outputs have to match. With different plaintexts, repeating a nonce breaks both GCM and
    // ChaCha20-Poly1305.
    ASSERT_TRUE(key->seal_in_place_append_tag(nonce_with_tail(11), aad, appended));
    ASSERT_TRUE(tag);
    payload.insert(payload.end(), tag->begin(), tag->end());
    EXPECT_EQ(payload, appended);
  }
}

TEST(WrapperAead, TlsRecordNonceRules) {
  using rs::aead::TlsProtocol;
  using rs::aead::tls::TlsRecordOpeningKey;
  using rs::aead::tls::TlsRecordSealingKey;
  const Bytes key = seq(16, 40);
  // The key is passed by reference so that its nonce state carries over from one call to the next.
  // Each call builds a new record, so a refused attempt leaves nothing behind for the following
  // one.
  auto seal = [](TlsRecordSealingKey& k, Nonce nonce) {
    Bytes record = {1, 2, 3};
    return k.seal_in_place_append_tag(std::move(nonce), {}, record).has_value();
  };
  // TLS 1.2: the last 8 bytes must grow (gaps allowed) and never be all ones.
  auto tls12 = TlsRecordSealingKey::new_(rs::aead::AES_128_GCM, TlsProtocol::Tls12, key);
  ASSERT_TRUE(tls12);
  EXPECT_TRUE(seal(*tls12, nonce_with_tail(0)));
  EXPECT_TRUE(seal(*tls12, nonce_with_tail(1)));
  // Jumping from 1 to 5 is allowed. The next two calls then fail because 5 is not above 5 and 4 is
  // below it.
  EXPECT_TRUE(seal(*tls12, nonce_with_tail(5)));
  EXPECT_FALSE(seal(*tls12, nonce_with_tail(5)));
  EXPECT_FALSE(seal(*tls12, nonce_with_tail(4)));
  // Accepting 6 shows that the two refusals left the last accepted value at 5.
  EXPECT_TRUE(seal(*tls12, nonce_with_tail(6)));  // still usable after a refusal
  // All ones is larger than 6, so the growth rule alone would accept it. This refusal comes from
  // the separate limit on the final value.
  EXPECT_FALSE(seal(*tls12, nonce_with_tail(~uint64_t{0})));
  // TLS 1.3: counters are the last 8 bytes XOR those of the first nonce.
  auto tls13 = TlsRecordSealingKey::new_(rs::aead::AES_256_GCM, TlsProtocol::Tls13, seq(32));
  ASSERT_TRUE(tls13);
  // XOR with this value turns the tails below into counters 0, 1, 2 and then 0 again, and the last
  // is refused as not above 2. The raw tails end in ef, ee, ed, so they fall while the counters
  // rise. The TLS 1.2 rule would refuse the second call, which makes the two rules
  // distinguishable.
  const uint64_t first = 0x0123456789abcdefull;
  EXPECT_TRUE(seal(*tls13, nonce_with_tail(first)));
  EXPECT_TRUE(seal(*tls13, nonce_with_tail(first ^ 1)));
  EXPECT_TRUE(seal(*tls13, nonce_with_tail(first ^ 2)));
  EXPECT_FALSE(seal(*tls13, nonce_with_tail(first)));
  // An opening key opens in any order, what a plain key sealed.
  auto plain = rs::aead::UnboundKey::make(rs::aead::AES_128_GCM, key);
  auto opening = TlsRecordOpeningKey::new_(rs::aead::AES_128_GCM, TlsProtocol::Tls12, key);
  ASSERT_TRUE(plain && opening);
  // The order falls and repeats, which a TLS 1.2 sealing key would refuse. That is why a plain key
  // does the sealing here.
  for (uint64_t n : {7u, 3u, 3u, 0u}) {
    Bytes record = {4, 5, 6};
    ASSERT_TRUE(plain->seal_in_place_append_tag(nonce_with_tail(n), {}, record));
    auto opened = opening->open_within(nonce_with_tail(n), {}, record);
    ASSERT_TRUE(opened) << n;
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), (Bytes{4, 5, 6}));
  }
}

TEST(WrapperAead, QuicHeaderMask) {
  const Bytes sample = seq(16, 0x5e);
  // AES: the first 5 bytes of the block's encryption; ChaCha20: of the keystream with the
  // sample as counter and nonce (OpenSSL's ChaCha20 takes the same 16 bytes as its IV).
  const std::tuple<const rs::aead::quic::QuicHeaderAlgorithm*, const ::EVP_CIPHER*> cases[] = {
      {&rs::aead::quic::AES_128, ::EVP_aes_128_ecb()},
      {&rs::aead::quic::AES_256, ::EVP_aes_256_ecb()},
      {&rs::aead::quic::CHACHA20, ::EVP_chacha20()}};
  for (const auto& [algorithm, cipher] : cases) {
    const Bytes key = seq(algorithm->key_len, 0x25);
    auto hp = rs::aead::quic::QuicHeaderKey::make(*algorithm, key);
    ASSERT_TRUE(hp);
    // A sample one byte short of 16 is refused instead of being padded.
    EXPECT_FALSE(hp->header_mask(std::span(sample).first(15)));
    auto mask = hp->header_mask(sample);
    ASSERT_TRUE(mask);
    ::EVP_CIPHER_CTX* ctx = ::EVP_CIPHER_CTX_new();
    // The two ciphers use the sample differently. ChaCha20 takes it as IV and encrypts zeros,
    // while AES in ECB mode takes it as the data and needs no IV.
    const bool chacha = algorithm == &rs::aead::quic::CHACHA20;
    ASSERT_EQ(
        ::EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), chacha ? sample.data() : nullptr),
        1);
    ::EVP_CIPHER_CTX_set_padding(ctx, 0);
    // ChaCha20 XORs its keystream into the input, so encrypting zeros outputs the keystream
    // itself.
    const Bytes zeros(16, 0);
    // OpenSSL may write up to one block less a byte beyond the input length, at most 31 bytes
    // here, so 32 is enough.
    Bytes out(32);
    int len = 0;
    // The 16-byte input is one whole AES block, so update delivers all the output and no final
    // call is needed.
    ASSERT_EQ(::EVP_EncryptUpdate(ctx, out.data(), &len, chacha ? zeros.data() : sample.data(), 16),
              1);
    ::EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(Bytes(mask->begin(), mask->end()), Bytes(out.begin(), out.begin() + 5));
  }
}

TEST(WrapperHkdf, Rfc5869AndLimits) {
  std::string error;
  const auto records = tazu_lc::read_count_records(
      tazu_lc::packaged_vectors_dir() + "/KDF/rfc-5869-HKDF-SHA256.txt", &error);
  ASSERT_FALSE(records.empty()) << error;
  for (const auto& r : records) {
    const Bytes ikm = tazu_lc::from_hex(r.at("IKM")), info = tazu_lc::from_hex(r.at("info"));
    // A record without a salt field is run with an empty salt, which HKDF defines as equivalent to
    // leaving it out.
    const Bytes salt = r.count("salt") ? tazu_lc::from_hex(r.at("salt")) : Bytes{};
    auto s = rs::hkdf::HkdfSalt::make(rs::digest::sha::SHA256, salt);
    ASSERT_TRUE(s) << r.at("COUNT");
    // Info in two pieces, joined in order.
    const size_t half = info.size() / 2;
    // Splitting the info checks that expand treats the pieces as one string. An odd length such as
    // 5 splits into 2 and 3, and an empty info gives two empty pieces.
    auto okm = rs::hkdf::HkdfPrk::extract(*s, ikm).expand(
        {std::span(info).first(half), std::span(info).subspan(half)}, std::stoul(r.at("L")));
    ASSERT_TRUE(okm);
    Bytes out(okm->len());
    ASSERT_TRUE(std::move(*okm).fill(out));
    EXPECT_EQ(out, tazu_lc::from_hex(r.at("OKM"))) << r.at("COUNT");
    // The ready form from the published PRK gives the same bytes.
    auto prk = rs::hkdf::HkdfPrk::ready(rs::digest::sha::SHA256, tazu_lc::from_hex(r.at("PRK")));
    ASSERT_TRUE(prk);
    // Here the info is passed whole, so equality with the first result also shows that the split
    // made no difference.
    auto again = prk->expand({info}, out.size());
    Bytes out2(out.size());
    ASSERT_TRUE(again && std::move(*again).fill(out2));
    EXPECT_EQ(out2, out);
  }
  // 255 blocks at most; fill needs the exact length.
  auto salt = rs::hkdf::HkdfSalt::make(rs::digest::sha::SHA256, {});
  const auto prk = rs::hkdf::HkdfPrk::extract(*salt, seq(32));
  // 8160 is 255 blocks of 32 bytes. One byte more would need block 256, which HKDF's one-byte
  // block counter cannot number. The refusal comes from expand, before any buffer is involved.
  EXPECT_TRUE(prk.expand({}, 8160));
  EXPECT_FALSE(prk.expand({}, 8161));
  auto salt384 = rs::hkdf::HkdfSalt::make(rs::digest::sha::SHA384, {});
  const auto prk384 = rs::hkdf::HkdfPrk::extract(*salt384, seq(48));
  // The limit follows the digest size: 255 blocks of 48 bytes is 12240.
  EXPECT_TRUE(prk384.expand({}, 12240));
  EXPECT_FALSE(prk384.expand({}, 12241));
  for (size_t len : {41u, 43u}) {
    auto okm = prk.expand({}, 42);
    Bytes out(len);
    // Both a short and a long buffer fail against the requested 42 bytes. fill consumes the output
    // object, so each length needs its own expand.
    EXPECT_FALSE(std::move(*okm).fill(out)) << len;
  }
  // An empty salt and one of digest-length zeros give the same key.
  auto zeros = rs::hkdf::HkdfSalt::make(rs::digest::sha::SHA256, Bytes(32, 0));
  // HMAC pads a short key with zeros to the block size, so an empty salt and 32 zero bytes both
  // become the same 64-byte block.
  Bytes a(32), b(32);
  auto okm_a = rs::hkdf::HkdfPrk::extract(*salt, seq(20)).expand({}, 32);
  auto okm_b = rs::hkdf::HkdfPrk::extract(*zeros, seq(20)).expand({}, 32);
  ASSERT_TRUE(okm_a && okm_b);
  ASSERT_TRUE(std::move(*okm_a).fill(a));
  ASSERT_TRUE(std::move(*okm_b).fill(b));
  EXPECT_EQ(a, b);
  // Salts of 80 bytes are taken, 81 refused (as an error, not a stop); so are ready keys
  // over 64 bytes.
  EXPECT_TRUE(rs::hkdf::HkdfSalt::make(rs::digest::sha::SHA256, seq(80)));
  const auto too_long = rs::hkdf::HkdfSalt::make(rs::digest::sha::SHA256, seq(81));
  // This must be a fatal check, because error() may be read only when the result holds no value.
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().display(), "Salt length limit exceeded.");
  EXPECT_FALSE(rs::hkdf::HkdfPrk::ready(rs::digest::sha::SHA256, seq(65)));
}

TEST(WrapperHmac, TagsMatchOpenSslAndTheKeyIsReusable) {
  // The 100-byte key exceeds SHA-256's 64-byte block, so HMAC hashes it first, but fits in
  // SHA-384's 128-byte block, where it is only padded. The two algorithms thus cover both ways of
  // preparing a key.
  const Bytes key = seq(100), message = seq(77, 9);
  for (const auto* algorithm : {&rs::digest::sha::SHA256, &rs::digest::sha::SHA384}) {
    const rs::hmac::HmacKey k(*algorithm, key);
    const rs::hmac::HmacTag first = k.compute_tag(message);
    // The second tag must start again from the keyed state. If the first computation left anything
    // in the key, the two would differ.
    const rs::hmac::HmacTag second = k.compute_tag(message);
    EXPECT_TRUE(std::ranges::equal(first.bytes(), second.bytes()));
    uint8_t theirs[64];
    unsigned len = 0;
    ::HMAC(algorithm->output_len == 32 ? ::EVP_sha256() : ::EVP_sha384(), key.data(),
           static_cast<int>(key.size()), message.data(), message.size(), theirs, &len);
    EXPECT_TRUE(std::ranges::equal(first.bytes(), std::span(theirs, len)));
  }
}

TEST(WrapperHmac, ContextCopyGoesOnIndependently) {
  const Bytes key = seq(20), head = seq(30, 1), tail = seq(50, 7);
  rs::LcHmacCtx ctx;
  ASSERT_EQ(
      tazu_lc::HMAC_Init_ex(ctx.get(), key.data(), key.size(),
                            rs::digest::match_digest_type(rs::digest::DigestId::SHA256), nullptr),
      1);
  ASSERT_EQ(tazu_lc::HMAC_Update(ctx.get(), head.data(), head.size()), 1);
  // The copy is taken after head has been absorbed and before any final call, so it needs neither
  // the key nor head again.
  rs::hmac::LcHmacCtx copy(ctx);
  ASSERT_EQ(tazu_lc::HMAC_Update(copy.get(), tail.data(), tail.size()), 1);
  uint8_t of_head[32], of_both[32];
  unsigned len = 0;
  // The original is finished while the copy is still open. Shared state would show up as a wrong
  // tag from the copy below.
  ASSERT_EQ(tazu_lc::HMAC_Final(ctx.get(), of_head, &len), 1);
  ASSERT_EQ(len, 32u);
  ASSERT_EQ(tazu_lc::HMAC_Final(copy.get(), of_both, &len), 1);

  Bytes both = head;
  both.insert(both.end(), tail.begin(), tail.end());
  uint8_t theirs[32];
  ::HMAC(::EVP_sha256(), key.data(), static_cast<int>(key.size()), head.data(), head.size(), theirs,
         &len);
  // This comparison must come before the next HMAC call, which reuses the same buffer.
  EXPECT_TRUE(std::ranges::equal(of_head, theirs));
  ::HMAC(::EVP_sha256(), key.data(), static_cast<int>(key.size()), both.data(), both.size(), theirs,
         &len);
  EXPECT_TRUE(std::ranges::equal(of_both, theirs));
}

TEST(WrapperTls12Prf, MatchesOpenSslAndRefusesEmptyInputs) {
  // An empty secret is refused when the object is made, whereas a zero output length is refused
  // later, by derive.
  EXPECT_FALSE(rs::tls_prf::Tls12PrfSecret::make(rs::digest::DigestId::SHA256, {}));
  const Bytes secret = seq(48, 1),
              label = {'m', 'a', 's', 't', 'e', 'r', ' ', 's', 'e', 'c', 'r', 'e', 't'};
  const Bytes seed = seq(64, 100);
  auto prf = rs::tls_prf::Tls12PrfSecret::make(rs::digest::DigestId::SHA384, secret);
  ASSERT_TRUE(prf);
  EXPECT_FALSE(prf->derive(label, seed, 0));
  // 104 bytes is two 48-byte SHA-384 blocks plus 8, so the result also covers a last block that is
  // cut short.
  auto out = prf->derive(label, seed, 104);
  ASSERT_TRUE(out);
  ::EVP_PKEY_CTX* pctx = ::EVP_PKEY_CTX_new_id(EVP_PKEY_TLS1_PRF, nullptr);
  ASSERT_NE(pctx, nullptr);
  // OpenSSL's PRF has no separate label parameter, so the label is put in front of the seed. The
  // order matters, since the PRF hashes them as one string.
  Bytes label_seed = label;
  label_seed.insert(label_seed.end(), seed.begin(), seed.end());
  Bytes theirs(104);
  // The length goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t len = theirs.size();
  // The derive operation has to be initialised before the digest, secret and seed are set, or
  // OpenSSL rejects those settings.
  ASSERT_EQ(::EVP_PKEY_derive_init(pctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_tls1_prf_md(pctx, ::EVP_sha384()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_tls1_prf_secret(pctx, secret.data(), static_cast<int>(secret.size())),
            1);
  ASSERT_EQ(
      EVP_PKEY_CTX_add1_tls1_prf_seed(pctx, label_seed.data(), static_cast<int>(label_seed.size())),
      1);
  ASSERT_EQ(::EVP_PKEY_derive(pctx, theirs.data(), &len), 1);
  ::EVP_PKEY_CTX_free(pctx);
  EXPECT_TRUE(std::ranges::equal(out->bytes(), theirs));
}

TEST(WrapperRandom, FillsTheBuffer) {
  Bytes a(64, 0), b(64, 0);
  ASSERT_TRUE(rs::rand::fill(a));
  ASSERT_TRUE(rs::rand::fill(b));
  // Two random 64-byte buffers are equal with probability 2^-512, so a match means that the fill
  // did not deliver fresh bytes.
  EXPECT_NE(a, b);
  // Comparing with the starting zeros catches a fill that reports success without writing to the
  // buffer.
  EXPECT_NE(a, Bytes(64, 0));
}

}  // namespace
