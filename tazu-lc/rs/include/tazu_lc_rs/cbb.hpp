// Owner of one library byte builder, growable or over a caller's buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tazu_lc/bytestring.h"

namespace tazu_lc_rs::cbb {

class LcCBB {
 public:
  static std::optional<LcCBB> growable(size_t capacity_hint);
  static std::optional<LcCBB> fixed(std::span<uint8_t> buffer);
  LcCBB(LcCBB&& other) noexcept;
  LcCBB& operator=(LcCBB&&) = delete;
  ~LcCBB();

  tazu_lc::CBB* get() { return &cbb_; }
  // The built bytes in a vector of their own, or nothing (a failure, or no bytes); the
  // library's buffer is released and the builder cleaned up on every path.
  std::optional<std::vector<uint8_t>> into_vec() &&;

 private:
  LcCBB() = default;
  tazu_lc::CBB cbb_{};
  bool live_ = false;
};

}  // namespace tazu_lc_rs::cbb
