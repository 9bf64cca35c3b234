// The library allocator and byte/text helpers.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "crypto/internal.h"

namespace tazu_lc {

namespace {

// Allocates blocks that carry their own size, and supplies byte comparison, hex decoding and
// formatted printing. The 8-byte header before each block tells realloc how much to copy and free
// how much to wipe. A pointer from this allocator must therefore go back to OPENSSL_free or
// OPENSSL_realloc, never to std::free, and a plain malloc pointer must not come here.
constexpr size_t kHeaderSize = sizeof(uint64_t);

}  // namespace

void*(OPENSSL_malloc)(size_t size) {
  // Without this check the sum below could wrap: SIZE_MAX - 7 plus 8 gives 0, and the header would
  // overrun the block.
  if (size > SIZE_MAX - kHeaderSize) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonMallocFailure);
    return nullptr;
  }
  auto* header = static_cast<uint8_t*>(std::malloc(size + kHeaderSize));
  if (header == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonMallocFailure);
    return nullptr;
  }
  const uint64_t recorded = size;
  std::memcpy(header, &recorded, kHeaderSize);
  return header + kHeaderSize;
}

void*(OPENSSL_zalloc)(size_t size) {
  void* block = (OPENSSL_malloc)(size);
  if (block != nullptr) {
    OPENSSL_memset(block, 0, size);
  }
  return block;
}

void*(OPENSSL_calloc)(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonOverflow);
    return nullptr;
  }
  return (OPENSSL_zalloc)(total);
}

void*(OPENSSL_realloc)(void* ptr, size_t new_size) {
  if (ptr == nullptr) {
    return (OPENSSL_malloc)(new_size);
  }
  uint64_t old_size;
  std::memcpy(&old_size, static_cast<uint8_t*>(ptr) - kHeaderSize, kHeaderSize);
  // The data moves to a new block even when shrinking, and the old one is wiped as it is freed. If
  // this allocation fails, ptr stays valid and still belongs to the caller.
  void* fresh = (OPENSSL_malloc)(new_size);
  if (fresh == nullptr) {
    return nullptr;
  }
  OPENSSL_memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
  (OPENSSL_free)(ptr);
  return fresh;
}

void(OPENSSL_free)(void* ptr) {
  if (ptr == nullptr) {
    return;
  }
  uint8_t* header = static_cast<uint8_t*>(ptr) - kHeaderSize;
  uint64_t size;
  // The size must be read before the wipe, which clears the header too.
  std::memcpy(&size, header, kHeaderSize);
  (OPENSSL_cleanse)(header, size + kHeaderSize);
  std::free(header);
}

void(OPENSSL_cleanse)(void* ptr, size_t len) {
  if (len == 0) {
    return;
  }
  std::memset(ptr, 0, len);
  // The empty asm with a memory clobber makes the stores observable, so the compiler
  // cannot drop them even when the buffer dies right after (e.g. before free()).
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

// Returns zero for equal and nonzero otherwise, with no order implied. It goes through all len
// bytes wherever the first difference lies, so the loop count does not reveal its position.
int(CRYPTO_memcmp)(const void* in_a, const void* in_b, size_t len) {
  const auto* a = static_cast<const uint8_t*>(in_a);
  const auto* b = static_cast<const uint8_t*>(in_b);
  uint64_t wide = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    wide |= x ^ y;
  }
  uint8_t x = 0;
  for (; i < len; i++) {
    x |= a[i] ^ b[i];
  }
  // Fold the wide accumulator into one byte without a data-dependent branch.
  wide |= wide >> 32;
  wide |= wide >> 16;
  wide |= wide >> 8;
  // A difference in bit 56 alone has been copied down to bit 24, then 8, then 0, so it survives
  // the cast to a byte.
  x |= static_cast<uint8_t>(wide);
  return x;
}

size_t(OPENSSL_strnlen)(const char* s, size_t max_len) {
  for (size_t i = 0; i < max_len; i++) {
    if (s[i] == '\0') {
      return i;
    }
  }
  return max_len;
}

