// ML-DSA-44, -65 and -87: the committed known answers (an independent implementation,
// checked against Python's cryptography, whose own signatures are in the file too), the
// pure and external-mu forms, context limits, malformed signatures, the descriptors and
// the key object with its setters.

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/fipsmodule/ml_dsa/internal.h"
#include "pq_support.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/pqdsa.h"

namespace tazu_lc {
namespace {

using namespace pq_test;

// Exercises the three ML-DSA parameter sets through their descriptors, the shared internal signer
// and the PQDSA_KEY object. A helper expands a seed into a key pair and offers signing, which
// expects success, and verification, which returns the raw status so that refusals can be tested
// as well. Known answers fix the signing randomness to get exact bytes, while the other signing
// tests use fresh randomness and check only whether signatures verify. The key tests follow one
// object through allocation, its setters and release, clearing the error queue before each failure
// whose reason is read.
struct DsaSet {
  const char* section;
  int nid;
  const ml_dsa_param_set& (*params)();
};

const DsaSet kDsaSets[] = {
    {"ML-DSA-44", kNidMlDsa44, ml_dsa_44_params},
    {"ML-DSA-65", kNidMlDsa65, ml_dsa_65_params},
    {"ML-DSA-87", kNidMlDsa87, ml_dsa_87_params},
};

struct DsaKeys {
  const PQDSA* dsa;
  Bytes pk, sk;
  // The buffers are sized from the descriptor before key generation writes into them, and seed
  // must hold the descriptor's 32 bytes. Constructors can't use the fatal gtest assertions, so a
  // failed generation is recorded and the test goes on.
  DsaKeys(const PQDSA* d, const Bytes& seed)
      : dsa(d), pk(d->public_key_len), sk(d->private_key_len) {
    EXPECT_EQ(dsa->method->keypair_internal(pk.data(), sk.data(), seed.data()), 1);
  }
  // Produces a full-length signature with fresh randomness, so two calls with the same arguments
  // give different bytes. The context may be at most 255 bytes long.
  Bytes sign(const Bytes& msg, const Bytes& ctx) const {
    Bytes sig(dsa->signature_len);
    size_t len = 0;
    EXPECT_EQ(dsa->method->sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), ctx.data(),
                                ctx.size()),
              1);
    EXPECT_EQ(len, sig.size());
    return sig;
  }
  int verify(const Bytes& sig, const Bytes& msg, const Bytes& ctx) const {
    return dsa->method->verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(),
                               ctx.data(), ctx.size());
  }
};

// mu = SHAKE256(SHAKE256(pk, 64) || 0 || |ctx| || ctx || msg, 64), computed with the oracle.
Bytes mu_of(const Bytes& pk, const Bytes& msg, const Bytes& ctx) {
  Bytes in = shake256(pk, 64);
  in.push_back(0);
  // The length takes a single byte, so a context passed here must not be longer than 255 bytes, or
  // its length would be cut.
  in.push_back(static_cast<uint8_t>(ctx.size()));
  in = concat(concat(in, ctx), msg);
  return shake256(in, 64);
}

