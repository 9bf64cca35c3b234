// Lookup of a digest descriptor by name, for the public-key layer's text settings.

#include <cstring>

#include "tazu_lc/digest.h"

namespace tazu_lc {

namespace {

struct NidToDigest {
  int nid;
  const EVP_MD* (*md_func)();
  const char* short_name;
  const char* long_name;
};

// Searched in order; the first row whose short or long name matches wins.
constexpr NidToDigest nid_to_digest_mapping[] = {
    {257, EVP_md4, "MD4", "md4"},
    {4, EVP_md5, "MD5", "md5"},
    {117, EVP_ripemd160, "RIPEMD160", "ripemd160"},
    {64, EVP_sha1, "SHA1", "sha1"},
    {675, EVP_sha224, "SHA224", "sha224"},
    {672, EVP_sha256, "SHA256", "sha256"},
    {673, EVP_sha384, "SHA384", "sha384"},
    {674, EVP_sha512, "SHA512", "sha512"},
    {978, EVP_sha512_224, "SHA512-224", "sha512-224"},
    {962, EVP_sha512_256, "SHA512-256", "sha512-256"},
    {965, EVP_sha3_224, "SHA3-224", "sha3-224"},
    {966, EVP_sha3_256, "SHA3-256", "sha3-256"},
    {967, EVP_sha3_384, "SHA3-384", "sha3-384"},
    {968, EVP_sha3_512, "SHA3-512", "sha3-512"},
    {979, EVP_shake128, "SHAKE128", "shake128"},
    {980, EVP_shake256, "SHAKE256", "shake256"},
    {114, EVP_md5_sha1, "MD5-SHA1", "md5-sha1"},
    // Signature-algorithm names that some callers pass where a digest is meant.
    {0, EVP_sha1, "DSA-SHA", "dsaWithSHA"},
    {0, EVP_sha1, "DSA-SHA1", "dsaWithSHA1"},
    {0, EVP_sha1, "ecdsa-with-SHA1", nullptr},
    {0, EVP_md5, "RSA-MD5", "md5WithRSAEncryption"},
    {0, EVP_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
    {0, EVP_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
    {0, EVP_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
    {0, EVP_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
    {0, EVP_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
};

}  // namespace

const EVP_MD* EVP_get_digestbyname(const char* name) {
  for (const NidToDigest& row : nid_to_digest_mapping) {
    if (strcmp(name, row.short_name) == 0 ||
        (row.long_name != nullptr && strcmp(name, row.long_name) == 0)) {
      return row.md_func();
    }
  }
  return nullptr;
}

}  // namespace tazu_lc
