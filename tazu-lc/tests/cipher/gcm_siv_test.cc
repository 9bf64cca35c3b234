// The AES-GCM-SIV building blocks, assembled into RFC 8452's construction by the test
// itself (the library has no GCM-SIV AEAD), against the vector file, and their own
// contracts: POLYVAL forms agree, the 4- and 8-block encryptions agree and wrap their
// counter, and the fused decryption handles 6-block groups and single blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "crypto/cipher_extra/internal_gcm_siv.h"
#include "crypto/internal.h"
#include "tazu_lc/cpu.h"
#include "tests/cipher/cipher_test_util.h"

namespace tazu_lc {
namespace {

using cipher_test::Bytes;

// Builds AES-GCM-SIV sealing and opening out of separate kernels and checks them against vectors,
// then tests those kernels one by one. Both directions first derive a per-nonce hash key and
// encryption schedule. Sealing hashes additional data, plaintext and lengths, turns the result
// into the tag, and encrypts with a counter started from that tag. Opening has to decrypt first,
// starting from the received tag, because the hash covers plaintext; it then recomputes the tag
// and compares. Each test skips itself when the processor lacks the needed instructions.
bool siv_capable() {
  return CRYPTO_is_AESNI_capable() && CRYPTO_is_PCLMUL_capable() && CRYPTO_is_AVX_capable();
}

// One table of kernel pointers per key size, so the same helpers and tests drive both. Arguments
// run input, output, then key material; enc_x4 and enc_x8 take the tag before the schedule, and
// dec takes its work buffer and six-entry hash table there.
struct Siv {
  bool is256;
  void (*ks)(const uint8_t*, uint8_t*);
  void (*ecb)(const uint8_t*, uint8_t*, const uint8_t*);
  void (*kdf)(const uint8_t*, uint8_t*, const uint8_t*);
  void (*enc_x4)(const uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, size_t);
  void (*enc_x8)(const uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, size_t);
  void (*dec)(const uint8_t*, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, size_t);
};

const Siv kSiv128 = {false,
                     aes128gcmsiv_aes_ks,
                     aes128gcmsiv_ecb_enc_block,
                     aes128gcmsiv_kdf,
                     aes128gcmsiv_enc_msg_x4,
                     aes128gcmsiv_enc_msg_x8,
                     aes128gcmsiv_dec};
const Siv kSiv256 = {true,
                     aes256gcmsiv_aes_ks,
                     aes256gcmsiv_ecb_enc_block,
                     aes256gcmsiv_kdf,
                     aes256gcmsiv_enc_msg_x4,
                     aes256gcmsiv_enc_msg_x8,
                     aes256gcmsiv_dec};

// Callers rely on the zero fill as well as the alignment: a fresh block serves as the initial
// POLYVAL accumulator and as the padding behind a partial tail.
struct alignas(16) SivBlock {
  uint8_t b[16] = {0};
};

struct Keys {
  alignas(16) uint8_t auth[16];
  // Room for the 15 round keys of AES-256; AES-128 fills 11 of them.
  alignas(16) uint8_t enc_schedule[16 * 15];
};

Keys derive(const Siv& siv, const Bytes& key, const Bytes& nonce) {
  alignas(16) uint8_t schedule[16 * 15], nonce16[16] = {0}, out[96];
  siv.ks(key.data(), schedule);
  // The nonce takes the first 12 bytes and the last four stay zero.
  std::memcpy(nonce16, nonce.data(), 12);
  siv.kdf(nonce16, out, schedule);
  Keys keys;
  // Just the first 8 bytes of each 16-byte KDF output block are used. Blocks 0 and 1 give the hash
  // key; the encryption key starts at block 2 and takes two blocks for AES-128 or four for
  // AES-256, so the last read ends at byte 32 + 48 + 8 = 88 of 96.
  std::memcpy(keys.auth, out, 8);
  std::memcpy(keys.auth + 8, out + 16, 8);
  uint8_t enc_key[32];
  for (int i = 0; i < (siv.is256 ? 4 : 2); i++) {
    std::memcpy(enc_key + 8 * i, out + 32 + 16 * i, 8);
  }
  siv.ks(enc_key, keys.enc_schedule);
  return keys;
}

// POLYVAL of a zero-padded field: whole blocks through the table, the tail by Horner.
void absorb(uint8_t* poly, const uint8_t* htable8, const uint8_t* h, const Bytes& data) {
  // Updates poly in place, so successive calls chain. Each call pads its own field to a block
  // boundary: 20 bytes become one block through the table and one holding 4 data bytes and 12
  // zeros. htable8 must have been built from the same h.
  const size_t whole = data.size() & ~size_t{15};
  aesgcmsiv_htable_polyval(htable8, data.data(), whole, poly);
  if (whole < data.size()) {
    SivBlock last;
    std::memcpy(last.b, data.data() + whole, data.size() - whole);
    aesgcmsiv_polyval_horner(poly, h, last.b, 1);
  }
}

SivBlock tag_of(const Siv& siv, const Keys& keys, const uint8_t* poly_in, const Bytes& nonce) {
  SivBlock s;
  std::memcpy(s.b, poly_in, 16);
  // The nonce covers bytes 0 to 11 of the hash; bytes 12 to 15 go in without it.
  for (int i = 0; i < 12; i++) {
    s.b[i] ^= nonce[i];
  }
  // Clearing the top bit keeps tag inputs apart from counter blocks, which have that bit set, so
  // the two never encrypt the same block under one key.
  s.b[15] &= 0x7f;
  SivBlock tag;
  siv.ecb(s.b, tag.b, keys.enc_schedule);
  return tag;
}

void lengths_block(uint8_t* poly, const uint8_t* h, size_t aad_len, size_t pt_len) {
  SivBlock lengths;
  // Lengths are in bits, little-endian, additional data first: 20 bytes are stored as 160. This
  // block has to be absorbed last, after both padded fields.
  CRYPTO_store_u64_le(lengths.b, uint64_t{aad_len} * 8);
  CRYPTO_store_u64_le(lengths.b + 8, uint64_t{pt_len} * 8);
  aesgcmsiv_polyval_horner(poly, h, lengths.b, 1);
}

Bytes seal(const Siv& siv, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& pt,
           bool eight) {
  const Keys keys = derive(siv, key, nonce);
  alignas(16) uint8_t htable8[16 * 8];
  aesgcmsiv_htable_init(htable8, keys.auth);
  SivBlock poly;
  absorb(poly.b, htable8, keys.auth, aad);
  absorb(poly.b, htable8, keys.auth, pt);
  lengths_block(poly.b, keys.auth, aad.size(), pt.size());
  // The tag must exist before encryption starts, since it seeds the counter.
  const SivBlock tag = tag_of(siv, keys, poly.b, nonce);
  // The kernel receives the full length but handles whole blocks and leaves the tail alone, so the
  // code below finishes it.
  Bytes out(pt.size());
  (eight ? siv.enc_x8 : siv.enc_x4)(pt.data(), out.data(), tag.b, keys.enc_schedule, pt.size());
  const size_t whole = pt.size() & ~size_t{15};
  if (whole < pt.size()) {
    SivBlock ctr;
    std::memcpy(ctr.b, tag.b, 16);
    ctr.b[15] |= 0x80;
    // Continues the count where the kernel stopped. For 37 bytes, whole is 32, so the tail of 5
    // uses the starting count plus 2. The 32-bit addition wraps without carrying into byte 4.
    CRYPTO_store_u32_le(ctr.b, CRYPTO_load_u32_le(ctr.b) + static_cast<uint32_t>(whole / 16));
    SivBlock ks;
    siv.ecb(ctr.b, ks.b, keys.enc_schedule);
    for (size_t i = whole; i < pt.size(); i++) {
      out[i] = static_cast<uint8_t>(pt[i] ^ ks.b[i - whole]);
    }
  }
  out.insert(out.end(), tag.b, tag.b + 16);
  return out;
}

// Opens with the fused decryption; empty when the tag does not match.
std::optional<Bytes> open(const Siv& siv, const Bytes& key, const Bytes& nonce, const Bytes& aad,
                          const Bytes& sealed) {
  const Keys keys = derive(siv, key, nonce);
  alignas(16) uint8_t htable8[16 * 8], htable6[16 * 6];
  aesgcmsiv_htable_init(htable8, keys.auth);
  aesgcmsiv_htable6_init(htable6, keys.auth);
  // The tag is the last 16 bytes, so sealed must be at least that long.
  const size_t ct_len = sealed.size() - 16;
  const uint8_t* claimed = sealed.data() + ct_len;
  // Bytes 0 to 15 carry the running POLYVAL in and out of dec, and bytes 16 to 31 hold the tag
  // that seeds its counter; the additional data must therefore be absorbed before the call.
  alignas(16) uint8_t work[96] = {0};
  absorb(work, htable8, keys.auth, aad);
  std::memcpy(work + 16, claimed, 16);
  Bytes out(ct_len);
  siv.dec(sealed.data(), out.data(), work, htable6, keys.enc_schedule, ct_len);
  SivBlock poly;
  std::memcpy(poly.b, work, 16);
  const size_t whole = ct_len & ~size_t{15};
  if (whole < ct_len) {
    SivBlock ctr;
    std::memcpy(ctr.b, claimed, 16);
    ctr.b[15] |= 0x80;
    CRYPTO_store_u32_le(ctr.b, CRYPTO_load_u32_le(ctr.b) + static_cast<uint32_t>(whole / 16));
    SivBlock ks, last;
    siv.ecb(ctr.b, ks.b, keys.enc_schedule);
    for (size_t i = whole; i < ct_len; i++) {
      out[i] = static_cast<uint8_t>(sealed[i] ^ ks.b[i - whole]);
      // The recovered plaintext, not the ciphertext, goes into the zero-padded block to be hashed.
      last.b[i - whole] = out[i];
    }
    aesgcmsiv_polyval_horner(poly.b, keys.auth, last.b, 1);
  }
  lengths_block(poly.b, keys.auth, aad.size(), ct_len);
  const SivBlock tag = tag_of(siv, keys, poly.b, nonce);
  if (std::memcmp(tag.b, claimed, 16) != 0) {
    return std::nullopt;
  }
  return out;
}

TEST(GcmSivTest, VectorsThroughTheKernels) {
  if (!siv_capable()) {
    GTEST_SKIP() << "no AES-NI, PCLMULQDQ and AVX";
  }
  int checked = 0;
  for (const VectorRecord& r : cipher_test::own_records("aes_gcm_siv.txt")) {
    const Bytes key = r.bytes("KEY"), nonce = r.bytes("NONCE"), aad = r.bytes("AAD");
    const Bytes pt = r.bytes("PLAINTEXT"), expected = r.bytes("CIPHERTEXT");
    const Siv& siv = key.size() == 32 ? kSiv256 : kSiv128;
    for (bool eight : {false, true}) {
      EXPECT_EQ(to_hex(seal(siv, key, nonce, aad, pt, eight)), to_hex(expected)) << r.line;
    }
    const auto opened = open(siv, key, nonce, aad, expected);
    ASSERT_TRUE(opened.has_value()) << r.line;
    EXPECT_EQ(*opened, pt) << r.line;
    Bytes tampered = expected;
    // With more than 16 bytes of plaintext the flipped bit falls in the ciphertext, otherwise in
    // the tag, so both kinds of damage are met if the vectors have both sizes.
    tampered[tampered.size() / 2] ^= 4;
    EXPECT_FALSE(open(siv, key, nonce, aad, tampered).has_value()) << r.line;
    checked++;
  }
  // Keeps an empty or truncated vector file from passing unnoticed.
  EXPECT_GT(checked, 50);
}

TEST(GcmSivTest, PolyvalFormsAgree) {
  if (!siv_capable()) {
    GTEST_SKIP() << "no AES-NI, PCLMULQDQ and AVX";
  }
  cipher_test::Rng rng(8);
  const Bytes h = rng.bytes(16);
  alignas(16) uint8_t htable8[16 * 8];
  aesgcmsiv_htable_init(htable8, h.data());
  // Lengths sit around the table's eight blocks: none, 1, 7, 8, 9, 17 and 64 blocks.
  for (size_t len : {0, 16, 112, 128, 144, 272, 1024}) {
    const Bytes data = rng.bytes(len);
    alignas(16) uint8_t a[16], b[16];
    // A random starting accumulator shows that both forms fold in the earlier state instead of
    // starting from zero.
    std::memcpy(a, rng.bytes(16).data(), 16);
    std::memcpy(b, a, 16);
    aesgcmsiv_htable_polyval(htable8, data.data(), len, a);
    aesgcmsiv_polyval_horner(b, h.data(), data.data(), len / 16);
    EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16)) << len;
  }
}

