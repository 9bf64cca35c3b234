/*
 * Adapts errors in both directions between ErrorObject and base_error::StdError, keeping display
 * text, debug text and the chain of sources. Each wrapper builds a wrapper for the next source
 * while it is constructed, and all wrappers of a chain share ownership of the outermost error.
 */
#include "tazu_vorlin_types/error/std_error_bridge.hpp"

namespace tazu_vorlin_types::error {

SdkError::SdkError(BoxError error)
    : SdkError(std::shared_ptr<const ErrorObject>(std::move(error)), nullptr) {}

// A null current means the owner itself, so the owner must not be null. The fallback reads owner_,
// not the parameter, which has been moved from by then.
SdkError::SdkError(std::shared_ptr<const ErrorObject> owner, const ErrorObject* current)
    : owner_(std::move(owner)), current_(current != nullptr ? current : owner_.get()) {
  if (const ErrorObject* next = current_->source()) cause_.reset(new SdkError(owner_, next));
}

std::string SdkError::display() const { return display_text(*current_); }

std::string SdkError::debug() const { return debug_render::to_debug(*current_); }

namespace {

class StdErrorObject final : public ErrorObject {
 public:
  StdErrorObject(std::shared_ptr<const base_error::StdError> owner,
                 const base_error::StdError* current)
      : owner_(std::move(owner)), current_(current != nullptr ? current : owner_.get()) {
    // The next source belongs to the outer error, so the nested wrapper keeps owner_ alive instead
    // of owning next. The recursion ends at the first error without a source.
    if (const base_error::StdError* next = current_->source()) {
      cause_ = std::make_unique<StdErrorObject>(owner_, next);
    }
  }
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write(current_->display());
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(current_->debug()); }
  const ErrorObject* source() const override { return cause_.get(); }

 private:
  std::shared_ptr<const base_error::StdError> owner_;
  const base_error::StdError* current_;
  std::unique_ptr<StdErrorObject> cause_;
};

}  // namespace

BoxError box_std_error(std::shared_ptr<const base_error::StdError> error) {
  return std::make_unique<StdErrorObject>(std::move(error), nullptr);
}

}  // namespace tazu_vorlin_types::error
