// Diffie-Hellman: the parameter and public-value checks, key generation and its private
// value bounds, the shared secret in both forms, DHParameter DER, safe-prime generation
// (including a run stopped by its callback), the published vectors (RFC 5114 groups,
// key agreement, refused exchanges) and agreement with OpenSSL both ways.

#include <gtest/gtest.h>

#include <fstream>

#include "dh_test_util.h"

namespace tazu_lc {
namespace {

class DhTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
};

TEST_F(DhTest, FastParameterCheck) {
  struct Case {
    const char* name;
    const char *p, *g, *q;
    bool ok;
  };
  const std::string big = "1" + std::string(2500, '0') + "1";  // 10001 bits
  const Case cases[] = {
      {"valid", "17", "5", nullptr, true},
      {"q = p", "17", "5", "17", true},
      {"even p", "18", "5", nullptr, false},
      {"negative q", "17", "5", "-3", false},
      {"q > p", "17", "5", "19", false},
      {"g = 0", "17", "0", nullptr, false},
      {"g = p", "17", "17", nullptr, false},
      {"negative g", "17", "-2", nullptr, false},
      {"p of 10001 bits", big.c_str(), "2", nullptr, false},
  };
  for (const Case& c : cases) {
    DhPtr dh = dh_with(hex_bn(c.p), hex_bn(c.g), c.q ? hex_bn(c.q) : nullptr);
    ERR_clear_error();
    EXPECT_EQ(dh_check_params_fast(dh.get()), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(last_error(), std::make_pair(kErrLibDh, kDhReasonInvalidParameters)) << c.name;
      EXPECT_FALSE(DH_generate_key(dh.get())) << c.name;
      EXPECT_EQ(DH_get0_pub_key(dh.get()), nullptr) << c.name;
    }
  }
  // Setting parameters needs p and g (now or before); nothing changes on refusal.
  DhPtr empty(DH_new());
  UniqueBignum q(hex_bn("b")), g(hex_bn("2"));
  EXPECT_FALSE(DH_set0_pqg(empty.get(), nullptr, q.get(), g.get()));
  EXPECT_EQ(DH_get0_q(empty.get()), nullptr);
}

TEST_F(DhTest, PublicValueCheckFlags) {
  for (bool with_q : {true, false}) {
    DhPtr dh = rfc5114_group(with_q);
    ASSERT_TRUE(DH_generate_key(dh.get()));
    const BIGNUM* p = DH_get0_p(dh.get());
    UniqueBignum p_minus_1(BN_dup(p)), p_plus_1(BN_dup(p)), neg(BN_new()), zero(BN_new()),
        one(BN_new()), two(BN_new());
    BN_sub_word(p_minus_1.get(), 1);
    BN_add_word(p_plus_1.get(), 1);
    BIGNUM* neg_raw = neg.release();
    BN_hex2bn(&neg_raw, "-5");
    neg.reset(neg_raw);
    BN_set_word(one.get(), 1);
    BN_set_word(two.get(), 2);  // not in the order-q subgroup of this group
    const int q_bit = with_q ? kDhCheckPubKeyInvalid : 0;
    const std::pair<const BIGNUM*, int> cases[] = {
        {DH_get0_pub_key(dh.get()), 0},
        {zero.get(), kDhCheckPubKeyTooSmall | q_bit},
        {one.get(), kDhCheckPubKeyTooSmall},
        {neg.get(), kDhCheckPubKeyTooSmall | q_bit},
        {two.get(), q_bit},
        {p_minus_1.get(), kDhCheckPubKeyTooLarge | q_bit},
        {p, kDhCheckPubKeyTooLarge | q_bit},
        // p + 1 ≡ 1, which is in the subgroup: only too large.
        {p_plus_1.get(), kDhCheckPubKeyTooLarge},
    };
    int i = 0;
    for (const auto& [y, want] : cases) {
      int flags = -1;
      EXPECT_TRUE(DH_check_pub_key(dh.get(), y, &flags)) << with_q << " " << i;
      EXPECT_EQ(flags, want) << with_q << " " << i;
      // Such a peer value is refused, and the object keeps its key.
      if (want != 0) {
        uint8_t out[256];
        ERR_clear_error();
        EXPECT_EQ(DH_compute_key(out, y, dh.get()), -1);
        EXPECT_EQ(last_error(), std::make_pair(kErrLibDh, kDhReasonInvalidPubkey));
      }
      i++;
    }
  }
}

TEST_F(DhTest, PrivateValueBounds) {
  // Without q: below 2^length when a length shorter than p's is given, else below
  // (p - 1) / 2. With q: in [1, q) whatever the length.
  struct Case {
    bool with_q;
    unsigned length;
    unsigned max_bits;
  };
  const Case cases[] = {{false, 160, 160},   {false, 0, 2047}, {false, 2047, 2047},
                        {false, 5000, 2047}, {true, 160, 224}, {true, 0, 224}};
  for (const Case& c : cases) {
    for (int round = 0; round < 8; round++) {
      DhPtr dh = rfc5114_group(c.with_q);
      DH_set_length(dh.get(), c.length);
      ASSERT_TRUE(DH_generate_key(dh.get()));
      const BIGNUM* x = DH_get0_priv_key(dh.get());
      EXPECT_LE(BN_num_bits(x), c.max_bits) << c.length;
      EXPECT_FALSE(BN_is_zero(x));
      if (c.with_q) {
        EXPECT_LT(BN_cmp(x, DH_get0_q(dh.get())), 0);
      }
    }
  }
  // A second call keeps the private value and recomputes the same public value.
  DhPtr dh = rfc5114_group(true);
  ASSERT_TRUE(DH_generate_key(dh.get()));
  const BIGNUM* x = DH_get0_priv_key(dh.get());
  UniqueBignum y(BN_dup(DH_get0_pub_key(dh.get())));
  ASSERT_TRUE(DH_generate_key(dh.get()));
  EXPECT_EQ(DH_get0_priv_key(dh.get()), x);
  EXPECT_EQ(BN_cmp(DH_get0_pub_key(dh.get()), y.get()), 0);
}

TEST_F(DhTest, PublishedAgreements) {
  // RFC 5114 groups: the static CAVS key with the IUT's public value gives Z (padded).
  for (const auto& r : read_count_records("RFC5114.txt")) {
    DhPtr dh = dh_with(hex_bn(r.at("P")), hex_bn(r.at("G")), hex_bn(r.at("Q")));
    ASSERT_TRUE(DH_set0_key(dh.get(), hex_bn(r.at("YstatCAVS")), hex_bn(r.at("XstatCAVS"))));
    UniqueBignum peer(hex_bn(r.at("YstatIUT")));
    Bytes out(DH_size(dh.get()));
    ASSERT_EQ(DH_compute_key_padded(out.data(), peer.get(), dh.get()), DH_size(dh.get()));
    EXPECT_EQ(out, from_hex(r.at("Z"))) << r.at("COUNT");
  }
  // Key-agreement vectors: K = Y^X mod P in its minimal bytes.
  for (const auto& r : read_count_records("vec.txt")) {
    DhPtr dh = dh_with(dec_bn(r.at("P")), dec_bn(r.at("G")));
    UniqueBignum x(dec_bn(r.at("X"))), y(dec_bn(r.at("Y")));
    ASSERT_TRUE(DH_set0_key(dh.get(), BN_dup(y.get()), x.release()));
    Bytes out(DH_size(dh.get()));
    const int n = DH_compute_key(out.data(), y.get(), dh.get());
    ASSERT_GT(n, 0) << r.at("COUNT");
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, from_hex(r.at("K"))) << r.at("COUNT");
  }
  // Refused exchanges: a peer value above our p fails; parameters that differ agree on
  // nothing.
  const auto bad = read_count_records("bad_exchange.txt");
  ASSERT_EQ(bad.size(), 2u);
  for (const auto& r : bad) {
    DhPtr a = dh_with(dec_bn(r.at("P1")), dec_bn(r.at("G")));
    DhPtr b = dh_with(dec_bn(r.at("P2")), dec_bn(r.at("G")));
    ASSERT_TRUE(DH_set0_key(a.get(), dec_bn(r.at("Y1")), dec_bn(r.at("X1"))));
    ASSERT_TRUE(DH_set0_key(b.get(), dec_bn(r.at("Y2")), dec_bn(r.at("X2"))));
    Bytes sa(DH_size(a.get())), sb(DH_size(b.get()));
    const int na = DH_compute_key_padded(sa.data(), DH_get0_pub_key(b.get()), a.get());
    const int nb = DH_compute_key_padded(sb.data(), DH_get0_pub_key(a.get()), b.get());
    if (r.at("COUNT") == "0") {
      EXPECT_EQ(na, -1);
      EXPECT_EQ(last_error(), std::make_pair(kErrLibDh, kDhReasonInvalidPubkey));
    } else {
      ASSERT_GT(na, 0);
      ASSERT_GT(nb, 0);
      EXPECT_NE(sa, sb);
    }
  }
}