TEST(GcmSivTest, EncryptionFormsAgreeAndTheCounterWraps) {
  if (!siv_capable()) {
    GTEST_SKIP() << "no AES-NI, PCLMULQDQ and AVX";
  }
  cipher_test::Rng rng(12);
  for (const Siv* siv : {&kSiv128, &kSiv256}) {
    alignas(16) uint8_t schedule[16 * 15];
    siv->ks(rng.bytes(32).data(), schedule);
    alignas(16) uint8_t tag[16];
    std::memcpy(tag, rng.bytes(16).data(), 16);
    tag[0] = 0xFE;  // the count (little-endian word 0) starts at FFFFFFFE
    tag[1] = tag[2] = tag[3] = 0xFF;
    // Up to 17 blocks covers every remainder modulo 4 and 8, including two full groups of eight
    // plus one.
    for (size_t blocks = 1; blocks <= 17; blocks++) {
      const Bytes in = rng.bytes(16 * blocks + 5);
      Bytes x4(in.size(), 0x11), x8(in.size(), 0x11);
      siv->enc_x4(in.data(), x4.data(), tag, schedule, in.size());
      siv->enc_x8(in.data(), x8.data(), tag, schedule, in.size());
      EXPECT_EQ(x4, x8) << blocks;
      EXPECT_EQ(Bytes(x4.end() - 5, x4.end()), Bytes(5, 0x11)) << "the tail is the caller's";
      // SivBlock 2 uses counter word 00000000, bytes 4-15 unchanged.
      if (blocks >= 3) {
        // The third block's count is FFFFFFFE + 2, which wraps to 0. A carry into byte 4 would
        // change this keystream.
        alignas(16) uint8_t ctr[16], ks[16];
        std::memcpy(ctr, tag, 16);
        ctr[15] |= 0x80;
        CRYPTO_store_u32_le(ctr, 0);
        siv->ecb(ctr, ks, schedule);
        for (int i = 0; i < 16; i++) {
          ASSERT_EQ(x4[32 + i], in[32 + i] ^ ks[i]);
        }
      }
    }
  }
}

