// Helpers of the RSA tests: keys from components, the PKCS#1 example files (labelled hex
// blocks in comments), and owning handles.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/fipsmodule/rsa/internal.h"
#include "digest_vectors.h"

namespace tazu_lc {

struct RsaFree {
  void operator()(RSA* rsa) const { RSA_free(rsa); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

using Bytes = std::vector<uint8_t>;

// A key with the given components (big-endian bytes); empty ones stay absent.
RsaPtr rsa_from_components(const Bytes& n, const Bytes& e, const Bytes& d = {}, const Bytes& p = {},
                           const Bytes& q = {}, const Bytes& dmp1 = {}, const Bytes& dmq1 = {},
                           const Bytes& iqmp = {});

// One key of a PKCS#1 example file and its numbered examples. Key labels: "Modulus",
// "Public exponent", "Private exponent", "Prime 1", "Prime 2", "Prime exponent 1",
// "Prime exponent 2", "Coefficient". Example labels as in the file ("Message to be
// signed", "Signature", "Salt", "Message", "Seed", "Encryption"); "title" holds the
// example's heading (e.g. "OAEP Example 1 alg=sha1 mgf1=sha256").
struct Pkcs1Example {
  std::string title;
  std::map<std::string, Bytes> fields;
};
struct Pkcs1KeyExamples {
  std::map<std::string, Bytes> key;
  std::vector<Pkcs1Example> examples;
};
std::vector<Pkcs1KeyExamples> read_pkcs1_examples(const std::string& path, std::string* error);

// A full CRT key from a PKCS#1 example file's key block.
RsaPtr rsa_from_example_key(const std::map<std::string, Bytes>& key);

// The packaged RSA vector file, or "" (with a test failure) when the folder is unknown.
std::string rsa_vector_path(const std::string& relative);

// The digest named in a vector file ("SHA1", "sha256", "SHA-512", ...); null if unknown.
const EVP_MD* digest_by_vector_name(std::string name);

Bytes digest_of(const EVP_MD* md, const Bytes& msg);

// The CRT form of a key given by n, e and d: the primes recovered from the exponents
// (GMP does the arithmetic), and dmp1, dmq1, iqmp computed from them.
RsaPtr rsa_crt_from_n_e_d(const Bytes& n, const Bytes& e, const Bytes& d);

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo.
Bytes rsa_private_key_from_pkcs8(const Bytes& pkcs8);

}  // namespace tazu_lc
