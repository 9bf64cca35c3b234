// The DH key type: the published key files and refused SubjectPublicKeyInfo forms, the
// published agreements and refused exchanges through the context, derive sizes and
// padding, commands and text settings, generation (including runs that fail or are
// stopped, which leave the caller's envelope as it was) and the comparisons.
#include "crypto/fipsmodule/dh/internal.h"
#include "evp_test_util.h"

namespace tazu_lc {
namespace {

constexpr const char* kDhOpUnit = "crypto/evp_extra/p_dh";
constexpr const char* kDhAsn1Unit = "crypto/evp_extra/p_dh_asn1";
const Bytes kDhOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};

using Record = std::map<std::string, std::string>;

std::vector<Record> dh_records(const char* name) {
  std::string error;
  auto records = read_count_records(packaged_vectors_dir() + "/asymmetric/DH/" + name, &error);
  EXPECT_FALSE(records.empty()) << error;
  return records;
}

BIGNUM* dec(const std::string& s) {
  BIGNUM* bn = nullptr;
  EXPECT_GT(BN_dec2bn(&bn, s.c_str()), 0) << s;
  return bn;
}

Bytes bytes_of(const BIGNUM* bn) {
  Bytes out((BN_num_bytes)(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

// A DER INTEGER of a non-negative number given as bytes.
Bytes der_int(Bytes v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v.empty() || v[0] & 0x80) v.insert(v.begin(), 0);
  return tlv(0x02, v);
}

// An envelope holding a DH object over p and g with the given values (null: absent).
PkeyPtr dh_key(BIGNUM* p, BIGNUM* g, BIGNUM* pub, BIGNUM* priv) {
  DH* dh = DH_new();
  if (p != nullptr) {
    EXPECT_TRUE(DH_set0_pqg(dh, p, nullptr, g));
  }
  if (pub != nullptr) {
    EXPECT_TRUE(DH_set0_key(dh, pub, priv));
  }
  PkeyPtr key(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign_DH(key.get(), dh), 1);
  return key;
}

const DH* dh_of(const EVP_PKEY* pkey) { return static_cast<const DH*>(pkey->key); }

// A derivation context of `key` with `peer`; null when the peer is refused.
PkeyCtxPtr derive_ctx(EVP_PKEY* key, EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (ctx == nullptr || !EVP_PKEY_derive_init(ctx.get()) ||
      !EVP_PKEY_derive_set_peer(ctx.get(), peer)) {
    return nullptr;
  }
  return ctx;
}

TEST(DhTypeTest, PublishedKeyFilesAndRefusedPublicKeys) {
  const Bytes der = packaged_file("asymmetric/DH/dhpub.der");
  ASSERT_FALSE(der.empty());
  PkeyPtr key = parse_spki(der);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_id(key.get()), kEvpPkeyDh);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 1024);
  EXPECT_EQ(EVP_PKEY_size(key.get()), 128);
  EXPECT_EQ(spki_of(key.get()), der);

  // No PKCS#8 form; the X9.42 form is another key type, which the layer does not know.
  EXPECT_EQ(parse_pkcs8(packaged_file("asymmetric/DH/dhkey.der")), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonUnsupportedAlgorithm, "crypto/evp_extra/evp_asn1");
  EXPECT_EQ(parse_spki(packaged_file("asymmetric/DH/dhpub_rfc5114_2.der")), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonUnsupportedAlgorithm, "crypto/evp_extra/evp_asn1");

  const Bytes params = packaged_file("asymmetric/DH/dhp.der");
  const Bytes p = bytes_of(DH_get0_p(dh_of(key.get())));
  Bytes p_minus_1 = p;
  p_minus_1.back() -= 1;  // p is odd
  auto spki = [](const Bytes& algorithm_params, const Bytes& bits) {
    return tlv(0x30, cat({tlv(0x30, cat({tlv(0x06, kDhOid), algorithm_params})),
                          tlv(0x03, cat({{0}, bits}))}));
  };
  const Bytes value = der_int(bytes_of(DH_get0_pub_key(dh_of(key.get()))));
  EXPECT_EQ(spki(params, value), der);
  struct Case {
    const char* name;
    Bytes der;
  };
  const Case refused[] = {
      {"no parameters", spki({}, value)},
      {"parameters not a DHParameter", spki({0x05, 0x00}, value)},
      {"no public value", spki(params, {})},
      {"public value 1", spki(params, der_int({1}))},
      {"public value p - 1", spki(params, der_int(p_minus_1))},
      {"public value p", spki(params, der_int(p))},
      {"public value not an INTEGER", spki(params, tlv(0x04, {1, 2}))},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_spki(c.der), nullptr);
    EXPECT_EVP_ERROR(kEvpReasonDecodeError, kDhAsn1Unit);
  }
  // Bytes after the INTEGER in the key bits, or after the DHParameter, are not looked at.
  PkeyPtr trailing = parse_spki(spki(params, cat({value, {0xff, 0xff}})));
  ASSERT_NE(trailing, nullptr);
  EXPECT_EQ(trailing->encoding->pub_cmp(trailing.get(), key.get()), 1);
  EXPECT_NE(parse_spki(spki(cat({params, {0x05, 0x00}}), value)), nullptr);
}

