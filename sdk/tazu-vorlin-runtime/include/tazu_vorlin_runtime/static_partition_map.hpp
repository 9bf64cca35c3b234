#pragma once

// A process-wide map from a partition key to a shared value, made empty on first use and
// guarded by one mutex. Values are handed out as copies, so they should be handles: every
// holder of a partition's value then shares the one state. Entries are never removed.

#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tazu_vorlin_runtime::static_partition_map {

template <class K, class V, class Hash = std::hash<K>>
class StaticPartitionMap {
 public:
  // A copy of the value stored for `key`; `init()` makes it when the key is new.
  template <class Init>
  V get_or_init(K key, Init&& init) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end())
      found = values_.emplace(std::move(key), std::forward<Init>(init)()).first;
    return found->second;
  }

  // Whether the key has a value (for tests and diagnostics).
  bool contains(const K& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<K, V, Hash> values_;
};

}  // namespace tazu_vorlin_runtime::static_partition_map
