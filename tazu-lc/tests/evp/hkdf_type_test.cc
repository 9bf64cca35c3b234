// The HKDF operation type: RFC 5869's cases in all three modes through commands and text
// settings, the size rules of each mode, refusals with their reasons, info concatenation
// and independent duplicates.
#include "evp_test_util.h"
#include "tazu_lc/hkdf.h"

namespace tazu_lc {
namespace {

constexpr const char* kHkdfUnit = "crypto/fipsmodule/evp/p_hkdf";

// A context made by id with the derivation started.
PkeyCtxPtr hkdf_ctx() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyHkdf, nullptr));
  EXPECT_NE(ctx, nullptr);
  EXPECT_TRUE(EVP_PKEY_derive_init(ctx.get()));
  return ctx;
}

int bytes_ctrl(EVP_PKEY_CTX* ctx, int cmd, const Bytes& bytes) {
  CBS cbs;
  CBS_init(&cbs, bytes.data(), bytes.size());
  return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHkdf, kEvpPkeyOpDerive, cmd, 0, &cbs);
}

int set_mode(EVP_PKEY_CTX* ctx, int mode) {
  return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHkdf, kEvpPkeyOpDerive, kEvpPkeyCtrlHkdfMode, mode,
                           nullptr);
}

int set_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHkdf, kEvpPkeyOpDerive, kEvpPkeyCtrlHkdfMd, 0,
                           const_cast<EVP_MD*>(md));
}

// A derivation of `len` bytes; empty on failure (the error stays queued).
Bytes derive_bytes(EVP_PKEY_CTX* ctx, size_t len) {
  Bytes out(len);
  size_t out_len = len;
  if (!EVP_PKEY_derive(ctx, out.data(), &out_len)) return {};
  out.resize(out_len);
  return out;
}

// The one-shot function over the same inputs, as the reference.
Bytes reference_hkdf(const EVP_MD* md, const Bytes& key, const Bytes& salt, const Bytes& info,
                     size_t len) {
  Bytes out(len);
  EXPECT_TRUE(HKDF(out.data(), len, md, key.data(), key.size(), salt.data(), salt.size(),
                   info.data(), info.size()));
  return out;
}

// Every RFC 5869 case: extract-and-expand gives OKM (set with hexadecimal text settings),
// extract-only gives PRK (set with commands), expand-only from PRK gives OKM again.
TEST(HkdfTypeTest, Rfc5869CasesInEveryMode) {
  int cases = 0;
  for (const char* file : {"/KDF/rfc-5869-HKDF-SHA256.txt", "/KDF/rfc-5869-HKDF-SHA1.txt"}) {
    std::string error;
    const auto records = read_count_records(packaged_vectors_dir() + file, &error);
    ASSERT_FALSE(records.empty()) << error;
    for (const auto& r : records) {
      SCOPED_TRACE(std::string(file) + " COUNT " + r.at("COUNT"));
      const std::string md_name = r.at("Hash") == "SHA-256" ? "SHA256" : "SHA1";
      const size_t len = std::stoul(r.at("L"));
      const Bytes prk = from_hex(r.at("PRK"));
      const Bytes okm = from_hex(r.at("OKM"));

      PkeyCtxPtr full = hkdf_ctx();
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(full.get(), "mode", "EXTRACT_AND_EXPAND"), 1);
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(full.get(), "md", md_name.c_str()), 1);
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(full.get(), "hexkey", r.at("IKM").c_str()), 1);
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(full.get(), "hexsalt", r.at("salt").c_str()), 1);
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(full.get(), "hexinfo", r.at("info").c_str()), 1);
      EXPECT_EQ(to_hex(derive_bytes(full.get(), len)), to_hex(okm));

      PkeyCtxPtr extract = hkdf_ctx();
      ASSERT_EQ(set_mode(extract.get(), kEvpPkeyHkdfModeExtractOnly), 1);
      ASSERT_EQ(set_md(extract.get(), EVP_get_digestbyname(md_name.c_str())), 1);
      ASSERT_EQ(bytes_ctrl(extract.get(), kEvpPkeyCtrlHkdfKey, from_hex(r.at("IKM"))), 1);
      ASSERT_EQ(bytes_ctrl(extract.get(), kEvpPkeyCtrlHkdfSalt, from_hex(r.at("salt"))), 1);
      ASSERT_EQ(bytes_ctrl(extract.get(), kEvpPkeyCtrlHkdfInfo, from_hex(r.at("info"))), 1);
      EXPECT_EQ(to_hex(derive_bytes(extract.get(), 64)), to_hex(prk));

      PkeyCtxPtr expand = hkdf_ctx();
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(expand.get(), "mode", "EXPAND_ONLY"), 1);
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(expand.get(), "md", md_name.c_str()), 1);
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(expand.get(), "hexkey", r.at("PRK").c_str()), 1);
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(expand.get(), "hexinfo", r.at("info").c_str()), 1);
      // The salt plays no part in expand-only.
      EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(expand.get(), "salt", "ignored"), 1);
      EXPECT_EQ(to_hex(derive_bytes(expand.get(), len)), to_hex(okm));
      cases++;
    }
  }
  EXPECT_EQ(cases, 7);
}

