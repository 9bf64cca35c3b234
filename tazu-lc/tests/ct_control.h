// The control run of the constant-time checks: a branch on a secret byte on purpose, which
// memcheck must report, so the CI run shows that the harness catches a leak (the checks'
// --control or --self-check); and the main of a check with a --control run: otherwise the
// checks run and the exit status says whether every result agreed (memcheck turns a
// secret-dependent branch or address into a failure of its own through --error-exitcode).
#pragma once

#include <cstdio>
#include <cstring>

#include "tests/ct_marks.h"

namespace ct_marks {

inline int branch_on_secret() {
  uint8_t secret_bytes[16] = {1};
  secret(secret_bytes, sizeof(secret_bytes));
  if (secret_bytes[0] == 1) {  // a branch on a secret: memcheck must report it
    std::puts("constant_time_check: took a branch on a secret");
  }
  return 0;
}

// `checks` runs every check and returns what the closing line should add (the kernels
// that ran, say), or nullptr.
template <class Checks>
int run_with_control(int argc, char** argv, Checks checks) {
  if (argc > 1 && std::strcmp(argv[1], "--control") == 0) {
    return branch_on_secret();
  }
  const char* detail = checks();
  if (failures != 0) {
    return 1;
  }
  if (detail != nullptr) {
    std::printf("constant_time_check: all checks ran (%s)\n", detail);
  } else {
    std::printf("constant_time_check: all checks ran\n");
  }
  return 0;
}

}  // namespace ct_marks
