// The AVX-512 GCM kernels, in the three copies of their one body: the native copy the
// library runs where the processor has AVX-512, VAES and VPCLMULQDQ, the copy over pairs
// of 256-bit registers it runs where the processor has VAES and VPCLMULQDQ with AVX2 only,
// and the copy compiled over a 128-bit emulation of the same operations (every x86-64
// processor with AES-NI), against
// OpenSSL and against independent references written here: every length and split,
// additional data and IVs of every length, the state left between calls, the counter's
// carry and wrap, buffers that end at an inaccessible page, the stack powers' wipe, and
// messages moved part-way between these kernels and the library's other GCM paths.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"
#include "tests/cipher/cipher_test_util.h"
#include "tests/cipher/gcm_avx512_emulated.h"
#include "tests/cpu_flags.h"

namespace tazu_lc {
namespace {

using cipher_test::Bytes;
using cipher_test::Rng;
using Block = std::array<uint8_t, 16>;

// ---- The copies -------------------------------------------------------------------------

using CryptFn = void (*)(const AES_KEY_SCHEDULE*, GCM128_STATE*, uint32_t*, const uint8_t*, size_t,
                         uint8_t*);

struct Copy {
  const char* name;
  void (*init)(u128*, const uint64_t*);
  GCM_GMULT_FN gmult;
  GCM_GHASH_FN ghash;
  void (*setiv)(const AES_KEY_SCHEDULE*, GCM128_STATE*, const uint8_t*, size_t);
  CryptFn encrypt, decrypt;
  std::vector<const char*> needs;  // processor flags, as /proc/cpuinfo names them
};

const Copy kNative{
    "native",
    &gcm_init_avx512,
    &gcm_gmult_avx512,
    &gcm_ghash_avx512,
    &gcm_setiv_avx512,
    &aes_gcm_encrypt_avx512,
    &aes_gcm_decrypt_avx512,
    {"avx512f", "avx512dq", "avx512bw", "avx512vl", "vaes", "vpclmulqdq", "aes", "pclmulqdq"}};
// The same body over pairs of 256-bit registers, as the library runs it on processors with
// VAES and VPCLMULQDQ but no AVX-512.
const Copy kVaesAvx2{"vaes_avx2",
                     &gcm_init_vaes_avx2,
                     &gcm_gmult_vaes_avx2,
                     &gcm_ghash_vaes_avx2,
                     &gcm_setiv_vaes_avx2,
                     &aes_gcm_encrypt_vaes_avx2,
                     &aes_gcm_decrypt_vaes_avx2,
                     {"avx", "avx2", "vaes", "vpclmulqdq", "aes", "pclmulqdq", "popcnt"}};
const Copy kEmulated{"emulated",
                     &gcm_emulated::init_avx512,
                     &gcm_emulated::gmult_avx512,
                     &gcm_emulated::ghash_avx512,
                     &gcm_emulated::setiv_avx512,
                     &gcm_emulated::encrypt_avx512,
                     &gcm_emulated::decrypt_avx512,
                     {"aes", "pclmulqdq", "ssse3", "sse4_1"}};

// GCM driven through one copy's six kernels as the GCM mode drives them: the key's table
// and GHASH operations, the IV kernel, additional data through the mode's own absorb (so
// through the copy's bulk GHASH and one-block multiply), message bytes through the
// message kernels, and the mode's finish.
struct KernelGcm {
  const Copy& copy;
  AES_KEY_SCHEDULE schedule;
  GCM128_STATE state;

  KernelGcm(const Copy& c, const Bytes& key) : copy(c) {
    EXPECT_EQ(0,
              aes_hw_set_encrypt_key(key.data(), static_cast<unsigned>(key.size() * 8), &schedule));
    std::memset(&state, 0, sizeof(state));
    uint8_t h[16] = {0};
    aes_hw_encrypt(h, h, &schedule);
    const uint64_t words[2] = {CRYPTO_load_u64_be(h), CRYPTO_load_u64_be(h + 8)};
    copy.init(state.hash_key.h_table, words);
    state.hash_key.gmult = copy.gmult;
    state.hash_key.ghash = copy.ghash;
    state.hash_key.block = aes_hw_encrypt;
    state.hash_key.use_stitched = 1;
  }

