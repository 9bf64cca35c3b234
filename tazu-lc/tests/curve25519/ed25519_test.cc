// Ed25519 entry points: the published sign.input vectors, the committed context and
// pre-hash cases, the context rules with their error-queue entries, the refusals of
// out-of-range S and undecodable keys, and interoperation with OpenSSL and libsodium.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/curve25519/internal.h"
#include "curve25519_support.h"
#include "tazu_lc/curve25519.h"
#include "tazu_lc/err.h"
#include "tazu_lc/rand.h"
#include "tazu_lc/sha.h"
#include "tests/digest_vectors.h"

namespace tazu_lc {
namespace {

using Bytes = std::vector<uint8_t>;

// Text after the last separator becomes a field when it is not empty, so a line "sk:pk::sig:"
// gives four fields: sk, pk, an empty message and sig. Empty fields in the middle are kept, which
// keeps the later indices in place.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

// priv is the 32-byte seed followed by a copy of pub; KeypairFromSeedStoresSeedAndPublicKey below
// checks this layout.
struct Key {
  uint8_t pub[32], priv[64];
};
// The returned Key holds no pointer to the seed, so callers may pass the data() of a temporary
// that ends with the statement.
Key key_from_seed(const uint8_t seed[32]) {
  Key k;
  ED25519_keypair_from_seed(k.pub, k.priv, seed);
  return k;
}

// Gives signing and verifying the same argument order, since the internal functions take the
// signature on different sides of the message. With the pre-hash form, msg stands for the SHA-512
// digest: the caller computes it and nothing is hashed on its behalf here.
int sign(int form, uint8_t sig[64], const Bytes& msg, const Key& key, const uint8_t* ctx,
         size_t ctx_len) {
  return ed25519_sign_internal(form, sig, msg.data(), msg.size(), key.priv, ctx, ctx_len);
}
// Gives 1 for a valid signature and 0 for a refusal. A form outside the three ends the process,
// but not before S has passed its range test.
int verify(int form, const uint8_t sig[64], const Bytes& msg, const uint8_t pub[32],
           const uint8_t* ctx, size_t ctx_len) {
  return ed25519_verify_internal(form, msg.data(), msg.size(), sig, pub, ctx, ctx_len);
}

// sign.input: secret||public : public : message : signature||message :
TEST(Ed25519, PublishedSignVectors) {
  const std::string path = packaged_vectors_dir() + "/asymmetric/Ed25519/sign.input";
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split(line, ':');
    ASSERT_GE(f.size(), 4u) << line;
    const Bytes sk = from_hex(f[0]), pk = from_hex(f[1]), msg = from_hex(f[2]);
    const Bytes sig_and_msg = from_hex(f[3]);
    // The fourth field is the signature with the message appended, so the first 64 bytes are cut
    // out for the comparison.
    const Bytes sig(sig_and_msg.begin(), sig_and_msg.begin() + 64);
    // sk has 64 bytes, but just the first 32, the seed, are read here; the public half is derived
    // again and compared with the file.
    const Key key = key_from_seed(sk.data());
    ASSERT_EQ(to_hex(key.pub, 32), f[1]) << "line " << count + 1;
    ASSERT_EQ(to_hex(key.priv, 64), f[0]);
    uint8_t out[64];
    ASSERT_EQ(sign(kEd25519Plain, out, msg, key, nullptr, 0), 1);
    // Ed25519 signatures are deterministic: the nonce comes from the key and the message, so a
    // byte-for-byte comparison with the published value is possible.
    ASSERT_EQ(to_hex(out, 64), to_hex(sig)) << "line " << count + 1;
    ASSERT_EQ(verify(kEd25519Plain, out, msg, pk.data(), nullptr, 0), 1);
    // One flipped bit, a different one on every line, anywhere in the signature.
    out[(count * 7) % 64] ^= static_cast<uint8_t>(1 << (count % 8));
    // With count 9 the flip hits bit 1 of byte 63, and with count 10 bit 2 of byte 6 (70 % 64).
    // Bytes 0 to 31 belong to R and bytes 32 to 63 to S, so both halves are covered.
    EXPECT_EQ(verify(kEd25519Plain, out, msg, pk.data(), nullptr, 0), 0) << "line " << count + 1;
    count++;
  }
  // The exact total makes a truncated vector file fail instead of passing with fewer cases.
  EXPECT_EQ(count, 1024);
}

// Generated with gen_vectors.py: form seed context message signature.
TEST(Ed25519, ContextAndPrehashCases) {
  std::ifstream in(own_test_data_dir() + "/ed25519_ctx_ph.txt");
  std::string line;
  int count = 0;
  // The columns are read with >>, which skips runs of spaces, so an empty value could not be seen
  // there and is written as "-".
  auto field = [](const std::string& s) { return s == "-" ? Bytes{} : from_hex(s); };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // The number from the file goes straight into the form argument. The check with 3 - form needs
    // the two forms used in the file to add up to 3, so that each maps to the other.
    int form;
    std::string seed_hex, ctx_hex, msg_hex, sig_hex;
    fields >> form >> seed_hex >> ctx_hex >> msg_hex >> sig_hex;
    const Bytes seed = from_hex(seed_hex), ctx = field(ctx_hex), msg = field(msg_hex);
    const Key key = key_from_seed(seed.data());
    uint8_t sig[64];
    ASSERT_EQ(sign(form, sig, msg, key, ctx.empty() ? nullptr : ctx.data(), ctx.size()), 1);
    EXPECT_EQ(to_hex(sig, 64), sig_hex) << line;
    EXPECT_EQ(verify(form, sig, msg, key.pub, ctx.data(), ctx.size()), 1);
    // The other form, or a changed context or message, must not verify.
    EXPECT_EQ(verify(3 - form, sig, msg, key.pub, ctx.data(), ctx.size()), 0);
    // An empty context becomes one zero byte first, because back() needs an element; the changed
    // context is then the single byte 0x10.
    Bytes ctx2 = ctx.empty() ? Bytes{0} : ctx;
    ctx2.back() ^= 0x10;
    EXPECT_EQ(verify(form, sig, msg, key.pub, ctx2.data(), ctx2.size()), 0);
    // An empty message has no byte to change. Otherwise the middle byte is altered, for example
    // index 2 of 5.
    if (!msg.empty()) {
      Bytes msg2 = msg;
      msg2[msg2.size() / 2] ^= 1;
      EXPECT_EQ(verify(form, sig, msg2, key.pub, ctx.data(), ctx.size()), 0);
    }
    count++;
  }
  // A missing file reads as zero lines and skips the loop, so this count is what turns it into a
  // failure.
  EXPECT_GE(count, 8) << "ed25519_ctx_ph.txt missing in " << own_test_data_dir();
}