TEST(HkdfTypeTest, OutputLengthsPerMode) {
  const Bytes key(22, 0x0b);
  PkeyCtxPtr ctx = hkdf_ctx();
  ASSERT_EQ(set_md(ctx.get(), EVP_sha256()), 1);
  ASSERT_EQ(bytes_ctrl(ctx.get(), kEvpPkeyCtrlHkdfKey, key), 1);

  // Extract-and-expand and expand-only: the caller chooses; a size query leaves its length.
  for (const int mode : {kEvpPkeyHkdfModeExtractAndExpand, kEvpPkeyHkdfModeExpandOnly}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(set_mode(ctx.get(), mode), 1);
    size_t len = 1234;
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
    EXPECT_EQ(len, 1234u);
    EXPECT_EQ(derive_bytes(ctx.get(), 255 * 32).size(), 255u * 32);
    EXPECT_TRUE(derive_bytes(ctx.get(), 255 * 32 + 1).empty());
    const LastError e = last_error();
    EXPECT_EQ(e.lib, kErrLibHkdf);
    EXPECT_EQ(e.reason, kHkdfReasonOutputTooLarge);
    EXPECT_EQ(e.unit, "crypto/fipsmodule/hkdf/hkdf");
    ERR_clear_error();
    // Nothing asked, nothing written.
    uint8_t untouched = 0xa5;
    len = 0;
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), &untouched, &len), 1);
    EXPECT_EQ(untouched, 0xa5);
  }

  // Extract-only writes the pseudorandom key: the digest's size, whatever the buffer.
  ASSERT_EQ(set_md(ctx.get(), EVP_sha384()), 1);
  ASSERT_EQ(set_mode(ctx.get(), kEvpPkeyHkdfModeExtractOnly), 1);
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 48u);
  Bytes out(100);
  len = 47;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 0);
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kHkdfUnit);
  len = out.size();
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 1);
  EXPECT_EQ(len, 48u);

  // Expand-only takes a key shorter than the hash as the pseudorandom key.
  const Bytes short_key = {1, 2, 3, 4, 5};
  ASSERT_EQ(set_mode(ctx.get(), kEvpPkeyHkdfModeExpandOnly), 1);
  ASSERT_EQ(bytes_ctrl(ctx.get(), kEvpPkeyCtrlHkdfKey, short_key), 1);
  Bytes expected(40);
  ASSERT_TRUE(HKDF_expand(expected.data(), expected.size(), EVP_sha384(), short_key.data(),
                          short_key.size(), nullptr, 0));
  EXPECT_EQ(derive_bytes(ctx.get(), 40), expected);
}

