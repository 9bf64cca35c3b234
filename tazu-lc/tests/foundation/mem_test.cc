// Allocator, byte helpers and hex decoding.

#include "tazu_lc/mem.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "tazu_lc/err.h"
#include "tests/free_watch.h"

namespace tazu_lc {
namespace {

// Tests the allocator, the constant-length compare, string and hex helpers, and the formatting
// function. The allocator keeps each block's size in the eight bytes before the returned pointer;
// header_of() and recorded_size() read them directly, so they depend on that layout and accept
// only live blocks from this allocator. The fixture empties the error queue around each test, so
// the codes peeked at come from the calls under test.
const uint8_t* header_of(const void* block) { return static_cast<const uint8_t*>(block) - 8; }

uint64_t recorded_size(const void* block) {
  uint64_t size;
  std::memcpy(&size, header_of(block), 8);
  return size;
}

class LcMemTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  void TearDown() override { ERR_clear_error(); }
};

TEST_F(LcMemTest, BlocksRecordTheirSizeInAHeader) {
  // Size 0 is a valid request: it yields a non-null block that has a header and must be freed.
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}}) {
    void* block = OPENSSL_malloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(recorded_size(block), size);
    OPENSSL_free(block);
  }
  OPENSSL_free(nullptr);
}

TEST_F(LcMemTest, FreeZeroesHeaderAndContents) {
  // The check has to observe the memory as it reaches free(), which is impossible when a sanitizer
  // supplies that function.
  if (!free_watch_available()) {
    GTEST_SKIP() << "the sanitizer runtime owns free()";
  }
  for (size_t size : {size_t{0}, size_t{1}, size_t{333}}) {
    auto* block = static_cast<uint8_t*>(OPENSSL_malloc(size));
    ASSERT_NE(block, nullptr);
    // The nonzero fill ensures that zeros seen later were written by OPENSSL_free. The watch must
    // be set directly before the free because it applies to the next one, and it covers the
    // contents plus the eight header bytes.
    std::memset(block, 0xA5, size);
    watch_next_free(const_cast<uint8_t*>(header_of(block)), size + 8);
    OPENSSL_free(block);
    EXPECT_TRUE(watched_block_was_freed());
    EXPECT_TRUE(watched_block_was_zero()) << size;
  }
}

TEST_F(LcMemTest, MallocOfHugeSizeFailsWithMallocFailure) {
  // Adding the eight header bytes to SIZE_MAX - 7 wraps to 0, so without a check a tiny block
  // would be returned.
  EXPECT_EQ(OPENSSL_malloc(SIZE_MAX - 7), nullptr);
  const uint32_t code = ERR_peek_last_error();
  EXPECT_EQ(err_get_lib(code), kErrLibCrypto);
  EXPECT_EQ(err_get_reason(code), kErrReasonMallocFailure);
}

TEST_F(LcMemTest, CallocChecksTheProductForOverflow) {
  // 2^63 * 2 wraps to 0 in 64 bits; this is reported as an overflow and not as a failed
  // allocation.
  EXPECT_EQ(OPENSSL_calloc(size_t{1} << 63, 2), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibCrypto, kErrReasonOverflow));

  void* empty = OPENSSL_calloc(0, 16);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(recorded_size(empty), 0u);
  OPENSSL_free(empty);

  auto* zeroed = static_cast<uint8_t*>(OPENSSL_calloc(10, 10));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(zeroed[i], 0);
  }
  OPENSSL_free(zeroed);
}

TEST_F(LcMemTest, ReallocAlwaysMovesAndKeepsThePrefix) {
  auto* block = static_cast<uint8_t*>(OPENSSL_malloc(8));
  std::memcpy(block, "abcdefgh", 8);
  auto* smaller = static_cast<uint8_t*>(OPENSSL_realloc(block, 3));
  ASSERT_NE(smaller, nullptr);
  // Only the old pointer's value is compared, as its block has been released. The contents kept
  // are the smaller of both sizes: three bytes here, and the same three after growing to 50.
  EXPECT_NE(smaller, block);
  EXPECT_EQ(std::memcmp(smaller, "abc", 3), 0);
  EXPECT_EQ(recorded_size(smaller), 3u);
  auto* larger = static_cast<uint8_t*>(OPENSSL_realloc(smaller, 50));
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(std::memcmp(larger, "abc", 3), 0);
  OPENSSL_free(larger);

  void* fresh = OPENSSL_realloc(nullptr, 5);
  EXPECT_EQ(recorded_size(fresh), 5u);
  OPENSSL_free(fresh);
}

TEST_F(LcMemTest, ReallocFailureKeepsTheOldBlock) {
  auto* block = static_cast<uint8_t*>(OPENSSL_malloc(4));
  std::memcpy(block, "keep", 4);
  // On failure the caller still owns the old block, so the result must not overwrite the only
  // pointer to it.
  EXPECT_EQ(OPENSSL_realloc(block, SIZE_MAX), nullptr);
  EXPECT_EQ(std::memcmp(block, "keep", 4), 0);
  OPENSSL_free(block);
}