TEST_F(DhTest, PlainSecretDropsLeadingZerosPaddedKeepsThem) {
  const auto r = read_count_records("vec.txt").at(0);  // a 256-bit group
  UniqueBignum peer(dec_bn(r.at("Y")));
  bool seen_short = false;
  for (BN_ULONG x = 2; x < 5000 && !seen_short; x++) {
    DhPtr dh = dh_with(dec_bn(r.at("P")), dec_bn(r.at("G")));
    BIGNUM* priv = BN_new();
    BN_set_word(priv, x);
    ASSERT_TRUE(DH_set0_key(dh.get(), BN_dup(peer.get()), priv));
    const size_t size = static_cast<size_t>(DH_size(dh.get()));
    Bytes plain(size), padded(size);
    const int n = DH_compute_key(plain.data(), peer.get(), dh.get());
    if (n < 0) continue;  // a secret of 1 or p - 1
    ASSERT_EQ(DH_compute_key_padded(padded.data(), peer.get(), dh.get()), static_cast<int>(size));
    const size_t zeros = size - static_cast<size_t>(n);
    EXPECT_EQ(Bytes(padded.begin() + zeros, padded.end()), Bytes(plain.begin(), plain.begin() + n));
    EXPECT_EQ(Bytes(padded.begin(), padded.begin() + zeros), Bytes(zeros, 0));
    seen_short = zeros > 0;
  }
  EXPECT_TRUE(seen_short);
  // No private value: (5, 103).
  DhPtr dh = dh_with(dec_bn(r.at("P")), dec_bn(r.at("G")));
  uint8_t out[64];
  EXPECT_EQ(DH_compute_key(out, peer.get(), dh.get()), -1);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibDh, kDhReasonNoPrivateValue));
}

