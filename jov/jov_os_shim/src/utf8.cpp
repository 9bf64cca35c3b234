#include "jov_os_shim/utf8.hpp"

#include <fmt/format.h>

namespace jov_os_shim::utf8 {

std::string Utf8Error::display() const {
  if (error_len_) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len_,
                       valid_up_to_);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to_);
}

std::string Utf8Error::debug() const {
  if (error_len_) {
    return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: Some({}) }}", valid_up_to_,
                       *error_len_);
  }
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: None }}", valid_up_to_);
}

namespace {

struct SequenceShape {
  size_t length;
  unsigned char second_lo;
  unsigned char second_hi;
};

std::optional<SequenceShape> shape_of(unsigned char b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return SequenceShape{2, 0x80, 0xBF};
  if (b0 == 0xE0) return SequenceShape{3, 0xA0, 0xBF};
  if (b0 == 0xED) return SequenceShape{3, 0x80, 0x9F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return SequenceShape{3, 0x80, 0xBF};
  if (b0 == 0xF0) return SequenceShape{4, 0x90, 0xBF};
  if (b0 >= 0xF1 && b0 <= 0xF3) return SequenceShape{4, 0x80, 0xBF};
  if (b0 == 0xF4) return SequenceShape{4, 0x80, 0x8F};
  return std::nullopt;
}

// Length of the valid sequence at i; otherwise 0 and, in *bad, how many bytes form the
// invalid sequence (0 when the text ends inside a sequence that could still be valid).
size_t scan(std::string_view text, size_t i, size_t* bad) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  auto shape = shape_of(b0);
  if (!shape) {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < shape->length; ++k) {
    if (i + k >= text.size()) {
      *bad = 0;
      return 0;
    }
    unsigned char lo = k == 1 ? shape->second_lo : 0x80;
    unsigned char hi = k == 1 ? shape->second_hi : 0xBF;
    if (byte(i + k) < lo || byte(i + k) > hi) {
      *bad = k;
      return 0;
    }
  }
  return shape->length;
}

}  // namespace

size_t sequence_length(std::string_view text, size_t i) {
  size_t bad = 0;
  return scan(text, i, &bad);
}

std::optional<Utf8Error> validate(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    size_t length = scan(bytes, i, &bad);
    if (length == 0) {
      if (bad == 0) return Utf8Error(i, std::nullopt);
      return Utf8Error(i, static_cast<uint8_t>(bad));
    }
    i += length;
  }
  return std::nullopt;
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    size_t length = scan(bytes, i, &bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += bad == 0 ? bytes.size() - i : bad;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace jov_os_shim::utf8
