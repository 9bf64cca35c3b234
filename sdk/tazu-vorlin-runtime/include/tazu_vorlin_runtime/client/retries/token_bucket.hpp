#pragma once

// The retry quota. A bucket holds tokens; a retry takes its cost in tokens without ever
// waiting (a short bucket means no retry) and keeps them as a permit. Releasing the permit
// gives the tokens back, forfeiting it does not. A success without a held permit adds one
// token, up to `max_permits`. Copies of a bucket share its tokens.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime::client::retries::token_bucket {

inline constexpr std::size_t kDefaultCapacity = 500;
inline constexpr std::uint32_t kDefaultTimeoutRetryCost = 10;
inline constexpr std::uint32_t kDefaultRetryCost = 5;

namespace detail {
struct Tokens {
  explicit Tokens(std::size_t n) : available(n) {}
  std::atomic<std::size_t> available;
};
}  // namespace detail

// A claim on some tokens of one bucket; gives them back when it goes, unless forfeited.
class OwnedPermit {
 public:
  OwnedPermit(std::shared_ptr<detail::Tokens> tokens, std::uint32_t count)
      : tokens_(std::move(tokens)), count_(count) {}
  OwnedPermit(OwnedPermit&& other) noexcept
      : tokens_(std::move(other.tokens_)), count_(other.count_) {}
  OwnedPermit& operator=(OwnedPermit&& other) noexcept {
    if (this != &other) {
      release();
      tokens_ = std::move(other.tokens_);
      count_ = other.count_;
    }
    return *this;
  }
  ~OwnedPermit() { release(); }

  std::uint32_t count() const { return count_; }
  // Drops the claim without giving the tokens back.
  void forget() && { tokens_.reset(); }

  friend bool debug_fmt(debug_render::Formatter& f, const OwnedPermit& p) {
    return f.debug_struct("OwnedPermit").field("permits", p.count_).finish();
  }

 private:
  void release() {
    if (tokens_) tokens_->available.fetch_add(count_, std::memory_order_acq_rel);
    tokens_.reset();
  }
  std::shared_ptr<detail::Tokens> tokens_;
  std::uint32_t count_;
};

class TokenBucket {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<TokenBucket>;

  // 500 tokens, at most 500, retries after a transient error cost 10, others 5.
  TokenBucket()
      : TokenBucket(kDefaultCapacity, kDefaultCapacity, kDefaultTimeoutRetryCost,
                    kDefaultRetryCost) {}
  TokenBucket(std::size_t initial, std::size_t max_permits, std::uint32_t timeout_retry_cost,
              std::uint32_t retry_cost)
      : tokens_(std::make_shared<detail::Tokens>(initial)),
        max_permits_(max_permits),
        timeout_retry_cost_(timeout_retry_cost),
        retry_cost_(retry_cost) {}

  // Takes `count` tokens at once, or nothing when fewer are there.
  std::optional<OwnedPermit> try_acquire(std::uint32_t count) const;
  // One token back, unless the bucket holds `max_permits` or more.
  void regenerate_a_token() const;

  std::size_t available_permits() const {
    return tokens_->available.load(std::memory_order_acquire);
  }
  std::size_t max_permits() const { return max_permits_; }
  std::uint32_t timeout_retry_cost() const { return timeout_retry_cost_; }
  std::uint32_t retry_cost() const { return retry_cost_; }
  // Whether two handles share their tokens.
  bool same_bucket(const TokenBucket& other) const { return tokens_ == other.tokens_; }

  friend bool debug_fmt(debug_render::Formatter& f, const TokenBucket& b);

 private:
  std::shared_ptr<detail::Tokens> tokens_;
  std::size_t max_permits_;
  std::uint32_t timeout_retry_cost_;
  std::uint32_t retry_cost_;
};

}  // namespace tazu_vorlin_runtime::client::retries::token_bucket