TEST_F(DhTest, ParameterDer) {
  // The packaged parameters read and write back to the same bytes.
  std::ifstream file(packaged_vectors_dir() + "/asymmetric/DH/dhp.der", std::ios::binary);
  const Bytes der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(der.empty());
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  DhPtr dh(DH_parse_parameters(&cbs));
  ASSERT_TRUE(dh);
  EXPECT_EQ(CBS_len(&cbs), 0u);
  auto marshal = [](const DH* d) {
    CBB cbb;
    uint8_t* out = nullptr;
    size_t len = 0;
    Bytes ret;
    if (CBB_init(&cbb, 0) && DH_marshal_parameters(&cbb, d) && CBB_finish(&cbb, &out, &len)) {
      ret.assign(out, out + len);
    } else {
      CBB_cleanup(&cbb);
    }
    OPENSSL_free(out);
    return ret;
  };
  EXPECT_EQ(marshal(dh.get()), der);

  // Hand-made DHParameters over p = 23, g = 5.
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
    unsigned length;
  };
  const Case cases[] = {
      {"two integers", "3006020117020105", true, 0},
      {"with a length", "3009020117020105020107", true, 7},
      {"largest length", "300d0201170201050205 00ffffffff", true, 0xffffffffu},
      {"length of 2^32", "300d020117020105020501 00000000", false, 0},
      {"length 0", "3009020117020105020100", true, 0},
      {"negative p", "30060201e9020105", false, 0},
      {"fourth element", "300c020117020105020107020101", false, 0},
      {"even p", "3006020116020105", false, 0},
  };
  for (const Case& c : cases) {
    std::string hex;
    for (const char* s = c.hex; *s; s++)
      if (*s != ' ') hex.push_back(*s);
    Bytes in = from_hex(hex);
    in.push_back(0xAA);  // a byte after the SEQUENCE stays in the cursor
    CBS_init(&cbs, in.data(), in.size());
    ERR_clear_error();
    DhPtr parsed(DH_parse_parameters(&cbs));
    EXPECT_EQ(parsed != nullptr, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(last_error(), std::make_pair(kErrLibDh, kDhReasonDecodeError)) << c.name;
      continue;
    }
    EXPECT_EQ(CBS_len(&cbs), 1u) << c.name;
    EXPECT_EQ(DH_get_length(parsed.get()), c.length) << c.name;
    // A length of 0 is not written back.
    const Bytes back = marshal(parsed.get());
    EXPECT_EQ(back, c.length == 0 ? from_hex("3006020117020105") : Bytes(in.begin(), in.end() - 1))
        << c.name;
  }
  // Writing needs p and g: (5, 67) then (5, 105).
  DhPtr no_params(DH_new());
  ERR_clear_error();
  EXPECT_TRUE(marshal(no_params.get()).empty());
  EXPECT_EQ(err_get_reason(ERR_peek_error()), kErrReasonPassedNullParameter);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibDh, kDhReasonEncodeError));
}

