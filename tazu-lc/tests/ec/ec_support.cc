/*
 * Supplies the EC tests with curves, test vectors, keys and error codes. Vector files are read
 * into records of named hex fields, which the hex and bignum converters turn into numbers and the
 * key builders turn into keys on a curve from the shared table. Digests come from OpenSSL, so
 * hashing does not depend on the library under test. Bignums and keys returned from here belong to
 * the caller, and a key builder returns null when any step is refused.
 */
#include "ec_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include "digest_vectors.h"
#include "tazu_lc/err.h"
// After our headers: OpenSSL's macros (BN_ULONG, BN_num_bytes) would rewrite them.
#include <openssl/evp.h>

namespace ec_test {

namespace tl = tazu_lc;

// The table is built on first use and lives until the program ends, so pointers to its entries
// stay valid.
const std::vector<Curve>& all_curves() {
  static const std::vector<Curve> curves = {
      {"P-224", tl::kNidP224, tl::kNidP224, tl::EC_group_p224},
      {"P-256", tl::kNidP256, tl::kNidP256, tl::EC_group_p256},
      {"P-384", tl::kNidP384, tl::kNidP384, tl::EC_group_p384},
      {"P-521", tl::kNidP521, tl::kNidP521, tl::EC_group_p521},
      {"secp256k1", tl::kNidSecp256k1, tl::kNidSecp256k1, tl::EC_group_secp256k1},
  };
  return curves;
}

// The match is exact, and an unknown name gives null.
const Curve* curve_by_name(const std::string& name) {
  for (const Curve& c : all_curves()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Hex with an odd number of digits gets a leading zero, so "abc" is read as the bytes 0a bc.
std::vector<uint8_t> hex(const std::string& s) { return tl::from_hex(s.size() % 2 ? "0" + s : s); }

tl::BIGNUM* bn_from_hex(const std::string& s) {
  const std::vector<uint8_t> b = hex(s);
  return tl::BN_bin2bn(b.data(), b.size(), nullptr);
}

std::string bn_to_hex(const tl::BIGNUM* bn) {
  // The parentheses stop OpenSSL's function-like macro of the same name from expanding, so the
  // real function is called.
  std::vector<uint8_t> b((tl::BN_num_bytes)(bn));
  tl::BN_bn2bin(bn, b.data());
  return tl::to_hex(b);
}

const std::string& CavpRecord::at(const std::string& k) const {
  // A static string, because the function returns a reference and a temporary would be gone by the
  // time the caller used it.
  static const std::string kEmpty;
  auto it = fields.find(k);
  return it == fields.end() ? kEmpty : it->second;
}

// Collects the "name = value" lines of each blank-line-separated block into one record, and keeps
// only blocks under a section whose header starts with one of the prefixes.
std::vector<CavpRecord> read_cavp(const std::string& relative_path,
                                  const std::vector<std::string>& section_prefixes) {
  std::vector<CavpRecord> out;
  const std::string path = tl::packaged_vectors_dir() + "/" + relative_path;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  std::string section;
  // Nothing is kept until a matching header is seen, so blocks ahead of the first section are
  // dropped, and an empty prefix list keeps nothing.
  bool keep = false;
  CavpRecord cur;
  // Does nothing when no fields have been collected, so repeated blank lines and the extra call at
  // the end of the file add no empty records.
  auto flush = [&] {
    if (keep && !cur.fields.empty()) {
      cur.section = section;
      out.push_back(cur);
    }
    cur = CavpRecord{};
  };
  std::string line;
  while (std::getline(file, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      // Must come before the section changes, or a block that ends at the header would be filed
      // under the new section.
      flush();
      const std::string inner = line.substr(1, line.size() - 2);
      // Headers such as [name = value] only carry parameters, so the current section and its keep
      // state stay in force.
      if (inner.find('=') != std::string::npos || inner.find(':') != std::string::npos) continue;
      section = inner;
      keep = false;
      for (const std::string& p : section_prefixes) keep |= section.rfind(p, 0) == 0;
      continue;
    }
    // Trailing spaces are already gone, so a field with no value has lost the space after its
    // equals sign and is skipped here; at() then returns an empty string for it.
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    cur.fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // Saves the last block when the file does not end with a blank line.
  flush();
  return out;
}

std::vector<uint8_t> digest(const std::string& hash_name, const std::vector<uint8_t>& msg) {
  std::string name = hash_name;
  // Drops the hyphen for OpenSSL's lookup: "SHA-256" becomes "SHA256".
  if (name.rfind("SHA-", 0) == 0) name = "SHA" + name.substr(4);
  if (name == "SHA1") name = "SHA1";
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  if (md == nullptr) {
    ADD_FAILURE() << "unknown hash " << hash_name;
    return {};
  }
  std::vector<uint8_t> out(EVP_MD_get_size(md));
  unsigned len = 0;
  EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr);
  return out;
}

// Computes the public point as d G, so the key is complete for both signing and verifying. The
// scalar and the point are freed on both paths, since the key keeps its own copies.
tl::EC_KEY* key_from_private_hex(const Curve& c, const std::string& d_hex) {
  tl::EC_KEY* key = tl::EC_KEY_new_by_curve_name(c.nid);
  tl::BIGNUM* d = bn_from_hex(d_hex);
  tl::EC_POINT* pub = tl::EC_POINT_new(c.group());
  bool ok = key && d && pub && tl::EC_KEY_set_private_key(key, d) &&
            tl::EC_POINT_mul(c.group(), pub, d, nullptr, nullptr, nullptr) &&
            tl::EC_KEY_set_public_key(key, pub);
  tl::BN_free(d);
  tl::EC_POINT_free(pub);
  if (!ok) {
    tl::EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

// The coordinates go through the checked setter, so a point that is out of range or off the curve
// gives null instead of a key.
tl::EC_KEY* key_from_public_hex(const Curve& c, const std::string& x, const std::string& y) {
  tl::EC_KEY* key = tl::EC_KEY_new_by_curve_name(c.nid);
  tl::BIGNUM *bx = bn_from_hex(x), *by = bn_from_hex(y);
  tl::EC_POINT* pub = tl::EC_POINT_new(c.group());
  bool ok = key && bx && by && pub &&
            tl::EC_POINT_set_affine_coordinates_GFp(c.group(), pub, bx, by, nullptr) &&
            tl::EC_KEY_set_public_key(key, pub);
  tl::BN_free(bx);
  tl::BN_free(by);
  tl::EC_POINT_free(pub);
  if (!ok) {
    tl::EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

// The library is in the top 8 bits of the code and the reason in the low 12: 0x0f000064 gives (15,
// 100). Peeking leaves the entry queued, and an empty queue gives (0, 0).
std::pair<int, int> last_error() {
  const uint32_t e = tl::ERR_peek_last_error();
  return {static_cast<int>(e >> 24), static_cast<int>(e & 0xfff)};
}

// Reads the oldest entry, which is the root cause when outer layers have added their own errors
// after it.
std::pair<int, int> first_error() {
  const uint32_t e = tl::ERR_peek_error();
  return {static_cast<int>(e >> 24), static_cast<int>(e & 0xfff)};
}

}  // namespace ec_test