TEST(MlDsa, CommittedKnownAnswers) {
  for (const DsaSet& set : kDsaSets) {
    SCOPED_TRACE(set.section);
    const PQDSA* dsa = PQDSA_find_by_nid(set.nid);
    ASSERT_NE(dsa, nullptr);
    const ml_dsa_param_set& params = set.params();
    const auto records = records_of("ml_dsa.txt", set.section);
    ASSERT_EQ(records.size(), 3u);
    for (const VectorRecord& r : records) {
      SCOPED_TRACE(r.line);
      const DsaKeys keys(dsa, r.bytes("Seed"));
      if (r.has("PublicKey")) {
        EXPECT_EQ(to_hex(keys.pk), r.at("PublicKey"));
      }
      EXPECT_EQ(to_hex(sha3_256(keys.pk)), r.at("PublicKeyHash"));
      EXPECT_EQ(to_hex(sha3_256(keys.sk)), r.at("PrivateKeyHash"));
      // The public key is not stored whole in the private key; this slot must recompute it and
      // arrive at the same bytes.
      Bytes derived(dsa->public_key_len);
      EXPECT_EQ(dsa->method->pack_pk_from_sk(derived.data(), keys.sk.data()), 1);
      EXPECT_EQ(derived, keys.pk);

      // Signing with the recorded randomness, through the shared signer.
      const Bytes rnd = r.bytes("Rnd");
      Bytes sig(dsa->signature_len);
      size_t len = 0;
      // A record gives either mu itself or a message with its context. In the first case the final
      // argument 1 tells the signer that its input is already mu, so no prefix is passed.
      if (r.has("Mu")) {
        const Bytes mu = r.bytes("Mu");
        ml_dsa_sign_internal(&params, sig.data(), &len, mu.data(), mu.size(), nullptr, 0,
                             rnd.data(), keys.sk.data(), 1);
        EXPECT_EQ(
            dsa->method->extmu_verify(keys.pk.data(), sig.data(), sig.size(), mu.data(), mu.size()),
            1);
      } else {
        const Bytes msg = r.bytes("Message"), ctx = r.bytes("Context");
        // Pure ML-DSA puts a zero byte, the context length and the context before the message. The
        // internal signer does not build this prefix, so it is assembled here exactly as mu_of()
        // does it.
        Bytes prefix = {0, static_cast<uint8_t>(ctx.size())};
        prefix = concat(prefix, ctx);
        ml_dsa_sign_internal(&params, sig.data(), &len, msg.data(), msg.size(), prefix.data(),
                             prefix.size(), rnd.data(), keys.sk.data(), 0);
        EXPECT_EQ(keys.verify(sig, msg, ctx), 1);
        // The same signature through the external-mu form.
        const Bytes mu = mu_of(keys.pk, msg, ctx);
        Bytes again(dsa->signature_len);
        ml_dsa_sign_internal(&params, again.data(), &len, mu.data(), mu.size(), nullptr, 0,
                             rnd.data(), keys.sk.data(), 1);
        // With key, randomness and mu all equal, signing is deterministic, so the two forms must
        // agree in every byte and not merely both verify.
        EXPECT_EQ(again, sig);
      }
      EXPECT_EQ(len, dsa->signature_len);
      if (r.has("Signature")) {
        EXPECT_EQ(to_hex(sig), r.at("Signature"));
      }
      EXPECT_EQ(to_hex(sha3_256(sig)), r.at("SignatureHash"));
    }
  }
}

// The oracle's own hedged signatures verify here; altered ones do not.
TEST(MlDsa, OracleSignaturesVerify) {
  for (const DsaSet& set : kDsaSets) {
    SCOPED_TRACE(set.section);
    const PQDSA* dsa = PQDSA_find_by_nid(set.nid);
    const auto records = records_of("ml_dsa.txt", std::string(set.section) + " oracle");
    ASSERT_EQ(records.size(), 1u);
    const VectorRecord& r = records[0];
    const DsaKeys keys(dsa, r.bytes("Seed"));
    const Bytes msg = r.bytes("Message"), ctx = r.bytes("Context"), sig = r.bytes("Signature");
    EXPECT_EQ(keys.verify(sig, msg, ctx), 1);
    EXPECT_EQ(dsa->method->extmu_verify(keys.pk.data(), sig.data(), sig.size(),
                                        mu_of(keys.pk, msg, ctx).data(), 64),
              1);
    Bytes bad = sig;
    // A third of the way in lies inside the encoded z for each set, for example byte 806 of 2420
    // for ML-DSA-44, so the hint encoding stays valid.
    bad[sig.size() / 3] ^= 0x20;
    EXPECT_EQ(keys.verify(bad, msg, ctx), 0);
    EXPECT_EQ(keys.verify(sig, msg, Bytes()), 0);
    Bytes other = msg;
    other[0] ^= 1;
    EXPECT_EQ(keys.verify(sig, other, ctx), 0);
  }
}

