// The per-thread error queue.
//
// A failing function returns 0 (or null) and pushes a packed code, library << 24 |
// reason, with the source file and line of the push. The queue keeps the 15 newest
// errors of the calling thread.
#pragma once

#include <cstddef>

#include "tazu_lc/base.h"

namespace tazu_lc {

// Library numbers. (Named kErrLib* rather than ERR_LIB_* so that OpenSSL's macros of
// those names can be in scope in the same file.)
inline constexpr int kErrLibSys = 2;
inline constexpr int kErrLibBn = 3;
inline constexpr int kErrLibRsa = 4;
inline constexpr int kErrLibDh = 5;
inline constexpr int kErrLibEvp = 6;
inline constexpr int kErrLibDsa = 10;
inline constexpr int kErrLibCrypto = 14;
inline constexpr int kErrLibEc = 15;
inline constexpr int kErrLibEcdsa = 26;
inline constexpr int kErrLibEcdh = 27;
inline constexpr int kErrLibHmac = 28;
inline constexpr int kErrLibDigest = 29;
inline constexpr int kErrLibCipher = 30;
inline constexpr int kErrLibHkdf = 31;

// Reasons every library shares.
inline constexpr int kErrReasonMallocFailure = 65;
inline constexpr int kErrReasonShouldNotHaveBeenCalled = 66;
inline constexpr int kErrReasonPassedNullParameter = 67;
inline constexpr int kErrReasonInternalError = 68;
inline constexpr int kErrReasonOverflow = 69;

inline constexpr uint32_t err_pack(int lib, int reason) {
  return (static_cast<uint32_t>(lib) << 24) | (static_cast<uint32_t>(reason) & 0xFFF);
}
inline constexpr int err_get_lib(uint32_t packed) { return static_cast<int>(packed >> 24); }
inline constexpr int err_get_reason(uint32_t packed) { return static_cast<int>(packed & 0xFFF); }

void ERR_put_error(int library, int unused, int reason, const char* file, unsigned line)
    TAZULC_EXPORT(ERR_put_error);
uint32_t ERR_peek_error() TAZULC_EXPORT(ERR_peek_error);
uint32_t ERR_peek_last_error() TAZULC_EXPORT(ERR_peek_last_error);
void ERR_clear_error() TAZULC_EXPORT(ERR_clear_error);
void ERR_add_error_dataf(const char* format, ...) TAZULC_EXPORT(ERR_add_error_dataf)
    __attribute__((format(printf, 1, 2)));

// Read access to the newest/oldest entry's location and text, for tests and diagnostics.
// Returns the packed code (0 when empty); out pointers may be null.
uint32_t ERR_peek_error_line_data(const char** file, int* line, const char** data)
    TAZULC_EXPORT(ERR_peek_error_line_data);
uint32_t ERR_peek_last_error_line_data(const char** file, int* line, const char** data)
    TAZULC_EXPORT(ERR_peek_last_error_line_data);

}  // namespace tazu_lc

namespace tazu_lc {

// A source path without its extension, cut at compile time from the path's literal.
template <size_t N>
struct ErrorFileName {
  char text[N] = {};
  constexpr ErrorFileName(const char (&path)[N]) {
    size_t end = N - 1;
    for (size_t i = N - 1; i-- > 0 && path[i] != '/';) {
      if (path[i] == '.') {
        end = i;
        break;
      }
    }
    for (size_t i = 0; i < end; ++i) text[i] = path[i];
  }
};

template <ErrorFileName Path>
inline constexpr const char* kErrorFileName = Path.text;

}  // namespace tazu_lc

// The unit an error is recorded for: inside the library __FILE__ is the path below tazu-lc/,
// and the record drops its extension ("crypto/fipsmodule/digest/digest").
#define TAZULC_ERROR_FILE (::tazu_lc::kErrorFileName<__FILE__>)

// Pushes an error with the caller's unit and line.
#define TAZULC_PUT_ERROR(library, reason) \
  ::tazu_lc::ERR_put_error((library), 0, (reason), TAZULC_ERROR_FILE, __LINE__)
