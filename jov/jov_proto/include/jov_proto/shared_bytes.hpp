/*
 * Keeps a byte vector behind a shared pointer to const, so copying the object copies a pointer
 * while the bytes stay in place until the last holder goes.
 */
#pragma once

// An immutable byte buffer that copies share by reference counting.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace jov_proto {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the buffer over without copying it.
  explicit SharedBytes(std::vector<std::uint8_t> bytes)
      : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

  // A default-constructed object has no vector and gives an empty span. The span holds no
  // reference, so some copy must outlive it.
  std::span<const std::uint8_t> span() const {
    return bytes_ ? std::span<const std::uint8_t>(*bytes_) : std::span<const std::uint8_t>();
  }
  const std::uint8_t* data() const { return span().data(); }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    const auto x = a.span();
    const auto y = b.span();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace jov_proto