TEST(MlDsa, ContextsAndFreshSignatures) {
  for (const DsaSet& set : kDsaSets) {
    SCOPED_TRACE(set.section);
    const PQDSA* dsa = PQDSA_find_by_nid(set.nid);
    const DsaKeys keys(dsa, filler(32, set.nid));
    const Bytes msg = filler(50, 1);
    const Bytes ctx255 = filler(255, 2), ctx3 = {1, 2, 3};
    const Bytes sig = keys.sign(msg, ctx255);
    EXPECT_EQ(keys.verify(sig, msg, ctx255), 1);

    const Bytes ctx256 = filler(256, 3);
    // The marker values in the buffer and in len show that a refused call leaves both outputs as
    // they were.
    Bytes untouched(dsa->signature_len, 0xEE);
    size_t len = 12345;
    EXPECT_EQ(dsa->method->sign(keys.sk.data(), untouched.data(), &len, msg.data(), msg.size(),
                                ctx256.data(), ctx256.size()),
              0);
    EXPECT_EQ(untouched, Bytes(dsa->signature_len, 0xEE));
    EXPECT_EQ(len, 12345u);
    // 256 doesn't fit the one-byte context length. It must be refused rather than shortened to 0,
    // and verification has to apply the same limit as signing.
    EXPECT_EQ(keys.verify(sig, msg, ctx256), 0);

    const Bytes with3 = keys.sign(msg, ctx3);
    // The context is bound into mu, so leaving one out and supplying one that was not signed must
    // both fail.
    EXPECT_EQ(keys.verify(with3, msg, Bytes()), 0);
    const Bytes with_none = keys.sign(msg, Bytes());
    EXPECT_EQ(keys.verify(with_none, msg, ctx3), 0);
    EXPECT_EQ(keys.verify(with_none, msg, Bytes()), 1);
    const Bytes again = keys.sign(msg, Bytes());
    // Fresh randomness enters each signature, so signing the same message again gives other bytes
    // that are just as valid.
    EXPECT_NE(again, with_none);
    EXPECT_EQ(keys.verify(again, msg, Bytes()), 1);
    // An empty message.
    EXPECT_EQ(keys.verify(keys.sign(Bytes(), Bytes()), Bytes(), Bytes()), 1);

    // Wrong lengths are refused.
    EXPECT_EQ(dsa->method->verify(keys.pk.data(), sig.data(), sig.size() - 1, msg.data(),
                                  msg.size(), ctx255.data(), ctx255.size()),
              0);
    Bytes longer = sig;
    longer.push_back(0);
    EXPECT_EQ(keys.verify(longer, msg, ctx255), 0);
  }
}