  void start(const Bytes& iv) {
    std::memset(state.counter, 0, 16);
    std::memset(state.hash, 0, 16);
    state.aad_len = state.msg_len = 0;
    state.msg_partial = state.aad_partial = 0;
    copy.setiv(&schedule, &state, iv.data(), iv.size());
  }
  void aad(const uint8_t* data, size_t len) { ASSERT_EQ(1, gcm128_absorb_aad(&state, data, len)); }
  void crypt(bool encrypt, const uint8_t* in, uint8_t* out, size_t len) {
    state.msg_len += len;
    if (state.aad_partial != 0) {
      copy.gmult(state.hash, state.hash_key.h_table);
      state.aad_partial = 0;
    }
    if (len != 0) {
      (encrypt ? copy.encrypt : copy.decrypt)(&schedule, &state, &state.msg_partial, in, len, out);
    }
  }
  Bytes tag() const {
    GCM128_STATE done = state;
    CRYPTO_gcm128_finish(&done, nullptr, 0);
    return Bytes(done.hash, done.hash + 16);
  }
};

class GcmAvx512Test : public ::testing::TestWithParam<const Copy*> {
 protected:
  void SetUp() override {
    const std::string missing = missing_cpu_flag(GetParam()->needs);
    if (!missing.empty()) {
      GTEST_SKIP() << "the " << GetParam()->name
                   << " copy of the AVX-512 GCM kernels cannot run on this processor: it lacks "
                   << missing;
    }
  }
  const Copy& copy() const { return *GetParam(); }
};

// ---- References ------------------------------------------------------------------------

struct Sealed {
  Bytes data, tag;
};

const EVP_CIPHER* openssl_gcm(size_t key_len) {
  return key_len == 16 ? EVP_aes_128_gcm() : key_len == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

Sealed openssl_seal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, openssl_gcm(key.size()), nullptr, nullptr, nullptr));
  EXPECT_EQ(1,
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr));
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()));
  if (!aad.empty()) {
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())));
  }
  Sealed out;
  out.data.resize(pt.size() + 16);
  if (!pt.empty()) {
    EXPECT_EQ(1,
              EVP_EncryptUpdate(ctx, out.data.data(), &n, pt.data(), static_cast<int>(pt.size())));
  }
  EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, out.data.data() + pt.size(), &n));
  out.data.resize(pt.size());
  out.tag.resize(16);
  EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// One AES block with OpenSSL.
Block openssl_aes(const Bytes& key, const Block& in) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Block out{};
  int n = 0;
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), 16));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The multiplication of NIST SP 800-38D, bit by bit.
Block gf_mul(const Block& x, const Block& y) {
  Block z{}, v = y;
  for (int i = 0; i < 128; i++) {
    if ((x[i / 8] >> (7 - i % 8)) & 1) {
      for (int j = 0; j < 16; j++) z[j] ^= v[j];
    }
    const bool lsb = v[15] & 1;
    for (int j = 15; j > 0; j--) v[j] = static_cast<uint8_t>(v[j] >> 1 | v[j - 1] << 7);
    v[0] >>= 1;
    if (lsb) v[0] ^= 0xE1;
  }
  return z;
}

// GHASH steps over data (the last block zero-padded), from acc, with the library's
// portable GHASH (its own table form, no vector code).
Block ghash_ref(const Block& h, Block acc, const uint8_t* data, size_t len) {
  const uint64_t hi = CRYPTO_load_u64_be(h.data()), lo = CRYPTO_load_u64_be(h.data() + 8);
  u128 table[16] = {};
  const uint64_t carry = hi >> 63;
  table[0].hi = (hi << 1 | lo >> 63) ^ (carry ? 0xC200000000000000u : 0);
  table[0].lo = (lo << 1) ^ carry;
  const size_t whole = len & ~size_t{15};
  if (whole > 0) gcm_ghash_nohw(acc.data(), table, data, whole);
  if (whole < len) {
    uint8_t last[16] = {0};
    std::memcpy(last, data + whole, len - whole);
    gcm_ghash_nohw(acc.data(), table, last, 16);
  }
  return acc;
}

// Counter-mode key stream from `first` (inc32 steps) with OpenSSL's AES.
Bytes ctr_keystream(const Bytes& key, const uint8_t* first, size_t blocks) {
  Bytes counters(16 * blocks), out(16 * blocks + 16);
  for (size_t b = 0; b < blocks; b++) {
    std::memcpy(counters.data() + 16 * b, first, 16);
    CRYPTO_store_u32_be(counters.data() + 16 * b + 12,
                        CRYPTO_load_u32_be(first + 12) + static_cast<uint32_t>(b));
  }
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &n, counters.data(),
                                 static_cast<int>(counters.size())));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16 * blocks);
  return out;
}

Block hash_key_of(const Bytes& key) { return openssl_aes(key, Block{}); }

// The counter block `blocks` increments after `start`, the last four bytes counting
// modulo 2^32.
Block inc32(const uint8_t* start, uint32_t blocks) {
  Block b;
  std::memcpy(b.data(), start, 16);
  CRYPTO_store_u32_be(b.data() + 12, CRYPTO_load_u32_be(b.data() + 12) + blocks);
  return b;
}

// A block with its 16 bytes in reverse order: the form in which these kernels keep the
// counter block in the state.
Block reversed(const Block& b) {
  Block r;
  std::reverse_copy(b.begin(), b.end(), r.begin());
  return r;
}
Block reversed(const uint8_t* p) {
  Block b;
  std::memcpy(b.data(), p, 16);
  return reversed(b);
}

// ---- Sealing and opening through a copy ------------------------------------------------

// Seals (or opens) in the pieces `cuts` gives (lengths of all calls but the last), in
// place or between separate buffers.
Sealed kernel_run(const Copy& copy, bool encrypt, const Bytes& key, const Bytes& iv,
                  const Bytes& aad, const Bytes& in, const std::vector<size_t>& cuts,
                  bool in_place) {
  KernelGcm gcm(copy, key);
  gcm.start(iv);
  gcm.aad(aad.data(), aad.size());
  Sealed out;
  out.data = in;
  Bytes source = in;
  const uint8_t* src = in_place ? out.data.data() : source.data();
  size_t off = 0;
  for (size_t piece : cuts) {
    gcm.crypt(encrypt, src + off, out.data.data() + off, piece);
    off += piece;
  }
  gcm.crypt(encrypt, src + off, out.data.data() + off, in.size() - off);
  out.tag = gcm.tag();
  return out;
}

