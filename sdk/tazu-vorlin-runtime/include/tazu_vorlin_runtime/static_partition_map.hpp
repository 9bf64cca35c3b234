#pragma once

// A process-wide map from a partition key to a shared value, made empty on first use and
// guarded by one mutex. Values are handed out as copies, so they should be handles: every
// holder of a partition's value then shares the one state. Entries are never removed.
//
// The map itself is constant-initialised (an instance at namespace scope is ready before
// any code runs, so static initialisers of other files may use it) and its entries are
// made on first use and live for the rest of the process.

#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tazu_vorlin_runtime::static_partition_map {

template <class K, class V, class Hash = std::hash<K>>
class StaticPartitionMap {
 public:
  constexpr StaticPartitionMap() noexcept = default;
  StaticPartitionMap(const StaticPartitionMap&) = delete;
  StaticPartitionMap& operator=(const StaticPartitionMap&) = delete;

  // A copy of the value stored for `key`; `init()` makes it (under the lock, so once per
  // key) when the key is new.
  template <class Init>
  V get_or_init(K key, Init&& init) {
    std::lock_guard lock(mutex_);
    auto& values = map();
    auto found = values.find(key);
    if (found == values.end())
      found = values.emplace(std::move(key), std::forward<Init>(init)()).first;
    return found->second;
  }

  // Whether the key has a value (for tests and diagnostics).
  bool contains(const K& key) const {
    std::lock_guard lock(mutex_);
    return values_ != nullptr && values_->contains(key);
  }

 private:
  // Kept for the life of the process: holders may still ask for a partition while the
  // process winds down.
  std::unordered_map<K, V, Hash>& map() {
    if (values_ == nullptr) values_ = new std::unordered_map<K, V, Hash>();
    return *values_;
  }

  mutable std::mutex mutex_;
  std::unordered_map<K, V, Hash>* values_ = nullptr;
};

}  // namespace tazu_vorlin_runtime::static_partition_map
