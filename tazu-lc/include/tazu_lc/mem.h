// The library allocator and small byte/text helpers.
//
// Every block handed out here carries its size in an 8-byte header, so OPENSSL_free can
// wipe the whole block before returning it to the system. The names are parenthesised
// in the declarations so that OpenSSL's function-like macros of the same names (when a
// test includes both) do not expand them; callers in such files write
// `(tazu_lc::OPENSSL_malloc)(n)`.
#pragma once

#include <cstdarg>

#include "tazu_lc/base.h"

namespace tazu_lc {

void*(OPENSSL_malloc)(size_t size)TAZULC_EXPORT(OPENSSL_malloc);
void*(OPENSSL_zalloc)(size_t size)TAZULC_EXPORT(OPENSSL_zalloc);
void*(OPENSSL_calloc)(size_t count, size_t size)TAZULC_EXPORT(OPENSSL_calloc);
void*(OPENSSL_realloc)(void* ptr, size_t new_size)TAZULC_EXPORT(OPENSSL_realloc);
void(OPENSSL_free)(void* ptr) TAZULC_EXPORT(OPENSSL_free);
void(OPENSSL_cleanse)(void* ptr, size_t len) TAZULC_EXPORT(OPENSSL_cleanse);
int(CRYPTO_memcmp)(const void* a, const void* b, size_t len) TAZULC_EXPORT(CRYPTO_memcmp);
size_t(OPENSSL_strnlen)(const char* s, size_t max_len) TAZULC_EXPORT(OPENSSL_strnlen);
void*(OPENSSL_memdup)(const void* data, size_t size)TAZULC_EXPORT(OPENSSL_memdup);
int(OPENSSL_isdigit)(int c) TAZULC_EXPORT(OPENSSL_isdigit);
int(OPENSSL_isxdigit)(int c) TAZULC_EXPORT(OPENSSL_isxdigit);
int(OPENSSL_fromxdigit)(uint8_t* out, int c) TAZULC_EXPORT(OPENSSL_fromxdigit);
uint8_t*(OPENSSL_hexstr2buf)(const char* str, size_t* out_len)TAZULC_EXPORT(OPENSSL_hexstr2buf);
int(OPENSSL_vasprintf_internal)(char** out, const char* format, va_list args, int system_malloc)
    TAZULC_EXPORT(OPENSSL_vasprintf_internal) __attribute__((format(printf, 2, 0)));

}  // namespace tazu_lc