// Null means either size 0 or a failed allocation, so callers must look at size to tell them
// apart.
void*(OPENSSL_memdup)(const void* data, size_t size) {
  if (size == 0) {
    return nullptr;
  }
  void* copy = (OPENSSL_malloc)(size);
  if (copy == nullptr) {
    return nullptr;
  }
  std::memcpy(copy, data, size);
  return copy;
}

int(OPENSSL_isdigit)(int c) { return c >= '0' && c <= '9'; }

int(OPENSSL_isxdigit)(int c) {
  return (OPENSSL_isdigit)(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int(OPENSSL_fromxdigit)(uint8_t* out, int c) {
  if ((OPENSSL_isdigit)(c)) {
    *out = static_cast<uint8_t>(c - '0');
    return 1;
  }
  if (c >= 'a' && c <= 'f') {
    *out = static_cast<uint8_t>(c - 'a' + 10);
    return 1;
  }
  if (c >= 'A' && c <= 'F') {
    *out = static_cast<uint8_t>(c - 'A' + 10);
    return 1;
  }
  return 0;
}

uint8_t*(OPENSSL_hexstr2buf)(const char* str, size_t* out_len) {
  if (str == nullptr || out_len == nullptr) {
    return nullptr;
  }
  // A longer string is cut at 32767, which is odd, so the next test rejects it instead of decoding
  // a prefix.
  const size_t len = (OPENSSL_strnlen)(str, 32767);
  if (len % 2 != 0) {
    return nullptr;
  }
  // An empty string still yields a non-null buffer, since even a zero-size block has a header.
  auto* buf = static_cast<uint8_t*>((OPENSSL_zalloc)(len / 2));
  if (buf == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < len; i += 2) {
    uint8_t hi, lo;
    if (!(OPENSSL_fromxdigit)(&hi, str[i]) || !(OPENSSL_fromxdigit)(&lo, str[i + 1])) {
      (OPENSSL_free)(buf);
      return nullptr;
    }
    buf[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
  }
  *out_len = len / 2;
  return buf;
}

int(OPENSSL_vasprintf_internal)(char** out, const char* format, va_list args, int system_malloc) {
  // The three functions must come from one family, and the caller has to release *out with the
  // same one.
  void* (*allocate)(size_t) = system_malloc ? std::malloc : OPENSSL_malloc;
  void* (*reallocate)(void*, size_t) = system_malloc ? std::realloc : OPENSSL_realloc;
  void (*release)(void*) = system_malloc ? std::free : OPENSSL_free;

  size_t capacity = 64;
  auto* buf = static_cast<char*>(allocate(capacity));
  int ret;
  if (buf == nullptr) {
    goto fail;
  }
  {
    va_list copy;
    // vsnprintf uses up its va_list, and args is needed again if the text does not fit.
    va_copy(copy, args);
    ret = std::vsnprintf(buf, capacity, format, copy);
    va_end(copy);
  }
  if (ret < 0) {
    goto fail;
  }
  // ret leaves out the terminator: 63 characters fit in 64 bytes, while 64 need a second pass with
  // capacity 65.
  if (static_cast<size_t>(ret) >= capacity) {
    capacity = static_cast<size_t>(ret) + 1;
    auto* bigger = static_cast<char*>(reallocate(buf, capacity));
    if (bigger == nullptr) {
      goto fail;
    }
    buf = bigger;
    ret = std::vsnprintf(buf, capacity, format, args);
    if (ret < 0 || static_cast<size_t>(ret) >= capacity) {
      goto fail;
    }
  }
  *out = buf;
  return ret;

fail:
  // buf is null or still owned here, because a failed reallocate leaves the old block alone; both
  // release functions accept null.
  release(buf);
  *out = nullptr;
  errno = ENOMEM;
  return -1;
}

[[noreturn]] void tazulc_assert_failed(const char* condition, const char* file, int line,
                                       const char* function) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tazu_lc