// mu computed by hand signs through the external-mu form and verifies through the pure one,
// and the other way round; mu of any length but 64 is refused without writing anything.
TEST(MlDsa, ExternalMu) {
  for (const DsaSet& set : kDsaSets) {
    SCOPED_TRACE(set.section);
    const PQDSA* dsa = PQDSA_find_by_nid(set.nid);
    const DsaKeys keys(dsa, filler(32, 40 + set.nid));
    const Bytes msg = filler(70, 4), ctx = filler(9, 5);
    const Bytes mu = mu_of(keys.pk, msg, ctx);
    Bytes sig(dsa->signature_len);
    size_t len = 0;
    ASSERT_EQ(dsa->method->extmu_sign(keys.sk.data(), sig.data(), &len, mu.data(), 64), 1);
    EXPECT_EQ(len, sig.size());
    EXPECT_EQ(keys.verify(sig, msg, ctx), 1);
    const Bytes pure = keys.sign(msg, ctx);
    EXPECT_EQ(dsa->method->extmu_verify(keys.pk.data(), pure.data(), pure.size(), mu.data(), 64),
              1);

    // One byte longer than mu, so that even the 65-byte case reads inside the buffer. The first 64
    // bytes are the right mu, which leaves the length as the only reason to refuse.
    Bytes long_mu = concat(mu, Bytes{0});
    for (size_t bad_len : {size_t{0}, size_t{32}, size_t{63}, size_t{65}}) {
      SCOPED_TRACE(bad_len);
      Bytes out(dsa->signature_len, 0xEE);
      size_t out_len = 777;
      EXPECT_EQ(
          dsa->method->extmu_sign(keys.sk.data(), out.data(), &out_len, long_mu.data(), bad_len),
          0);
      EXPECT_EQ(out, Bytes(dsa->signature_len, 0xEE));
      EXPECT_EQ(out_len, 777u);
      EXPECT_EQ(dsa->method->extmu_verify(keys.pk.data(), pure.data(), pure.size(), long_mu.data(),
                                          bad_len),
                0);
    }
    // A null mu with the correct length must also be refused.
    EXPECT_EQ(dsa->method->extmu_sign(keys.sk.data(), sig.data(), &len, nullptr, 64), 0);
  }
}

