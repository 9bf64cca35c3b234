/*
 * Prints a message to stderr and aborts the process.
 */
#include "tazu_vorlin_types/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace tazu_vorlin_types {

void fatal_assertion(std::string_view message) {
  // The explicit length is needed because a string_view may lack a terminating null.
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tazu_vorlin_types
