/*
 * Parses line-based "Key = value" test vectors into records and converts between hex text and
 * bytes. Both readers trim each line and split it at the first "=", but they group lines
 * differently: one ends a record at a blank line or a header, the other only at the next COUNT.
 * Values stay as text until a caller asks a record for bytes, which goes through the hex decoder.
 * An unopenable file sets the error string and returns an empty list, and the two directory
 * functions supply folder paths.
 */
#include "digest_vectors.h"

#include <cstdlib>
#include <fstream>

#include "build_paths.hpp"

namespace tazu_lc {

namespace {

// Carriage return is stripped too, because getline leaves it on files with CRLF line ends. A line
// of blanks only becomes empty, which the readers rely on to see a separator.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) e--;
  return std::string(s.substr(b, e - b));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The static empty string keeps the returned reference valid for an absent key. Absent and empty
// values therefore look alike here; has() tells them apart.
const std::string& VectorRecord::at(const std::string& key) const {
  static const std::string kEmpty;
  auto it = fields.find(key);
  return it == fields.end() ? kEmpty : it->second;
}

std::vector<uint8_t> VectorRecord::bytes(const std::string& key) const { return from_hex(at(key)); }

std::vector<VectorRecord> read_vector_file(const std::string& path, std::string* error) {
  std::ifstream file(path);
  std::vector<VectorRecord> records;
  if (!file) {
    *error = "cannot open " + path;
    return records;
  }
  std::map<std::string, std::string> section;
  std::string block;
  VectorRecord current;
  std::string raw;
  int line_no = 0;
  // A group without fields is not stored, but the reset still happens, so flags seen on their own
  // do not leak into the next record.
  auto flush = [&] {
    if (!current.fields.empty()) {
      current.section = section;
      current.block = block;
      records.push_back(current);
    }
    current = VectorRecord{};
  };
  while (std::getline(file, raw)) {
    line_no++;
    const std::string line = trim(raw);
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') {
      continue;
    }
    if (line[0] == '[') {
      // The pending record must be stored before the section changes, or it would be filed under
      // the new header.
      flush();
      // Drops the brackets: "[L = 32]" sets section["L"] to "32", while "[ENCRYPT]" also becomes
      // the block name. Earlier section entries stay in force until a header with the same key
      // overwrites them.
      const std::string inner = trim(std::string_view(line).substr(1, line.size() - 2));
      const size_t eq = inner.find('=');
      if (eq == std::string::npos) {
        section[inner] = "";
        block = inner;
      } else {
        section[trim(std::string_view(inner).substr(0, eq))] =
            trim(std::string_view(inner).substr(eq + 1));
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      current.flags.push_back(line);
      continue;
    }
    // The record's line number is that of its first field, not of a flag before it.
    if (current.fields.empty()) {
      current.line = line_no;
    }
    current.fields[trim(std::string_view(line).substr(0, eq))] =
        trim(std::string_view(line).substr(eq + 1));
  }
  // The last record may end at the end of the file with no blank line after it.
  flush();
  return records;
}

std::vector<std::map<std::string, std::string>> read_count_records(const std::string& path,
                                                                   std::string* error) {
  std::vector<std::map<std::string, std::string>> out;
  std::ifstream file(path);
  if (!file) {
    *error = "cannot open " + path;
    return out;
  }
  std::string raw;
  while (std::getline(file, raw)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(line).substr(0, eq));
    // Lines before the first COUNT have no record to go to and are dropped. A key repeated within
    // a record keeps its last value.
    if (key == "COUNT") out.emplace_back();
    if (!out.empty()) out.back()[key] = trim(std::string_view(line).substr(eq + 1));
  }
  return out;
}

// Decoding stops at the first pair that is not hex and keeps the bytes so far; an odd last digit
// is ignored. "0aff1" gives 0a ff.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      break;
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string to_hex(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (size_t i = 0; i < len; i++) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::string packaged_vectors_dir() {
  // The environment variable wins over the build-time default, even when it is set to an empty
  // string.
  const char* dir = std::getenv("TAZU_LC_TEST_VECTORS");
  if (dir != nullptr) {
    return dir;
  }
#ifdef TAZU_LC_TEST_VECTORS_DEFAULT
  return TAZU_LC_TEST_VECTORS_DEFAULT;
#else
  return std::string();
#endif
}

std::string own_test_data_dir() { return build_paths::kTestDataDir; }

}  // namespace tazu_lc
