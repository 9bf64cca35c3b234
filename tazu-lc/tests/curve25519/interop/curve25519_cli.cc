// A line-oriented front end to the X25519 and Ed25519 entry points, for the
// interoperation test against Python's `cryptography` (interop.py). One request a line
// on stdin, one answer a line on stdout; byte strings are hex, "-" is empty.
//
//   x25519_public PRIVATE            -> PUBLIC
//   x25519 PRIVATE PEER              -> SHARED, or "refused" for an all-zero secret
//   ed25519_public SEED              -> PUBLIC
//   ed25519_sign SEED MESSAGE        -> SIGNATURE
//   ed25519_verify PUBLIC MESSAGE SIGNATURE -> 1 or 0

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tazu_lc/curve25519.h"

namespace {

bool from_hex(const std::string& hex, std::vector<uint8_t>* out) {
  out->clear();
  if (hex == "-") return true;
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string to_hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

std::string answer(const std::string& line) {
  std::istringstream in(line);
  std::string op;
  in >> op;
  std::vector<std::vector<uint8_t>> args;
  for (std::string word; in >> word;) {
    args.emplace_back();
    if (!from_hex(word, &args.back())) return "error: bad hex";
  }
  auto sized = [&](size_t i, size_t n) { return args.size() > i && args[i].size() == n; };
  using namespace tazu_lc;
  if (op == "x25519_public" && sized(0, 32)) {
    uint8_t pub[32];
    X25519_public_from_private(pub, args[0].data());
    return to_hex(pub, 32);
  }
  if (op == "x25519" && sized(0, 32) && sized(1, 32)) {
    uint8_t shared[32];
    if (!X25519(shared, args[0].data(), args[1].data())) return "refused";
    return to_hex(shared, 32);
  }
  if (op == "ed25519_public" && sized(0, 32)) {
    uint8_t pub[32], priv[64];
    ED25519_keypair_from_seed(pub, priv, args[0].data());
    return to_hex(pub, 32);
  }
  if (op == "ed25519_sign" && sized(0, 32) && args.size() == 2) {
    uint8_t pub[32], priv[64], sig[64];
    ED25519_keypair_from_seed(pub, priv, args[0].data());
    if (!ed25519_sign_internal(kEd25519Plain, sig, args[1].data(), args[1].size(), priv, nullptr,
                               0)) {
      return "error: sign";
    }
    return to_hex(sig, 64);
  }
  if (op == "ed25519_verify" && sized(0, 32) && args.size() == 3 && sized(2, 64)) {
    return ed25519_verify_internal(kEd25519Plain, args[1].data(), args[1].size(), args[2].data(),
                                   args[0].data(), nullptr, 0)
               ? "1"
               : "0";
  }
  return "error: bad request";
}

}  // namespace

int main() {
  for (std::string line; std::getline(std::cin, line);) {
    std::cout << answer(line) << "\n";
  }
  return 0;
}
