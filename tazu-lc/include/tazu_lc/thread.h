// Locks, one-time initialisation, thread-local slots and reference counts.
#pragma once

#include <pthread.h>

#include "tazu_lc/base.h"

namespace tazu_lc {

// A reader-writer lock embedded in an object; set up with CRYPTO_MUTEX_init.
struct CRYPTO_MUTEX {
  pthread_rwlock_t lock;
};

// A reader-writer lock in a process-wide global: `CRYPTO_STATIC_MUTEX m =
// {PTHREAD_RWLOCK_INITIALIZER};`
struct CRYPTO_STATIC_MUTEX {
  pthread_rwlock_t lock;
};
#define TAZULC_STATIC_MUTEX_INIT \
  { PTHREAD_RWLOCK_INITIALIZER }

// One-time initialisation flag: `static CRYPTO_ONCE_FLAG once = TAZULC_ONCE_INIT;`.
using CRYPTO_ONCE_FLAG = pthread_once_t;
#define TAZULC_ONCE_INIT PTHREAD_ONCE_INIT

// Saturating atomic reference count; 0xFFFFFFFF is sticky.
using CRYPTO_REFCOUNT = uint32_t;
inline constexpr CRYPTO_REFCOUNT kRefcountMax = 0xFFFFFFFFu;

// Thread-local slots.
enum ThreadLocalSlot : int {
  kThreadLocalErr = 0,
  kThreadLocalRand = 1,
  kThreadLocalSlot2 = 2,
  kThreadLocalSlot3 = 3,
  kThreadLocalSlot4 = 4,
  kNumThreadLocals = 5,
};
using thread_local_destructor_t = void (*)(void*);

void CRYPTO_MUTEX_init(CRYPTO_MUTEX* lock) TAZULC_EXPORT(CRYPTO_MUTEX_init);
void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX* lock) TAZULC_EXPORT(CRYPTO_MUTEX_lock_read);
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX* lock) TAZULC_EXPORT(CRYPTO_MUTEX_lock_write);
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX* lock) TAZULC_EXPORT(CRYPTO_MUTEX_unlock_read);
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX* lock) TAZULC_EXPORT(CRYPTO_MUTEX_unlock_write);
void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX* lock) TAZULC_EXPORT(CRYPTO_MUTEX_cleanup);
void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX* lock)
    TAZULC_EXPORT(CRYPTO_STATIC_MUTEX_lock_read);
void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX* lock)
    TAZULC_EXPORT(CRYPTO_STATIC_MUTEX_unlock_read);

void CRYPTO_once(CRYPTO_ONCE_FLAG* once, void (*init)()) TAZULC_EXPORT(CRYPTO_once);

void* CRYPTO_get_thread_local(int index) TAZULC_EXPORT(CRYPTO_get_thread_local);
int CRYPTO_set_thread_local(int index, void* value, thread_local_destructor_t destructor)
    TAZULC_EXPORT(CRYPTO_set_thread_local);

void CRYPTO_refcount_inc(CRYPTO_REFCOUNT* count) TAZULC_EXPORT(CRYPTO_refcount_inc);
int CRYPTO_refcount_dec_and_test_zero(CRYPTO_REFCOUNT* count)
    TAZULC_EXPORT(CRYPTO_refcount_dec_and_test_zero);

void CRYPTO_library_init() TAZULC_EXPORT(CRYPTO_library_init);
int FIPS_mode() TAZULC_EXPORT(FIPS_mode);
int rand_fork_unsafe_buffering_enabled() TAZULC_EXPORT(rand_fork_unsafe_buffering_enabled);

// An engine record; only its RSA method slot is ever read.
struct ENGINE {
  const void* rsa_method;
};
const void* ENGINE_get_RSA(const ENGINE* engine) TAZULC_EXPORT(ENGINE_get_RSA);

}  // namespace tazu_lc