struct Message {
  Bytes key, iv, aad, pt;
  Sealed expected;
};

Message random_message(Rng& rng, size_t key_len, size_t len, size_t aad_len = 13,
                       size_t iv_len = 12) {
  Message m{rng.bytes(key_len), rng.bytes(iv_len), rng.bytes(aad_len), rng.bytes(len), {}};
  m.expected = openssl_seal(m.key, m.iv, m.aad, m.pt);
  return m;
}

// Seals and opens the message in the given pieces and compares with OpenSSL.
void check_both_ways(const Copy& copy, const Message& m, const std::vector<size_t>& cuts,
                     bool in_place) {
  const Sealed sealed = kernel_run(copy, true, m.key, m.iv, m.aad, m.pt, cuts, in_place);
  ASSERT_EQ(sealed.data, m.expected.data);
  ASSERT_EQ(sealed.tag, m.expected.tag);
  const Sealed opened =
      kernel_run(copy, false, m.key, m.iv, m.aad, m.expected.data, cuts, in_place);
  ASSERT_EQ(opened.data, m.pt);
  ASSERT_EQ(opened.tag, m.expected.tag);
}

// Seals pt as the message of a started state and compares with `want`.
void seal_rest_and_compare(KernelGcm& gcm, const Bytes& pt, const Sealed& want, size_t trace) {
  Bytes ct(pt.size());
  gcm.crypt(true, pt.data(), ct.data(), pt.size());
  EXPECT_EQ(ct, want.data) << trace;
  EXPECT_EQ(gcm.tag(), want.tag) << trace;
}

// ---- Tests -----------------------------------------------------------------------------

// The table holds the pre-shifted H^16 .. H^1 for hash keys of every kind (zero, the unit
// element, top bit set and clear, random), and the one-block multiply is the SP 800-38D
// product.
TEST_P(GcmAvx512Test, TableAndOneBlockMultiplyMatchTheFieldProduct) {
  Rng rng(48);
  std::vector<Block> keys = {Block{}, Block{0x80}, Block{0x80, 1}, Block{0x7F, 0xFF}};
  for (int i = 0; i < 8; i++) {
    const Bytes b = rng.bytes(16);
    Block k;
    std::memcpy(k.data(), b.data(), 16);
    keys.push_back(k);
  }
  for (const Block& h : keys) {
    u128 table[16];
    const uint64_t words[2] = {CRYPTO_load_u64_be(h.data()), CRYPTO_load_u64_be(h.data() + 8)};
    copy().init(table, words);
    Block power = h;
    for (int k = 1; k <= 16; k++) {
      // Pre-shifted form: the block read big-endian, times x, POLY folded in.
      uint64_t hi = CRYPTO_load_u64_be(power.data()), lo = CRYPTO_load_u64_be(power.data() + 8);
      const uint64_t carry = hi >> 63;
      hi = hi << 1 | lo >> 63;
      lo <<= 1;
      if (carry) {
        lo ^= 1;
        hi ^= 0xC200000000000000u;
      }
      EXPECT_EQ(table[16 - k].lo, hi) << "H^" << k;  // u128 is {hi, lo} in memory order
      EXPECT_EQ(table[16 - k].hi, lo) << "H^" << k;
      power = gf_mul(power, h);
    }
    const Bytes x = rng.bytes(16);
    Block acc;
    std::memcpy(acc.data(), x.data(), 16);
    uint8_t buf[20];
    std::memset(buf, 0xAB, sizeof(buf));
    std::memcpy(buf + 3, x.data(), 16);  // any address
    copy().gmult(buf + 3, table);
    EXPECT_EQ(0, std::memcmp(buf + 3, gf_mul(acc, h).data(), 16));
    EXPECT_EQ(buf[2], 0xAB);
    EXPECT_EQ(buf[19], 0xAB);
  }
}

// Bulk GHASH of every length to 3,200 bytes (batches of 48, 32 and 16 blocks and every
// tail, a last partial block zero-padded) equals block-by-block GHASH.
TEST_P(GcmAvx512Test, BulkGhashOfEveryLength) {
  Rng rng(1);
  const Bytes key = rng.bytes(16), data = rng.bytes(3200), start = rng.bytes(16);
  KernelGcm gcm(copy(), key);
  const Block h = hash_key_of(key);
  Block acc0;
  std::memcpy(acc0.data(), start.data(), 16);
  std::vector<Block> prefix = {acc0};  // after each whole block
  for (size_t b = 0; 16 * (b + 1) <= data.size(); b++) {
    prefix.push_back(ghash_ref(h, prefix.back(), data.data() + 16 * b, 16));
  }
  for (size_t len = 0; len <= data.size(); len++) {
    const Block want = len % 16 == 0
                           ? prefix[len / 16]
                           : ghash_ref(h, prefix[len / 16], data.data() + len - len % 16, len % 16);
    uint8_t hash[16];
    std::memcpy(hash, acc0.data(), 16);
    copy().ghash(hash, gcm.state.hash_key.h_table, data.data(), len);
    ASSERT_EQ(0, std::memcmp(hash, want.data(), 16)) << len;
  }
}

