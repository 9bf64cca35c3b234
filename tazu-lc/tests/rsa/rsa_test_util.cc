/*
 * Turns test data into RSA keys, digests and labelled byte fields. Example files are read line by
 * line into hex text per label, then converted to bytes, and a key block from them becomes an RSA
 * object through the same component-based builder that the CRT recovery uses. That builder leaves
 * a field null when its bytes are empty, so public-only keys and keys without primes take the same
 * path. The recovery of primes runs on GMP, so its arithmetic is independent of the library under
 * test. Several helpers record a test failure on bad input and still return a value.
 */
#include "rsa_test_util.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tazu_lc {

namespace {

// An empty vector means the component is absent, which must stay distinct from a BIGNUM holding
// zero.
BIGNUM* bn_or_null(const Bytes& b) {
  return b.empty() ? nullptr : BN_bin2bn(b.data(), b.size(), nullptr);
}

// Input made only of whitespace gives an empty string, as a runs up to b. The casts matter because
// isspace is undefined for negative char values.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

}  // namespace

RsaPtr rsa_from_components(const Bytes& n, const Bytes& e, const Bytes& d, const Bytes& p,
                           const Bytes& q, const Bytes& dmp1, const Bytes& dmq1,
                           const Bytes& iqmp) {
  RsaPtr rsa(RSA_new());
  rsa->n = bn_or_null(n);
  rsa->e = bn_or_null(e);
  rsa->d = bn_or_null(d);
  rsa->p = bn_or_null(p);
  rsa->q = bn_or_null(q);
  rsa->dmp1 = bn_or_null(dmp1);
  rsa->dmq1 = bn_or_null(dmq1);
  rsa->iqmp = bn_or_null(iqmp);
  for (BIGNUM* bn : {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
    // Leading zero bytes in the input could otherwise leave a number wider than its value needs.
    if (bn != nullptr) bn_set_minimal_width(bn);
  }
  return rsa;
}

// Works as a small state machine: a heading selects the target map, a comment ending in a colon
// selects the label, and other lines add hex to that label. If the file cannot be opened, error is
// set and the result is empty; otherwise error is left untouched.
std::vector<Pkcs1KeyExamples> read_pkcs1_examples(const std::string& path, std::string* error) {
  std::vector<Pkcs1KeyExamples> out;
  std::ifstream file(path);
  if (!file) {
    *error = "cannot open " + path;
    return out;
  }
  std::map<std::string, std::string>* target = nullptr;
  std::map<std::string, std::string> key_hex;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> examples_hex;
  std::string label;
  bool in_private_key = false;
  // Closes the current key with its examples and resets both collections. It runs at each new key
  // heading and once after the loop, since no heading follows the last key. At the first heading
  // nothing has been collected, so it returns at once.
  auto flush_key = [&] {
    if (key_hex.empty()) return;
    Pkcs1KeyExamples k;
    auto to_bytes = [](std::string hex) {
      // Padding waits until a value is complete, because digits may be spread over many lines. The
      // exponent "10001" becomes "010001", the bytes 01 00 01.
      if (hex.size() % 2) hex = "0" + hex;
      return from_hex(hex);
    };
    for (auto& [name, hex] : key_hex) k.key[name] = to_bytes(hex);
    for (auto& [title, fields] : examples_hex) {
      Pkcs1Example ex;
      ex.title = title;
      for (auto& [name, hex] : fields) ex.fields[name] = to_bytes(hex);
      k.examples.push_back(ex);
    }
    out.push_back(k);
    key_hex.clear();
    examples_hex.clear();
  };
  std::string raw;
  while (std::getline(file, raw)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '=') continue;
    if (line[0] == '#') {
      const std::string text = trim(line.substr(1));
      const size_t ex = text.find("Example");
      if (ex != std::string::npos) {
        const std::string rest = text.substr(ex + 7);
        // The text after the word "Example" tells the two kinds of heading apart: " 1.1" has a dot
        // and " 1 alg=sha1" has "alg=", so both start an example, while a plain " 1" starts a new
        // key.
        const bool is_case =
            rest.find('.') != std::string::npos || rest.find("alg=") != std::string::npos;
        if (!is_case) {
          flush_key();
          target = &key_hex;
          in_private_key = false;
        } else {
          examples_hex.emplace_back(text, std::map<std::string, std::string>{});
          // The pointer must be taken again after every emplace_back, since growing the vector can
          // move its elements.
          target = &examples_hex.back().second;
        }
        label.clear();
        continue;
      }
      if (text == "Private key") in_private_key = true;
      if (!text.empty() && text.back() == ':') {
        label = trim(text.substr(0, text.size() - 1));
        if (target == &key_hex) {
          // The file uses the bare label "Exponent" for either exponent, so the "Private key"
          // comment seen earlier decides which one is meant. Each key heading resets that flag.
          if (label == "Exponent") label = in_private_key ? "Private exponent" : "Public exponent";
        }
        // Clearing makes a repeated label start afresh. A modulus listed under both the public and
        // the private key is therefore replaced, not joined to itself.
        if (target != nullptr) (*target)[label].clear();
      } else {
        label.clear();
      }
      continue;
    }
    if (target == nullptr || label.empty()) continue;
    std::string hex;
    for (char c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    (*target)[label] += hex;
  }
  flush_key();
  // A first example without a heading of its own lands in the key block.
  for (auto& k : out) {
    if (k.key.count("Encryption") || k.key.count("Signature")) {
      Pkcs1Example first;
      first.title = "first example";
      for (const char* name :
           {"Message", "Message to be signed", "Seed", "Salt", "Encryption", "Signature"}) {
        auto it = k.key.find(name);
        if (it != k.key.end()) {
          // The value is copied out before erase, which invalidates the iterator.
          first.fields[name] = it->second;
          k.key.erase(it);
        }
      }
      k.examples.insert(k.examples.begin(), first);
    }
  }
  return out;
}

RsaPtr rsa_from_example_key(const std::map<std::string, Bytes>& key) {
  auto get = [&](const char* name) {
    // A missing label becomes empty bytes and so a null field in the key.
    auto it = key.find(name);
    return it == key.end() ? Bytes{} : it->second;
  };
  return rsa_from_components(get("Modulus"), get("Public exponent"), get("Private exponent"),
                             get("Prime 1"), get("Prime 2"), get("Prime exponent 1"),
                             get("Prime exponent 2"), get("Coefficient"));
}

std::string rsa_vector_path(const std::string& relative) {
  const std::string dir = packaged_vectors_dir();
  EXPECT_FALSE(dir.empty()) << "the packaged vector folder is unknown";
  return dir + "/asymmetric/RSA/" + relative;
}

const EVP_MD* digest_by_vector_name(std::string name) {
  // Hyphens go and case is folded before the lookup, so "SHA-512" and "sha512" both match. A name
  // such as "SHA-512/256" keeps its slash and gives null.
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "sha1") return EVP_sha1();
  if (name == "sha224") return EVP_sha224();
  if (name == "sha256") return EVP_sha256();
  if (name == "sha384") return EVP_sha384();
  if (name == "sha512") return EVP_sha512();
  return nullptr;
}

