// AES: every implementation on the NIST and RFC vectors, the block-mode kernels, counter
// wrap-around, and the run-time choice.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <utility>
#include <vector>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/internal.h"
#include "tests/assertion_text.h"
#include "tests/cipher/cipher_test_util.h"

namespace tazu_lc {
namespace {

using cipher_test::Bytes;

// One row per AES implementation. The tests loop over the rows, skip those whose available flag is
// false, build a schedule with the row's own key functions and pass it to the row's block and
// counter functions. Keep the functions of a row together, because a schedule from one
// implementation need not suit another: the public-call test below expects a round count of 9 or
// 10 for the same 128-bit key, depending on which one built it.
struct AesImpl {
  const char* name;
  // Result of the processor check. It must be tested before any pointer in the row is called,
  // since running an instruction the processor lacks ends the whole test process.
  bool available;
  // Both key functions take the size in bits, not bytes, and return 0 on success, which the
  // callers assert before they use the schedule.
  int (*set_encrypt_key)(const uint8_t*, unsigned, AES_KEY_SCHEDULE*);
  int (*set_decrypt_key)(const uint8_t*, unsigned, AES_KEY_SCHEDULE*);
  AES_BLOCK_FN encrypt;
  AES_BLOCK_FN decrypt;
  // Called as input, output, number of 16-byte blocks, schedule, counter block. The third argument
  // is a block count and not a byte length, unlike the CBC, ECB and XTS kernels further down.
  AES_CTR32_FN ctr;
};

// The first four rows share the AES-NI key setup and one-block functions and differ only in the
// counter function, so the ECB test repeats the same code for them while the counter tests reach
// four separate kernels.
std::vector<AesImpl> implementations() {
  // The bitsliced row is available everywhere, so a loop over the table checks at least one
  // implementation on any processor. It has the same key function in both slots: its decrypt
  // function works from the schedule that the encrypt setup makes.
  return {
      {"aesni", aes_hw_capable(), aes_hw_set_encrypt_key, aes_hw_set_decrypt_key, aes_hw_encrypt,
       aes_hw_decrypt, aes_hw_ctr32_encrypt_blocks},
      {"aesni_avx", aes_hw_avx_capable(), aes_hw_set_encrypt_key, aes_hw_set_decrypt_key,
       aes_hw_encrypt, aes_hw_decrypt, aes_hw_ctr32_encrypt_blocks_avx},
      {"vaes", aes_hw_vaes_capable(), aes_hw_set_encrypt_key, aes_hw_set_decrypt_key,
       aes_hw_encrypt, aes_hw_decrypt, aes_hw_ctr32_encrypt_blocks_vaes},
      {"vaes256", aes_hw_vaes256_capable(), aes_hw_set_encrypt_key, aes_hw_set_decrypt_key,
       aes_hw_encrypt, aes_hw_decrypt, aes_hw_ctr32_encrypt_blocks_vaes256},
      {"vpaes", vpaes_capable(), vpaes_set_encrypt_key, vpaes_set_decrypt_key, vpaes_encrypt,
       vpaes_decrypt, vpaes_ctr32_encrypt_blocks},
      {"bitsliced", true, aes_nohw_set_encrypt_key, aes_nohw_set_encrypt_key, aes_nohw_encrypt,
       aes_nohw_decrypt, aes_nohw_ctr32_encrypt_blocks},
  };
}

// ECB known-answer and multi-block vectors of the NIST AESAVS, both directions, on every
// implementation (the S-box circuit and key expansion of each are fully exercised by the
// GFSbox, KeySbox, VarKey and VarTxt sets).
TEST(AesTest, NistEcbVectorsOnEveryImplementation) {
  for (const char* set : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
    for (const char* bits : {"128", "192", "256"}) {
      const std::string file = std::string("ciphers/AES/ECB/ECB") + set + bits + ".rsp";
      for (const VectorRecord& r : cipher_test::packaged_records(file)) {
        const Bytes key = r.bytes("KEY"), pt = r.bytes("PLAINTEXT"), ct = r.bytes("CIPHERTEXT");
        // The section of the response file picks the direction, and with it the key function, the
        // block function and which of the two texts is the input.
        const bool encrypt = r.block == "ENCRYPT";
        for (const AesImpl& impl : implementations()) {
          if (!impl.available) {
            continue;
          }
          AES_KEY_SCHEDULE ks;
          ASSERT_EQ(0, (encrypt ? impl.set_encrypt_key : impl.set_decrypt_key)(
                           key.data(), static_cast<unsigned>(8 * key.size()), &ks));
          const Bytes& in = encrypt ? pt : ct;
          Bytes out(in.size());
          // The one-block functions have no length argument, so the multi-block MMT messages are
          // walked 16 bytes at a time. A length that is no multiple of 16 would run past both
          // buffers on the last step.
          for (size_t i = 0; i < in.size(); i += 16) {
            (encrypt ? impl.encrypt : impl.decrypt)(in.data() + i, out.data() + i, &ks);
          }
          EXPECT_EQ(out, encrypt ? ct : pt) << impl.name << " " << file << ":" << r.line;
        }
      }
    }
  }
}

TEST(AesTest, Fips197ExamplesRoundTripInPlaceThroughThePublicCalls) {
  const Bytes plaintext = from_hex("00112233445566778899aabbccddeeff");
  // One 32-byte string serves all three sizes: the 128-bit case reads its first 16 bytes, the
  // 192-bit case the first 24 and the 256-bit case all of it.
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const struct {
    unsigned bits;
    const char* ciphertext;
    // The AES-NI and vector-permute schedules store one less than the standard's number of rounds,
    // so a 128-bit key gives 9 there and 10 in the bitsliced schedule.
    uint32_t aesni_rounds, bitsliced_rounds;
  } kCases[] = {
      {128, "69c4e0d86a7b0430d8cdb78070b4c55a", 9, 10},
      {192, "dda97ca4864cdfe06eaf70a0ec0d7191", 11, 12},
      {256, "8ea2b7ca516745bfeafc49904b496089", 13, 14},
  };
  for (const auto& c : kCases) {
    AES_KEY_SCHEDULE enc, dec;
    ASSERT_EQ(0, AES_set_encrypt_key(key.data(), c.bits, &enc));
    ASSERT_EQ(0, AES_set_decrypt_key(key.data(), c.bits, &dec));
    // The stored count shows which family the public key setup chose: the lower number is expected
    // as soon as either AES-NI or the vector-permute code can run.
    EXPECT_EQ(enc.rounds,
              aes_hw_capable() || vpaes_capable() ? c.aesni_rounds : c.bitsliced_rounds);
    Bytes block = plaintext;
    AES_ecb_encrypt(block.data(), block.data(), &enc, kAesEncrypt);
    EXPECT_EQ(to_hex(block), c.ciphertext) << c.bits;
    // Decrypts the ciphertext that the previous call left in the same buffer, so the round trip
    // also covers input and output at one address in both directions.
    AES_ecb_encrypt(block.data(), block.data(), &dec, kAesDecrypt);
    EXPECT_EQ(block, plaintext) << c.bits;
  }
}

TEST(AesTest, UnsupportedKeySizesLeaveTheScheduleAlone) {
  // 64 bytes are enough for the largest size tried, 512 bits, so a setup that wrongly accepted it
  // would still read inside the buffer.
  const Bytes key(64, 0x11);
  for (unsigned bits : {0u, 64u, 129u, 512u}) {
    AES_KEY_SCHEDULE ks;
    // The fill pattern makes any write visible. The loop below compares every byte of the
    // structure, the round count included, and so catches a setup that changes the schedule before
    // it rejects the size.
    std::memset(&ks, 0xAB, sizeof(ks));
    EXPECT_EQ(-2, AES_set_encrypt_key(key.data(), bits, &ks));
    EXPECT_EQ(-2, AES_set_decrypt_key(key.data(), bits, &ks));
    for (size_t i = 0; i < sizeof(ks); i++) {
      ASSERT_EQ(0xAB, reinterpret_cast<const uint8_t*>(&ks)[i]) << bits;
    }
  }
  AES_KEY_SCHEDULE ks;
  // Called directly, the bitsliced setup reports a bad size as 1, where the public calls above
  // return -2. Callers should therefore compare with 0 and not look for a negative value.
  EXPECT_EQ(1, aes_nohw_set_encrypt_key(key.data(), 64, &ks));
  if (aes_hw_capable()) {
    // The AES-NI setup tells its errors apart: -1 for a null key or schedule, -2 for a size it
    // does not support.
    EXPECT_EQ(-1, aes_hw_set_encrypt_key(nullptr, 128, &ks));
    EXPECT_EQ(-1, aes_hw_set_decrypt_key(key.data(), 128, nullptr));
    EXPECT_EQ(-2, aes_hw_set_decrypt_key(key.data(), 100, &ks));
  }
}

TEST(AesTest, CounterModeRfc3686VectorsOnEveryImplementation) {
  for (const char* bits : {"128", "192", "256"}) {
    const std::string file = std::string("ciphers/AES/CTR/aes-") + bits + "-ctr.txt";
    for (const VectorRecord& r : cipher_test::packaged_records(file)) {
      const Bytes key = r.bytes("KEY"), iv = r.bytes("IV"), pt = r.bytes("PLAINTEXT");
      const Bytes ct = r.bytes("CIPHERTEXT");
      for (const AesImpl& impl : implementations()) {
        if (!impl.available) {
          continue;
        }
        AES_KEY_SCHEDULE ks;
        ASSERT_EQ(0, impl.set_encrypt_key(key.data(), static_cast<unsigned>(8 * key.size()), &ks));
        // The counter function takes whole blocks; a short tail uses one more block.
        Bytes padded = pt;
        // Rounds up to whole blocks, and resize fills the added bytes with zeros. A 36-byte
        // message gives (36 + 15) & ~15 = 48, which is 3 blocks; a 32-byte message stays at 32.
        padded.resize((pt.size() + 15) & ~size_t{15});
        Bytes out(padded.size());
        impl.ctr(padded.data(), out.data(), padded.size() / 16, &ks, iv.data());
        // Drops the keystream produced for the padding, so that only the real message length is
        // compared.
        out.resize(pt.size());
        EXPECT_EQ(out, ct) << impl.name << " " << file << ":" << r.line;
      }
    }
  }
}

// Every block count from 0 to 19 and counts about the 32-block steps (main loops and
// tails of every kernel) against OpenSSL, in place and out of place, and runs that wrap
// from FFFFFFFE and (inside a 32-block step) from FFFFFFF0 without carrying.
TEST(AesTest, CounterModeBlockCountsAndWrap) {
  cipher_test::Rng rng(1);
  for (const AesImpl& impl : implementations()) {
    if (!impl.available) {
      continue;
    }
    for (unsigned bits : {128u, 192u, 256u}) {
      const Bytes key = rng.bytes(bits / 8);
      AES_KEY_SCHEDULE ks;
      ASSERT_EQ(0, impl.set_encrypt_key(key.data(), bits, &ks));
      const EVP_CIPHER* cipher = bits == 128   ? EVP_aes_128_ctr()
                                 : bits == 192 ? EVP_aes_192_ctr()
                                               : EVP_aes_256_ctr();
      std::vector<size_t> counts;
      for (size_t blocks = 0; blocks <= 19; blocks++) {
        counts.push_back(blocks);
      }
      for (size_t blocks : {31, 32, 33, 35, 36, 63, 64, 67, 100}) {
        counts.push_back(blocks);
      }
      for (size_t blocks : counts) {
        Bytes iv = rng.bytes(16);
        // The counter then starts at 00FFFFFF at most, and the last of 100 blocks uses 01000062.
        // The 32-bit field cannot wrap, so both sides encrypt the same counter blocks.
        iv[12] = 0;  // keep OpenSSL's 128-bit counter from carrying into byte 11
        const Bytes in = rng.bytes(16 * blocks);
        // The 16 spare bytes of out are a guard that must still hold 0xEE after the call. They
        // also give both buffers real storage when the block count is 0.
        Bytes expected(in.size() + 16), out(in.size() + 16, 0xEE);
        int len = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()));
        // Counter mode is a stream, so this single update returns all the bytes and no final call
        // is needed.
        ASSERT_EQ(1, EVP_EncryptUpdate(ctx, expected.data(), &len, in.data(),
                                       static_cast<int>(in.size())));
        EVP_CIPHER_CTX_free(ctx);
        expected.resize(in.size());
        const Bytes iv_copy = iv;
        impl.ctr(in.data(), out.data(), blocks, &ks, iv.data());
        EXPECT_EQ(iv, iv_copy) << "the counter block is not written back";
        EXPECT_EQ(Bytes(out.begin() + in.size(), out.end()), Bytes(16, 0xEE)) << "overrun";
        out.resize(in.size());
        EXPECT_EQ(out, expected) << impl.name << " " << bits << " " << blocks;
        Bytes in_place = in;
        // Can reuse iv because the first call left it unchanged, as checked above; an advanced
        // counter would give a different keystream and not match expected.
        impl.ctr(in_place.data(), in_place.data(), blocks, &ks, iv.data());
        EXPECT_EQ(in_place, expected) << impl.name << " in place";
      }
    }
    // Counters ...FFFE, ...FFFF, ...0000 (and so on) with bytes 0-11 unchanged.
    const Bytes key = rng.bytes(16);
    AES_KEY_SCHEDULE ks;
    ASSERT_EQ(0, impl.set_encrypt_key(key.data(), 128, &ks));
    // OpenSSL cannot be the reference here, as its 128-bit counter would carry into byte 11. In
    // the second run blocks 0 to 15 use FFFFFFF0 to FFFFFFFF, block 16 uses 00000000 and block 39
    // uses 00000017.
    for (const auto& [first, blocks] : {std::pair{0xFFFFFFFEu, 3}, std::pair{0xFFFFFFF0u, 40}}) {
      Bytes iv = rng.bytes(16);
      CRYPTO_store_u32_be(iv.data() + 12, first);
      // With zero input the output is the bare keystream, so each block can be compared directly
      // with the encrypted counter block.
      const Bytes zeros(16 * blocks, 0);
      Bytes out(16 * blocks);
      impl.ctr(zeros.data(), out.data(), blocks, &ks, iv.data());
      for (int j = 0; j < blocks; j++) {
        Bytes block = iv;
        // The unsigned addition wraps modulo 2^32, which is the behaviour wanted from the kernel:
        // FFFFFFFE + 2 gives 00000000, and bytes 0 to 11 stay as in iv.
        CRYPTO_store_u32_be(block.data() + 12, first + static_cast<uint32_t>(j));
        Bytes expected(16);
        impl.encrypt(block.data(), expected.data(), &ks);
        EXPECT_EQ(Bytes(out.begin() + 16 * j, out.begin() + 16 * (j + 1)), expected)
            << impl.name << " block " << j << " of " << blocks;
      }
    }
  }
}