TEST(DhTypeTest, PublishedAgreementsAndRefusedExchanges) {
  int agreed = 0;
  for (const Record& r : dh_records("vec.txt")) {
    SCOPED_TRACE(r.at("COUNT"));
    UniqueBignum p(dec(r.at("P"))), g(dec(r.at("G"))), y(dec(r.at("Y")));
    PkeyPtr own = dh_key(BN_dup(p.get()), BN_dup(g.get()), BN_dup(y.get()), dec(r.at("X")));
    PkeyPtr peer = dh_key(BN_dup(p.get()), BN_dup(g.get()), BN_dup(y.get()), nullptr);
    PkeyCtxPtr ctx = derive_ctx(own.get(), peer.get());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(derive(own.get(), peer.get()), from_hex(r.at("K")));
    agreed++;
  }
  EXPECT_EQ(agreed, 5);

  // Refused exchanges: a peer value above the own prime fails at derive; peers of other
  // parameters are refused when they are set.
  const auto bad = dh_records("bad_exchange.txt");
  ASSERT_EQ(bad.size(), 2u);
  for (const Record& r : bad) {
    SCOPED_TRACE(r.at("COUNT"));
    PkeyPtr a = dh_key(dec(r.at("P1")), dec(r.at("G")), dec(r.at("Y1")), dec(r.at("X1")));
    PkeyPtr b = dh_key(dec(r.at("P2")), dec(r.at("G")), dec(r.at("Y2")), dec(r.at("X2")));
    EXPECT_EQ(derive_ctx(a.get(), b.get()), nullptr);
    EXPECT_EVP_ERROR(kEvpReasonDifferentParameters, "crypto/fipsmodule/evp/evp_ctx");
    // Forced past the parameter check, the peer value is checked against the own prime.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(a.get(), nullptr));
    ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()));
    EVP_PKEY_up_ref(b.get());
    ctx->peer_key = b.get();
    Bytes out(512);
    size_t len = out.size();
    const int ok = EVP_PKEY_derive(ctx.get(), out.data(), &len);
    if (r.at("COUNT") == "0") {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(err_get_lib(ERR_peek_last_error()), kErrLibDh);
      ERR_clear_error();
    }
  }
}