Bytes digest_of(const EVP_MD* md, const Bytes& msg) {
  Bytes out(EVP_MD_size(md));
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), nullptr, md, nullptr));
  return out;
}

namespace {

// Owns one GMP integer for the length of a scope. Copying is deleted because two objects would
// share the same limbs and clear them twice.
class Z {
 public:
  Z() { mpz_init(v); }
  explicit Z(const Bytes& b) {
    mpz_init(v);
    // Reads one-byte words, most significant first; no bytes at all gives zero.
    mpz_import(v, b.size(), 1, 1, 0, 0, b.data());
  }
  ~Z() { mpz_clear(v); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
  Bytes bytes() const {
    // Rounds the bit length up to bytes: 65537 has 17 bits, so 3 bytes. GMP reports one bit for
    // zero, but the export then counts no bytes and the result is empty.
    Bytes out((mpz_sizeinbase(v, 2) + 7) / 8);
    size_t count = 0;
    mpz_export(out.data(), &count, 1, 1, 0, 0, v);
    out.resize(count);
    return out;
  }
  mpz_t v;
};

}  // namespace

RsaPtr rsa_crt_from_n_e_d(const Bytes& n_bytes, const Bytes& e_bytes, const Bytes& d_bytes) {
  Z n(n_bytes), e(e_bytes), d(d_bytes), k, r, g, y, x, p, q, t;
  // k = d·e - 1 = 2^s·r; for bases g = 2, 3, ...: a square root of 1 other than ±1 among
  // g^r, g^2r, ... splits n.
  mpz_mul(k.v, d.v, e.v);
  mpz_sub_ui(k.v, k.v, 1);
  // The index of the lowest set bit is s. With n = 33, e = 3, d = 7, k is 20, binary 10100, so s =
  // 2 and r = 5.
  const mp_bitcnt_t s = mpz_scan1(k.v, 0);
  mpz_tdiv_q_2exp(r.v, k.v, s);
  bool found = false;
  for (unsigned long base = 2; base < 200 && !found; base++) {
    mpz_set_ui(g.v, base);
    mpz_powm(y.v, g.v, r.v, n.v);
    for (mp_bitcnt_t i = 0; i < s && !found; i++) {
      mpz_mul(x.v, y.v, y.v);
      mpz_mod(x.v, x.v, n.v);
      mpz_sub_ui(t.v, y.v, 1);
      // Here x is y squared mod n, so x = 1 with y neither 1 nor n - 1 exposes a factor. For n =
      // 33, base 2 gives y = 32, which is n - 1 and useless; base 5 gives y = 23, and gcd(22, 33)
      // = 11.
      if (mpz_cmp_ui(x.v, 1) == 0 && mpz_cmp_ui(y.v, 1) != 0) {
        mpz_add_ui(t.v, y.v, 1);
        if (mpz_cmp(t.v, n.v) != 0) {
          mpz_sub_ui(t.v, y.v, 1);
          mpz_gcd(p.v, t.v, n.v);
          found = true;
        }
      }
      mpz_swap(y.v, x.v);
    }
  }
  EXPECT_TRUE(found) << "the primes of the key were not recovered";
  mpz_divexact(q.v, n.v, p.v);
  // The gcd may yield either prime, so the larger is made p. This must precede the CRT values, as
  // iqmp is the inverse of q modulo p: for 11 and 3 it is 4.
  if (mpz_cmp(p.v, q.v) < 0) mpz_swap(p.v, q.v);
  Z pm1, qm1, dmp1, dmq1, iqmp;
  mpz_sub_ui(pm1.v, p.v, 1);
  mpz_sub_ui(qm1.v, q.v, 1);
  mpz_mod(dmp1.v, d.v, pm1.v);
  mpz_mod(dmq1.v, d.v, qm1.v);
  mpz_invert(iqmp.v, q.v, p.v);
  return rsa_from_components(n_bytes, e_bytes, d_bytes, p.bytes(), q.bytes(), dmp1.bytes(),
                             dmq1.bytes(), iqmp.bytes());
}

// Walks the outer SEQUENCE in order: version, algorithm, then the OCTET STRING holding the key.
// The first two are parsed only to step past them; their values are not checked. Malformed input
// records a test failure and returns empty bytes.
Bytes rsa_private_key_from_pkcs8(const Bytes& pkcs8) {
  CBS cbs, info, algorithm, key;
  uint64_t version;
  CBS_init(&cbs, pkcs8.data(), pkcs8.size());
  if (!CBS_get_asn1(&cbs, &info, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&info, &version) ||
      !CBS_get_asn1(&info, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&info, &key, CBS_ASN1_OCTETSTRING)) {
    ADD_FAILURE() << "not a PKCS#8 PrivateKeyInfo";
    return {};
  }
  // The CBS only points into pkcs8, so the bytes are copied to let the result outlive the input.
  return Bytes(CBS_data(&key), CBS_data(&key) + CBS_len(&key));
}

}  // namespace tazu_lc