// Signatures whose hint encoding is malformed, or whose z reaches gamma1 - beta, are
// refused.
TEST(MlDsa, MalformedSignatures) {
  for (const DsaSet& set : kDsaSets) {
    SCOPED_TRACE(set.section);
    const PQDSA* dsa = PQDSA_find_by_nid(set.nid);
    const ml_dsa_param_set& p = set.params();
    const DsaKeys keys(dsa, filler(32, 60 + set.nid));
    const Bytes msg = filler(20, 6);
    // A signature with at least two hint bits in some polynomial.
    Bytes sig;
    // A signature is the challenge hash, then l packed z polynomials, then the hints. For
    // ML-DSA-44 the hints start at 32 + 4 * 576 = 2336.
    size_t hint_at = p.challenge_bytes + p.l * p.z_poly_bytes;
    int poly_with_two = -1;
    // Some of the cases below need two indices in one polynomial. Signing is randomized, so
    // another attempt can give a different hint pattern.
    for (int attempt = 0; attempt < 50 && poly_with_two < 0; attempt++) {
      sig = keys.sign(msg, Bytes());
      size_t prev = 0;
      for (int i = 0; i < p.k; i++) {
        // The k bytes after the omega index slots hold running totals, not separate counts. Totals
        // of 1 and then 4 mean that the second polynomial has three hints.
        const size_t count = sig[hint_at + p.omega + i];
        if (count >= prev + 2) {
          poly_with_two = i;
          break;
        }
        prev = count;
      }
    }
    ASSERT_GE(poly_with_two, 0);
    ASSERT_EQ(keys.verify(sig, msg, Bytes()), 1);
    // The indices of the chosen polynomial occupy slots start to end - 1. The first polynomial has
    // no earlier total to read and starts at 0.
    const size_t start = poly_with_two == 0 ? 0 : sig[hint_at + p.omega + poly_with_two - 1];
    const size_t end = sig[hint_at + p.omega + poly_with_two];
    // The last running total is the number of index slots in use; the slots from there up to omega
    // must be zero.
    const size_t total = sig[hint_at + p.omega + p.k - 1];

    std::vector<std::pair<const char*, Bytes>> bad;
    // Each case starts from a new copy of the valid signature, so it breaks one rule at a time.
    Bytes s = sig;
    s[hint_at + start + 1] = s[hint_at + start];  // an index repeats
    bad.emplace_back("repeated index", s);
    s = sig;
    std::swap(s[hint_at + start], s[hint_at + start + 1]);  // indices fall
    bad.emplace_back("falling index", s);
    s = sig;
    s[hint_at + p.omega + poly_with_two] = static_cast<uint8_t>(p.omega + 1);
    bad.emplace_back("count above omega", s);
    // The last polynomial has no following total that could be lowered, so the case is left out
    // for it.
    if (poly_with_two + 1 < p.k) {
      s = sig;
      // A total below the one before it would mean a negative number of hints. end is at least 2
      // here, so the subtraction can't wrap.
      s[hint_at + p.omega + poly_with_two + 1] = static_cast<uint8_t>(end - 1);
      bad.emplace_back("count decreases", s);
    }
    // If all omega slots are in use, the last one holds a real index and there is no padding byte
    // to spoil.
    if (total < p.omega) {
      s = sig;
      s[hint_at + p.omega - 1] = 1;
      bad.emplace_back("non-zero byte after the last index", s);
    }
    for (const auto& [what, b] : bad) {
      SCOPED_TRACE(what);
      ml_dsa_polyvecl z;
      ml_dsa_polyveck h;
      uint8_t c_tilde[64];
      // Unpacking reports a malformed encoding with 1 and success with 0, the opposite sense from
      // verify. The 64-byte buffer fits the longest challenge hash, that of ML-DSA-87.
      EXPECT_EQ(ml_dsa_unpack_sig(&p, c_tilde, &z, &h, b.data()), 1);
      EXPECT_EQ(keys.verify(b, msg, Bytes()), 0);
    }

    // z with a coefficient of exactly gamma1 - beta (either sign), re-encoded.
    for (int32_t sign : {1, -1}) {
      ml_dsa_polyvecl z;
      ml_dsa_polyveck h;
      uint8_t c_tilde[64];
      ASSERT_EQ(ml_dsa_unpack_sig(&p, c_tilde, &z, &h, sig.data()), 0);
      // A valid z has every coefficient strictly below gamma1 - beta in absolute value. For
      // ML-DSA-44 the bound is 131072 - 78 = 130994, so that value fails and 130993 passes.
      z.vec[p.l - 1].coeffs[17] = sign * static_cast<int32_t>(p.gamma1 - p.beta);
      Bytes b = sig;
      ml_dsa_pack_sig(&p, b.data(), c_tilde, &z, &h);
      EXPECT_EQ(keys.verify(b, msg, Bytes()), 0);
      // Changing z also changes the challenge that verification recomputes, so the failure above
      // could have either cause. Calling the norm check directly pins down the exact boundary.
      EXPECT_EQ(ml_dsa_poly_chknorm(&z.vec[p.l - 1], static_cast<int32_t>(p.gamma1 - p.beta)), 1);
      z.vec[p.l - 1].coeffs[17] = sign * static_cast<int32_t>(p.gamma1 - p.beta - 1);
      EXPECT_EQ(ml_dsa_poly_chknorm(&z.vec[p.l - 1], static_cast<int32_t>(p.gamma1 - p.beta)), 0);
    }
  }
}