TEST(AesTest, CbcVectorsOnTheAesNiAndVectorPermuteKernels) {
  for (const char* set : {"MMT", "GFSbox", "VarKey"}) {
    for (const char* bits : {"128", "192", "256"}) {
      const std::string file = std::string("ciphers/AES/CBC/CBC") + set + bits + ".rsp";
      for (const VectorRecord& r : cipher_test::packaged_records(file)) {
        const Bytes key = r.bytes("KEY"), pt = r.bytes("PLAINTEXT"), ct = r.bytes("CIPHERTEXT");
        const bool encrypt = r.block == "ENCRYPT";
        const Bytes& in = encrypt ? pt : ct;
        const Bytes& expected = encrypt ? ct : pt;
        const unsigned key_bits = static_cast<unsigned>(8 * key.size());
        AES_KEY_SCHEDULE ks;
        if (aes_hw_capable()) {
          (encrypt ? aes_hw_set_encrypt_key : aes_hw_set_decrypt_key)(key.data(), key_bits, &ks);
          Bytes iv = r.bytes("IV"), out(in.size());
          aes_hw_cbc_encrypt(in.data(), out.data(), in.size(), &ks, iv.data(), encrypt);
          EXPECT_EQ(out, expected) << "aesni " << file << ":" << r.line;
          // The updated IV continues the chain: the last ciphertext block.
          const Bytes& cipher = encrypt ? ct : ct;
          EXPECT_EQ(iv, Bytes(cipher.end() - 16, cipher.end()));
          // ECB kernel: block by block equals the one-block function.
          Bytes ecb(in.size()), one(in.size());
          // Uses the schedule already set up for this direction. The length is in bytes, and the
          // flag must agree with the key function that built the schedule.
          aes_hw_ecb_encrypt(in.data(), ecb.data(), in.size(), &ks, encrypt);
          for (size_t i = 0; i < in.size(); i += 16) {
            (encrypt ? aes_hw_encrypt : aes_hw_decrypt)(in.data() + i, one.data() + i, &ks);
          }
          EXPECT_EQ(ecb, one);
        }
        // The schedule is built again with the vector-permute setup, overwriting the AES-NI one,
        // and the IV is read afresh from the record because the AES-NI run moved its own copy
        // along the chain.
        if (vpaes_capable()) {
          (encrypt ? vpaes_set_encrypt_key : vpaes_set_decrypt_key)(key.data(), key_bits, &ks);
          Bytes iv = r.bytes("IV"), out(in.size());
          vpaes_cbc_encrypt(in.data(), out.data(), in.size(), &ks, iv.data(), encrypt);
          EXPECT_EQ(out, expected) << "vpaes " << file << ":" << r.line;
        }
      }
    }
  }
  if (vpaes_capable()) {
    AES_KEY_SCHEDULE ks;
    const Bytes key(16, 1);
    vpaes_set_encrypt_key(key.data(), 128, &ks);
    // One byte short of a block, so the output must keep its 0x5A fill.
    Bytes iv(16, 2), out(15, 0x5A);
    const Bytes in(15, 3);
    vpaes_cbc_encrypt(in.data(), out.data(), 15, &ks, iv.data(), kAesEncrypt);
    EXPECT_EQ(out, Bytes(15, 0x5A)) << "below one block nothing is written";
  }
}

