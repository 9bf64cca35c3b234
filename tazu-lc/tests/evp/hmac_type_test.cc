// The HMAC key type: key bytes set on a context (command 4118, the "key" and "hexkey"
// settings) with their length limit, key generation, copies of a context, the raw key slots,
// the size, and the rule that its update step absorbs only into a keyed or absorbing HMAC.
#include <cstring>
#include <string>

#include "evp_test_util.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {
namespace {

constexpr const char* kHmacUnit = "crypto/fipsmodule/evp/p_hmac";

PkeyCtxPtr keygen_ctx() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyHmac, nullptr));
  EXPECT_NE(ctx, nullptr);
  EXPECT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  return ctx;
}

HMAC_OP_STATE* record_of(EVP_PKEY_CTX* ctx) { return static_cast<HMAC_OP_STATE*>(ctx->data); }

Bytes record_key(EVP_PKEY_CTX* ctx) {
  const HMAC_OP_STATE* r = record_of(ctx);
  return r->key == nullptr ? Bytes{} : Bytes(r->key, r->key + r->key_len);
}

int set_key(EVP_PKEY_CTX* ctx, int len, const void* bytes) {
  return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHmac, kEvpPkeyOpKeygen, kEvpPkeyCtrlHmacKey, len,
                           const_cast<void*>(bytes));
}

// The key bytes the envelope's key object holds, and whether it holds any block at all.
struct EnvelopeKey {
  bool has_bytes;
  Bytes bytes;
};
EnvelopeKey envelope_key(const EVP_PKEY* pkey) {
  const auto* key = static_cast<const HMAC_KEY*>(pkey->key);
  if (key == nullptr) return {false, {}};
  return {key->key != nullptr,
          key->key == nullptr ? Bytes{} : Bytes(key->key, key->key + key->key_len)};
}

TEST(HmacTypeTest, KeyLengthLimitOfTheCommand) {
  PkeyCtxPtr ctx = keygen_ctx();
  const Bytes first(20, 0x0b);
  ASSERT_EQ(set_key(ctx.get(), static_cast<int>(first.size()), first.data()), 1);
  const Bytes longest(32767, 0x5a);
  EXPECT_EQ(set_key(ctx.get(), 32767, longest.data()), 1);
  EXPECT_EQ(record_key(ctx.get()), longest);
  ASSERT_EQ(set_key(ctx.get(), static_cast<int>(first.size()), first.data()), 1);
  const Bytes too_long(32768, 0x5a);
  ERR_clear_error();
  for (int len : {32768, -1}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(set_key(ctx.get(), len, too_long.data()), -2);
    EXPECT_EQ(record_key(ctx.get()), first);
  }
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  // Length 0 or no bytes empty the key.
  EXPECT_EQ(set_key(ctx.get(), 5, nullptr), 1);
  EXPECT_EQ(record_of(ctx.get())->key, nullptr);
  EXPECT_EQ(record_of(ctx.get())->key_len, 0u);
  // Any other command is refused with an error.
  EXPECT_EQ(
      EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyHmac, kEvpPkeyOpKeygen, kEvpPkeyCtrlHkdfMd, 0, nullptr),
      -2);
  EXPECT_EVP_ERROR(kEvpReasonCommandNotSupported, kHmacUnit);
}

TEST(HmacTypeTest, TextSettings) {
  struct Case {
    const char* name;
    const char* value;  // null: no value
    int result;
    Bytes key;  // the record's key after a result of 1
  };
  const Case cases[] = {
      {"hexkey", "0aFf", 1, {0x0a, 0xff}},
      {"hexkey", "0aF", 0, {}},
      {"hexkey", "0g", 0, {}},
      {"hexkey", "", 1, {}},
      {"key", "Jefe", 1, {'J', 'e', 'f', 'e'}},
      {"key", "", 1, {}},
      {"key", nullptr, 0, {}},
      {"hexkey", nullptr, 0, {}},
      {"mode", "x", -2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.value == nullptr ? "(null)" : c.value));
    PkeyCtxPtr ctx = keygen_ctx();
    const Bytes before = {1, 2, 3};
    ASSERT_EQ(set_key(ctx.get(), 3, before.data()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), c.name, c.value), c.result);
    EXPECT_EQ(record_key(ctx.get()), c.result == 1 ? c.key : before);
    ERR_clear_error();
  }
  // "key" takes at most 32767 bytes of a longer text.
  PkeyCtxPtr ctx = keygen_ctx();
  const std::string long_text(40000, 'k');
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "key", long_text.c_str()), 1);
  EXPECT_EQ(record_key(ctx.get()), Bytes(32767, 'k'));
  // "hexkey" refuses 32767 characters or more.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey", std::string(32768, 'a').c_str()), 0);
}

TEST(HmacTypeTest, KeyGenerationCopiesTheBytesSet) {
  PkeyCtxPtr ctx = keygen_ctx();
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexkey", "000102"), 1);
  EVP_PKEY* raw = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &raw));
  PkeyPtr key(raw);
  EXPECT_EQ(EVP_PKEY_id(key.get()), kEvpPkeyHmac);
  const EnvelopeKey held = envelope_key(key.get());
  EXPECT_TRUE(held.has_bytes);
  EXPECT_EQ(held.bytes, (Bytes{0, 1, 2}));
  EXPECT_NE(static_cast<const HMAC_KEY*>(key->key)->key, record_of(ctx.get())->key);
  EXPECT_EQ(EVP_PKEY_size(key.get()), 64);

  // An empty key gives a key object with no bytes.
  PkeyCtxPtr empty = keygen_ctx();
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(empty.get(), "key", ""), 1);
  raw = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(empty.get(), &raw));
  PkeyPtr empty_key(raw);
  EXPECT_FALSE(envelope_key(empty_key.get()).has_bytes);
  EXPECT_EQ(static_cast<const HMAC_KEY*>(empty_key->key)->key_len, 0u);
  EXPECT_EQ(EVP_PKEY_size(empty_key.get()), 64);
}

