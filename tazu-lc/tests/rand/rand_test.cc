// The CTR-DRBG against OpenSSL's "CTR-DRBG" (AES-256-CTR, no derivation function) fed
// the same entropy through its "TEST-RAND" source, and the per-thread RAND_bytes.

#include "tazu_lc/rand.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <thread>
#include <vector>

#include "crypto/fipsmodule/rand/internal.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes depend only on n and seed, and a seed one higher adds 31 to each byte, so neighbouring
// seeds give different inputs. Seed 1 starts 31, 44, 57.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; i++) {
    v[i] = static_cast<uint8_t>(seed * 31 + i * 13 + (i >> 4));
  }
  return v;
}

// OpenSSL's CTR-DRBG without derivation function, instantiated with exactly the
// entropy given (its TEST-RAND parent hands out the bytes it was given, in order).
class OpenSslCtrDrbg {
 public:
  // A constructor cannot return a status, so each failure returns early with ok_ still false.
  // Handles not yet made stay null, which the destructor can pass on. Callers must check ok()
  // before reseed or generate.
  OpenSslCtrDrbg(const Bytes& entropy, const Bytes& personalization) {
    test_rand_ = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
    ctr_drbg_ = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    if (test_rand_ == nullptr || ctr_drbg_ == nullptr) {
      return;
    }
    parent_ = EVP_RAND_CTX_new(test_rand_, nullptr);
    unsigned strength = 256;
    // The parameter constructor takes a pointer to non-const data, so the constant input is copied
    // first.
    Bytes entropy_copy = entropy;
    OSSL_PARAM parent_params[] = {
        OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
        OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, entropy_copy.data(),
                                          entropy_copy.size()),
        OSSL_PARAM_construct_end()};
    // The entropy has to be set before the parent is instantiated, and the parent has to be
    // instantiated before the generator below draws its seed from it.
    if (EVP_RAND_CTX_set_params(parent_, parent_params) != 1 ||
        EVP_RAND_instantiate(parent_, strength, 0, nullptr, 0, nullptr) != 1) {
      return;
    }
    drbg_ = EVP_RAND_CTX_new(ctr_drbg_, parent_);
    // Without the derivation function the entropy goes into the seed directly, as in the code
    // under test. With it the input would be hashed down first and the outputs would differ.
    int use_df = 0;
    char cipher[] = "AES-256-CTR";
    // The name is in a writable array because the call takes a char pointer. The length 0 tells
    // OpenSSL to measure the string.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                           OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &use_df),
                           OSSL_PARAM_construct_end()};
    if (EVP_RAND_CTX_set_params(drbg_, params) != 1 ||
        EVP_RAND_instantiate(drbg_, 256, 0, personalization.data(), personalization.size(),
                             nullptr) != 1) {
      return;
    }
    ok_ = true;
  }
  ~OpenSslCtrDrbg() {
    // The generator is released before the parent it draws from, and the contexts before the
    // algorithms they were made from.
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
    EVP_RAND_free(ctr_drbg_);
    EVP_RAND_free(test_rand_);
  }
  bool ok() const { return ok_; }
  bool reseed(const Bytes& additional) {
    // No entropy is passed here, so OpenSSL fetches it from the parent source.
    return EVP_RAND_reseed(drbg_, 0, nullptr, 0, additional.data(), additional.size()) == 1;
  }
  Bytes generate(size_t len, const Bytes& additional) {
    Bytes out(len);
    EXPECT_EQ(
        EVP_RAND_generate(drbg_, out.data(), len, 256, 0,
                          additional.empty() ? nullptr : additional.data(), additional.size()),
        1);
    return out;
  }

 private:
  EVP_RAND* test_rand_ = nullptr;
  EVP_RAND* ctr_drbg_ = nullptr;
  EVP_RAND_CTX* parent_ = nullptr;
  EVP_RAND_CTX* drbg_ = nullptr;
  bool ok_ = false;
};

// One instantiation followed by several requests on the same state. A request after the first also
// tests the state update made at the end of the one before it.
struct DrbgCase {
  size_t personalization_len;
  size_t additional_len;
  std::vector<size_t> requests;
};