// Every message length from 0 to 1,024 and some long ones, three key sizes, one call,
// sealed and opened, against OpenSSL.
TEST_P(GcmAvx512Test, EveryLengthInOneCallMatchesOpenSsl) {
  Rng rng(2);
  for (size_t key_len : {16, 24, 32}) {
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 1024; len++) lengths.push_back(len);
    for (size_t len : {1279, 1280, 1281, 2047, 2048, 2049, 3000, 4113, 16384 + 7}) {
      lengths.push_back(len);
    }
    for (size_t len : lengths) {
      const Message m = random_message(rng, key_len, len, len % 37);
      check_both_ways(copy(), m, {}, len % 2 == 0);
      if (HasFatalFailure()) {
        FAIL() << "key " << key_len << " length " << len;
      }
    }
  }
}

// Messages of up to 1 KiB split into two calls at every point (in place and out of
// place): the second call meets every path at every pending position.
TEST_P(GcmAvx512Test, EveryTwoWaySplitUpTo1KiB) {
  Rng rng(3);
  for (size_t key_len : {16, 32}) {
    for (size_t len : {1024, 777}) {
      const Message m = random_message(rng, key_len, len, 20);
      for (size_t cut = 0; cut <= len; cut++) {
        check_both_ways(copy(), m, {cut}, cut % 3 == 0);
        if (HasFatalFailure()) {
          FAIL() << "key " << key_len << " length " << len << " cut " << cut;
        }
      }
    }
  }
}

// Long messages in random pieces, biased towards the path thresholds.
TEST_P(GcmAvx512Test, RandomMultiWaySplitsOfLongMessages) {
  Rng rng(4);
  const size_t kPieces[] = {1, 15, 16, 17, 255, 256, 257, 511, 512, 513, 767, 768, 769, 1280};
  for (int round = 0; round < 60; round++) {
    const size_t key_len = round % 3 == 0 ? 16 : round % 3 == 1 ? 24 : 32;
    const Message m = random_message(rng, key_len, 1025 + rng.below(6000), rng.below(100));
    std::vector<size_t> cuts;
    size_t used = 0;
    while (true) {
      const size_t piece = rng.below(2) ? kPieces[rng.below(std::size(kPieces))] : rng.below(900);
      if (used + piece > m.pt.size()) break;
      cuts.push_back(piece);
      used += piece;
    }
    check_both_ways(copy(), m, cuts, round % 2 == 0);
    if (HasFatalFailure()) {
      FAIL() << "round " << round;
    }
  }
}

// Additional data of every length (through bulk GHASH and the one-block multiply), and
// in two pieces.
TEST_P(GcmAvx512Test, AdditionalDataOfEveryLength) {
  Rng rng(5);
  const Bytes key = rng.bytes(16), iv = rng.bytes(12), aad = rng.bytes(3100), pt = rng.bytes(40);
  for (size_t len = 0; len <= aad.size(); len += len < 1100 ? 1 : 97) {
    const Bytes a(aad.begin(), aad.begin() + len);
    const Sealed want = openssl_seal(key, iv, a, pt);
    KernelGcm gcm(copy(), key);
    gcm.start(iv);
    gcm.aad(a.data(), len / 3);
    gcm.aad(a.data() + len / 3, len - len / 3);
    seal_rest_and_compare(gcm, pt, want, len);
    ASSERT_FALSE(HasFailure());
  }
}

// IVs of every length from 0 to 2 KiB: J0 and the tag mask as SP 800-38D derives them
// (batches of 48, 32 and 16 blocks and every tail); the counter left as J0 itself,
// reversed; a message under the IVs OpenSSL accepts sealed as OpenSSL seals it.
TEST_P(GcmAvx512Test, IvsOfEveryLength) {
  Rng rng(6);
  const Bytes key = rng.bytes(32), ivs = rng.bytes(2048), pt = rng.bytes(33);
  const Block h = hash_key_of(key);
  for (size_t len = 0; len <= ivs.size(); len++) {
    const Bytes iv(ivs.begin(), ivs.begin() + len);
    Block j0{};
    if (len == 12) {
      std::memcpy(j0.data(), iv.data(), 12);
      j0[15] = 1;
    } else {
      j0 = ghash_ref(h, Block{}, iv.data(), len);
      Block lengths{};
      CRYPTO_store_u64_be(lengths.data() + 8, uint64_t{len} * 8);
      j0 = ghash_ref(h, j0, lengths.data(), 16);
    }
    KernelGcm gcm(copy(), key);
    gcm.start(iv);
    ASSERT_EQ(0, std::memcmp(gcm.state.counter, reversed(j0).data(), 16)) << len;
    ASSERT_EQ(0, std::memcmp(gcm.state.tag_mask, openssl_aes(key, j0).data(), 16)) << len;
    if (len > 0 && len <= 128) {  // OpenSSL takes IVs of up to 128 bytes
      seal_rest_and_compare(gcm, pt, openssl_seal(key, iv, {}, pt), len);
      ASSERT_FALSE(HasFailure());
    }
  }
}

