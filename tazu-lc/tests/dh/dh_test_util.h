// Helpers of the DH tests: keys from numbers and the packaged vector files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/fipsmodule/dh/internal.h"
#include "digest_vectors.h"

namespace tazu_lc {

using Bytes = std::vector<uint8_t>;

struct DhFree {
  void operator()(DH* dh) const { DH_free(dh); }
};
using DhPtr = std::unique_ptr<DH, DhFree>;

inline std::pair<int, int> last_error() {
  const uint32_t e = ERR_peek_last_error();
  return {err_get_lib(e), err_get_reason(e)};
}

inline BIGNUM* hex_bn(const std::string& hex) {
  BIGNUM* bn = nullptr;
  EXPECT_GT(BN_hex2bn(&bn, hex.c_str()), 0) << hex;
  return bn;
}

inline BIGNUM* dec_bn(const std::string& dec) {
  BIGNUM* bn = nullptr;
  EXPECT_GT(BN_dec2bn(&bn, dec.c_str()), 0) << dec;
  return bn;
}

// A key over p, g (and q), taking the numbers over.
inline DhPtr dh_with(BIGNUM* p, BIGNUM* g, BIGNUM* q = nullptr) {
  DhPtr dh(DH_new());
  EXPECT_TRUE(DH_set0_pqg(dh.get(), p, q, g));
  return dh;
}

inline Bytes bn_bytes(const BIGNUM* bn) {
  Bytes out((BN_num_bytes)(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

// The records of a packaged DH vector file.
inline std::vector<std::map<std::string, std::string>> read_count_records(const std::string& name) {
  std::string error;
  auto records = read_count_records(packaged_vectors_dir() + "/asymmetric/DH/" + name, &error);
  EXPECT_FALSE(records.empty()) << error;
  return records;
}

// The 2048-bit group with a 224-bit subgroup (RFC 5114 2.2), with or without q.
inline DhPtr rfc5114_group(bool with_q) {
  const auto records = read_count_records("RFC5114.txt");
  EXPECT_GE(records.size(), 2u);
  const auto& r = records.at(1);
  return dh_with(hex_bn(r.at("P")), hex_bn(r.at("G")), with_q ? hex_bn(r.at("Q")) : nullptr);
}

}  // namespace tazu_lc