TEST(PqdsaDescriptors, Fields) {
  const struct {
    int nid;
    const char* name;
    uint8_t oid_last;
    size_t pk, sk, sig;
  } rows[] = {
      {994, "MLDSA44", 0x11, 1312, 2560, 2420},
      {995, "MLDSA65", 0x12, 1952, 4032, 3309},
      {996, "MLDSA87", 0x13, 2592, 4896, 4627},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PQDSA* dsa = PQDSA_find_by_nid(row.nid);
    ASSERT_NE(dsa, nullptr);
    EXPECT_EQ(dsa, PQDSA_find_by_nid(row.nid));
    EXPECT_EQ(dsa->nid, row.nid);
    // The three identifiers share their first eight bytes and differ only in the last.
    const uint8_t oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, row.oid_last};
    // The length is checked fatally first, so the comparison below doesn't read past a shorter
    // identifier.
    ASSERT_EQ(dsa->oid_len, 9);
    EXPECT_EQ(std::memcmp(dsa->oid, oid, 9), 0);
    EXPECT_STREQ(dsa->name, row.name);
    EXPECT_EQ(dsa->public_key_len, row.pk);
    EXPECT_EQ(dsa->private_key_len, row.sk);
    EXPECT_EQ(dsa->signature_len, row.sig);
    EXPECT_EQ(dsa->keygen_seed_len, 32u);
    EXPECT_EQ(dsa->sign_seed_len, 32u);
  }
  EXPECT_EQ(PQDSA_find_by_nid(kNidMlDsa65)->method->sign, &ml_dsa_65_sign);
  // The numbers just outside 994..996, and 0, must find nothing.
  for (int nid : {993, 997, 0}) {
    EXPECT_EQ(PQDSA_find_by_nid(nid), nullptr);
  }
  for (const DsaSet& set : kDsaSets) {
    const ml_dsa_param_set& p = set.params();
    // For ML-DSA-65 these relations give beta = 49 * 4 = 196 and 55 + 6 = 61 hint bytes. The
    // offsets used in the malformed-signature test depend on the second one.
    EXPECT_EQ(p.beta, p.tau * p.eta);
    EXPECT_EQ(p.hint_bytes, p.omega + p.k);
  }
}

// The reason of the queued error, which must come from the envelope's library.
uint32_t last_reason() {
  // The library number sits in the top eight bits and the reason in the low twelve. Peeking leaves
  // the error queued, so callers clear the queue before the call they want to examine.
  const uint32_t e = ERR_peek_error();
  EXPECT_EQ(e >> 24, static_cast<uint32_t>(kErrLibEvp));
  return e & 0xFFF;
}

// Zero-filled memory makes the key buffers null until a setter fills them, which the tests rely
// on. The caller owns the result and releases it with PQDSA_KEY_free(). The parentheses around the
// allocator's name keep a function-like macro of that name from expanding.
PQDSA_KEY* new_key(const PQDSA* dsa) {
  auto* key = static_cast<PQDSA_KEY*>((tazu_lc::OPENSSL_zalloc)(sizeof(PQDSA_KEY)));
  key->pqdsa = dsa;
  return key;
}