TEST(DhTypeTest, DeriveSizesAndPadding) {
  const Record r = dh_records("vec.txt").at(0);
  UniqueBignum p(dec(r.at("P"))), g(dec(r.at("G"))), y(dec(r.at("Y")));
  const size_t prime_len = (BN_num_bytes)(p.get());
  PkeyPtr peer = dh_key(BN_dup(p.get()), BN_dup(g.get()), BN_dup(y.get()), nullptr);

  // Before a peer is set, even the size query fails.
  PkeyPtr first = dh_key(BN_dup(p.get()), BN_dup(g.get()), BN_dup(y.get()), dec(r.at("X")));
  PkeyCtxPtr early(EVP_PKEY_CTX_new(first.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_derive_init(early.get()));
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_derive(early.get(), nullptr, &len), 0);
  EXPECT_EVP_ERROR(kEvpReasonKeysNotSet, kDhOpUnit);
  // A peer with parameters but no public value is taken, then refused at derive.
  PkeyPtr params_only = dh_key(BN_dup(p.get()), BN_dup(g.get()), nullptr, nullptr);
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(early.get(), params_only.get()));
  EXPECT_EQ(EVP_PKEY_derive(early.get(), nullptr, &len), 0);
  EXPECT_EVP_ERROR(kEvpReasonKeysNotSet, kDhOpUnit);

  // Private values from 2 up until one gives a secret with a leading zero byte.
  bool seen_short = false;
  for (BN_ULONG x = 2; x < 5000 && !seen_short; x++) {
    BIGNUM* priv = BN_new();
    BN_set_word(priv, x);
    PkeyPtr own = dh_key(BN_dup(p.get()), BN_dup(g.get()), BN_dup(y.get()), priv);
    PkeyCtxPtr ctx = derive_ctx(own.get(), peer.get());
    ASSERT_NE(ctx, nullptr);
    len = 0;
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
    ASSERT_EQ(len, prime_len);
    Bytes plain(prime_len);
    len = prime_len - 1;
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), plain.data(), &len), 0);
    EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kDhOpUnit);
    len = prime_len;
    if (!EVP_PKEY_derive(ctx.get(), plain.data(), &len)) {  // a secret of 1 or p - 1
      ERR_clear_error();
      continue;
    }
    plain.resize(len);
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "dh_pad", "1"), 1);
    Bytes padded(prime_len + 10);
    len = padded.size();
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), padded.data(), &len), 1);
    ASSERT_EQ(len, prime_len);
    padded.resize(len);
    const size_t zeros = prime_len - plain.size();
    EXPECT_EQ(Bytes(padded.begin(), padded.begin() + zeros), Bytes(zeros, 0));
    EXPECT_EQ(Bytes(padded.begin() + zeros, padded.end()), plain);
    seen_short = zeros > 0;
    if (seen_short) {
      // A duplicated context keeps the padding.
      PkeyCtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()));
      Bytes again(prime_len);
      len = again.size();
      ASSERT_EQ(EVP_PKEY_derive(copy.get(), again.data(), &len), 1);
      EXPECT_EQ(again, padded);
    }
  }
  EXPECT_TRUE(seen_short);
}

TEST(DhTypeTest, CommandsAndTextSettings) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyDh, nullptr));
  ctx->operation = kEvpPkeyOpParamgen;  // nothing public starts parameter generation
  struct Case {
    const char* name;
    const char* value;  // null: the command below
    int cmd;
    int p1;
    int result;
    int reason;  // 0: nothing queued
  };
  const Case cases[] = {
      {"prime length 255", nullptr, kEvpPkeyCtrlDhParamgenPrimeLen, 255, -2, 0},
      {"generator 1", nullptr, kEvpPkeyCtrlDhParamgenGenerator, 1, -2, 0},
      {"peer key", nullptr, kEvpPkeyCtrlPeerKey, 0, 1, 0},
      {"RSA padding", nullptr, kEvpPkeyCtrlRsaPadding, 1, 0, kEvpReasonCommandNotSupported},
      {"dh_paramgen_prime_len", "255", 0, 0, -2, 0},
      {"dh_paramgen_prime_len", "x", 0, 0, 0, kEvpReasonInvalidOperation},
      {"dh_paramgen_prime_len", "-300", 0, 0, 0, kEvpReasonInvalidOperation},
      {"dh_paramgen_prime_len", "2048x", 0, 0, 1, 0},
      {"dh_paramgen_prime_len", " 256", 0, 0, 1, 0},
      {"dh_paramgen_generator", "1", 0, 0, -2, 0},
      {"dh_paramgen_generator", "5", 0, 0, 1, 0},
      {"dh_pad", "1", 0, 0, 0, kEvpReasonInvalidOperation},
      {"dh_rfc5114", "1", 0, 0, -2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    const int result = c.value == nullptr
                           ? EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyDh, -1, c.cmd, c.p1, nullptr)
                           : EVP_PKEY_CTX_ctrl_str(ctx.get(), c.name, c.value);
    EXPECT_EQ(result, c.result);
    if (c.reason == 0) {
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else {
      // dh_pad is refused by the control entry (not started for derivation).
      EXPECT_EVP_ERROR(
          c.reason, std::string(c.name) == "dh_pad" ? "crypto/fipsmodule/evp/evp_ctx" : kDhOpUnit);
    }
  }
  // The settings in force: a 256-bit safe prime with generator 5 (3 mod 10).
  PkeyPtr params(EVP_PKEY_new());
  ASSERT_EQ(ctx->ops->paramgen(ctx.get(), params.get()), 1);
  EXPECT_EQ(EVP_PKEY_bits(params.get()), 256);
  const DH* dh = dh_of(params.get());
  EXPECT_EQ(BN_cmp_word(DH_get0_g(dh), 5), 0);
  UniqueBignum ten(BN_new()), rem(BN_new());
  ScopedBnCtx bn_ctx;
  ASSERT_TRUE(BN_set_word(ten.get(), 10));
  ASSERT_TRUE(BN_nnmod(rem.get(), DH_get0_p(dh), ten.get(), bn_ctx.get()));
  EXPECT_EQ(BN_cmp_word(rem.get(), 3), 0);

  // Two pairs on the generated parameters agree.
  PkeyCtxPtr kctx(EVP_PKEY_CTX_new(params.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(kctx.get()));
  EVP_PKEY *a = nullptr, *b = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(kctx.get(), &a));
  ASSERT_TRUE(EVP_PKEY_keygen(kctx.get(), &b));
  PkeyPtr a_owner(a), b_owner(b);
  EXPECT_EQ(a->encoding->param_cmp(a, params.get()), 1);
  const Bytes ab = derive(a, b);
  EXPECT_FALSE(ab.empty());
  EXPECT_EQ(ab, derive(b, a));
}