// XTS-AES (IEEE 1619) vectors with data units that end inside a block (ciphertext
// stealing), on the AES-NI kernels and, for 256-bit keys, the AVX-512 ones.
TEST(AesTest, XtsVectorsWithCiphertextStealing) {
  // The wide kernels need all of these features together. Without them the test still runs the
  // AES-NI pair and leaves out only the AVX-512 comparison.
  const bool avx512 = CRYPTO_is_AVX512F_capable() && CRYPTO_is_AVX512BW_capable() &&
                      CRYPTO_is_AVX512VL_capable() && CRYPTO_is_VAES_capable() &&
                      CRYPTO_is_VPCLMULQDQ_capable() && aes_hw_capable();
  if (!aes_hw_capable()) {
    GTEST_SKIP() << "no AES-NI";
  }
  int partial_units = 0;
  for (const char* bits : {"128", "256"}) {
    const std::string file =
        std::string("ciphers/AES/XTS/tweak-128hexstr/XTSGenAES") + bits + ".rsp";
    for (const VectorRecord& r : cipher_test::packaged_records(file)) {
      const Bytes key = r.bytes("Key"), iv = r.bytes("i"), pt = r.bytes("PT"), ct = r.bytes("CT");
      const size_t unit_bits = std::stoul(r.at("DataUnitLen"));
      if (unit_bits % 8 != 0) {
        continue;  // bit-granular units are outside the byte-oriented kernels
      }
      // Counts the units that need ciphertext stealing: 200 bits leave 200 % 128 = 72 and add one,
      // while 256 bits leave 0 and add nothing.
      partial_units += unit_bits % 128 != 0;
      const bool encrypt = r.block == "ENCRYPT";
      // An XTS key is two AES keys of equal size, the data key first and the tweak key second. A
      // 32-byte record key gives two 128-bit keys, so key_bits is the size of one half.
      const size_t half = key.size() / 2;
      const unsigned key_bits = static_cast<unsigned>(8 * half);
      AES_KEY_SCHEDULE data_key, tweak_key;
      (encrypt ? aes_hw_set_encrypt_key : aes_hw_set_decrypt_key)(key.data(), key_bits, &data_key);
      // The tweak is encrypted in both directions, so this schedule comes from the encrypt setup
      // even when the data is being decrypted.
      aes_hw_set_encrypt_key(key.data() + half, key_bits, &tweak_key);
      const Bytes& in = encrypt ? pt : ct;
      const Bytes& expected = encrypt ? ct : pt;
      Bytes out(in.size());
      (encrypt ? aes_hw_xts_encrypt : aes_hw_xts_decrypt)(in.data(), out.data(), in.size(),
                                                          &data_key, &tweak_key, iv.data());
      EXPECT_EQ(out, expected) << file << ":" << r.line;
      Bytes in_place = in;
      (encrypt ? aes_hw_xts_encrypt : aes_hw_xts_decrypt)(
          in_place.data(), in_place.data(), in.size(), &data_key, &tweak_key, iv.data());
      EXPECT_EQ(in_place, expected) << "in place " << file << ":" << r.line;
      if (avx512 && key_bits == 256) {
        Bytes wide(in.size());
        (encrypt ? aes_hw_xts_encrypt_avx512 : aes_hw_xts_decrypt_avx512)(
            in.data(), wide.data(), in.size(), &data_key, &tweak_key, iv.data());
        EXPECT_EQ(wide, expected) << "avx512 " << file << ":" << r.line;
      }
    }
  }
  // Fails if the vector files held no unit with a partial last block, in which case the stealing
  // path would have gone untested without notice.
  EXPECT_GT(partial_units, 0);
}

