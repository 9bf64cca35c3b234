// A growable array of untyped pointers, and the per-object extra-data slots built on it.
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

struct CRYPTO_STACK {
  size_t num;        // number of elements
  void** data;       // element array (library allocator)
  size_t num_alloc;  // capacity of `data`
};

using OPENSSL_sk_free_func = void (*)(void*);
using OPENSSL_sk_call_free_func = void (*)(OPENSSL_sk_free_func, void*);

CRYPTO_STACK* OPENSSL_sk_new_null() TAZULC_EXPORT(OPENSSL_sk_new_null);
size_t OPENSSL_sk_num(const CRYPTO_STACK* sk) TAZULC_EXPORT(OPENSSL_sk_num);
void* OPENSSL_sk_value(const CRYPTO_STACK* sk, size_t i) TAZULC_EXPORT(OPENSSL_sk_value);
size_t OPENSSL_sk_insert(CRYPTO_STACK* sk, void* p, size_t where) TAZULC_EXPORT(OPENSSL_sk_insert);
size_t OPENSSL_sk_push(CRYPTO_STACK* sk, void* p) TAZULC_EXPORT(OPENSSL_sk_push);
CRYPTO_STACK* OPENSSL_sk_dup(const CRYPTO_STACK* sk) TAZULC_EXPORT(OPENSSL_sk_dup);
void OPENSSL_sk_free(CRYPTO_STACK* sk) TAZULC_EXPORT(OPENSSL_sk_free);
void OPENSSL_sk_pop_free_ex(CRYPTO_STACK* sk, OPENSSL_sk_call_free_func call_free_func,
                            OPENSSL_sk_free_func free_func) TAZULC_EXPORT(OPENSSL_sk_pop_free_ex);

// Extra data of RSA, DSA and EC key objects.
struct CRYPTO_EX_SLOTS {
  CRYPTO_STACK* sk;  // slot values; null while the object has none
};

using CRYPTO_EX_free = void (*)(void* parent, void* ptr, CRYPTO_EX_SLOTS* ad, int index, long argl,
                                void* argp);

struct CRYPTO_EX_DATA_FUNCS {
  long argl;
  void* argp;
  CRYPTO_EX_free free_func;
};

struct CRYPTO_EX_DATA_CLASS {
  CRYPTO_STATIC_MUTEX lock;
  CRYPTO_STACK* meth;  // of CRYPTO_EX_DATA_FUNCS; null when nothing is registered
  uint8_t num_reserved;
};

extern CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class TAZULC_EXPORT(g_rsa_ex_data_class);
extern CRYPTO_EX_DATA_CLASS g_ec_ex_data_class TAZULC_EXPORT(g_ec_ex_data_class);
extern CRYPTO_EX_DATA_CLASS g_dsa_ex_data_class TAZULC_EXPORT(g_dsa_ex_data_class);
extern CRYPTO_EX_DATA_CLASS g_ex_data_class TAZULC_EXPORT(g_ex_data_class);

void CRYPTO_new_ex_data(CRYPTO_EX_SLOTS* ad) TAZULC_EXPORT(CRYPTO_new_ex_data);
void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS* ex_data_class, void* obj, CRYPTO_EX_SLOTS* ad)
    TAZULC_EXPORT(CRYPTO_free_ex_data);

}  // namespace tazu_lc