// A progress callback that counts its calls and asks to stop at once.
int g_progress_calls = 0;
int stop_generation(EVP_PKEY_CTX*) {
  g_progress_calls++;
  return 0;
}

TEST(DhTypeTest, FailedOrStoppedGenerationLeavesTheEnvelopeAsItWas) {
  PkeyPtr key = parse_spki(packaged_file("asymmetric/DH/dhpub.der"));
  ASSERT_NE(key, nullptr);
  const DH* before = dh_of(key.get());

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyDh, nullptr));
  ctx->operation = kEvpPkeyOpParamgen;
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), "dh_paramgen_prime_len", "512"), 1);
  ctx->keygen_cb = stop_generation;
  g_progress_calls = 0;
  EXPECT_EQ(ctx->ops->paramgen(ctx.get(), key.get()), 0);
  EXPECT_EQ(g_progress_calls, 1);
  EXPECT_EQ(dh_of(key.get()), before);
  ERR_clear_error();

  // Key generation without a context key has no parameters to work on.
  EXPECT_EQ(ctx->ops->keygen(ctx.get(), key.get()), 0);
  EXPECT_EQ(dh_of(key.get()), before);
  EXPECT_EQ(DH_get0_priv_key(before), nullptr);
  ERR_clear_error();
  // Nor from a key without parameters (the envelope's parameter error).
  PkeyPtr empty = dh_key(nullptr, nullptr, nullptr, nullptr);
  PkeyCtxPtr from_empty(EVP_PKEY_CTX_new(empty.get(), nullptr));
  EXPECT_EQ(from_empty->ops->keygen(from_empty.get(), key.get()), 0);
  EXPECT_EVP_ERROR(kEvpReasonMissingParameters, "crypto/fipsmodule/evp/evp");
  EXPECT_EQ(dh_of(key.get()), before);
}

TEST(DhTypeTest, ComparisonsAndAssign) {
  PkeyPtr key = parse_spki(packaged_file("asymmetric/DH/dhpub.der"));
  ASSERT_NE(key, nullptr);
  PkeyCtxPtr kctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(kctx.get()));
  EVP_PKEY* other = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(kctx.get(), &other));
  PkeyPtr other_owner(other);
  const auto* table = key->encoding;
  EXPECT_EQ(table->param_cmp(key.get(), other), 1);
  EXPECT_EQ(table->pub_cmp(key.get(), other), 0);
  EXPECT_EQ(table->pub_cmp(key.get(), key.get()), 1);

  PkeyPtr empty = dh_key(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(table->param_missing(empty.get()), 1);
  EXPECT_EQ(table->param_cmp(empty.get(), key.get()), -2);
  EXPECT_EQ(table->pub_cmp(empty.get(), empty.get()), 0);
  EXPECT_EQ(EVP_PKEY_size(empty.get()), 0);
  // Parameters copied into it; the subgroup order is not compared.
  ASSERT_EQ(EVP_PKEY_copy_parameters(empty.get(), key.get()), 1);
  EXPECT_EQ(table->param_cmp(empty.get(), key.get()), 1);

  PkeyPtr envelope(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign_DH(envelope.get(), nullptr), 0);
  EXPECT_EQ(EVP_PKEY_id(envelope.get()), kEvpPkeyDh);
  EXPECT_EQ(envelope->key, nullptr);
  EXPECT_EQ(EVP_PKEY_assign_DH(envelope.get(), DH_new()), 1);
  EXPECT_NE(envelope->key, nullptr);
}

}  // namespace
}  // namespace tazu_lc