TEST(LcCtrDrbgTest, MatchesOpenSslWithoutDerivationFunction) {
  // The request lengths fall on and around the 16-byte AES block: 33 is two blocks and one byte,
  // and 8192 + 16 + 5 is 513 blocks and 5 bytes. 48 is the full seed length for personalization
  // and additional data; shorter ones have to be padded with zeros.
  const DrbgCase kCases[] = {
      {0, 0, {16, 16}},
      {48, 0, {1, 15, 17, 64}},
      {17, 32, {32, 33, 8192 + 16 + 5}},
      {0, 48, {65536, 100}},
      {32, 1, {3 * 8192, 8191, 16 * 1000 + 15}},
  };
  // The seed is raised at each use, so entropy, personalization and additional data differ from
  // one another and between cases.
  uint8_t seed = 1;
  for (const DrbgCase& c : kCases) {
    const Bytes entropy = pattern(CTR_DRBG_ENTROPY_LEN, seed++);
    const Bytes personalization = pattern(c.personalization_len, seed++);
    // OpenSSL puts its own text in place of an empty personalization; 48 zero bytes
    // (XORed into the seed) are the same as none.
    OpenSslCtrDrbg oracle(
        entropy, personalization.empty() ? Bytes(CTR_DRBG_ENTROPY_LEN, 0) : personalization);
    ASSERT_TRUE(oracle.ok()) << "OpenSSL CTR-DRBG set-up failed";

    CTR_DRBG_CONTEXT drbg;
    ASSERT_EQ(CTR_DRBG_init(&drbg, entropy.data(), personalization.data(), personalization.size()),
              1);
    for (size_t len : c.requests) {
      const Bytes additional = pattern(c.additional_len, seed++);
      Bytes ours(len);
      ASSERT_EQ(CTR_DRBG_generate(&drbg, ours.data(), len, additional.data(), additional.size()),
                1);
      // Both generators must receive the same requests in the same order, because each call
      // changes the state that the next one starts from.
      EXPECT_EQ(ours, oracle.generate(len, additional))
          << "personalization " << c.personalization_len << " additional " << c.additional_len
          << " request " << len;
    }
    // The counter is 1 after instantiation and rises by one with each request, so two requests
    // leave it at 3.
    EXPECT_EQ(drbg.reseed_counter, 1 + c.requests.size());
  }
}

TEST(LcCtrDrbgTest, ReseedMatchesOpenSsl) {
  // The oracle's test source hands out the same bytes at every request, so its reseed
  // mixes in the instantiation entropy again.
  const Bytes first = pattern(CTR_DRBG_ENTROPY_LEN, 77);
  const Bytes& entropy = first;
  const Bytes personalization = pattern(20, 3);
  OpenSslCtrDrbg oracle(entropy, personalization);
  ASSERT_TRUE(oracle.ok());
  CTR_DRBG_CONTEXT drbg;
  ASSERT_EQ(CTR_DRBG_init(&drbg, first.data(), personalization.data(), personalization.size()), 1);
  Bytes ours(40);
  ASSERT_EQ(CTR_DRBG_generate(&drbg, ours.data(), ours.size(), nullptr, 0), 1);
  EXPECT_EQ(ours, oracle.generate(40, {}));

  const Bytes additional = pattern(30, 4);
  // The same bytes as at instantiation are given, to match what the oracle's source returns. The
  // counter, which was 2, goes back to 1.
  ASSERT_EQ(CTR_DRBG_reseed(&drbg, first.data(), additional.data(), additional.size()), 1);
  EXPECT_EQ(drbg.reseed_counter, 1u);
  ASSERT_TRUE(oracle.reseed(additional));
  ours.assign(100, 0);
  // Only output produced after both sides were reseeded can show that the new key and counter
  // agree.
  ASSERT_EQ(CTR_DRBG_generate(&drbg, ours.data(), ours.size(), nullptr, 0), 1);
  EXPECT_EQ(ours, oracle.generate(100, {}));
}

