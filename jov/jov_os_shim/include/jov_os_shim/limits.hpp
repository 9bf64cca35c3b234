// Process resource limits.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>

#include "jov_os_shim/error.hpp"

namespace jov_os_shim {

struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// Raises the soft limit on open descriptors to the hard limit, so that a server holding
// many connections does not run out at the usual soft limit of 1024 while the system
// allows far more. Returns the limits in force afterwards. Servers still have to survive
// running out (see jov_ipc::accept_loop): the hard limit can be low, or the system table
// full.
base_error::Result<OpenFileLimit, IoError> raise_open_file_limit();

}  // namespace jov_os_shim
