// The library's one-time start and the FIPS query.
#pragma once

namespace tazu_lc_rs {

// Starts the library once per process, then answers whether it runs in FIPS mode (it is
// built without: always false).
bool fips_mode();

}  // namespace tazu_lc_rs
