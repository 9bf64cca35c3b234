#pragma once

// Stops the program when an internal invariant of the SDK is broken. None of these stops
// is reachable through the public operations while the invariants hold; they guard the
// pairing of a type-erased value with the functions made for its type and similar facts.

#include <string_view>

namespace tazu_vorlin_types {

// Writes "fatal: <message>" to standard error and aborts.
[[noreturn]] void fatal_assertion(std::string_view message);

}  // namespace tazu_vorlin_types