TEST(Ed25519, Rfc8032ContextAndPrehashExamples) {
  const Key ctx_key = key_from_seed(
      from_hex("0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6").data());
  const Bytes foo = {'f', 'o', 'o'};
  uint8_t sig[64];
  ASSERT_EQ(sign(kEd25519Ctx, sig, from_hex("f726936d19c800494e3fdaff20b276a8"), ctx_key,
                 foo.data(), foo.size()),
            1);
  EXPECT_EQ(to_hex(sig, 64),
            "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a"
            "8b36950b95130022907a7fb7c4e9b2d5f6cca685a587b4b21f4b888e4e7edb0d");

  const Key ph_key = key_from_seed(
      from_hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42").data());
  Bytes digest(64);
  // The pre-hash form signs the 64-byte SHA-512 digest in place of the message. The length 3
  // leaves out the terminating zero of "abc".
  SHA512(reinterpret_cast<const uint8_t*>("abc"), 3, digest.data());
  ASSERT_EQ(sign(kEd25519Ph, sig, digest, ph_key, nullptr, 0), 1);
  EXPECT_EQ(to_hex(sig, 64),
            "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
            "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406");
  EXPECT_EQ(verify(kEd25519Ph, sig, digest, ph_key.pub, nullptr, 0), 1);
}

// Signing receives just the 64-byte private key, so that array must carry the public key as well
// as the seed.
TEST(Ed25519, KeypairFromSeedStoresSeedAndPublicKey) {
  for (int i = 0; i < 10; i++) {
    uint8_t seed[32];
    RAND_bytes(seed, sizeof(seed));
    const Key k = key_from_seed(seed);
    EXPECT_EQ(std::memcmp(k.priv, seed, 32), 0);
    EXPECT_EQ(std::memcmp(k.priv + 32, k.pub, 32), 0);
  }
}

// The oldest and newest entries of the error queue as (reason, line), then cleared. A
// single entry is reported once.
std::vector<std::pair<int, int>> take_errors() {
  const char *first_file = nullptr, *last_file = nullptr;
  int first_line = 0, last_line = 0;
  // Both peeks leave the queue unchanged and must come before ERR_clear_error, which empties it
  // for the next check.
  const uint32_t first = ERR_peek_error_line_data(&first_file, &first_line, nullptr);
  const uint32_t last = ERR_peek_last_error_line_data(&last_file, &last_line, nullptr);
  ERR_clear_error();
  // Zero means an empty queue. Returning here keeps the library and file checks below from running
  // on entries that do not exist.
  if (first == 0) return {};
  EXPECT_EQ(err_get_lib(first), kErrLibCrypto);
  EXPECT_STREQ(first_file, "crypto/fipsmodule/curve25519/curve25519");
  EXPECT_STREQ(last_file, "crypto/fipsmodule/curve25519/curve25519");
  std::vector<std::pair<int, int>> out = {{err_get_reason(first), first_line}};
  // Two entries with the same code and line look like one, and entries between the oldest and the
  // newest are not reported.
  if (first != last || first_line != last_line) out.push_back({err_get_reason(last), last_line});
  return out;
}

TEST(Ed25519, ContextRulesAndTheirErrors) {
  uint8_t seed[32] = {7};
  const Key key = key_from_seed(seed);
  const Bytes msg = {1, 2, 3};
  // 255 and 256 sit on either side of the limit: RFC 8032 encodes the context length in a single
  // octet.
  const Bytes ctx255(255, 0x42), ctx256(256, 0x42);
  // Supplies a non-null pointer for the cases with length 0, where just the length may decide.
  const uint8_t one = 1;
  uint8_t good_sig[64];
  // A refused signing call leaves no signature to verify. The refusal cases use this one, whose S
  // is in range, so that verification gets as far as the context check.
  ASSERT_EQ(sign(kEd25519Plain, good_sig, msg, key, nullptr, 0), 1);

  const struct Case {
    const char* what;
    int form;
    const uint8_t* ctx;
    size_t ctx_len;
    bool accepted;
    bool null_error;  // an extra (67, 235) entry first
  } cases[] = {
      {"plain, no context", kEd25519Plain, nullptr, 0, true, false},
      {"plain, non-null empty context", kEd25519Plain, &one, 0, true, false},
      {"plain with a context", kEd25519Plain, &one, 1, false, false},
      {"context form, empty", kEd25519Ctx, &one, 0, false, false},
      {"context form, 255 bytes", kEd25519Ctx, ctx255.data(), 255, true, false},
      {"context form, 256 bytes", kEd25519Ctx, ctx256.data(), 256, false, false},
      {"context form, null context", kEd25519Ctx, nullptr, 5, false, true},
      {"pre-hash, null empty context", kEd25519Ph, nullptr, 0, true, false},
      {"pre-hash, 255 bytes", kEd25519Ph, ctx255.data(), 255, true, false},
      {"pre-hash, 256 bytes", kEd25519Ph, ctx256.data(), 256, false, false},
      {"pre-hash, null context", kEd25519Ph, nullptr, 300, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    uint8_t sig[64];
    // The fill pattern makes a write to the output visible when signing is refused.
    std::memset(sig, 0x5a, sizeof(sig));
    const int signed_ok = sign(c.form, sig, msg, key, c.ctx, c.ctx_len);
    // Taking the errors also clears them, so the entries of the verification below are not mixed
    // with those of signing.
    const std::vector<std::pair<int, int>> got = take_errors();
    if (c.accepted) {
      EXPECT_EQ(signed_ok, 1);
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(verify(c.form, sig, msg, key.pub, c.ctx, c.ctx_len), 1);
      EXPECT_TRUE(take_errors().empty());
      continue;
    }
    EXPECT_EQ(signed_ok, 0);
    EXPECT_EQ(to_hex(sig, 64), to_hex(Bytes(64, 0x5a))) << "signature written on a refusal";
    std::vector<std::pair<int, int>> want;
    // The null-pointer entry is pushed first and the context entry follows. For the case with a
    // null pointer and length 5, want is therefore (67, 235) and then the invalid-context reason
    // at 277.
    if (c.null_error) want.push_back({kErrReasonPassedNullParameter, 235});
    want.push_back({kCurve25519ReasonInvalidContext, 277});
    EXPECT_EQ(got, want);

    // Verification refuses the same arguments, with its own line.
    EXPECT_EQ(verify(c.form, good_sig, msg, key.pub, c.ctx, c.ctx_len), 0);
    // Just the last entry changes its line, from 277 to 526. A null-pointer entry keeps 235,
    // because signing and verifying report it from the same place.
    want.back().second = 526;
    EXPECT_EQ(take_errors(), want);
  }
}

TEST(Ed25519, FormsOutsideTheThreeEndTheProcess) {
  uint8_t seed[32] = {9};
  const Key key = key_from_seed(seed);
  const Bytes msg = {1};
  uint8_t sig[64];
  // The -1 case needs a signature whose S is in range; otherwise verification would return 0
  // before it looks at the form.
  ASSERT_EQ(sign(kEd25519Plain, sig, msg, key, nullptr, 0), 1);
  // The call runs in a child process, so the test itself survives. The empty pattern accepts
  // whatever the child prints.
  EXPECT_DEATH(sign(3, sig, msg, key, nullptr, 0), "");
  EXPECT_DEATH(verify(-1, sig, msg, key.pub, nullptr, 0), "");
  // The range test of S comes first: an out-of-range S returns 0 whatever the form.
  sig[63] = 0xff;
  EXPECT_EQ(verify(7, sig, msg, key.pub, nullptr, 0), 0);
}

// Little-endian 256-bit addition for building S values.
void add_le(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]) {
  // carry holds the whole byte sum, at most 255 + 255 + 1 = 511: 0xed + 0x20 = 0x10d stores 0x0d
  // and carries 1. The carry out of byte 31 is dropped, which loses nothing for S + n, as both are
  // below 2^253.
  unsigned carry = 0;
  for (int i = 0; i < 32; i++) {
    carry += a[i] + b[i];
    out[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

TEST(Ed25519, ScalarsAtOrAboveTheOrderAreRefusedWithoutErrors) {
  // The group order n in little-endian bytes, the same byte order as S in the second half of a
  // signature.
  const Bytes n = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  uint8_t seed[32] = {1};
  const Key key = key_from_seed(seed);
  const Bytes msg = {'h', 'i'};
  uint8_t sig[64];
  ASSERT_EQ(sign(kEd25519Plain, sig, msg, key, nullptr, 0), 1);
  ERR_clear_error();

  uint8_t bad[64];
  std::memcpy(bad, sig, 64);
  add_le(bad + 32, sig + 32, n.data());  // S + n: the same point, but not canonical
  EXPECT_EQ(verify(kEd25519Plain, bad, msg, key.pub, nullptr, 0), 0);
  // n itself is the smallest value that must be refused, so this pins the boundary of the
  // comparison.
  std::memcpy(bad + 32, n.data(), 32);  // S = n
  EXPECT_EQ(verify(kEd25519Plain, bad, msg, key.pub, nullptr, 0), 0);
  std::memcpy(bad, sig, 64);
  // Byte 63 is the top byte of S, so 0x20 is bit 253 of the number. A reduced S is below n, hence
  // below 2^253, and has this bit clear.
  bad[63] |= 0x20;  // top three bits of S
  EXPECT_EQ(verify(kEd25519Plain, bad, msg, key.pub, nullptr, 0), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // The verification half alone does not range-check: S + n gives the same R there.
  uint8_t s_plus_n[32], r1[32], r2[32];
  add_le(s_plus_n, sig + 32, n.data());
  // This half writes the R it computes and returns 1 when the key decodes; comparing that R with
  // the signature is left to the caller. Adding n to S adds n times the base point, the neutral
  // element, so r1 and r2 agree.
  ASSERT_EQ(
      ed25519_verify_kettra_bignum(r1, key.pub, sig, sig + 32, msg.data(), msg.size(), nullptr, 0),
      1);
  ASSERT_EQ(
      ed25519_verify_kettra_bignum(r2, key.pub, sig, s_plus_n, msg.data(), msg.size(), nullptr, 0),
      1);
  EXPECT_EQ(to_hex(r1, 32), to_hex(sig, 32));
  EXPECT_EQ(to_hex(r2, 32), to_hex(sig, 32));
}

TEST(Ed25519, UndecodablePublicKeysAreRefusedWithoutErrors) {
  uint8_t seed[32] = {2};
  const Key key = key_from_seed(seed);
  const Bytes msg = {'x'};
  uint8_t sig[64];
  ASSERT_EQ(sign(kEd25519Plain, sig, msg, key, nullptr, 0), 1);
  ERR_clear_error();
  std::vector<Bytes> bad_keys;
  // y = p + 1 (the encoding of y = 1 plus p) and y = 2^255 - 1, with either sign bit.
  bad_keys.push_back(from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
  // Bit 255 is the sign of x, so these all-ones bytes mean y = 2^255 - 1 with the sign bit set.
  bad_keys.push_back(from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"));
  // y = 2: (y^2 - 1)/(d y^2 + 1) is not a square, so no point has it.
  bad_keys.push_back(from_hex("0200000000000000000000000000000000000000000000000000000000000000"));
  // y = 1 with the sign bit set: x = 0 cannot be "odd".
  bad_keys.push_back(from_hex("0100000000000000000000000000000000000000000000000000000000000080"));
  for (const Bytes& pk : bad_keys) {
    EXPECT_EQ(verify(kEd25519Plain, sig, msg, pk.data(), nullptr, 0), 0) << to_hex(pk);
    // A marker in the output shows whether the function writes R before it has accepted the key.
    uint8_t r[32] = {0x77};
    EXPECT_EQ(ed25519_verify_kettra_bignum(r, pk.data(), sig, sig + 32, msg.data(), msg.size(),
                                           nullptr, 0),
              0);
    EXPECT_EQ(r[0], 0x77) << "out_R written for a rejected key";
  }
  // A bad key is reported by the return value alone; no entry may reach the error queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The capability words pick the kernel form; the results must not depend on it.
TEST(Ed25519, ResultsDoNotDependOnTheKernelForm) {
  if (!test::cpu_has_bmi2_adx()) GTEST_SKIP() << "no BMI2/ADX: only one form runs here";
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  uint8_t sigs[2][64], pubs[2][32], shared[2][32];
  int verified[2];
  for (int pass = 0; pass < 2; pass++) {
    // Pass 0 sets both bits of the mask and pass 1 clears them, leaving the other capability bits
    // as they were.
    OPENSSL_ia32cap_P[2] = pass == 0 ? (saved | 0x80100u) : (saved & ~0x80100u);
    uint8_t seed[32] = {3}, priv[64];
    ED25519_keypair_from_seed(pubs[pass], priv, seed);
    const uint8_t msg[5] = {1, 2, 3, 4, 5};
    // No ASSERT is used inside this loop: it would return from the test at once and leave the
    // changed capability word to the tests that follow. The results are stored and compared after
    // the restore.
    ed25519_sign_internal(kEd25519Plain, sigs[pass], msg, 5, priv, nullptr, 0);
    verified[pass] =
        ed25519_verify_internal(kEd25519Plain, msg, 5, sigs[pass], pubs[pass], nullptr, 0);
    // The Ed25519 key bytes serve as arbitrary X25519 input here. What counts is that both passes
    // give the same output, not what it means.
    X25519(shared[pass], seed, pubs[pass]);
  }
  OPENSSL_ia32cap_P[2] = saved;
  EXPECT_EQ(to_hex(pubs[0], 32), to_hex(pubs[1], 32));
  EXPECT_EQ(to_hex(sigs[0], 64), to_hex(sigs[1], 64));
  EXPECT_EQ(to_hex(shared[0], 32), to_hex(shared[1], 32));
  EXPECT_EQ(verified[0], 1);
  EXPECT_EQ(verified[1], 1);
}

TEST(Ed25519, InteroperatesWithOpenSsl) {
  for (int i = 0; i < 60; i++) {
    uint8_t seed[32];
    RAND_bytes(seed, sizeof(seed));
    // Lengths run 0, 13, 26 and wrap at 300, so i = 24 gives 312 % 300 = 12. The first round
    // covers the empty message.
    Bytes msg(static_cast<size_t>(i * 13 % 300));
    if (!msg.empty()) RAND_bytes(msg.data(), msg.size());
    const Key key = key_from_seed(seed);
    // OpenSSL's raw Ed25519 private key is the 32-byte seed, not the 64-byte form kept in Key.
    EVP_PKEY* theirs = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    ASSERT_NE(theirs, nullptr);
    uint8_t their_pub[32];
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(theirs, their_pub, &len);
    EXPECT_EQ(to_hex(key.pub, 32), to_hex(their_pub, 32));

    uint8_t our_sig[64], their_sig[64];
    ASSERT_EQ(sign(kEd25519Plain, our_sig, msg, key, nullptr, 0), 1);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL offers it
    // through the one-shot sign and verify calls.
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, theirs), 1);
    // On input this is the room in the buffer, on output the length written.
    size_t sig_len = 64;
    ASSERT_EQ(EVP_DigestSign(md, their_sig, &sig_len, msg.data(), msg.size()), 1);
    EXPECT_EQ(to_hex(our_sig, 64), to_hex(their_sig, 64));
    EXPECT_EQ(verify(kEd25519Plain, their_sig, msg, their_pub, nullptr, 0), 1);
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, theirs), 1);
    EXPECT_EQ(EVP_DigestVerify(md, our_sig, 64, msg.data(), msg.size()), 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(theirs);
  }
}

// libsodium's pre-hash form (RFC 8032 Ed25519ph with an empty context), both ways.
TEST(Ed25519, PrehashFormInteroperatesWithLibsodium) {
  // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so any value
  // from 0 up will do.
  ASSERT_GE(sodium_init(), 0);
  for (int i = 0; i < 20; i++) {
    uint8_t seed[32];
    RAND_bytes(seed, sizeof(seed));
    Bytes msg(static_cast<size_t>(i * 37 % 500));
    if (!msg.empty()) RAND_bytes(msg.data(), msg.size());
    const Key key = key_from_seed(seed);
    Bytes digest(64);
    // Our side takes the finished digest, while libsodium hashes the message itself through its
    // update call.
    SHA512(msg.data(), msg.size(), digest.data());

    uint8_t our_sig[64], their_sig[64];
    ASSERT_EQ(sign(kEd25519Ph, our_sig, digest, key, nullptr, 0), 1);
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, msg.data(), msg.size());
    // libsodium's secret key is also the seed followed by the public key, so key.priv can be
    // passed as it is.
    crypto_sign_ed25519ph_final_create(&st, their_sig, nullptr, key.priv);
    EXPECT_EQ(to_hex(our_sig, 64), to_hex(their_sig, 64));
    // The final call has used up the hash state, so verification starts again from init and feeds
    // the message a second time.
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, msg.data(), msg.size());
    // libsodium reports success as 0, the opposite of verify, which gives 1.
    EXPECT_EQ(crypto_sign_ed25519ph_final_verify(&st, our_sig, key.pub), 0);
    EXPECT_EQ(verify(kEd25519Ph, their_sig, digest, key.pub, nullptr, 0), 1);
  }
}

}  // namespace
}  // namespace tazu_lc
