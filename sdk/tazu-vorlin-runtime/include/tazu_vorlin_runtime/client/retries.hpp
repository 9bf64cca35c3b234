#pragma once

// The retry partition: the name under which clients share one retry quota (token bucket)
// and one client-side rate limiter for the whole process.

#include <cstddef>
#include <functional>
#include <string>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime::client::retries {

struct RetryPartition {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<RetryPartition>;
  std::string name;

  friend bool operator==(const RetryPartition&, const RetryPartition&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const RetryPartition& p) {
    return f.debug_struct("RetryPartition").field("name", p.name).finish();
  }
  struct Hash {
    std::size_t operator()(const RetryPartition& p) const {
      return std::hash<std::string>{}(p.name);
    }
  };
};

}  // namespace tazu_vorlin_runtime::client::retries
