#include "tazu_vorlin_runtime_api/client/retries.hpp"

namespace tazu_vorlin_runtime_api::client::retries {

bool debug_fmt(debug_render::Formatter& f, const ShouldAttempt& s) {
  if (s.is_no()) return f.write("No");
  if (!s.delay()) return f.write("Yes");
  return f.debug_tuple("YesAfterDelay").field(*s.delay()).finish();
}

std::string RetryReason::to_string() const {
  std::string out(tazu_vorlin_types::retry::display_text(kind));
  if (retry_after) {
    out += " after ";
    out += debug_render::to_debug(*retry_after);
  }
  return out;
}

bool debug_fmt(debug_render::Formatter& f, const RetryReason& r) {
  return f.debug_struct("RetryableError")
      .field("kind", r.kind)
      .field("retry_after", r.retry_after)
      .finish();
}

std::string RetryAction::to_string() const {
  if (forbidden_) return "retry forbidden";
  if (!reason_) return "no action indicated";
  return "retry " + reason_->to_string();
}

bool debug_fmt(debug_render::Formatter& f, const RetryAction& a) {
  if (a.forbidden_) return f.write("RetryForbidden");
  if (!a.reason_) return f.write("NoActionIndicated");
  return f.debug_tuple("RetryIndicated").field(*a.reason_).finish();
}

bool debug_fmt(debug_render::Formatter& f, const RetryClassifierPriority& p) {
  using Tag = RetryClassifierPriority::Tag;
  switch (p.tag()) {
    case Tag::HttpStatusCode:
      return f.write("HttpStatusCode");
    case Tag::ModeledAsRetryable:
      return f.write("ModeledAsRetryable");
    case Tag::TransientError:
      return f.write("TransientError");
    case Tag::Ranked:
      break;
  }
  return f.debug_tuple("Ranked").field(static_cast<int>(p.rank())).finish();
}

}  // namespace tazu_vorlin_runtime_api::client::retries