// The state between calls: position, last counter used, the key stream still needed and the
// accumulator (every whole block multiplied, a pending block XORed in unmultiplied), after
// a first call that leaves 0, 5, 14 or a whole pending block (position 16), for second
// calls at the path thresholds; finishing right after each call gives OpenSSL's tag.
TEST_P(GcmAvx512Test, StateBetweenCallsAtEveryThreshold) {
  Rng rng(7);
  const Bytes key = rng.bytes(16), iv = rng.bytes(12), aad = rng.bytes(21), pt = rng.bytes(2400);
  const Block h = hash_key_of(key);
  Block aad_hash = ghash_ref(h, Block{}, aad.data(), aad.size());
  const Sealed whole = openssl_seal(key, iv, aad, pt);
  Block j0{};
  std::memcpy(j0.data(), iv.data(), 12);
  j0[15] = 1;
  const size_t kSecond[] = {1,   2,   3,   11,   12,   15,   16,   17,   31,   32,   33,   48,
                            49,  63,  64,  65,   100,  128,  129,  192,  193,  240,  241,  255,
                            256, 257, 258, 259,  271,  272,  300,  511,  512,  513,  527,  528,
                            767, 768, 769, 1023, 1024, 1279, 1280, 1281, 1296, 1297, 2047, 2048};
  for (bool encrypt : {true, false}) {
    const Bytes& input = encrypt ? pt : whole.data;
    for (size_t first : {size_t{0}, size_t{5}, size_t{14}, size_t{256}}) {
      for (size_t second : kSecond) {
        KernelGcm gcm(copy(), key);
        gcm.start(iv);
        gcm.aad(aad.data(), aad.size());
        Bytes out(first + second);
        gcm.crypt(encrypt, input.data(), out.data(), first);
        if (first == 256) {
          ASSERT_EQ(gcm.state.msg_partial, 16u);
          ASSERT_EQ(gcm.tag(), openssl_seal(key, iv, aad, Bytes(pt.begin(), pt.begin() + 256)).tag);
        }
        gcm.crypt(encrypt, input.data() + first, out.data() + first, second);
        const size_t total = first + second;
        SCOPED_TRACE(std::string(encrypt ? "seal " : "open ") + std::to_string(first) + "+" +
                     std::to_string(second));
        const Bytes& expected_out = encrypt ? whole.data : pt;
        ASSERT_EQ(0, std::memcmp(out.data(), expected_out.data(), total));

        // After the carry-in, exactly 256 bytes of a call leave a whole block pending.
        const size_t carried = first % 16 == 0 ? 0 : std::min(16 - first % 16, second);
        const uint32_t position = second - carried == 256 ? 16 : total % 16;
        ASSERT_EQ(gcm.state.msg_partial, position);
        const uint32_t produced = static_cast<uint32_t>((total + 15) / 16);
        ASSERT_EQ(0,
                  std::memcmp(gcm.state.counter, reversed(inc32(j0.data(), produced)).data(), 16));
        const size_t hashed = position == 16 ? total - 16 : total - position;
        Block acc = ghash_ref(h, aad_hash, whole.data.data(), hashed);
        for (size_t i = 0; i < position; i++) acc[i] ^= whole.data[hashed + i];
        ASSERT_EQ(0, std::memcmp(gcm.state.hash, acc.data(), 16));
        if (position > 0 && position < 16) {
          const Block ks = openssl_aes(key, inc32(j0.data(), produced));
          ASSERT_EQ(
              0, std::memcmp(gcm.state.keystream + position, ks.data() + position, 16 - position));
        }
        Sealed prefix = openssl_seal(key, iv, aad, Bytes(pt.begin(), pt.begin() + total));
        ASSERT_EQ(gcm.tag(), prefix.tag);
      }
    }
  }
}

// A state set up by hand as the kernels read it: J0 reversed in `counter` (here ending in
// FF FF FF FF, which only a non-12-byte IV gives, so the first block's count wraps to 0),
// the message kernels called directly give SP 800-38D's ciphertext and tag and leave the
// counter of the last block used, reversed; the IV kernel leaves a 12-byte IV's J0 as
// 01 00 00 00 and the IV's bytes from the last to the first.
TEST_P(GcmAvx512Test, CounterBlockIsTheLastCounterUsedReversed) {
  Rng rng(15);
  const Bytes key = rng.bytes(16), iv = rng.bytes(12), pt = rng.bytes(1000);
  {
    KernelGcm gcm(copy(), key);
    gcm.start(iv);
    Block want{};
    want[0] = 1;
    std::reverse_copy(iv.begin(), iv.end(), want.begin() + 4);
    EXPECT_EQ(0, std::memcmp(gcm.state.counter, want.data(), 16));
  }
  const Block h = hash_key_of(key);
  struct Case {
    uint32_t j0_count;
    size_t len;
  };
  const Case cases[] = {{0xFFFFFFFFu, 1},   {0xFFFFFFFFu, 16},  {0xFFFFFFFFu, 17},
                        {0x00000001u, 256}, {0xFFFFFFF0u, 300}, {0xFFFFFF00u, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " bytes");
    Block j0;
    std::memcpy(j0.data(), iv.data(), 12);
    CRYPTO_store_u32_be(j0.data() + 12, c.j0_count);
    for (bool encrypt : {true, false}) {
      KernelGcm gcm(copy(), key);
      std::memcpy(gcm.state.counter, reversed(j0).data(), 16);
      std::memcpy(gcm.state.tag_mask, openssl_aes(key, j0).data(), 16);
      const size_t blocks = (c.len + 15) / 16;
      const Bytes ks = ctr_keystream(key, inc32(j0.data(), 1).data(), blocks);
      Bytes ct(c.len);
      for (size_t i = 0; i < c.len; i++) ct[i] = pt[i] ^ ks[i];
      Bytes out(c.len);
      gcm.crypt(encrypt, encrypt ? pt.data() : ct.data(), out.data(), c.len);
      EXPECT_EQ(out, encrypt ? ct : Bytes(pt.begin(), pt.begin() + c.len));
      EXPECT_EQ(0,
                std::memcmp(gcm.state.counter,
                            reversed(inc32(j0.data(), static_cast<uint32_t>(blocks))).data(), 16));
      Block lengths{};
      CRYPTO_store_u64_be(lengths.data() + 8, uint64_t{c.len} * 8);
      Block tag = ghash_ref(h, ghash_ref(h, Block{}, ct.data(), c.len), lengths.data(), 16);
      for (int i = 0; i < 16; i++) tag[i] ^= gcm.state.tag_mask[i];
      EXPECT_EQ(gcm.tag(), Bytes(tag.begin(), tag.end()));
    }
  }
}

