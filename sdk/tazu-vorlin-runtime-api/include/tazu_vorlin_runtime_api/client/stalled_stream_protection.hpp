#pragma once

// Settings of stalled-stream protection: whether request bodies (uploads) and response
// bodies (downloads) are watched for a transfer that has stopped moving, and how long the
// throughput may stay below the minimum before the transfer fails.

#include <chrono>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime_api::client::stalled_stream_protection {

struct StalledStreamProtectionConfig {
  using Storable =
      tazu_vorlin_types::config_bag::storable::ReplaceMode<StalledStreamProtectionConfig>;

  bool upload_enabled = true;
  bool download_enabled = true;
  std::chrono::nanoseconds grace_period = std::chrono::seconds(5);

  static StalledStreamProtectionConfig enabled(
      std::chrono::nanoseconds grace_period = std::chrono::seconds(5)) {
    return StalledStreamProtectionConfig{true, true, grace_period};
  }
  static StalledStreamProtectionConfig disabled() {
    return StalledStreamProtectionConfig{false, false, std::chrono::seconds(5)};
  }

  // True when either direction is watched.
  bool is_enabled() const { return upload_enabled || download_enabled; }

  friend bool operator==(const StalledStreamProtectionConfig&,
                         const StalledStreamProtectionConfig&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const StalledStreamProtectionConfig& c) {
    return f.debug_struct("StalledStreamProtectionConfig")
        .field("upload_enabled", c.upload_enabled)
        .field("download_enabled", c.download_enabled)
        .field("grace_period", c.grace_period)
        .finish();
  }
};

}  // namespace tazu_vorlin_runtime_api::client::stalled_stream_protection