// The fused step over 95, 96 and 97 bytes: five single blocks, one group of six, and the
// same six ignoring the extra byte; its POLYVAL equals Horner's over the plaintext.
TEST(GcmSivTest, FusedDecryptionGroupsAndSingles) {
  if (!siv_capable()) {
    GTEST_SKIP() << "no AES-NI, PCLMULQDQ and AVX";
  }
  cipher_test::Rng rng(13);
  for (const Siv* siv : {&kSiv128, &kSiv256}) {
    alignas(16) uint8_t schedule[16 * 15], h[16], htable6[16 * 6], tag[16];
    siv->ks(rng.bytes(32).data(), schedule);
    std::memcpy(h, rng.bytes(16).data(), 16);
    std::memcpy(tag, rng.bytes(16).data(), 16);
    aesgcmsiv_htable6_init(htable6, h);
    for (size_t len : {0, 15, 16, 95, 96, 97, 191, 192, 200, 1000}) {
      const Bytes ct = rng.bytes(len);
      // Same filler as out below, so the comparison also proves that dec leaves a partial tail
      // untouched: at 200 bytes, the last 8 stay 0x22 in both.
      Bytes expected(len, 0x22);
      // Counter mode is its own inverse, so encrypting the ciphertext under the same tag yields
      // the plaintext dec should produce.
      siv->enc_x4(ct.data(), expected.data(), tag, schedule, len);
      alignas(16) uint8_t work[96] = {0}, poly[16] = {0};
      std::memcpy(work + 16, tag, 16);
      Bytes out(len, 0x22);
      siv->dec(ct.data(), out.data(), work, htable6, schedule, len);
      EXPECT_EQ(out, expected) << len;
      aesgcmsiv_polyval_horner(poly, h, expected.data(), len / 16);
      EXPECT_EQ(Bytes(work, work + 16), Bytes(poly, poly + 16)) << len;
    }
  }
}