// A message kernel call with length 0 or a schedule of another form changes nothing.
TEST_P(GcmAvx512Test, EmptyCallsAndForeignSchedulesChangeNothing) {
  Rng rng(8);
  const Bytes key = rng.bytes(16), in = rng.bytes(300);
  for (size_t first : {0, 5, 256}) {
    KernelGcm gcm(copy(), key);
    gcm.start(rng.bytes(12));
    Bytes out(first + 300, 0x5C);
    gcm.crypt(true, in.data(), out.data(), first);
    const GCM128_STATE before = gcm.state;
    const Bytes out_before = out;
    for (CryptFn fn : {copy().encrypt, copy().decrypt}) {
      fn(&gcm.schedule, &gcm.state, &gcm.state.msg_partial, in.data(), 0, out.data());
      AES_KEY_SCHEDULE other = gcm.schedule;
      other.rounds = 10;
      fn(&other, &gcm.state, &gcm.state.msg_partial, in.data(), 300, out.data());
      EXPECT_EQ(0, std::memcmp(&before, &gcm.state, sizeof(before)));
      EXPECT_EQ(out, out_before);
    }
  }
}

// The counter against an independent counter-mode reference: every low byte (so every
// group meets the carry test at each threshold) and counts passing 2^32 - 1, on the short,
// medium and long paths; the tag from the reference GHASH of the ciphertext.
TEST_P(GcmAvx512Test, CounterCarryAndWrapMatchAReference) {
  Rng rng(9);
  for (size_t key_len : {16, 32}) {
    const Bytes key = rng.bytes(key_len), pt = rng.bytes(2100);
    const Block h = hash_key_of(key);
    for (size_t len : {16, 100, 241, 256, 300, 600, 1000, 1300, 2100}) {
      std::vector<uint32_t> lows;
      for (uint32_t low = 0; low < 256; low++) {
        // Every low byte where the groups' positions make it tell; the thresholds else.
        if (len == 600 || len == 1300 || low >= 0xEE || low <= 1 || low % 16 == 0) {
          lows.push_back(low);
        }
      }
      for (uint32_t start : {0x12345600u, 0xFFFFFF00u}) {
        for (uint32_t low : lows) {
          KernelGcm gcm(copy(), key);
          gcm.start(rng.bytes(12));
          // The first block's counter block; the state holds the one before it.
          Block first = inc32(reversed(gcm.state.counter).data(), 1);
          CRYPTO_store_u32_be(first.data() + 12, start + low);
          const Block before = reversed(inc32(first.data(), 0xFFFFFFFFu));
          std::memcpy(gcm.state.counter, before.data(), 16);
          Bytes ct(len);
          const bool split = low % 4 == 1;
          gcm.crypt(true, pt.data(), ct.data(), split ? len / 2 : len);
          if (split) gcm.crypt(true, pt.data() + len / 2, ct.data() + len / 2, len - len / 2);
          const size_t blocks = (len + 15) / 16;
          const Bytes ks = ctr_keystream(key, first.data(), blocks);
          for (size_t i = 0; i < len; i++) {
            ASSERT_EQ(ct[i], pt[i] ^ ks[i])
                << "length " << len << " counter " << std::hex << start + low << " byte " << i;
          }
          ASSERT_EQ(
              0, std::memcmp(
                     gcm.state.counter,
                     reversed(inc32(first.data(), static_cast<uint32_t>(blocks - 1))).data(), 16));
          Block lengths{};
          CRYPTO_store_u64_be(lengths.data() + 8, uint64_t{len} * 8);
          Block tag = ghash_ref(h, ghash_ref(h, Block{}, ct.data(), len), lengths.data(), 16);
          for (int i = 0; i < 16; i++) tag[i] ^= gcm.state.tag_mask[i];
          ASSERT_EQ(gcm.tag(), Bytes(tag.begin(), tag.end())) << len << " " << start + low;
        }
      }
    }
  }
}

// Pages: [readable/writable area][inaccessible page].
class GuardedArea {
 public:
  GuardedArea() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = 2 * page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(0, mprotect(base_ + size_, page_, PROT_NONE));
  }
  ~GuardedArea() { munmap(base_, size_ + page_); }
  // n bytes ending right before the inaccessible page.
  uint8_t* tail(size_t n) { return base_ + size_ - n; }

 private:
  size_t page_, size_;
  uint8_t* base_;
};

