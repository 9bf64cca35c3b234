// The per-thread error queue.

#include "tazu_lc/err.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "tazu_lc/mem.h"

namespace tazu_lc {
namespace {

// Drives the error queue through pushes, peeks at both ends, attached text and clearing. The queue
// belongs to the thread and outlasts a single test, so the fixture clears it before and after each
// one. Expected codes are built with err_pack from library and reason, and separate threads are
// started where an untouched queue is needed.
class LcErrTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  void TearDown() override { ERR_clear_error(); }
};

TEST_F(LcErrTest, FreshThreadHasAnEmptyQueue) {
  // Starting at 1 makes sure that the zeros below come from the peeks in the new thread.
  uint32_t oldest = 1, newest = 1;
  std::thread([&] {
    oldest = ERR_peek_error();
    newest = ERR_peek_last_error();
  }).join();
  EXPECT_EQ(oldest, 0u);
  EXPECT_EQ(newest, 0u);
}

TEST_F(LcErrTest, PeeksSeeOldestAndNewestWithoutRemoving) {
  ERR_put_error(kErrLibRsa, 0, 100, "a.cc", 1);
  ERR_put_error(kErrLibEc, 0, 101, "b.cc", 2);
  // The second round would give other results if a peek removed its entry.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(ERR_peek_error(), err_pack(kErrLibRsa, 100));
    EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibEc, 101));
  }
}

TEST_F(LcErrTest, QueueOfSixteenSlotsKeepsTheFifteenNewest) {
  // Each push carries its number as the reason and as the line.
  for (int n = 1; n <= 16; n++) {
    ERR_put_error(kErrLibCrypto, 0, n, "crypto/x.cc", static_cast<unsigned>(n));
  }
  const char* file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_error_line_data(&file, &line, nullptr), err_pack(kErrLibCrypto, 2));
  EXPECT_EQ(line, 2);
  EXPECT_STREQ(file, "crypto/x.cc");
  EXPECT_EQ(ERR_peek_last_error_line_data(nullptr, &line, nullptr), err_pack(kErrLibCrypto, 16));
  EXPECT_EQ(line, 16);

  ERR_put_error(kErrLibCrypto, 0, 17, "crypto/x.cc", 17);
  EXPECT_EQ(ERR_peek_error(), err_pack(kErrLibCrypto, 3));
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibCrypto, 17));
}

TEST_F(LcErrTest, PackingRules) {
  // The reason keeps its low 12 bits, 4196 - 4096 = 100, and the line its low 16 bits, 70000 -
  // 65536 = 4464.
  ERR_put_error(kErrLibRsa, 0, 4196, "f", 70000);
  int line = 0;
  EXPECT_EQ(ERR_peek_last_error_line_data(nullptr, &line, nullptr), err_pack(kErrLibRsa, 100));
  EXPECT_EQ(line, 4464);  // 16-bit line field

  // A system error with reason 0 takes its reason from errno, while a nonzero reason such as 5 is
  // kept. errno is set right before each push so that no other call can change it.
  errno = ENOENT;
  ERR_put_error(kErrLibSys, 0, 0, "f", 1);
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibSys, ENOENT));
  errno = ENOENT;
  ERR_put_error(kErrLibSys, 0, 5, "f", 1);
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibSys, 5));
}

TEST_F(LcErrTest, LibraryPushesNameTheirSourceBelowTheLibraryRoot) {
  // The parentheses keep a function-like macro of this name from expanding, so the function itself
  // is called.
  EXPECT_EQ((OPENSSL_malloc)(SIZE_MAX), nullptr);
  const char* file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_last_error_line_data(&file, &line, nullptr),
            err_pack(kErrLibCrypto, kErrReasonMallocFailure));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file), "crypto/mem");
  EXPECT_GT(line, 0);
}

TEST(LcErrFileName, DropsOnlyTheLastNamesExtension) {
  EXPECT_STREQ(kErrorFileName<"crypto/fipsmodule/evp/evp_ctx.cc">, "crypto/fipsmodule/evp/evp_ctx");
  EXPECT_STREQ(kErrorFileName<"crypto/fipsmodule/ec/p224-64.cc">, "crypto/fipsmodule/ec/p224-64");
  EXPECT_STREQ(kErrorFileName<"crypto/a.b/unit">, "crypto/a.b/unit");
  EXPECT_STREQ(kErrorFileName<"crypto/x.tar.cc">, "crypto/x.tar");
}

TEST_F(LcErrTest, AttachedTextGoesToTheNewestEntry) {
  ERR_add_error_dataf("dropped %d", 1);  // empty queue: nothing to attach to
  EXPECT_EQ(ERR_peek_error(), 0u);

  ERR_put_error(kErrLibEvp, 0, 100, "f", 1);
  ERR_put_error(kErrLibEvp, 0, 101, "f", 2);
  ERR_add_error_dataf("first %s", "text");
  // The second text replaces the first instead of extending it, and at 107 characters it also
  // tests longer output. The older entry must stay without text.
  ERR_add_error_dataf("key=%d %s", 42, std::string(100, 'y').c_str());
  const char* data = nullptr;
  ERR_peek_last_error_line_data(nullptr, nullptr, &data);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data), "key=42 " + std::string(100, 'y'));
  ERR_peek_error_line_data(nullptr, nullptr, &data);
  EXPECT_EQ(data, nullptr);

  // A later push that reuses the slot releases its text.
  for (int i = 0; i < 16; i++) {
    ERR_put_error(kErrLibEvp, 0, 1, "f", 1);
  }
  ERR_peek_last_error_line_data(nullptr, nullptr, &data);
  EXPECT_EQ(data, nullptr);
}

TEST_F(LcErrTest, ClearEmptiesTheQueue) {
  ERR_clear_error();  // empty already
  ERR_put_error(kErrLibEvp, 0, 100, "f", 1);
  ERR_add_error_dataf("x");
  ERR_clear_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  ERR_put_error(kErrLibEvp, 0, 7, "f", 1);
  EXPECT_EQ(ERR_peek_error(), err_pack(kErrLibEvp, 7));
}

TEST_F(LcErrTest, ThreadsHaveSeparateQueues) {
  // This entry must survive the other thread's push and exit unchanged.
  ERR_put_error(kErrLibEvp, 0, 1, "main", 1);
  std::thread([] {
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_put_error(kErrLibEvp, 0, 2, "other", 1);
    ERR_add_error_dataf("freed at thread exit");
    EXPECT_EQ(ERR_peek_error(), err_pack(kErrLibEvp, 2));
  }).join();
  EXPECT_EQ(ERR_peek_error(), err_pack(kErrLibEvp, 1));
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibEvp, 1));
}

}  // namespace
}  // namespace tazu_lc