TEST(LcCtrDrbgTest, RefusesOversizedArgumentsWithoutChangingState) {
  const Bytes entropy = pattern(CTR_DRBG_ENTROPY_LEN, 5);
  CTR_DRBG_CONTEXT drbg;
  // The seed is 48 bytes long, and 49 bytes of personalization are refused, not cut short.
  EXPECT_EQ(CTR_DRBG_init(&drbg, entropy.data(), pattern(49, 1).data(), 49), 0);
  ASSERT_EQ(CTR_DRBG_init(&drbg, entropy.data(), nullptr, 0), 1);
  CTR_DRBG_CONTEXT before;
  // The copy is made of raw bytes, padding included, so that the comparison of raw bytes at the
  // end is meaningful.
  std::memcpy(&before, &drbg, sizeof(drbg));

  Bytes out(CTR_DRBG_MAX_GENERATE_LENGTH + 1, 0xAA);
  EXPECT_EQ(CTR_DRBG_generate(&drbg, out.data(), out.size(), nullptr, 0), 0);
  // The request is one byte over the limit, and the fill value shows that no output was written
  // before the refusal.
  EXPECT_EQ(out[0], 0xAA);
  const Bytes too_long = pattern(49, 2);
  EXPECT_EQ(CTR_DRBG_generate(&drbg, out.data(), 16, too_long.data(), too_long.size()), 0);
  // A counter beyond the maximum makes generate refuse until there is a reseed.
  drbg.reseed_counter = CTR_DRBG_MAX_RESEED_COUNTER + 1;
  EXPECT_EQ(CTR_DRBG_generate(&drbg, out.data(), 16, nullptr, 0), 0);
  // The test changed this field itself, so it is put back. Any remaining difference would come
  // from the refused calls.
  drbg.reseed_counter = before.reseed_counter;
  EXPECT_EQ(std::memcmp(&before, &drbg, sizeof(drbg)), 0);
}

TEST(LcCtrDrbgTest, CounterWrapsInItsLastFourBytes) {
  const Bytes entropy = pattern(CTR_DRBG_ENTROPY_LEN, 9);
  CTR_DRBG_CONTEXT drbg;
  ASSERT_EQ(CTR_DRBG_init(&drbg, entropy.data(), nullptr, 0), 1);
  // With the last word at its maximum, the first increment wraps it to 0. A carry into byte 11
  // would give different blocks from those expected here.
  std::memset(drbg.counter + 12, 0xFF, 4);
  const uint8_t byte11 = drbg.counter[11];
  CTR_DRBG_CONTEXT probe;
  // The copy is taken before the request, because generate replaces the key and the counter when
  // it finishes.
  std::memcpy(&probe, &drbg, sizeof(drbg));
  Bytes out(32);
  ASSERT_EQ(CTR_DRBG_generate(&drbg, out.data(), out.size(), nullptr, 0), 1);
  // First block is E(K, V with last word 0), the second E(K, ... 1); byte 11 unchanged.
  uint8_t v[16], expected[16];
  std::memcpy(v, probe.counter, 16);
  std::memset(v + 12, 0, 4);
  EXPECT_EQ(v[11], byte11);
  // The counter is incremented before it is encrypted, so the first block comes from word 0 and
  // not from 0xFFFFFFFF. The copied key schedule gives the expected block directly.
  probe.block(v, expected, &probe.ks);
  EXPECT_EQ(std::memcmp(out.data(), expected, 16), 0);
  v[15] = 1;
  probe.block(v, expected, &probe.ks);
  EXPECT_EQ(std::memcmp(out.data() + 16, expected, 16), 0);
}

rand_thread_state* thread_state() {
  // The result is null while the calling thread has no state yet.
  return static_cast<rand_thread_state*>(CRYPTO_get_thread_local(kThreadLocalRand));
}

