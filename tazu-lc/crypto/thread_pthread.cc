// Locks, one-time initialisation and thread-local slots on POSIX threads. A failing
// lock or once call leaves the library in an unknown state, so it ends the process.

#include <pthread.h>

#include <cstdlib>

#include "crypto/internal.h"

namespace tazu_lc {

namespace {

pthread_mutex_t g_destructors_lock = PTHREAD_MUTEX_INITIALIZER;
// One destructor per slot for the whole process: the last one registered for an index applies to
// every thread's value there.
thread_local_destructor_t g_destructors[kNumThreadLocals];

CRYPTO_ONCE_FLAG g_thread_local_init_once = PTHREAD_ONCE_INIT;
pthread_key_t g_thread_local_key;
int g_thread_local_key_created = 0;

void thread_local_destructor(void* arg) {
  if (arg == nullptr) {
    return;
  }
  // The table is copied under the lock and the destructors run after it is released. One that
  // calls CRYPTO_set_thread_local would otherwise block on the same mutex.
  thread_local_destructor_t destructors[kNumThreadLocals];
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    return;
  }
  for (int i = 0; i < kNumThreadLocals; i++) {
    destructors[i] = g_destructors[i];
  }
  pthread_mutex_unlock(&g_destructors_lock);

  auto** pointers = static_cast<void**>(arg);
  for (int i = 0; i < kNumThreadLocals; i++) {
    if (destructors[i] != nullptr) {
      // Runs for each registered slot even if this thread never set it, so destructors must accept
      // null.
      destructors[i](pointers[i]);
    }
  }
  std::free(pointers);
}

void thread_local_init() {
  // Records whether the key exists, because pthread_once cannot report failure. The accessors read
  // the flag only after CRYPTO_once, which makes the write visible to them.
  g_thread_local_key_created =
      pthread_key_create(&g_thread_local_key, thread_local_destructor) == 0;
}

}  // namespace

void CRYPTO_MUTEX_init(CRYPTO_MUTEX* lock) {
  if (pthread_rwlock_init(&lock->lock, nullptr) != 0) {
    std::abort();
  }
}

void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX* lock) {
  // Besides invalid locks, this can fail when the thread already holds the write lock or when too
  // many readers hold it.
  if (pthread_rwlock_rdlock(&lock->lock) != 0) {
    std::abort();
  }
}

void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX* lock) {
  if (pthread_rwlock_wrlock(&lock->lock) != 0) {
    std::abort();
  }
}

void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX* lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) {
    std::abort();
  }
}

void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX* lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) {
    std::abort();
  }
}

void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX* lock) { pthread_rwlock_destroy(&lock->lock); }

void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX* lock) {
  if (pthread_rwlock_rdlock(&lock->lock) != 0) {
    std::abort();
  }
}

void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX* lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) {
    std::abort();
  }
}

void CRYPTO_once(CRYPTO_ONCE_FLAG* once, void (*init)()) {
  if (pthread_once(once, init) != 0) {
    std::abort();
  }
}

// Returns null alike for a slot never set, a thread without an array and a key that could not be
// created. index must be below kNumThreadLocals.
void* CRYPTO_get_thread_local(int index) {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) {
    return nullptr;
  }
  auto** pointers = static_cast<void**>(pthread_getspecific(g_thread_local_key));
  if (pointers == nullptr) {
    return nullptr;
  }
  return pointers[index];
}

// Takes over value in every case: on failure the destructor is run on it before returning 0, so
// the caller must not free it again. destructor must therefore not be null.
int CRYPTO_set_thread_local(int index, void* value, thread_local_destructor_t destructor) {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) {
    destructor(value);
    return 0;
  }
  auto** pointers = static_cast<void**>(pthread_getspecific(g_thread_local_key));
  if (pointers == nullptr) {
    // The array is created on a thread's first set and zeroed, so its other slots read as null.
    // thread_local_destructor frees it at thread exit.
    pointers = static_cast<void**>(std::calloc(kNumThreadLocals, sizeof(void*)));
    if (pointers == nullptr) {
      destructor(value);
      return 0;
    }
    if (pthread_setspecific(g_thread_local_key, pointers) != 0) {
      std::free(pointers);
      destructor(value);
      return 0;
    }
  }
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    destructor(value);
    return 0;
  }
  // The destructor is registered before the value is stored, so a stored value always has one.
  g_destructors[index] = destructor;
  pthread_mutex_unlock(&g_destructors_lock);
  pointers[index] = value;
  return 1;
}

}  // namespace tazu_lc
