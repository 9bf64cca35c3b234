// Reading the published vector files (NIST CAVP .rsp and the RFC files in the same
// "Key = value" form) that the digest tests check against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tazu_lc {

// One group of "Key = value" lines, with the "[Key = value]" section headers in force.
struct VectorRecord {
  std::map<std::string, std::string> fields;
  std::map<std::string, std::string> section;
  std::string block;               // the last "[NAME]" header without a value, e.g. ENCRYPT
  std::vector<std::string> flags;  // lines without "=", e.g. FAIL
  int line = 0;

  bool has(const std::string& key) const { return fields.count(key) != 0; }
  const std::string& at(const std::string& key) const;
  std::vector<uint8_t> bytes(const std::string& key) const;
};

// Records of a file, in order. A missing or unreadable file gives an empty list and
// sets *error.
std::vector<VectorRecord> read_vector_file(const std::string& path, std::string* error);

// The "COUNT"-led records of a file whose records may be split over blank lines (the DH
// and HKDF files): every "Key = value" line from one COUNT line to the next.
std::vector<std::map<std::string, std::string>> read_count_records(const std::string& path,
                                                                   std::string* error);

std::vector<uint8_t> from_hex(std::string_view hex);
std::string to_hex(const uint8_t* data, size_t len);
inline std::string to_hex(const std::vector<uint8_t>& data) {
  return to_hex(data.data(), data.size());
}

// The packaged vector files (the folder in TAZU_LC_TEST_VECTORS) and our own small
// files (tests/data, named at build time). Empty when unknown.
std::string packaged_vectors_dir();
std::string own_test_data_dir();

}  // namespace tazu_lc