// Inputs and outputs that end right before an inaccessible page, for every length to
// 1,100 and after every pending position; additional data and IVs likewise.
TEST_P(GcmAvx512Test, NoAccessPastTheBuffers) {
  Rng rng(10);
  const Bytes key = rng.bytes(24), pt = rng.bytes(1100), iv12 = rng.bytes(12);
  GuardedArea in_area, out_area;
  for (bool encrypt : {true, false}) {
    for (size_t len = 0; len <= pt.size(); len++) {
      const size_t first = len % 17 == 3 ? len % 16 : 0;
      KernelGcm gcm(copy(), key);
      gcm.start(iv12);
      Bytes expected(len);
      {
        KernelGcm ref(copy(), key);
        ref.start(iv12);
        ref.crypt(encrypt, pt.data(), expected.data(), len);
      }
      uint8_t *in = in_area.tail(len), *out = out_area.tail(len);
      std::memcpy(in, pt.data(), len);
      gcm.crypt(encrypt, in, out, first);
      gcm.crypt(encrypt, in + first, out + first, len - first);
      ASSERT_EQ(Bytes(out, out + len), expected) << len;
    }
  }
  for (size_t len = 0; len <= 1100; len++) {
    uint8_t* a = in_area.tail(len);
    std::memcpy(a, pt.data(), len);
    KernelGcm gcm(copy(), key);
    gcm.start(iv12);
    gcm.aad(a, len);  // bulk GHASH reads the data where it lies
    uint8_t hash[16] = {0};
    copy().ghash(hash, gcm.state.hash_key.h_table, a, len);  // a partial last block too
    const Bytes iv(pt.begin(), pt.begin() + (len == 0 ? 1 : len));
    KernelGcm with_iv(copy(), key);
    with_iv.start(iv);
    copy().setiv(&with_iv.schedule, &with_iv.state, a, len);
  }
}

// ---- The stack powers ------------------------------------------------------------------

// H^17 .. H^48 of the key in the kernels' pre-shifted form, as they would lie in memory.
// Out of line, so that its own working copies die in stack that is cleared before use.
__attribute__((noinline)) std::vector<Block> stack_power_patterns(const Block& h) {
  std::vector<Block> out;
  Block power = h;
  for (int k = 1; k <= 48; k++) {
    if (k >= 17) {
      uint64_t hi = CRYPTO_load_u64_be(power.data()), lo = CRYPTO_load_u64_be(power.data() + 8);
      const uint64_t carry = hi >> 63;
      hi = hi << 1 | lo >> 63;
      lo = lo << 1 ^ carry;
      hi ^= carry ? 0xC200000000000000u : 0;
      Block b;
      std::memcpy(b.data(), &lo, 8);
      std::memcpy(b.data() + 8, &hi, 8);
      out.push_back(b);
    }
    power = gf_mul(power, h);
  }
  return out;
}

constexpr size_t kScanDepth = 48 * 1024;

// Zeroes the stack below the caller, so that only what runs afterwards can leave data there.
__attribute__((noinline)) void clear_stack_below() {
  volatile uint8_t area[kScanDepth + 4096];
  for (size_t i = 0; i < sizeof(area); i++) area[i] = 0;
}

// Leaves a copy of `b` in its own (then dead) stack frame.
__attribute__((noinline)) void leave_on_stack(const Block& b) {
  volatile uint8_t area[256];
  for (int i = 0; i < 16; i++) area[100 + i] = b[i];
  for (int i = 0; i < 16; i++) (void)area[100 + i];
}

// Counts the patterns found anywhere in the dead stack below `top`.
__attribute__((noinline, no_sanitize_address)) size_t find_in_dead_stack(
    const uint8_t* top, const std::vector<Block>& patterns) {
  size_t found = 0;
  const volatile uint8_t* low = top - kScanDepth;
  for (size_t off = 0; off + 16 <= kScanDepth; off++) {
    uint8_t window[16];
    for (int i = 0; i < 16; i++) window[i] = low[off + i];
    for (const Block& p : patterns) {
      if (std::memcmp(window, p.data(), 16) == 0) found++;
    }
  }
  return found;
}

// After every call that builds H^17 .. H^48 on its stack (bulk GHASH of additional data,
// a long IV, long messages on every path), none of them can be found in the dead stack.
TEST_P(GcmAvx512Test, StackPowersAreWipedBeforeReturn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker's instrumentation changes what callees leave on the stack; "
                  "the scan runs in the other builds";
#endif
  Rng rng(12);
  const Bytes key = rng.bytes(32), data = rng.bytes(3000);
  const std::vector<Block> patterns = stack_power_patterns(hash_key_of(key));
  KernelGcm gcm(copy(), key);
  gcm.start(rng.bytes(12));
  Bytes out(data.size());
  struct Call {
    const char* name;
    int kind;
    size_t len;
  };
  const Call kCalls[] = {{"bulk GHASH", 0, 768}, {"bulk GHASH", 0, 600}, {"IV", 1, 2048},
                         {"IV", 1, 515},         {"seal", 2, 3000},      {"seal", 2, 300},
                         {"seal", 2, 1000},      {"seal", 2, 1400},      {"open", 3, 3000},
                         {"open", 3, 400},       {"open", 3, 1200},      {"open", 3, 1700}};
  const uint8_t* top = static_cast<const uint8_t*>(__builtin_frame_address(0));
  for (const Call& c : kCalls) {
    GCM128_STATE state = gcm.state;
    uint32_t position = 0;
    uint8_t hash[16] = {0};
    clear_stack_below();
    switch (c.kind) {
      case 0:
        copy().ghash(hash, state.hash_key.h_table, data.data(), c.len);
        break;
      case 1:
        copy().setiv(&gcm.schedule, &state, data.data(), c.len);
        break;
      default:
        (c.kind == 2 ? copy().encrypt : copy().decrypt)(&gcm.schedule, &state, &position,
                                                        data.data(), c.len, out.data());
        break;
    }
    EXPECT_EQ(0u, find_in_dead_stack(top, patterns)) << c.name << " of " << c.len << " bytes";
  }
  // The scan sees powers where they lie: a copy a callee leaves on its stack is found.
  clear_stack_below();
  leave_on_stack(patterns[5]);
  EXPECT_GE(find_in_dead_stack(top, patterns), 1u);
}

