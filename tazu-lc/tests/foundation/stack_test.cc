// Pointer stacks and extra-data slots.

#include "tazu_lc/stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tazu_lc/err.h"

namespace tazu_lc {
namespace {

// Tests the pointer stack and the extra-data slots built on it. StackPtr frees the stack but not
// what its elements point to, which suits these tests because the elements are addresses of
// globals. contents() lists a stack in order for comparison, and the release functions record
// which elements are handed to a free callback.
struct StackDeleter {
  void operator()(CRYPTO_STACK* sk) const { OPENSSL_sk_free(sk); }
};
using StackPtr = std::unique_ptr<CRYPTO_STACK, StackDeleter>;

std::vector<void*> contents(const CRYPTO_STACK* sk) {
  std::vector<void*> out;
  for (size_t i = 0; i < OPENSSL_sk_num(sk); i++) {
    out.push_back(OPENSSL_sk_value(sk, i));
  }
  return out;
}

// Only the addresses matter, as distinct element values; the integers are never read.
int a, b, c, d, p;

TEST(LcStackTest, PushGrowsKeepingOneFreeSlot) {
  StackPtr sk(OPENSSL_sk_new_null());
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(OPENSSL_sk_num(sk.get()), 0u);
  EXPECT_EQ(OPENSSL_sk_value(sk.get(), 0), nullptr);
  EXPECT_EQ(sk->num_alloc, 4u);
  EXPECT_EQ(OPENSSL_sk_push(sk.get(), &a), 1u);
  EXPECT_EQ(OPENSSL_sk_push(sk.get(), &b), 2u);
  EXPECT_EQ(OPENSSL_sk_push(sk.get(), &c), 3u);
  EXPECT_EQ(sk->num_alloc, 4u);
  // The fourth push would just fit, but one slot must stay free, so the capacity doubles from 4 to
  // 8.
  EXPECT_EQ(OPENSSL_sk_push(sk.get(), &d), 4u);
  EXPECT_EQ(sk->num_alloc, 8u);
  EXPECT_EQ(contents(sk.get()), (std::vector<void*>{&a, &b, &c, &d}));
  EXPECT_EQ(OPENSSL_sk_value(sk.get(), 4), nullptr);
}

TEST(LcStackTest, InsertAtFrontOrPastTheEnd) {
  StackPtr sk(OPENSSL_sk_new_null());
  OPENSSL_sk_push(sk.get(), &a);
  OPENSSL_sk_push(sk.get(), &b);
  EXPECT_EQ(OPENSSL_sk_insert(sk.get(), &p, 0), 3u);
  EXPECT_EQ(contents(sk.get()), (std::vector<void*>{&p, &a, &b}));
  // Index 7 lies beyond the three elements, so the insert appends instead of failing or leaving a
  // gap.
  EXPECT_EQ(OPENSSL_sk_insert(sk.get(), &c, 7), 4u);
  EXPECT_EQ(contents(sk.get()), (std::vector<void*>{&p, &a, &b, &c}));
  EXPECT_EQ(OPENSSL_sk_insert(nullptr, &c, 0), 0u);
}

TEST(LcStackTest, DupCopiesPointersNotObjects) {
  StackPtr sk(OPENSSL_sk_new_null());
  OPENSSL_sk_push(sk.get(), &a);
  OPENSSL_sk_push(sk.get(), &b);
  StackPtr copy(OPENSSL_sk_dup(sk.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(contents(copy.get()), contents(sk.get()));
  // The copy has its own array, so pushing to it must not change the original's count.
  EXPECT_NE(copy->data, sk->data);
  OPENSSL_sk_push(copy.get(), &c);
  EXPECT_EQ(OPENSSL_sk_num(sk.get()), 2u);
  EXPECT_EQ(OPENSSL_sk_dup(nullptr), nullptr);
}

// Collects the released pointers in a global because the callback is a plain function pointer and
// cannot capture state.
std::vector<void*> g_released;
void release(void* ptr) { g_released.push_back(ptr); }
void call_release(OPENSSL_sk_free_func func, void* ptr) { func(ptr); }

TEST(LcStackTest, PopFreeSkipsNullElements) {
  g_released.clear();
  CRYPTO_STACK* sk = OPENSSL_sk_new_null();
  OPENSSL_sk_push(sk, &a);
  OPENSSL_sk_push(sk, nullptr);
  OPENSSL_sk_push(sk, &b);
  // The null element still occupies a place in the stack, but the callback is not run for it.
  OPENSSL_sk_pop_free_ex(sk, call_release, release);
  EXPECT_EQ(g_released, (std::vector<void*>{&a, &b}));
  OPENSSL_sk_pop_free_ex(nullptr, call_release, release);
  OPENSSL_sk_free(nullptr);
  EXPECT_EQ(OPENSSL_sk_num(nullptr), 0u);
}

TEST(LcExDataTest, EmptySlotsNeedNoLockAndFreedListsAreReleased) {
  CRYPTO_EX_SLOTS slots;
  // A non-null start value proves that CRYPTO_new_ex_data writes the field without reading it as a
  // stack.
  slots.sk = reinterpret_cast<CRYPTO_STACK*>(&a);  // garbage until initialised
  CRYPTO_new_ex_data(&slots);
  EXPECT_EQ(slots.sk, nullptr);
  CRYPTO_free_ex_data(&g_rsa_ex_data_class, nullptr, &slots);

  // A list with a value and no registered callbacks is released.
  slots.sk = OPENSSL_sk_new_null();
  OPENSSL_sk_push(slots.sk, &b);
  // Freeing the slots releases the list and resets the pointer to null, so no stale list stays
  // reachable; b itself is not freed.
  CRYPTO_free_ex_data(&g_ec_ex_data_class, &c, &slots);
  EXPECT_EQ(slots.sk, nullptr);
}

}  // namespace
}  // namespace tazu_lc