TEST(HkdfTypeTest, RefusalsAndTheirReasons) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyHkdf, nullptr));
  // Commands need the derivation started.
  EXPECT_EQ(set_mode(ctx.get(), 1), 0);
  EXPECT_EVP_ERROR(kEvpReasonNoOperationSet, "crypto/fipsmodule/evp/evp_ctx");
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()));

  // The digest is looked for before the key, and an empty key fails in every mode.
  size_t len = 32;
  Bytes out(32);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 0);
  EXPECT_EVP_ERROR(kEvpReasonMissingParameters, kHkdfUnit);
  ASSERT_EQ(set_md(ctx.get(), EVP_sha256()), 1);
  for (const int mode : {0, 1, 2}) {
    ASSERT_EQ(set_mode(ctx.get(), mode), 1);
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 0);
    EXPECT_EVP_ERROR(kEvpReasonNoKeySet, kHkdfUnit);
  }

  struct CommandCase {
    int cmd;
    int p1;
    int reason;
  };
  for (const CommandCase& c : {CommandCase{kEvpPkeyCtrlHkdfMode, 3, kEvpReasonInvalidOperation},
                               CommandCase{kEvpPkeyCtrlHkdfMode, -1, kEvpReasonInvalidOperation},
                               CommandCase{4109, 0, kEvpReasonCommandNotSupported},
                               CommandCase{4115, 0, kEvpReasonCommandNotSupported}}) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyHkdf, kEvpPkeyOpDerive, c.cmd, c.p1, nullptr),
              0);
    EXPECT_EVP_ERROR(c.reason, kHkdfUnit);
  }

  // Refused text values answer 0 and queue nothing; unknown names answer -2.
  struct TextCase {
    const char* name;
    const char* value;
    int result;
  };
  for (const TextCase& t :
       {TextCase{"mode", "extract_only", 0}, TextCase{"mode", nullptr, 0},
        TextCase{"hexsalt", "a", 0}, TextCase{"hexkey", "0g", 0}, TextCase{"hexinfo", "abc", 0},
        TextCase{"digest", "SHA256", -2}, TextCase{"Mode", "EXPAND_ONLY", -2}}) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), t.name, t.value), t.result);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  // The mode stayed expand-only (2): a key shorter than the hash is accepted as the PRK.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "key", "abc"), 1);
  len = 10;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "md", "no-such-digest"), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidDigestType, "crypto/fipsmodule/evp/evp_ctx");
}

TEST(HkdfTypeTest, InfoGrowsInCallOrderAndSettingsReplaceKeyAndSalt) {
  const Bytes key = {'s', 'e', 'c', 'r', 'e', 't'};
  PkeyCtxPtr ctx = hkdf_ctx();
  ASSERT_EQ(set_md(ctx.get(), EVP_sha256()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "key", "first key"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "key", "secret"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "salt", "NaCl"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "info", "ab"), 1);
  const Bytes cd = {'c', 'd'};
  ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), cd.data(), cd.size()), 1);
  EXPECT_EQ(derive_bytes(ctx.get(), 42),
            reference_hkdf(EVP_sha256(), key, {'N', 'a', 'C', 'l'}, {'a', 'b', 'c', 'd'}, 42));

  // Setting info again appends; an empty hexadecimal salt is an empty salt.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "info", "ef"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "hexsalt", ""), 1);
  const Bytes info = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(derive_bytes(ctx.get(), 42), reference_hkdf(EVP_sha256(), key, {}, info, 42));
  // Deriving changes nothing: the same settings give the same bytes again.
  EXPECT_EQ(derive_bytes(ctx.get(), 42), reference_hkdf(EVP_sha256(), key, {}, info, 42));
}

TEST(HkdfTypeTest, DuplicateHasItsOwnRecord) {
  PkeyCtxPtr ctx = hkdf_ctx();
  ASSERT_EQ(set_md(ctx.get(), EVP_sha512()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "key", "key"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "salt", "salt"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "info", "info"), 1);
  const Bytes before = derive_bytes(ctx.get(), 70);
  ASSERT_EQ(before.size(), 70u);

  PkeyCtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(derive_bytes(copy.get(), 70), before);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(copy.get(), "key", "other"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(copy.get(), "info", "more"), 1);
  EXPECT_NE(derive_bytes(copy.get(), 70), before);
  ctx.reset();  // the copy owns what it holds
  EXPECT_EQ(derive_bytes(copy.get(), 70),
            reference_hkdf(EVP_sha512(), {'o', 't', 'h', 'e', 'r'}, {'s', 'a', 'l', 't'},
                           {'i', 'n', 'f', 'o', 'm', 'o', 'r', 'e'}, 70));
}

}  // namespace
}  // namespace tazu_lc