TEST(PqdsaKey, SettersAndTheirErrors) {
  const PQDSA* d44 = PQDSA_find_by_nid(kNidMlDsa44);
  const PQDSA* d87 = PQDSA_find_by_nid(kNidMlDsa87);
  ERR_clear_error();
  EXPECT_EQ(PQDSA_KEY_init(nullptr, d44), 0);
  PQDSA_KEY* key = new_key(nullptr);
  EXPECT_EQ(PQDSA_KEY_init(key, nullptr), 0);
  // Null arguments are refused through the return value alone, without queuing an error.
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(PQDSA_KEY_init(key, d44), 1);
  // Initialization must come first, because key generation writes straight into the buffers of the
  // key object.
  ASSERT_EQ(d44->method->keypair(key->public_key, key->private_key, key->seed), 1);
  // A fresh key pair from its recorded seed.
  const DsaKeys from_seed(d44, Bytes(key->seed, key->seed + 32));
  EXPECT_EQ(Bytes(key->public_key, key->public_key + d44->public_key_len), from_seed.pk);
  PQDSA_KEY_free(key);

  // Public keys: wrong lengths, then replacing a held key.
  key = new_key(d44);
  const DsaKeys k44(d44, filler(32, 9));
  // One byte less and one byte more than the 1312 bytes of an ML-DSA-44 public key.
  for (size_t len : {size_t{1311}, size_t{1313}}) {
    Bytes in(len, 1);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    ERR_clear_error();
    EXPECT_EQ(PQDSA_KEY_set_raw_public_key(key, &cbs), 0);
    EXPECT_EQ(last_reason(), 137u);
    // A refused input must not leave a partly set key behind.
    EXPECT_EQ(key->public_key, nullptr);
  }
  // The second round sets a key on an object that already holds one, so the setter has to replace
  // the earlier buffer.
  for (int round = 0; round < 2; round++) {
    CBS cbs;
    CBS_init(&cbs, k44.pk.data(), k44.pk.size());
    ASSERT_EQ(PQDSA_KEY_set_raw_public_key(key, &cbs), 1);
    EXPECT_EQ(CBS_len(&cbs), k44.pk.size());  // not advanced
  }
  EXPECT_EQ(Bytes(key->public_key, key->public_key + k44.pk.size()), k44.pk);
  PQDSA_KEY_free(key);

  // Private keys: the public key is derived; a changed tr is refused.
  key = new_key(d87);
  const DsaKeys k87(d87, filler(32, 10));
  for (int round = 0; round < 2; round++) {
    CBS cbs;
    CBS_init(&cbs, k87.sk.data(), k87.sk.size());
    ASSERT_EQ(PQDSA_KEY_set_raw_private_key(key, &cbs), 1);
  }
  EXPECT_EQ(Bytes(key->public_key, key->public_key + k87.pk.size()), k87.pk);
  // A raw private key doesn't contain the seed it was expanded from, so none can be recorded.
  EXPECT_EQ(key->seed, nullptr);
  Bytes bad_tr = k87.sk;
  // The private key starts with two 32-byte fields, followed by the 64-byte tr, so offset 84 is
  // inside tr. tr is a hash of the public key, and the setter can compare it with the key it
  // derives.
  bad_tr[64 + 20] ^= 1;
  CBS cbs;
  CBS_init(&cbs, bad_tr.data(), bad_tr.size());
  ERR_clear_error();
  EXPECT_EQ(PQDSA_KEY_set_raw_private_key(key, &cbs), 0);
  EXPECT_EQ(last_reason(), 102u);
  // One byte short gives the length error 137 rather than the mismatch error 102.
  Bytes short_sk(k87.sk.begin(), k87.sk.end() - 1);
  CBS_init(&cbs, short_sk.data(), short_sk.size());
  ERR_clear_error();
  EXPECT_EQ(PQDSA_KEY_set_raw_private_key(key, &cbs), 0);
  EXPECT_EQ(last_reason(), 137u);
  PQDSA_KEY_free(key);

  // Seeds: the same seed twice gives the same keys and the key keeps it.
  key = new_key(d44);
  const Bytes seed = filler(32, 11);
  Bytes first_pk, first_sk;
  for (int round = 0; round < 2; round++) {
    CBS_init(&cbs, seed.data(), seed.size());
    ASSERT_EQ(PQDSA_KEY_set_raw_keypair_from_seed(key, &cbs), 1);
    // Unlike the raw public key setter, this one consumes its input.
    EXPECT_EQ(CBS_len(&cbs), 0u);
    EXPECT_EQ(Bytes(key->seed, key->seed + 32), seed);
    const Bytes pk(key->public_key, key->public_key + d44->public_key_len);
    const Bytes sk(key->private_key, key->private_key + d44->private_key_len);
    if (round == 0) {
      first_pk = pk;
      first_sk = sk;
    } else {
      EXPECT_EQ(pk, first_pk);
      EXPECT_EQ(sk, first_sk);
    }
  }
  // The buffer holds 32 bytes but only 31 are offered, so the length alone causes the refusal.
  CBS_init(&cbs, seed.data(), 31);
  ERR_clear_error();
  EXPECT_EQ(PQDSA_KEY_set_raw_keypair_from_seed(key, &cbs), 0);
  EXPECT_EQ(last_reason(), 137u);
  EXPECT_EQ(Bytes(key->seed, key->seed + 32), seed);  // unchanged by the failure
  PQDSA_KEY_free(key);
  // Freeing must accept a null pointer, and in the next call an object that has a descriptor but
  // no key buffers.
  PQDSA_KEY_free(nullptr);
  PQDSA_KEY_free(new_key(d44));
}

}  // namespace
}  // namespace tazu_lc
