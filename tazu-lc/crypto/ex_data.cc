// Per-object extra-data slots. Nothing in this library registers a callback or stores a
// value, so lists stay empty; releasing one still honours registered callbacks.

#include <climits>

#include "crypto/internal.h"
#include "tazu_lc/stack.h"

namespace tazu_lc {

// Sets up and releases the extra-data slots attached to objects: each class pairs a lock with a
// callback list, and releasing an object's slots runs the free callbacks of its class before the
// slot list goes.
CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class = {TAZULC_STATIC_MUTEX_INIT, nullptr, 0};
CRYPTO_EX_DATA_CLASS g_ec_ex_data_class = {TAZULC_STATIC_MUTEX_INIT, nullptr, 0};
CRYPTO_EX_DATA_CLASS g_dsa_ex_data_class = {TAZULC_STATIC_MUTEX_INIT, nullptr, 0};
CRYPTO_EX_DATA_CLASS g_ex_data_class = {TAZULC_STATIC_MUTEX_INIT, nullptr, 0};

void CRYPTO_new_ex_data(CRYPTO_EX_SLOTS* ad) { ad->sk = nullptr; }

void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS* ex_data_class, void* obj, CRYPTO_EX_SLOTS* ad) {
  if (ad->sk == nullptr) {
    return;
  }
  CRYPTO_STACK* funcs = nullptr;
  CRYPTO_STATIC_MUTEX_lock_read(&ex_data_class->lock);
  if (OPENSSL_sk_num(ex_data_class->meth) > 0) {
    // The copy, taken under the read lock, lets the callbacks run with no lock held, so one that
    // takes the class lock cannot deadlock here.
    funcs = OPENSSL_sk_dup(ex_data_class->meth);
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&ex_data_class->lock);

  const size_t n = OPENSSL_sk_num(funcs);
  TAZULC_ASSERT(n <= static_cast<size_t>(INT_MAX - ex_data_class->num_reserved));
  for (size_t i = 0; i < n; i++) {
    auto* func = static_cast<CRYPTO_EX_DATA_FUNCS*>(OPENSSL_sk_value(funcs, i));
    if (func != nullptr && func->free_func != nullptr) {
      // Reserved indices come first: with num_reserved 1, callback 0 serves index 1.
      const int index = static_cast<int>(i) + ex_data_class->num_reserved;
      func->free_func(obj, OPENSSL_sk_value(ad->sk, static_cast<size_t>(index)), ad, index,
                      func->argl, func->argp);
    }
  }
  OPENSSL_sk_free(funcs);
  OPENSSL_sk_free(ad->sk);
  // A repeated call then returns at the null check.
  ad->sk = nullptr;
}

}  // namespace tazu_lc
