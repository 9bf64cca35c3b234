// Constant-time check under valgrind's memcheck for the hashes: messages and HMAC keys are
// marked undefined ("secret") with client requests, so that memcheck reports every branch
// and every memory address that depends on them. Every SHA-512 block kernel this
// processor (as valgrind presents it) can run, the two-block SHA-256 kernel, both Keccak forms
// (absorbing and the bare permutation), and the SHA-1, SHA-256, SHA-512 and SHA3-256 digests and
// HMAC-SHA-512 as callers reach them run on secret inputs; results are declassified before they are
// compared with the same computation on unmarked inputs. The exit status and the --control
// run are those of tests/ct_control.h.

#include <cstdio>
#include <cstring>

#include "crypto/fipsmodule/sha/internal.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/digest.h"
#include "tazu_lc/hmac.h"
#include "tazu_lc/sha3.h"
#include "tests/ct_control.h"

namespace {

using namespace tazu_lc;
using namespace ct_marks;

// Three blocks and a bit of SHA-512, more than two of SHA3-256: every kernel takes its
// multi-block path, and the two-block SHA-512 kernels their odd last block too.
constexpr size_t kMessageLen = 3 * 128 + 5;

struct Message {
  uint8_t b[kMessageLen];
};

Message make_message(uint64_t seed) {
  uint64_t words[(kMessageLen + 7) / 8];
  fill(words, sizeof(words) / 8, seed);
  Message m;
  std::memcpy(m.b, words, sizeof(m.b));
  return m;
}

template <typename Word>
struct State {
  Word h[8];
};

// The kernels that ran, for the closing line: which ones did depends on the processor as
// valgrind presents it and on the capability mask.
char g_ran[256];

void note_ran(const char* name) {
  std::strncat(g_ran, g_ran[0] != 0 ? ", " : "", sizeof(g_ran) - std::strlen(g_ran) - 1);
  std::strncat(g_ran, name, sizeof(g_ran) - std::strlen(g_ran) - 1);
}

// Three whole blocks of the kernel's hash (SHA-512's 128 bytes or SHA-256's 64) from a
// secret chaining value.
template <typename Word>
void check_sha2_kernel(void (*block)(Word*, const uint8_t*, size_t), const char* name) {
  note_ran(name);
  const Message m = make_message(8 * sizeof(Word) * 8);
  Message marked = m;
  State<Word> plain, got;
  uint64_t seed[8];
  fill(seed, 8, 8);
  for (int i = 0; i < 8; i++) plain.h[i] = static_cast<Word>(seed[i]);
  got = plain;
  block(plain.h, m.b, 3);
  secret(marked.b, sizeof(marked.b));
  secret(got.h, sizeof(got.h));
  block(got.h, marked.b, 3);
  declassify(got);
  expect_same(name, got, plain);
}

struct Keccak {
  uint64_t a[5][5];
};

void check_keccak(size_t (*absorb)(uint64_t[5][5], const uint8_t*, size_t, size_t),
                  void (*permute)(uint64_t[5][5]), const char* name) {
  note_ran(name);
  const Message m = make_message(1600);
  Message marked = m;
  Keccak plain, got;
  fill(&plain.a[0][0], 25, 25);
  got = plain;
  const size_t rest_plain = absorb(plain.a, m.b, sizeof(m.b), kShake256Rate);
  permute(plain.a);
  secret(marked.b, sizeof(marked.b));
  secret(got.a, sizeof(got.a));
  const size_t rest = absorb(got.a, marked.b, sizeof(marked.b), kShake256Rate);
  permute(got.a);
  declassify(got);
  expect_same(name, got, plain);
  expect_same(name, rest, rest_plain);
}

struct Digest {
  uint8_t b[kEvpMaxMdSize];
};

void check_digest(const EVP_MD* md, const char* name) {
  const Message m = make_message(reinterpret_cast<uintptr_t>(md));
  Message marked = m;
  Digest plain{}, got{};
  unsigned plain_len = 0, got_len = 0;
  EVP_Digest(m.b, sizeof(m.b), plain.b, &plain_len, md, nullptr);
  secret(marked.b, sizeof(marked.b));
  EVP_Digest(marked.b, sizeof(marked.b), got.b, &got_len, md, nullptr);
  declassify(got);
  expect_same(name, got, plain);
  expect_same(name, got_len, plain_len);
}

void check_hmac_sha512() {
  const Message m = make_message(7);
  Message marked = m;
  uint8_t key[48], marked_key[48];
  for (size_t i = 0; i < sizeof(key); i++) {
    key[i] = marked_key[i] = static_cast<uint8_t>(i * 29 + 3);
  }
  Digest plain{}, got{};
  unsigned plain_len = 0, got_len = 0;
  HMAC(EVP_sha512(), key, sizeof(key), m.b, sizeof(m.b), plain.b, &plain_len);
  secret(marked.b, sizeof(marked.b));
  secret(marked_key, sizeof(marked_key));
  HMAC(EVP_sha512(), marked_key, sizeof(marked_key), marked.b, sizeof(marked.b), got.b, &got_len);
  declassify(got);
  expect_same("HMAC-SHA-512", got, plain);
}

}  // namespace

int main(int argc, char** argv) {
  return run_with_control(argc, argv, [] {
    check_sha2_kernel(sha512_block_data_order_nohw, "SHA-512 portable kernel");
    if (CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable()) {
      check_sha2_kernel(sha512_block_data_order_avx, "SHA-512 AVX kernel");
    }
    if (CRYPTO_is_AVX2_capable() && CRYPTO_is_BMI1_capable() && CRYPTO_is_BMI2_capable()) {
      check_sha2_kernel(sha512_block_data_order_avx2, "SHA-512 AVX2 kernel");
      if (CRYPTO_is_AVX512F_capable() && CRYPTO_is_AVX512VL_capable()) {
        check_sha2_kernel(sha512_block_data_order_avx512, "SHA-512 AVX-512VL kernel");
      }
      check_sha2_kernel(sha256_block_data_order_avx2, "SHA-256 AVX2 kernel");
    }
    check_keccak(keccak1600_absorb_nohw, keccak1600_permute_nohw, "portable Keccak");
    if (CRYPTO_is_BMI1_capable() && CRYPTO_is_BMI2_capable()) {
      check_keccak(keccak1600_absorb_bmi2, keccak1600_permute_bmi2, "BMI2 Keccak");
    }
    check_digest(EVP_sha1(), "SHA-1");
    check_digest(EVP_sha256(), "SHA-256");
    check_digest(EVP_sha512(), "SHA-512");
    check_digest(EVP_sha3_256(), "SHA3-256");
    check_hmac_sha512();
    static char detail[sizeof(g_ran) + 16];
    std::snprintf(detail, sizeof(detail), "kernels: %s", g_ran);
    return static_cast<const char*>(detail);
  });
}
