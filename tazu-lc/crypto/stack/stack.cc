// Growable pointer arrays. The array always keeps one free slot, so a new stack of
// capacity 4 grows to 8 on its fourth insertion.

#include "tazu_lc/stack.h"

#include <climits>
#include <cstring>

#include "crypto/internal.h"

namespace tazu_lc {

namespace {
constexpr size_t kMinSize = 4;
}  // namespace

CRYPTO_STACK* OPENSSL_sk_new_null() {
  auto* sk = static_cast<CRYPTO_STACK*>(OPENSSL_zalloc(sizeof(CRYPTO_STACK)));
  if (sk == nullptr) {
    return nullptr;
  }
  sk->data = static_cast<void**>(OPENSSL_calloc(kMinSize, sizeof(void*)));
  if (sk->data == nullptr) {
    OPENSSL_free(sk);
    return nullptr;
  }
  sk->num_alloc = kMinSize;
  return sk;
}

size_t OPENSSL_sk_num(const CRYPTO_STACK* sk) { return sk == nullptr ? 0 : sk->num; }

void* OPENSSL_sk_value(const CRYPTO_STACK* sk, size_t i) {
  if (sk == nullptr || i >= sk->num) {
    return nullptr;
  }
  return sk->data[i];
}

// Returns the new element count, or 0 on failure. A failure leaves the stack unchanged, and p
// still belongs to the caller.
size_t OPENSSL_sk_insert(CRYPTO_STACK* sk, void* p, size_t where) {
  if (sk == nullptr) {
    return 0;
  }
  // Keeps the count within the range of an int.
  if (sk->num >= INT_MAX) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonOverflow);
    return 0;
  }
  // With capacity 8 and 7 elements, 8 <= 8 holds and the array grows to 16 before the eighth is
  // stored.
  if (sk->num_alloc <= sk->num + 1) {
    size_t new_alloc = sk->num_alloc * 2;
    size_t alloc_bytes;
    if (new_alloc < sk->num_alloc ||
        __builtin_mul_overflow(new_alloc, sizeof(void*), &alloc_bytes)) {
      // If doubling overflows the element count or the byte size, growth by a single slot is tried
      // before giving up.
      new_alloc = sk->num_alloc + 1;
      if (new_alloc < sk->num_alloc ||
          __builtin_mul_overflow(new_alloc, sizeof(void*), &alloc_bytes)) {
        return 0;
      }
    }
    auto** data = static_cast<void**>(OPENSSL_realloc(sk->data, alloc_bytes));
    if (data == nullptr) {
      return 0;
    }
    sk->data = data;
    sk->num_alloc = new_alloc;
  }
  // Any position at or past the end appends, so indexes never leave a gap.
  if (where >= sk->num) {
    sk->data[sk->num] = p;
  } else {
    // The ranges overlap, so this must be a memmove. With 5 elements and where = 2, three pointers
    // move from slots 2-4 to 3-5.
    OPENSSL_memmove(&sk->data[where + 1], &sk->data[where], sizeof(void*) * (sk->num - where));
    sk->data[where] = p;
  }
  sk->num++;
  return sk->num;
}

size_t OPENSSL_sk_push(CRYPTO_STACK* sk, void* p) {
  TAZULC_ASSERT(sk != nullptr);
  return OPENSSL_sk_insert(sk, p, sk->num);
}

// Copies the pointers and not what they point to. Both stacks then refer to the same elements, so
// only one of them may be released with OPENSSL_sk_pop_free_ex.
CRYPTO_STACK* OPENSSL_sk_dup(const CRYPTO_STACK* sk) {
  if (sk == nullptr) {
    return nullptr;
  }
  auto* ret = static_cast<CRYPTO_STACK*>(OPENSSL_zalloc(sizeof(CRYPTO_STACK)));
  if (ret == nullptr) {
    return nullptr;
  }
  ret->data = static_cast<void**>(OPENSSL_memdup(sk->data, sizeof(void*) * sk->num_alloc));
  if (ret->data == nullptr) {
    OPENSSL_free(ret);
    return nullptr;
  }
  ret->num = sk->num;
  ret->num_alloc = sk->num_alloc;
  return ret;
}

void OPENSSL_sk_free(CRYPTO_STACK* sk) {
  if (sk == nullptr) {
    return;
  }
  OPENSSL_free(sk->data);
  OPENSSL_free(sk);
}

// Null elements are skipped. call_free_func receives free_func and the element, so it can convert
// both to their real types before the call.
void OPENSSL_sk_pop_free_ex(CRYPTO_STACK* sk, OPENSSL_sk_call_free_func call_free_func,
                            OPENSSL_sk_free_func free_func) {
  if (sk == nullptr) {
    return;
  }
  for (size_t i = 0; i < sk->num; i++) {
    if (sk->data[i] != nullptr) {
      call_free_func(free_func, sk->data[i]);
    }
  }
  OPENSSL_sk_free(sk);
}

}  // namespace tazu_lc
