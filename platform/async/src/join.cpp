/*
 * Turns whatever a task threw into a `JoinError` and words that error, or a cancellation, for a
 * reader.
 */
#include "platform_async/join.hpp"

namespace platform_async {

JoinError JoinError::from_exception(const std::exception_ptr& e) {
  try {
    // Rethrowing needs a non-null `e`.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return failed(ex.what());
  } catch (...) {
    return failed("unknown exception");
  }
}

std::string JoinError::to_string() const {
  if (kind_ == Kind::Cancelled) return "task was cancelled";
  return "task failed: " + what_;
}

}  // namespace platform_async
