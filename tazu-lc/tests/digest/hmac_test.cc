// HMAC contexts: keying, restarting, copying and the refusals.

#include "tazu_lc/hmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assertion_text.h"
#include "digest_vectors.h"

namespace tazu_lc {
namespace {

const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Gives the one-shot result that the context tests compare against. The length comes from the
// call, so one helper serves hashes of different sizes, and msg.size() is passed so a zero byte
// inside the message would count.
std::string mac_hex(const EVP_MD* md, const std::vector<uint8_t>& key, const std::string& msg) {
  uint8_t out[kEvpMaxMdSize];
  unsigned len = 0;
  EXPECT_NE(HMAC(md, key.data(), key.size(), bytes(msg.c_str()), msg.size(), out, &len), nullptr);
  return to_hex(out, len);
}

TEST(LcHmacTest, KeysAtAndAboveTheBlockSize) {
  // Expected values from Python's hmac module. A key of exactly the block size is used
  // as it is; one byte more and it is hashed first.
  const std::vector<uint8_t> key64(64, 0x41), key65(65, 0x41);
  EXPECT_EQ(mac_hex(EVP_sha256(), key64, "message"),
            "9d49949e1b0538128913db2e5ddec810197d4910b260f23b420fe2f1612e8d7f");
  EXPECT_EQ(mac_hex(EVP_sha256(), key65, "message"),
            "6cf573c19fdb91491350a76e7dde7c0490f2baab0959a543e87ccdc6d61291e4");
}

TEST(LcHmacTest, RestartUnderTheSameKeyNeedsNoKey) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  ASSERT_EQ(HMAC_Init_ex(&ctx, "secret", 6, EVP_sha384(), nullptr), 1);
  ASSERT_EQ(HMAC_Update(&ctx, bytes("first"), 5), 1);
  uint8_t first[48], second[48], expected[48];
  ASSERT_EQ(HMAC_Final(&ctx, first, nullptr), 1);
  // Once finished, the context takes neither more data nor a second final until it is initialised
  // again.
  EXPECT_EQ(HMAC_Update(&ctx, bytes("x"), 1), 0) << "finished: update refused";
  EXPECT_EQ(HMAC_Final(&ctx, second, nullptr), 0) << "finished: second final refused";

  // A null key with a null hash restarts under the stored key and hash. The result must equal a
  // one-shot MAC of "second" alone, so neither "first" nor the refused "x" may leave a trace.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(HMAC_Update(&ctx, bytes("second"), 6), 1);
  ASSERT_EQ(HMAC_Final(&ctx, second, nullptr), 1);
  ASSERT_NE(HMAC(EVP_sha384(), "secret", 6, bytes("second"), 6, expected, nullptr), nullptr);
  EXPECT_EQ(memcmp(second, expected, 48), 0);
  HMAC_CTX_cleanup(&ctx);
}

TEST(LcHmacTest, UnsupportedHashesAreRefused) {
  for (const EVP_MD* md :
       {EVP_sha3_256(), EVP_md4(), EVP_md5_sha1(), EVP_ripemd160(), EVP_shake128()}) {
    HMAC_CTX ctx;
    HMAC_CTX_init(&ctx);
    EXPECT_EQ(HMAC_Init_ex(&ctx, "k", 1, md, nullptr), 0) << md->nid;
    // A refused init leaves the context without a method table, as it was before the call.
    EXPECT_EQ(ctx.methods, nullptr);

    uint8_t out[kEvpMaxMdSize];
    // Filling with 0xee first means that zeros found below can only have been written by the
    // failing call.
    memset(out, 0xee, sizeof(out));
    EXPECT_EQ(HMAC(md, "k", 1, bytes("m"), 1, out, nullptr), nullptr);
    for (uint32_t i = 0; i < md->md_size; i++) {
      ASSERT_EQ(out[i], 0) << "the output is wiped on failure";
    }
  }
  // Here the hash is supported, so the null output alone causes the refusal.
  EXPECT_EQ(HMAC(EVP_sha256(), "k", 1, bytes("m"), 1, nullptr, nullptr), nullptr);
}

TEST(LcHmacTest, UnkeyedContextsRefuseWork) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  uint8_t out[32];
  EXPECT_EQ(HMAC_Update(&ctx, bytes("m"), 1), 0);
  EXPECT_EQ(HMAC_Final(&ctx, out, nullptr), 0);
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 0) << "no hash chosen yet";

  // The empty key with a descriptor is a key like any other.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, EVP_sha256(), nullptr), 1);
  // Zero must still be here after the refused final, which shows that a failure reports no length.
  unsigned len = 0;
  EXPECT_EQ(HMAC_Final(&ctx, nullptr, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(ctx.hmac_state, kHmacStateKeyed) << "a null output leaves the state alone";
  ASSERT_EQ(HMAC_Final(&ctx, out, &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(to_hex(out, 32), mac_hex(EVP_sha256(), {}, ""));
}

TEST(LcHmacTest, CopiedContextsMacIndependently) {
  HMAC_CTX a, b;
  HMAC_CTX_init(&a);
  HMAC_CTX_init(&b);
  const std::vector<uint8_t> key = {1, 2, 3, 4};
  ASSERT_EQ(HMAC_Init_ex(&a, key.data(), key.size(), EVP_sha512_256(), nullptr), 1);
  ASSERT_EQ(HMAC_Update(&a, bytes("common "), 7), 1);
  // The copy is taken after 7 bytes of data, so both contexts carry the key and the prefix "common
  // ". If they shared state afterwards, "left" and "right" would mix and both comparisons below
  // would fail.
  ASSERT_EQ(HMAC_CTX_copy_ex(&b, &a), 1);
  ASSERT_EQ(HMAC_Update(&a, bytes("left"), 4), 1);
  ASSERT_EQ(HMAC_Update(&b, bytes("right"), 5), 1);
  uint8_t out_a[32], out_b[32];
  ASSERT_EQ(HMAC_Final(&a, out_a, nullptr), 1);
  ASSERT_EQ(HMAC_Final(&b, out_b, nullptr), 1);
  EXPECT_EQ(to_hex(out_a, 32), mac_hex(EVP_sha512_256(), key, "common left"));
  EXPECT_EQ(to_hex(out_b, 32), mac_hex(EVP_sha512_256(), key, "common right"));
}

// An engine is never accepted: a non-null one is a wrong call that stops the process.
TEST(LcHmacDeathTest, AnEngineStopsTheProcess) {
  // The threadsafe style runs the test binary afresh for the child process, so threads already
  // running here cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  // Only the pointer being non-null matters, so the address of a plain int will do.
  int engine = 0;
  const uint8_t key[16] = {};
  // The call runs in the child process, so this process's ctx stays unkeyed and is still cleaned
  // up below.
  EXPECT_DEATH(HMAC_Init_ex(&ctx, key, sizeof(key), EVP_sha256(), &engine),
               assertion_pattern("impl == NULL"));
  HMAC_CTX_cleanup(&ctx);
}

}  // namespace
}  // namespace tazu_lc