// ---- Moving a message between paths ----------------------------------------------------

const cipher_test::CapProfile* profile(const char* name) {
  for (const auto& p : cipher_test::cap_profiles()) {
    if (std::string(p.name) == name) return &p;
  }
  return nullptr;
}

bool profile_runs(const cipher_test::CapProfile& p) {
  for (int i = 0; i < 4; i++) {
    if ((OPENSSL_ia32cap_P[i] & p.needs[i]) != p.needs[i]) return false;
  }
  return true;
}

// The message fields of a state. The AVX-512 kernels keep the last counter block used,
// reversed, where the other paths keep the next one in standard order: a move between
// the two turns one into the other.
void move_message(const GCM128_STATE& from, bool from_avx512, GCM128_STATE& to, bool to_avx512) {
  const GCM128_HASH_KEY key = to.hash_key;
  to = from;
  to.hash_key = key;
  Block counter;
  std::memcpy(counter.data(), from.counter, 16);
  if (from_avx512 && !to_avx512) {
    counter = inc32(reversed(counter).data(), 1);
  } else if (!from_avx512 && to_avx512) {
    counter = reversed(inc32(counter.data(), 0xFFFFFFFFu));
  }
  std::memcpy(to.counter, counter.data(), 16);
}

// A message sealed and opened in pieces that alternate between this copy's kernels, the
// stitched AES-NI/AVX kernels and the portable block path (and the library's own AVX-512
// choice), with pieces that leave every kind of pending block, 16 included, before a move.
TEST_P(GcmAvx512Test, MessagesMoveBetweenPathsPartWay) {
  Rng rng(13);
  struct Library {
    const cipher_test::CapProfile* profile;
    bool counter_function;
    AES_KEY_SCHEDULE schedule;
    GCM128_HASH_KEY hash_key;
    AES_CTR32_FN ctr32;
  };
  for (size_t key_len : {16, 32}) {
    const Bytes key = rng.bytes(key_len), iv = rng.bytes(12), aad = rng.bytes(19);
    std::vector<Library> others;
    for (const char* name : {"all", "vaes_avx2", "avx", "nohw"}) {
      const cipher_test::CapProfile* p = profile(name);
      if (p == nullptr || !profile_runs(*p)) continue;
      for (bool ctr : {true, false}) {
        cipher_test::ScopedCaps caps(p->clear);
        Library lib{p, ctr, {}, {}, nullptr};
        lib.ctr32 = aes_ctr_set_key(&lib.schedule, &lib.hash_key, nullptr, key.data(), key.size());
        others.push_back(lib);
      }
    }
    const size_t kPieces[] = {256, 1, 300, 17, 256, 700, 5, 1000, 256, 33, 2, 520, 256, 256, 44};
    size_t total = 0;
    for (size_t p : kPieces) total += p;
    const Bytes pt = rng.bytes(total);
    const Sealed want = openssl_seal(key, iv, aad, pt);
    for (bool encrypt : {true, false}) {
      for (size_t rotation = 0; rotation <= others.size(); rotation++) {
        KernelGcm mine(copy(), key);
        mine.start(iv);
        mine.aad(aad.data(), aad.size());
        const Bytes& input = encrypt ? pt : want.data;
        Bytes out(total);
        size_t off = 0, step = rotation;
        for (size_t piece : kPieces) {
          const size_t who = step++ % (others.size() + 1);
          if (who == others.size()) {
            mine.crypt(encrypt, input.data() + off, out.data() + off, piece);
          } else {
            Library& lib = others[who];
            cipher_test::ScopedCaps caps(lib.profile->clear);
            GCM128_STATE state;
            state.hash_key = lib.hash_key;
            const bool lib_avx512 = gcm_wide_kernels_serve(lib.hash_key);
            move_message(mine.state, true, state, lib_avx512);
            const int ok =
                lib.counter_function
                    ? (encrypt ? CRYPTO_gcm128_encrypt_ctr32 : CRYPTO_gcm128_decrypt_ctr32)(
                          &state, &lib.schedule, input.data() + off, out.data() + off, piece,
                          lib.ctr32)
                    : (encrypt ? CRYPTO_gcm128_encrypt : CRYPTO_gcm128_decrypt)(
                          &state, &lib.schedule, input.data() + off, out.data() + off, piece);
            ASSERT_EQ(1, ok);
            move_message(state, lib_avx512, mine.state, true);
          }
          off += piece;
        }
        EXPECT_EQ(out, encrypt ? want.data : pt) << encrypt << " rotation " << rotation;
        EXPECT_EQ(mine.tag(), want.tag) << encrypt << " rotation " << rotation;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, GcmAvx512Test, ::testing::Values(&kNative, &kVaesAvx2, &kEmulated),
                         [](const ::testing::TestParamInfo<const Copy*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace tazu_lc