TEST_F(LcMemTest, MemcmpReportsAnyDifference) {
  uint8_t a[100], b[100];
  for (int i = 0; i < 100; i++) {
    a[i] = b[i] = static_cast<uint8_t>(i);
  }
  EXPECT_EQ(CRYPTO_memcmp(a, b, 100), 0);
  EXPECT_EQ(CRYPTO_memcmp(a, b, 0), 0);
  // The positions cover the first byte, both sides of an eight-byte boundary, the end of a 64-byte
  // run and the last byte. Each flip is undone so that only one difference exists at a time.
  for (size_t pos : {size_t{0}, size_t{7}, size_t{8}, size_t{63}, size_t{99}}) {
    b[pos] ^= 0x80;
    EXPECT_NE(CRYPTO_memcmp(a, b, 100), 0) << pos;
    b[pos] ^= 0x80;
  }
}

TEST_F(LcMemTest, MemdupAndStrnlen) {
  // Null here means zero bytes were requested, so a caller cannot take null alone as an allocation
  // failure.
  EXPECT_EQ(OPENSSL_memdup("x", 0), nullptr);
  auto* copy = static_cast<char*>(OPENSSL_memdup("hello", 5));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy, 5), "hello");
  OPENSSL_free(copy);

  EXPECT_EQ(OPENSSL_strnlen("hello", 10), 5u);
  EXPECT_EQ(OPENSSL_strnlen("hello", 3), 3u);
  EXPECT_EQ(OPENSSL_strnlen("", 3), 0u);
}

TEST_F(LcMemTest, HexDigits) {
  // A recognisable start value shows that a rejected digit leaves the output alone.
  uint8_t out = 0x77;
  EXPECT_EQ(OPENSSL_fromxdigit(&out, 'g'), 0);
  EXPECT_EQ(out, 0x77);
  const struct {
    char c;
    uint8_t value;
  } kDigits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}};
  for (const auto& d : kDigits) {
    ASSERT_EQ(OPENSSL_fromxdigit(&out, d.c), 1);
    EXPECT_EQ(out, d.value);
    EXPECT_EQ(OPENSSL_isxdigit(d.c), 1);
  }
  EXPECT_EQ(OPENSSL_isdigit('a'), 0);
  EXPECT_EQ(OPENSSL_isxdigit('G'), 0);
}

TEST_F(LcMemTest, Hexstr2buf) {
  size_t len = 99;
  // Empty text is valid and gives an owned block of length 0, unlike the null returned for
  // malformed text.
  uint8_t* buf = OPENSSL_hexstr2buf("", &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 0u);
  OPENSSL_free(buf);

  buf = OPENSSL_hexstr2buf("Ab01ff", &len);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[1], 0x01);
  EXPECT_EQ(buf[2], 0xFF);
  OPENSSL_free(buf);

  // Every failing call below must leave len at 42, whether the text is odd, holds a bad digit or
  // is null.
  len = 42;
  EXPECT_EQ(OPENSSL_hexstr2buf("A", &len), nullptr);
  EXPECT_EQ(OPENSSL_hexstr2buf("zz", &len), nullptr);
  EXPECT_EQ(OPENSSL_hexstr2buf("0g", &len), nullptr);
  EXPECT_EQ(OPENSSL_hexstr2buf(nullptr, &len), nullptr);
  EXPECT_EQ(OPENSSL_hexstr2buf("00", nullptr), nullptr);
  EXPECT_EQ(len, 42u);

  // Longer texts count as 32767 characters, an odd length.
  const std::string long_text(32768, 'a');
  EXPECT_EQ(OPENSSL_hexstr2buf(long_text.c_str(), &len), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);  // malformed text is no library error
}

// Supplies the va_list that the function under test takes, and passes its return value on.
int format(char** out, int system_malloc, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int ret = OPENSSL_vasprintf_internal(out, fmt, args, system_malloc);
  va_end(args);
  return ret;
}

TEST_F(LcMemTest, VasprintfGrowsPastTheFirstBuffer) {
  for (int system_malloc : {0, 1}) {
    // The first buffer holds 64 bytes including the terminator: 63 characters still fit, 64 need a
    // second allocation of 65.
    for (size_t n : {size_t{0}, size_t{63}, size_t{64}, size_t{500}}) {
      const std::string expected(n, 'x');
      char* out = nullptr;
      ASSERT_EQ(format(&out, system_malloc, "%s", expected.c_str()), static_cast<int>(n));
      EXPECT_EQ(std::string(out), expected);
      // The release must match the allocator: a block from the system malloc has no size header
      // for OPENSSL_free to read.
      if (system_malloc) {
        free(out);
      } else {
        EXPECT_EQ(recorded_size(out), n < 64 ? 64u : n + 1);
        OPENSSL_free(out);
      }
    }
  }
}

}  // namespace
}  // namespace tazu_lc