// Lengths around the AVX-512 kernel's 256- and 128-byte steps, against the AES-NI pair;
// below one block nothing is written.
TEST(AesTest, XtsAvx512MatchesAesNiAtEveryStepBoundary) {
  if (!(CRYPTO_is_AVX512F_capable() && CRYPTO_is_AVX512BW_capable() &&
        CRYPTO_is_AVX512VL_capable() && CRYPTO_is_VAES_capable() &&
        CRYPTO_is_VPCLMULQDQ_capable() && aes_hw_capable())) {
    GTEST_SKIP() << "no AVX-512 with VAES";
  }
  cipher_test::Rng rng(7);
  // 64 bytes hold both 256-bit halves, the only key size for which the AVX-512 kernels are run in
  // these tests.
  const Bytes key = rng.bytes(64), iv = rng.bytes(16);
  AES_KEY_SCHEDULE enc, dec, tweak;
  aes_hw_set_encrypt_key(key.data(), 256, &enc);
  aes_hw_set_decrypt_key(key.data(), 256, &dec);
  aes_hw_set_encrypt_key(key.data() + 32, 256, &tweak);
  // The lengths sit on and beside the steps and add short tails: 271 is 256 + 15, 383 is 256 + 127
  // and 4111 is 4096 + 15, so full steps are followed by ciphertext stealing.
  for (size_t len : {0,   1,   15,  16,  17,  31,  32,  112, 127, 128,  129,  143,
                     255, 256, 257, 271, 383, 384, 511, 512, 513, 1000, 4096, 4111}) {
    const Bytes in = rng.bytes(len);
    // Equal fill in both buffers lets the comparison hold below 16 bytes too, where neither kernel
    // is to write.
    Bytes expected(len, 0x77), out(len, 0x77);
    aes_hw_xts_encrypt(in.data(), expected.data(), len, &enc, &tweak, iv.data());
    aes_hw_xts_encrypt_avx512(in.data(), out.data(), len, &enc, &tweak, iv.data());
    EXPECT_EQ(out, expected) << len;
    Bytes back(len, 0x77);
    aes_hw_xts_decrypt_avx512(out.data(), back.data(), len, &dec, &tweak, iv.data());
    // Decrypting the wide kernel's own output must return the input. Below 16 bytes the expected
    // result is the untouched 0x77 fill, not the input.
    EXPECT_EQ(back, len < 16 ? Bytes(len, 0x77) : in) << len;
  }
}

// Null pointers and a direction other than encrypt or decrypt are wrong calls.
TEST(AesDeathTest, WrongEcbCallsStopTheProcess) {
  // In this style the child process starts the test binary again instead of only forking, which is
  // dependable even when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AES_KEY_SCHEDULE schedule;
  const uint8_t key[16] = {};
  uint8_t block[16] = {};
  // A valid schedule is needed so that each call below has exactly one wrong argument and stops on
  // the assertion being tested.
  ASSERT_EQ(AES_set_encrypt_key(key, 128, &schedule), 0);
  EXPECT_DEATH(AES_ecb_encrypt(nullptr, block, &schedule, kAesEncrypt),
               assertion_pattern("in && out && key"));
  EXPECT_DEATH(AES_ecb_encrypt(block, block, nullptr, kAesEncrypt),
               assertion_pattern("in && out && key"));
  // All the pointers are valid here, so the call gets past the null check and stops on the
  // direction, since 2 is neither of the two accepted values.
  EXPECT_DEATH(AES_ecb_encrypt(block, block, &schedule, 2),
               assertion_pattern("(AES_ENCRYPT == enc) || (AES_DECRYPT == enc)"));
}

}  // namespace
}  // namespace tazu_lc
