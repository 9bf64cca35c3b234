/*
 * Raises the process's soft limit on open files to its hard limit and returns both.
 */
#include "jov_os_shim/limits.hpp"

#include <sys/resource.h>

#include <base_error/result.hpp>

namespace jov_os_shim {

base_error::Result<OpenFileLimit, IoError> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(IoError::last_os_error());
  // Equal limits need no call. Going up to the hard limit needs no privilege, and afterwards both
  // returned values are the same.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(IoError::last_os_error());
    limit = raised;
  }
  return OpenFileLimit{static_cast<std::uint64_t>(limit.rlim_cur),
                       static_cast<std::uint64_t>(limit.rlim_max)};
}

}  // namespace jov_os_shim
