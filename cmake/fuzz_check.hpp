// Invariant checks in fuzz targets. A broken invariant aborts, so that libFuzzer keeps the
// input as a crash and the corpus replay test fails, naming the check and where it stands.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace jov_fuzz {

[[noreturn]] inline void invariant_broken(const char* file, int line, const char* what,
                                          std::string_view input) {
  std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s (input of %zu bytes)\n", file, line, what,
               input.size());
  std::abort();
}

}  // namespace jov_fuzz

#define CHECK(cond, input)                                                         \
  do {                                                                             \
    if (!(cond)) ::jov_fuzz::invariant_broken(__FILE__, __LINE__, #cond, (input)); \
  } while (0)
