// Built twice by the test base_error.DroppedResultDoesNotBuild: as written it must build;
// with DROP_RESULT it drops results and must not. The functions carry no mark of their own:
// the result type alone refuses the drop.
#include "base_error/error.hpp"
#include "base_error/result.hpp"

namespace {

base_error::Result<int, base_error::IoError> read_number(bool ok);
base_error::Result<void, base_error::IoError> write_number(int n);

}  // namespace

int use_results() {
#ifdef DROP_RESULT
  read_number(true);
  write_number(1);
  return 0;
#else
  auto n = read_number(true);
  if (!n) return -1;
  if (auto written = write_number(*n); !written) return -1;
  return *n;
#endif
}

namespace {

base_error::Result<int, base_error::IoError> read_number(bool ok) {
  if (!ok) return std::unexpected(base_error::IoError::from_errno(2));
  return 7;
}

base_error::Result<void, base_error::IoError> write_number(int) { return {}; }

}  // namespace
