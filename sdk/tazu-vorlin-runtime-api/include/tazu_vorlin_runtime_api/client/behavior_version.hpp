#pragma once

// The version of the runtime's default behaviour a client asks for.

#include <cstdint>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_runtime_api::client::behavior_version {

class BehaviorVersion {
 public:
  enum class Inner : std::uint8_t { V2023_11_09, V2024_03_28, V2025_01_17 };

  static BehaviorVersion latest() { return BehaviorVersion(Inner::V2025_01_17); }
  static BehaviorVersion v2023_11_09() { return BehaviorVersion(Inner::V2023_11_09); }
  static BehaviorVersion v2024_03_28() { return BehaviorVersion(Inner::V2024_03_28); }
  static BehaviorVersion v2025_01_17() { return BehaviorVersion(Inner::V2025_01_17); }

  Inner inner() const { return inner_; }
  // True when this version is older than `other`.
  bool is_before(BehaviorVersion other) const { return inner_ < other.inner_; }
  friend bool operator==(const BehaviorVersion&, const BehaviorVersion&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const BehaviorVersion& v) {
    const char* name = v.inner_ == Inner::V2023_11_09   ? "V2023_11_09"
                       : v.inner_ == Inner::V2024_03_28 ? "V2024_03_28"
                                                        : "V2025_01_17";
    return f.debug_tuple("BehaviorVersion").field(debug_render::Verbatim{name}).finish();
  }

 private:
  explicit BehaviorVersion(Inner inner) : inner_(inner) {}
  Inner inner_;
};

}  // namespace tazu_vorlin_runtime_api::client::behavior_version
