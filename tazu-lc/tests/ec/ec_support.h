// Test support of the prime-curve tests: the curves with their OpenSSL twins, hex and
// big-number helpers, and a reader of the CAVP files that keeps the current section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crypto/fipsmodule/ec/internal.h"

namespace ec_test {

struct Curve {
  const char* name;  // as in the CAVP section headers ("P-256")
  int nid;           // ours
  int openssl_nid;
  const tazu_lc::EC_GROUP* (*group)();
};
const std::vector<Curve>& all_curves();
const Curve* curve_by_name(const std::string& name);

std::vector<uint8_t> hex(const std::string& s);
// A big number of ours from hex (owned by the caller; free with BN_free).
tazu_lc::BIGNUM* bn_from_hex(const std::string& s);
std::string bn_to_hex(const tazu_lc::BIGNUM* bn);

struct CavpRecord {
  std::string section;  // the last "[...]" header, without brackets
  std::map<std::string, std::string> fields;
  const std::string& at(const std::string& k) const;
};
// Records of a packaged vector file (relative to the vector folder); only records whose
// section starts with one of the prefixes are kept. Fails the test when missing.
std::vector<CavpRecord> read_cavp(const std::string& relative_path,
                                  const std::vector<std::string>& section_prefixes);

// Digest of msg with the named hash ("SHA-256", "SHA256", "SHA-512", ...), by OpenSSL.
std::vector<uint8_t> digest(const std::string& hash_name, const std::vector<uint8_t>& msg);

// Key of ours on the curve from a private scalar in hex (public point computed).
tazu_lc::EC_KEY* key_from_private_hex(const Curve& c, const std::string& d_hex);
// Public key of ours from affine coordinates in hex; null when refused.
tazu_lc::EC_KEY* key_from_public_hex(const Curve& c, const std::string& x, const std::string& y);

// Our error queue's newest entry as (library, reason); (0, 0) when empty.
std::pair<int, int> last_error();
// The oldest queued entry.
std::pair<int, int> first_error();

}  // namespace ec_test
