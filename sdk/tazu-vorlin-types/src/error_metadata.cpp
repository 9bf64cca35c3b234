/*
 * Looks up extra error fields and renders the metadata in two ways: display leaves absent fields
 * out, while debug prints each one as Some or None.
 */
#include "tazu_vorlin_types/error/metadata.hpp"

namespace tazu_vorlin_types::error::metadata {

const std::string* ErrorMetadata::extra(std::string_view key) const {
  // The map itself is optional, so a missing map and a missing key both give null.
  if (!extras_) return nullptr;
  auto it = extras_->find(std::string(key));
  return it == extras_->end() ? nullptr : &it->second;
}

bool ErrorMetadata::fmt_display(debug_render::Formatter& f) const {
  auto s = f.debug_struct("Error");
  if (code_) s.field("code", *code_);
  if (message_) s.field("message", *message_);
  if (extras_) {
    for (const auto& [key, value] : *extras_) s.field(key, value);
  }
  return s.finish();
}

bool ErrorMetadata::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ErrorMetadata")
      .field("code", code_)
      .field("message", message_)
      .field("extras", extras_)
      .finish();
}

}  // namespace tazu_vorlin_types::error::metadata
