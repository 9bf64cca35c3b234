// Verification as a certificate verifier does it: parse the public key from its DER form,
// then verify one signature, for RSA-2048 PKCS#1 SHA-256, ECDSA P-256 SHA-256 and Ed25519.
// Ours goes through the wrapper's verification records; OpenSSL parses the same DER bytes
// (d2i) and verifies through its digest-and-verify in the same run. Every iteration pays
// for the parse, as a verifier checking a fresh certificate does. The table gives our
// verifications per second as a ratio of OpenSSL's.

// The wrapper's headers first: OpenSSL's macros share some of the library's names.
#include "tazu_lc_rs/signature.hpp"
// Then the others.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

#include "../common/ratio_reporter.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
  Bytes der;  // what both sides parse: RSAPublicKey for RSA, SubjectPublicKeyInfo otherwise
  bool der_is_spki;
  const char* digest;  // null for Ed25519
  Bytes message;
  Bytes signature;
};

Case make_case(::EVP_PKEY* key, bool spki, const char* digest) {
  Case c;
  c.der_is_spki = spki;
  c.digest = digest;
  c.message.assign(200, 0x5a);  // about a TBSCertificate's hash input worth of bytes
  unsigned char* der = nullptr;
  const int len = spki ? ::i2d_PUBKEY(key, &der) : ::i2d_PublicKey(key, &der);
  c.der.assign(der, der + len);
  ::OPENSSL_free(der);
  ::EVP_MD_CTX* md = ::EVP_MD_CTX_new();
  size_t sig_len = 0;
  ::EVP_DigestSignInit_ex(md, nullptr, digest, nullptr, nullptr, key, nullptr);
  ::EVP_DigestSign(md, nullptr, &sig_len, c.message.data(), c.message.size());
  c.signature.resize(sig_len);
  ::EVP_DigestSign(md, c.signature.data(), &sig_len, c.message.data(), c.message.size());
  c.signature.resize(sig_len);
  ::EVP_MD_CTX_free(md);
  ::EVP_PKEY_free(key);
  return c;
}

const Case& rsa_case() {
  static const Case c = make_case(::EVP_RSA_gen(2048), false, "SHA256");
  return c;
}
const Case& ecdsa_case() {
  static const Case c = make_case(::EVP_EC_gen("P-256"), true, "SHA256");
  return c;
}
const Case& ed25519_case() {
  static const Case c = make_case(::EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), true, nullptr);
  return c;
}

void ours(benchmark::State& state, const Case& c,
          const tazu_lc_rs::signature::VerificationAlgorithm& record) {
  for (auto _ : state) {
    if (!record.verify_sig(c.der, c.message, c.signature)) {
      state.SkipWithError("verification failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void theirs(benchmark::State& state, const Case& c) {
  for (auto _ : state) {
    const unsigned char* p = c.der.data();
    ::EVP_PKEY* key =
        c.der_is_spki ? ::d2i_PUBKEY(nullptr, &p, static_cast<long>(c.der.size()))
                      : ::d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(c.der.size()));
    ::EVP_MD_CTX* md = ::EVP_MD_CTX_new();
    const bool ok =
        key != nullptr &&
        ::EVP_DigestVerifyInit_ex(md, nullptr, c.digest, nullptr, nullptr, key, nullptr) == 1 &&
        ::EVP_DigestVerify(md, c.signature.data(), c.signature.size(), c.message.data(),
                           c.message.size()) == 1;
    ::EVP_MD_CTX_free(md);
    ::EVP_PKEY_free(key);
    if (!ok) {
      state.SkipWithError("verification failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void ours_rsa(benchmark::State& s) {
  ours(s, rsa_case(), tazu_lc_rs::signature::RSA_PKCS1_2048_8192_SHA256);
}
void theirs_rsa(benchmark::State& s) { theirs(s, rsa_case()); }
void ours_ecdsa(benchmark::State& s) {
  ours(s, ecdsa_case(), tazu_lc_rs::signature::ECDSA_P256_SHA256_ASN1);
}
void theirs_ecdsa(benchmark::State& s) { theirs(s, ecdsa_case()); }
void ours_ed25519(benchmark::State& s) { ours(s, ed25519_case(), tazu_lc_rs::signature::ED25519); }
void theirs_ed25519(benchmark::State& s) { theirs(s, ed25519_case()); }

}  // namespace

int main(int argc, char** argv) {
  bench_common::register_pairs({
      {"parse+verify RSA-2048 PKCS1 SHA-256", ours_rsa, theirs_rsa},
      {"parse+verify ECDSA P-256 SHA-256", ours_ecdsa, theirs_ecdsa},
      {"parse+verify Ed25519", ours_ed25519, theirs_ed25519},
  });
  bench_common::RatioFormat format;
  format.case_width = 38;
  format.rate_width = 12;
  return bench_common::run_with_ratios(argc, argv, format);
}