TEST(HmacTypeTest, CopiesHoldTheirOwnKeyAndTheSameState) {
  PkeyCtxPtr ctx = keygen_ctx();
  const Bytes key(20, 0x0b);
  ASSERT_EQ(set_key(ctx.get(), 20, key.data()), 1);
  HMAC_OP_STATE* source = record_of(ctx.get());
  source->md = EVP_sha384();
  ASSERT_TRUE(HMAC_Init_ex(&source->ctx, key.data(), key.size(), EVP_sha384(), nullptr));
  ASSERT_TRUE(HMAC_Update(&source->ctx, key.data(), 7));
  PkeyCtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  HMAC_OP_STATE* dup = record_of(copy.get());
  ASSERT_NE(dup, source);
  EXPECT_NE(dup->key, source->key);
  EXPECT_EQ(record_key(copy.get()), key);
  EXPECT_EQ(record_key(ctx.get()), key);
  EXPECT_EQ(dup->md, EVP_sha384());
  EXPECT_EQ(std::memcmp(&dup->ctx, &source->ctx, sizeof(HMAC_CTX)), 0);
}

TEST(HmacTypeTest, RawKeySlots) {
  const EVP_PKEY_ENCODING_TABLE& table = hmac_asn1_meth;
  PkeyPtr pkey(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(pkey.get(), kEvpPkeyHmac));
  const Bytes key = {9, 8, 7, 6, 5};
  ASSERT_EQ(table.set_priv_raw(pkey.get(), key.data(), key.size(), nullptr, 0), 1);
  // A second key is refused: the envelope already holds one.
  EXPECT_EQ(table.set_priv_raw(pkey.get(), key.data(), 2, nullptr, 0), 0);
  EXPECT_EQ(envelope_key(pkey.get()).bytes, key);

  ERR_clear_error();
  size_t len = 0;
  ASSERT_EQ(table.get_priv_raw(pkey.get(), nullptr, &len), 1);
  EXPECT_EQ(len, key.size());
  Bytes out(key.size() - 1);
  len = out.size();
  EXPECT_EQ(table.get_priv_raw(pkey.get(), out.data(), &len), 0);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  out.resize(key.size() + 3);
  len = out.size();
  ASSERT_EQ(table.get_priv_raw(pkey.get(), out.data(), &len), 1);
  EXPECT_EQ(len, key.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), key);
  EXPECT_EQ(table.get_priv_raw(pkey.get(), out.data(), nullptr), 0);
  EXPECT_EQ(table.pkey_size(pkey.get()), 64);

  // An empty raw key has no bytes.
  PkeyPtr empty(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(empty.get(), kEvpPkeyHmac));
  ASSERT_EQ(table.set_priv_raw(empty.get(), nullptr, 0, nullptr, 0), 1);
  EXPECT_FALSE(envelope_key(empty.get()).has_bytes);
  len = 7;
  EXPECT_EQ(table.get_priv_raw(empty.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 0u);
}

// The update step absorbs while the HMAC is keyed (1) or absorbing (2), and refuses a state
// never keyed (0) or finished (3) without touching it.
TEST(HmacTypeTest, UpdateOnlyIntoAKeyedOrAbsorbingState) {
  PkeyCtxPtr pctx = keygen_ctx();
  HMAC_OP_STATE* record = record_of(pctx.get());
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  md_ctx.pctx = pctx.get();
  const uint8_t data[3] = {'a', 'b', 'c'};

  auto unchanged_refusal = [&](const char* state) {
    SCOPED_TRACE(state);
    HMAC_CTX before;
    std::memcpy(&before, &record->ctx, sizeof(HMAC_CTX));
    EXPECT_EQ(hmac_update(&md_ctx, data, sizeof(data)), 0);
    EXPECT_EQ(std::memcmp(&before, &record->ctx, sizeof(HMAC_CTX)), 0);
  };
  unchanged_refusal("never keyed");

  const Bytes key = {'k', 'e', 'y'};
  ASSERT_TRUE(HMAC_Init_ex(&record->ctx, key.data(), key.size(), EVP_sha256(), nullptr));
  EXPECT_EQ(hmac_update(&md_ctx, data, 1), 1);
  EXPECT_EQ(hmac_update(&md_ctx, data + 1, 2), 1);
  uint8_t mac[32];
  unsigned mac_len = 0;
  ASSERT_TRUE(HMAC_Final(&record->ctx, mac, &mac_len));
  uint8_t want[32];
  unsigned want_len = 0;
  ASSERT_NE(HMAC(EVP_sha256(), key.data(), key.size(), data, sizeof(data), want, &want_len),
            nullptr);
  EXPECT_EQ(Bytes(mac, mac + mac_len), Bytes(want, want + want_len));
  unchanged_refusal("finished");
  md_ctx.pctx = nullptr;
  EVP_MD_CTX_cleanup(&md_ctx);
}

}  // namespace
}  // namespace tazu_lc
