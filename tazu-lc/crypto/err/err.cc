// The per-thread error queue. It lives in thread-local slot 0 and uses the platform
// allocator only, so a failing library allocation can still be reported.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "crypto/internal.h"

namespace tazu_lc {

namespace {

// The ring holds at most 15 readable errors, because equal indices mean an empty queue and one
// slot must stay unused.
constexpr unsigned kErrNumErrors = 16;

struct err_error_st {
  const char* file;
  char* data;
  uint32_t packed;
  uint16_t line;
  uint16_t reserved;
};

// `top` is the slot of the newest error and `bottom` is the slot just before the oldest, so a
// zeroed state is a valid empty queue.
struct ERR_STATE {
  err_error_st errors[kErrNumErrors];
  unsigned top;
  unsigned bottom;
};

// Zeroing after the release leaves `data` null, so the slot can be cleared or freed again without
// a double free.
void err_clear(err_error_st* error) {
  std::free(error->data);
  std::memset(error, 0, sizeof(*error));
}

void err_state_free(void* state_ptr) {
  auto* state = static_cast<ERR_STATE*>(state_ptr);
  if (state == nullptr) {
    return;
  }
  for (auto& error : state->errors) {
    std::free(error.data);
  }
  std::free(state);
}

ERR_STATE* err_get_state() {
  auto* state = static_cast<ERR_STATE*>(CRYPTO_get_thread_local(kThreadLocalErr));
  if (state == nullptr) {
    state = static_cast<ERR_STATE*>(std::calloc(1, sizeof(ERR_STATE)));
    if (state == nullptr) {
      return nullptr;
    }
    if (!CRYPTO_set_thread_local(kThreadLocalErr, state, err_state_free)) {
      return nullptr;  // already released through the destructor
    }
  }
  return state;
}

uint32_t peek_entry(bool newest, const char** file, int* line, const char** data) {
  ERR_STATE* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    return 0;
  }
  // With `bottom` 15 and `top` 2, the oldest error is in slot (15 + 1) % 16 = 0 and the newest in
  // slot 2.
  const unsigned index = newest ? state->top : (state->bottom + 1) % kErrNumErrors;
  const err_error_st& error = state->errors[index];
  if (file != nullptr) {
    *file = error.file;
  }
  if (line != nullptr) {
    *line = error.line;
  }
  // The text still belongs to the queue: the caller must not free it, and it goes away when the
  // slot is cleared, reused or given new text.
  if (data != nullptr) {
    *data = error.data;
  }
  return error.packed;
}

}  // namespace

void ERR_put_error(int library, int /*unused*/, int reason, const char* file, unsigned line) {
  // `errno` is read before the state is fetched, since the allocation there could overwrite it.
  if (library == kErrLibSys && reason == 0) {
    reason = errno;
  }
  ERR_STATE* state = err_get_state();
  if (state == nullptr) {
    return;
  }
  // A full ring drops its oldest error. With `top` 15 and `bottom` 0, `top` wraps to 0, meets
  // `bottom`, and `bottom` moves to 1, so slot 1 stops being readable.
  state->top = (state->top + 1) % kErrNumErrors;
  if (state->top == state->bottom) {
    state->bottom = (state->bottom + 1) % kErrNumErrors;
  }
  err_error_st* error = &state->errors[state->top];
  // The slot may still own the text of an error that was dropped earlier.
  err_clear(error);
  error->file = file;
  error->line = static_cast<uint16_t>(line);
  error->packed = err_pack(library, reason);
}

uint32_t ERR_peek_error() { return peek_entry(false, nullptr, nullptr, nullptr); }

uint32_t ERR_peek_last_error() { return peek_entry(true, nullptr, nullptr, nullptr); }

uint32_t ERR_peek_error_line_data(const char** file, int* line, const char** data) {
  return peek_entry(false, file, line, data);
}

uint32_t ERR_peek_last_error_line_data(const char** file, int* line, const char** data) {
  return peek_entry(true, file, line, data);
}

void ERR_clear_error() {
  ERR_STATE* state = err_get_state();
  if (state == nullptr) {
    return;
  }
  for (auto& error : state->errors) {
    err_clear(&error);
  }
  state->top = 0;
  state->bottom = 0;
}

void ERR_add_error_dataf(const char* format, ...) {
  char* text;
  va_list args;
  va_start(args, format);
  // System malloc is requested because the queue releases the text with `std::free`.
  const int ret = OPENSSL_vasprintf_internal(&text, format, args, /*system_malloc=*/1);
  va_end(args);
  if (ret < 0) {
    return;
  }
  ERR_STATE* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    std::free(text);
    return;
  }
  // The text goes to the newest error and replaces what it had; with an empty queue it is
  // discarded.
  err_error_st* error = &state->errors[state->top];
  std::free(error->data);
  error->data = text;
}

}  // namespace tazu_lc
