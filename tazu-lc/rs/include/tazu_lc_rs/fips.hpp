// The library's one-time start and the FIPS query.
#pragma once

#include <mutex>

namespace tazu_lc_rs {

// The wrapper's only global state: passes to done on the first FIPS query, which runs the
// library's start under it, so concurrent first queries start the library once.
extern std::once_flag START;

// Starts the library once per process, then answers whether it runs in FIPS mode (it is
// built without: always false).
bool fips_mode();

}  // namespace tazu_lc_rs
