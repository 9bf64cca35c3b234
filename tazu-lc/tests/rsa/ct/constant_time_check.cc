// Constant-time check of RSA signing and decryption under valgrind's memcheck: every
// private component of the key (d, p, q, dmp1, dmq1, iqmp) is marked undefined before the
// key's first private operation, so the values built from them (the primes' Montgomery
// contexts, the fixed-width exponents, iqmp in Montgomery form) and every step of the
// blinded CRT exponentiation with its check are under watch: a branch or memory address
// that depends on them is reported. PKCS#1 v1.5 and PSS signing and OAEP, PKCS#1 v1.5 and
// raw decryption run on a 1024-bit key (512-bit primes: the 8-word Montgomery kernels)
// and a 2048-bit key (1024-bit primes: the vector exponentiation where the processor, as
// valgrind presents it, has AVX2); results are compared with the same key unmarked.
//
//   constant_time_check            the checks; the exit status says whether all agreed
//   constant_time_check --control  a variable-time exponentiation with the marked private
//                                  exponent: memcheck must report it
//
// Outside valgrind the marks do nothing and the program only compares the results.

#include <cstdio>
#include <cstring>
#include <vector>

#include "tazu_lc/bn.h"
#include "tazu_lc/digest.h"
#include "tazu_lc/rsa.h"
#include "tazu_lc/sha.h"
#include "tests/ct_control.h"
#include "tests/rsa/ct/keys.h"

namespace {

using namespace tazu_lc;
using namespace ct_marks;
using Bytes = std::vector<uint8_t>;

void mark_number(const BIGNUM* bn) {
  if (bn != nullptr) secret(bn->d, static_cast<size_t>(bn->width) * sizeof(BN_ULONG));
}

// The key with every private component marked secret.
RSA* marked_key(const uint8_t* der, size_t len) {
  RSA* rsa = RSA_private_key_from_bytes(der, len);
  if (rsa == nullptr) return nullptr;
  for (const BIGNUM* bn : {RSA_get0_d(rsa), RSA_get0_p(rsa), RSA_get0_q(rsa), RSA_get0_dmp1(rsa),
                           RSA_get0_dmq1(rsa), RSA_get0_iqmp(rsa)}) {
    mark_number(bn);
  }
  return rsa;
}

void fail(const char* what) {
  std::fprintf(stderr, "constant_time_check: %s\n", what);
  failures++;
}

void expect_bytes(const char* what, Bytes got, const Bytes& want) {
  declassify(got.data(), got.size());
  if (got != want) {
    std::fprintf(stderr, "constant_time_check: %s gives a different result with marked inputs\n",
                 what);
    failures++;
  }
}

Bytes sign_pkcs1(RSA* rsa, const uint8_t digest[32]) {
  Bytes sig(RSA_size(rsa));
  unsigned len = 0;
  if (!RSA_sign(kNidSha256, digest, 32, sig.data(), &len, rsa)) return {};
  sig.resize(len);
  return sig;
}

void check_key(const uint8_t* der, size_t der_len, const char* name) {
  RSA* plain = RSA_private_key_from_bytes(der, der_len);
  RSA* marked = marked_key(der, der_len);
  if (plain == nullptr || marked == nullptr) {
    fail("a key does not parse");
    RSA_free(plain);
    RSA_free(marked);
    return;
  }
  uint8_t digest[32];
  SHA256(reinterpret_cast<const uint8_t*>(name), std::strlen(name), digest);

  // PKCS#1 v1.5 signatures are deterministic; run twice, so the second use takes a cached
  // blinding.
  const Bytes want = sign_pkcs1(plain, digest);
  for (int i = 0; i < 2; i++) expect_bytes("PKCS#1 v1.5 signing", sign_pkcs1(marked, digest), want);

  // PSS: random salt, so the signature must verify with the plain key.
  Bytes pss(RSA_size(marked));
  size_t pss_len = 0;
  if (!RSA_sign_pss_mgf1(marked, &pss_len, pss.data(), pss.size(), digest, 32, EVP_sha256(),
                         nullptr, kRsaPssSaltLenDigest)) {
    fail("PSS signing failed");
  } else {
    declassify(pss.data(), pss_len);
    if (!RSA_verify_pss_mgf1(plain, digest, 32, EVP_sha256(), nullptr, kRsaPssSaltLenDigest,
                             pss.data(), pss_len)) {
      fail("a PSS signature made with the marked key does not verify");
    }
  }

  // Decryption of what the public key encrypted, under each padding.
  const Bytes message(20, 0x42);
  for (int padding : {kRsaPkcs1OaepPadding, kRsaPkcs1Padding, kRsaNoPadding}) {
    Bytes in = message;
    if (padding == kRsaNoPadding) {
      in.assign(RSA_size(plain), 0);
      std::memcpy(in.data() + in.size() - message.size(), message.data(), message.size());
    }
    Bytes ct(RSA_size(plain)), pt(RSA_size(plain));
    size_t ct_len = 0, pt_len = 0;
    if (!RSA_encrypt(plain, &ct_len, ct.data(), ct.size(), in.data(), in.size(), padding) ||
        !RSA_decrypt(marked, &pt_len, pt.data(), pt.size(), ct.data(), ct_len, padding)) {
      fail("decryption failed");
      continue;
    }
    declassify(&pt_len, sizeof(pt_len));
    pt.resize(pt_len);
    expect_bytes("decryption", pt, in);
  }
  RSA_free(plain);
  RSA_free(marked);
}

// The control: the variable-time exponentiation (meant for public exponents) with the
// marked private exponent branches on its bits.
int control() {
  RSA* rsa = marked_key(rsa_ct_keys::kKey1024, sizeof(rsa_ct_keys::kKey1024));
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* r = BN_new();
  BIGNUM* a = BN_new();
  int ok = rsa != nullptr && ctx != nullptr && r != nullptr && a != nullptr && BN_set_word(a, 2) &&
           BN_mod_exp_mont(r, a, RSA_get0_d(rsa), RSA_get0_n(rsa), ctx, nullptr);
  std::printf("constant_time_check: control run %s\n", ok ? "done" : "failed");
  BN_free(a);
  BN_free(r);
  BN_CTX_free(ctx);
  RSA_free(rsa);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--control") == 0) return control();
  return run_with_control(argc, argv, [] {
    check_key(rsa_ct_keys::kKey1024, sizeof(rsa_ct_keys::kKey1024), "RSA-1024");
    check_key(rsa_ct_keys::kKey2048, sizeof(rsa_ct_keys::kKey2048), "RSA-2048");
    return static_cast<const char*>(nullptr);
  });
}
