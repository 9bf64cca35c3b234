/*
 * Encodes values into a compact byte format, decodes them again, and keeps raw byte values in a
 * mutex-guarded in-memory map. Writer stores no field names or types, so Reader has to be asked
 * for the fields in the order they were written, with finish called last to refuse leftovers. Each
 * read moves a shared position forward, and bad input comes back as an Error.
 */
#include "jov_desktop_api/kv.hpp"

#include <base_error/result.hpp>
#include <limits>

#include "platform_utf8/utf8.hpp"

namespace jov_desktop_api::kv {

std::string Error::display() const {
  switch (kind_) {
    case Kind::UnexpectedEnd:
      return "unexpected end of stored value";
    case Kind::ReservedVarint:
      return "reserved varint marker in stored value";
    case Kind::InvalidUtf8:
      return "stored text is not valid UTF-8";
    case Kind::IntegerOutOfRange:
      return "stored integer out of range";
    case Kind::TrailingBytes:
      return "trailing bytes after stored value";
  }
  return "invalid stored value";
}

// Values up to 250 take one byte; larger ones get a marker giving the width, then little-endian
// bytes, so 600 becomes FB 58 02.
void Writer::varint(std::uint64_t value) {
  auto le = [this](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  if (value <= 250) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    bytes_.push_back(0xFB);
    le(value, 2);
  } else if (value <= 0xFFFFFFFFu) {
    bytes_.push_back(0xFC);
    le(value, 4);
  } else {
    bytes_.push_back(0xFD);
    le(value, 8);
  }
}

void Writer::text(std::string_view value) {
  varint(value.size());
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

// Zigzag mapping keeps small negatives short: 0, -1, 1, -2 become 0, 1, 2, 3, while a plain cast
// of -1 would take nine bytes.
void Writer::i32(std::int32_t value) {
  auto wide = static_cast<std::int64_t>(value);
  varint(static_cast<std::uint64_t>((wide << 1) ^ (wide >> 63)));
}

base_error::Result<std::uint64_t, Error> Reader::fixed(std::size_t width) {
  if (bytes_.size() - pos_ < width) return std::unexpected(Error(Error::Kind::UnexpectedEnd));
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i)
    v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
  pos_ += width;
  return v;
}

base_error::Result<std::uint64_t, Error> Reader::varint() {
  if (pos_ >= bytes_.size()) return std::unexpected(Error(Error::Kind::UnexpectedEnd));
  std::uint8_t first = bytes_[pos_++];
  // Longer forms than needed are accepted too: FB 05 00 also reads as 5.
  if (first <= 250) return first;
  switch (first) {
    case 0xFB:
      return fixed(2);
    case 0xFC:
      return fixed(4);
    case 0xFD:
      return fixed(8);
    default:
      return std::unexpected(Error(Error::Kind::ReservedVarint));
  }
}

base_error::Result<std::string, Error> Reader::text() {
  auto len = varint();
  if (!len) return std::unexpected(len.error());
  // The length comes from the input and can be near the 64-bit maximum, so it is compared with the
  // bytes left; adding it to pos_ could wrap.
  if (*len > bytes_.size() - pos_) return std::unexpected(Error(Error::Kind::UnexpectedEnd));
  std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_),
                  static_cast<std::size_t>(*len));
  pos_ += static_cast<std::size_t>(*len);
  // pos_ has already moved past the text when this check fails.
  if (!platform_utf8::is_valid(out)) return std::unexpected(Error(Error::Kind::InvalidUtf8));
  return out;
}

base_error::Result<std::int32_t, Error> Reader::i32() {
  auto u = varint();
  if (!u) return std::unexpected(u.error());
  // Undoes the zigzag: an odd input XORs with all ones, so 3 gives 1 ^ ~0 = -2.
  auto v = static_cast<std::int64_t>((*u >> 1) ^ (~(*u & 1) + 1));
  // A varint can carry 64 bits: 4294967296 decodes to 2147483648, one above the maximum.
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(Error(Error::Kind::IntegerOutOfRange));
  }
  return static_cast<std::int32_t>(v);
}

base_error::Result<void, Error> Reader::finish() const {
  if (pos_ != bytes_.size()) return std::unexpected(Error(Error::Kind::TrailingBytes));
  return {};
}

std::optional<std::vector<std::uint8_t>> DashKVStore::get_raw(
    std::span<const std::uint8_t> key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(std::string(key.begin(), key.end()));
  if (it == values_.end()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is released.
  return it->second;
}

void DashKVStore::set_raw(std::vector<std::uint8_t> key, std::vector<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key.begin(), key.end())] = std::move(value);
}

}  // namespace jov_desktop_api::kv
