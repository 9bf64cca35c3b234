#pragma once

// The one bridge between the SDK's errors (ErrorObject) and the product's error shape
// (base_error::StdError). An SDK error, a service client's say, travels into the product as a
// StdError with the same display text, debug rendering and chain of sources; a product error
// handed to the SDK travels as an ErrorObject the same way. Nothing is rendered twice or
// lost on the way: each side reads the other's texts through its own interface.

#include <memory>

#include "base_error/error.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::error {

// An SDK error seen as a product error. Its source() is the SDK error's source, seen the
// same way, and lives as long as this error.
class SdkError final : public base_error::StdError {
 public:
  explicit SdkError(BoxError error);

  std::string display() const override;
  std::string debug() const override;
  const base_error::StdError* source() const override { return cause_.get(); }

  // The SDK error itself, for a caller that knows its type.
  const ErrorObject& sdk_error() const { return *current_; }

 private:
  SdkError(std::shared_ptr<const ErrorObject> owner, const ErrorObject* current);

  std::shared_ptr<const ErrorObject> owner_;
  const ErrorObject* current_;
  std::unique_ptr<SdkError> cause_;
};

// A product error seen as an SDK error object, sources included.
BoxError box_std_error(std::shared_ptr<const base_error::StdError> error);

}  // namespace tazu_vorlin_types::error