TEST(GcmSivTest, KeyScheduleMatchesAesAndEncryptsInTheSamePass) {
  if (!siv_capable()) {
    GTEST_SKIP() << "no AES-NI, PCLMULQDQ and AVX";
  }
  // FIPS 197 Appendix C.1 and C.3.
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  alignas(16) uint8_t in[16], out[16], schedule[16 * 15], again[16 * 15];
  std::memcpy(in, from_hex("00112233445566778899aabbccddeeff").data(), 16);
  // AES-128 takes the first 16 bytes of the 32-byte key, which are exactly the C.1 key.
  aes128gcmsiv_aes_ks_enc_x1(in, out, schedule, key.data());
  EXPECT_EQ(to_hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  aes128gcmsiv_aes_ks(key.data(), again);
  // Compares the 11 round keys of AES-128; the rest of the buffers is not part of its schedule.
  EXPECT_EQ(0, std::memcmp(schedule, again, 16 * 11));
  aes256gcmsiv_aes_ks_enc_x1(in, out, schedule, key.data());
  EXPECT_EQ(to_hex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
  aes256gcmsiv_aes_ks(key.data(), again);
  EXPECT_EQ(0, std::memcmp(schedule, again, 16 * 15));
}

}  // namespace
}  // namespace tazu_lc