TEST(LcRandTest, EmptyRequestMakesNoState) {
  // The pointer starts as a non-null marker that is not dereferenced, so the final check proves
  // that the thread really stored null.
  const rand_thread_state* state = reinterpret_cast<rand_thread_state*>(1);
  // A new thread is needed because the calling thread may already have a state from another test.
  // The join lets the results be read afterwards.
  std::thread([&] {
    uint8_t byte = 0x5A;
    EXPECT_EQ(RAND_bytes(&byte, 0), 1);
    EXPECT_EQ(byte, 0x5A);
    state = thread_state();
  }).join();
  EXPECT_EQ(state, nullptr);
}

TEST(LcRandTest, RequestsAreSplitIntoGenerateCallsOf64KiB) {
  std::thread([] {
    Bytes out(65536);
    ASSERT_EQ(RAND_bytes(out.data(), out.size()), 1);
    const rand_thread_state* state = thread_state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->calls, 1u);
    out.resize(65537);
    ASSERT_EQ(RAND_bytes(out.data(), out.size()), 1);
    // 65537 bytes take two calls, one of 65536 and one of 1, which together with the earlier call
    // make 3.
    EXPECT_EQ(state->calls, 3u);
  }).join();
}

TEST(LcRandTest, ReseedsAfter4096GenerateCalls) {
  std::thread([] {
    uint8_t buf[8];
    ASSERT_EQ(RAND_bytes(buf, sizeof(buf)), 1);
    rand_thread_state* state = thread_state();
    ASSERT_NE(state, nullptr);
    // The count is moved to the limit by hand in place of 4096 real requests. The generator's
    // counter is set to match: it starts at 1, so 4096 calls bring it to 4097.
    state->calls = kReseedInterval;
    state->drbg.reseed_counter = 4097;
    ASSERT_EQ(RAND_bytes(buf, sizeof(buf)), 1);
    // The reseed clears the call count and sets the generator's counter to 1. The request that
    // caused it is then counted in both, giving 1 and 2.
    EXPECT_EQ(state->calls, 1u);
    EXPECT_EQ(state->drbg.reseed_counter, 2u);
  }).join();
}

TEST(LcRandTest, OutputLooksRandomAndDiffersPerThread) {
  Bytes a(64), b(64), c(64);
  ASSERT_EQ(RAND_bytes(a.data(), a.size()), 1);
  ASSERT_EQ(RAND_bytes(b.data(), b.size()), 1);
  std::thread([&] { RAND_bytes(c.data(), c.size()); }).join();
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(b, c);
  const uint8_t user[32] = {1, 2, 3};
  Bytes d(1000);
  ASSERT_EQ(RAND_bytes_with_additional_data(d.data(), d.size(), user), 1);
  // 8000 bits have a standard deviation of about 45 set bits, so limits 500 away from the mean are
  // not reached by chance.
  size_t ones = 0;
  for (uint8_t byte : d) {
    ones += static_cast<size_t>(__builtin_popcount(byte));
  }
  EXPECT_GT(ones, 3500u);  // 4000 expected; a stuck generator fails this
  EXPECT_LT(ones, 4500u);
}

TEST(LcRandTest, RdrandFillsWholeWords) {
  uint8_t empty[1];
  // An empty request must succeed on any processor, so it comes before the check for the
  // instruction.
  EXPECT_EQ(CRYPTO_rdrand_multiple8_buf(empty, 0), 1);
  unsigned eax, ebx, ecx, edx;
  // CPUID overwrites all four registers, so each is listed as an output even though only ecx is
  // read. Bit 30 of ecx in leaf 1 reports RDRAND.
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(1), "c"(0));
  if ((ecx & (1u << 30)) == 0) {
    GTEST_SKIP() << "no RDRAND";
  }
  uint8_t buf[32] = {0};
  // The instruction may run out of random data for a while, so a zero return is accepted. The
  // content is checked only after success, when 32 zero bytes have a chance of 1 in 2^256.
  if (CRYPTO_rdrand_multiple8_buf(buf, sizeof(buf))) {
    uint8_t zeros[32] = {0};
    EXPECT_NE(std::memcmp(buf, zeros, 32), 0);
  }
}

}  // namespace
}  // namespace tazu_lc