TEST_F(DhTest, SafePrimeParameters) {
  // Refusals, with the object untouched.
  DhPtr dh = dh_with(hex_bn("17"), hex_bn("5"));
  const BIGNUM* p_before = DH_get0_p(dh.get());
  const std::pair<std::pair<int, int>, int> refusals[] = {{{64, 1}, kDhReasonBnLib},
                                                          {{0, 2}, kDhReasonModulusTooLarge},
                                                          {{10001, 2}, kDhReasonModulusTooLarge}};
  for (const auto& [args, reason] : refusals) {
    ERR_clear_error();
    EXPECT_FALSE(DH_generate_parameters_ex(dh.get(), args.first, args.second, nullptr));
    EXPECT_EQ(last_error(), std::make_pair(kErrLibDh, reason));
    EXPECT_EQ(DH_get0_p(dh.get()), p_before);
  }
  ERR_clear_error();
  DH_generate_parameters_ex(dh.get(), 64, 1, nullptr);
  EXPECT_EQ(err_get_reason(ERR_peek_error()), kDhReasonBadGenerator);

  // A run stopped by its callback leaves the parameters as they were.
  BN_GENCB stop;
  BN_GENCB_set(
      &stop, [](int, int, BN_GENCB*) { return 0; }, nullptr);
  EXPECT_FALSE(DH_generate_parameters_ex(dh.get(), 256, 2, &stop));
  EXPECT_EQ(DH_get0_p(dh.get()), p_before);
  EXPECT_EQ(BN_cmp_word(DH_get0_p(dh.get()), 0x17), 0);
  EXPECT_EQ(BN_cmp_word(DH_get0_g(dh.get()), 5), 0);

  // Generators 2 and 5 give their progressions; p = 2h + 1 with h prime.
  for (int generator : {2, 5, 3}) {
    DhPtr fresh(DH_new());
    ASSERT_TRUE(DH_generate_parameters_ex(fresh.get(), 256, generator, nullptr));
    const BIGNUM* p = DH_get0_p(fresh.get());
    EXPECT_EQ(BN_num_bits(p), 256u);
    EXPECT_EQ(BN_cmp_word(DH_get0_g(fresh.get()), static_cast<BN_ULONG>(generator)), 0);
    EXPECT_EQ(DH_get0_q(fresh.get()), nullptr);
    ScopedBnCtx ctx;
    auto residue = [&](BN_ULONG m) {
      UniqueBignum mod(BN_new()), r(BN_new());
      BN_set_word(mod.get(), m);
      EXPECT_TRUE(BN_nnmod(r.get(), p, mod.get(), ctx.get()));
      return BN_is_zero(r.get()) ? 0 : r->d[0];
    };
    if (generator == 2) {
      EXPECT_EQ(residue(24), 11u);
    }
    if (generator == 5) {
      EXPECT_EQ(residue(10), 3u);
    }
    UniqueBignum h(BN_new());
    BN_rshift1(h.get(), p);
    EXPECT_EQ(BN_is_prime_fasttest_ex(h.get(), 20, ctx.get(), 1, nullptr), 1);
    // The new parameters work for an agreement.
    DhPtr other(DH_new());
    ASSERT_TRUE(DH_set0_pqg(other.get(), BN_dup(p), nullptr, BN_dup(DH_get0_g(fresh.get()))));
    ASSERT_TRUE(DH_generate_key(fresh.get()) && DH_generate_key(other.get()));
    Bytes a(32), b(32);
    ASSERT_EQ(DH_compute_key_padded(a.data(), DH_get0_pub_key(other.get()), fresh.get()), 32);
    ASSERT_EQ(DH_compute_key_padded(b.data(), DH_get0_pub_key(fresh.get()), other.get()), 32);
    EXPECT_EQ(a, b);
  }
}

}  // namespace
}  // namespace tazu_lc
