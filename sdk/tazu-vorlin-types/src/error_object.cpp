/*
 * Walks chains of errors and turns them into strings. Writers return false once the formatter
 * refuses output, and callers stop there. The string helpers render into a local string through a
 * StringSink.
 */
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::error {

std::string ErrorObject::to_string() const { return display_text(*this); }

bool MessageError::fmt_debug(debug_render::Formatter& f) const {
  // Without a source the message stands alone as a quoted string, so a nested cause reads as "root
  // cause" and not as a record.
  if (!source_) return debug_render::write_quoted(f, message_);
  return f.debug_struct("MessageError")
      .field("message", message_)
      .field("source", source_)
      .finish();
}

bool write_err(debug_render::Formatter& f, const ErrorObject& e) {
  const ErrorObject* current = &e;
  if (!current->fmt_display(f)) return false;
  // Each source is joined with ": ", giving for example "outer cause: root cause".
  while ((current = current->source()) != nullptr) {
    if (!f.write(": ") || !current->fmt_display(f)) return false;
  }
  return true;
}

bool DisplayErrorContext::fmt_display(debug_render::Formatter& f) const {
  return write_err(f, *error_) && f.write(" (") && error_->fmt_debug(f) && f.write(")");
}

std::string DisplayErrorContext::to_string() const {
  std::string out;
  debug_render::StringSink sink(out);
  debug_render::Formatter f(sink);
  fmt_display(f);
  return out;
}

std::string display_text(const ErrorObject& e) {
  std::string out;
  debug_render::StringSink sink(out);
  debug_render::Formatter f(sink);
  e.fmt_display(f);
  return out;
}

}  // namespace tazu_vorlin_types::error
