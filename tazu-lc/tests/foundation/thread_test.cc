// Once-flags, thread-local slots and reference counts.

#include "tazu_lc/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tazu_lc {
namespace {

// Covers both ends of the counter. 0xFFFFFFFE still steps up to 0xFFFFFFFF, but from there an
// increment changes nothing.
TEST(LcRefcountTest, SaturatesAndCountsDown) {
  const struct {
    CRYPTO_REFCOUNT before;
    CRYPTO_REFCOUNT after_inc;
  } kIncrements[] = {{1, 2}, {0xFFFFFFFE, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto& c : kIncrements) {
    CRYPTO_REFCOUNT count = c.before;
    CRYPTO_refcount_inc(&count);
    EXPECT_EQ(count, c.after_inc);
  }

  // A saturated count is not lowered either, so its release reports 0. From 2, the first release
  // reports 0 and the second, which reaches zero, reports 1.
  CRYPTO_REFCOUNT count = 0xFFFFFFFF;
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 0);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  count = 2;
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 1);
  EXPECT_EQ(count, 0u);
}

TEST(LcRefcountDeathTest, ReleasingBelowZeroAborts) {
  CRYPTO_REFCOUNT count = 0;
  // EXPECT_DEATH runs the statement in a child process, so the abort does not end the test run.
  EXPECT_DEATH(CRYPTO_refcount_dec_and_test_zero(&count), "");
}

TEST(LcRefcountTest, ConcurrentHoldersBalance) {
  // The initial reference is held throughout, so no decrement inside the threads can be the one
  // that reaches zero. The 40000 matched pairs must leave exactly 1 for the final release.
  CRYPTO_REFCOUNT count = 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; i++) {
        CRYPTO_refcount_inc(&count);
        CRYPTO_refcount_dec_and_test_zero(&count);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 1);
}

std::atomic<int> g_once_runs{0};
std::atomic<bool> g_once_done{false};
CRYPTO_ONCE_FLAG g_once = TAZULC_ONCE_INIT;

void slow_init() {
  g_once_runs++;
  // The pause keeps the initialiser running while other threads arrive. If CRYPTO_once let them
  // return early, they would read g_once_done as false and saw_done would stay below 4.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_once_done = true;
}

TEST(LcOnceTest, RunsOnceAndEveryCallerWaitsForIt) {
  std::vector<std::thread> threads;
  std::atomic<int> saw_done{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      CRYPTO_once(&g_once, slow_init);
      saw_done += g_once_done ? 1 : 0;
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(g_once_runs, 1);
  EXPECT_EQ(saw_done, 4);
}

std::atomic<int> g_slot3_destroyed{0};
std::atomic<int> g_slot4_null_calls{0};
void count_slot3(void* value) {
  if (value != nullptr) {
    g_slot3_destroyed++;
    delete static_cast<int*>(value);
  }
}
void count_slot4(void* value) {
  if (value == nullptr) {
    g_slot4_null_calls++;
  }
}

TEST(LcThreadLocalTest, SlotsArePerThreadAndDestroyedAtExit) {
  void* seen[kNumThreadLocals];
  std::thread([&] {
    for (int i = 0; i < kNumThreadLocals; i++) {
      seen[i] = CRYPTO_get_thread_local(i);
    }
  }).join();
  for (void* p : seen) {
    EXPECT_EQ(p, nullptr);
  }

  // One thread records a destructor for slot 4; a later thread that only stores in
  // slot 3 still has slot 4's destructor called with null at its end.
  std::thread([] {
    ASSERT_EQ(CRYPTO_set_thread_local(kThreadLocalSlot4, nullptr, count_slot4), 1);
  }).join();
  // Read after the first thread has ended, because that thread's own exit may count a null call
  // too. The difference below then belongs to the second thread alone.
  const int null_calls_before = g_slot4_null_calls;
  std::thread([] {
    // count_slot3 deletes this int when the thread exits, and join() returns after that, so the
    // counters are final when checked.
    ASSERT_EQ(CRYPTO_set_thread_local(kThreadLocalSlot3, new int(5), count_slot3), 1);
    EXPECT_EQ(*static_cast<int*>(CRYPTO_get_thread_local(kThreadLocalSlot3)), 5);
  }).join();
  EXPECT_EQ(g_slot3_destroyed, 1);
  EXPECT_EQ(g_slot4_null_calls, null_calls_before + 1);
  EXPECT_EQ(CRYPTO_get_thread_local(kThreadLocalSlot3), nullptr);  // this thread never stored
}

TEST(LcLockTest, ReadersShareWritersExclude) {
  CRYPTO_MUTEX lock;
  CRYPTO_MUTEX_init(&lock);
  CRYPTO_MUTEX_lock_read(&lock);
  // If readers excluded each other, this second lock on the same thread would hang.
  CRYPTO_MUTEX_lock_read(&lock);  // a second reader is admitted
  CRYPTO_MUTEX_unlock_read(&lock);
  CRYPTO_MUTEX_unlock_read(&lock);
  int value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; i++) {
        CRYPTO_MUTEX_lock_write(&lock);
        // A plain int, protected by the write lock alone: 4 threads of 1000 increments give 4000
        // if no update is lost.
        value++;
        CRYPTO_MUTEX_unlock_write(&lock);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(value, 4000);
  CRYPTO_MUTEX_cleanup(&lock);
}

TEST(LcBaseTest, FixedAnswers) {
  CRYPTO_library_init();
  EXPECT_EQ(FIPS_mode(), 0);
  EXPECT_EQ(rand_fork_unsafe_buffering_enabled(), 0);
  EXPECT_EQ(ENGINE_get_RSA(nullptr), nullptr);
  static const int kMethod = 0;
  const ENGINE engine{&kMethod};
  EXPECT_EQ(ENGINE_get_RSA(&engine), &kMethod);
}

}  // namespace
}  // namespace tazu_lc
