#pragma once

// What a service error response says: an error code, a message and further named fields
// (such as the request id under "tazu_request_id"). Error-response parsers fill it through
// the builder.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::error::metadata {

class Builder;

class ErrorMetadata final : public ErrorObject {
 public:
  ErrorMetadata() = default;
  static Builder builder();

  const std::optional<std::string>& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  // An extra field by key, or null.
  const std::string* extra(std::string_view key) const;
  const std::optional<std::unordered_map<std::string, std::string>>& extras() const {
    return extras_;
  }

  // "Error { code: \"..\", message: \"..\", <key>: \"..\" }" with only the present fields;
  // just "Error" when there are none.
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

  friend bool operator==(const ErrorMetadata& a, const ErrorMetadata& b) {
    return a.code_ == b.code_ && a.message_ == b.message_ && a.extras_ == b.extras_;
  }

 private:
  friend class Builder;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::optional<std::unordered_map<std::string, std::string>> extras_;
};

class Builder {
 public:
  Builder& code(std::string code) {
    meta_.code_ = std::move(code);
    return *this;
  }
  Builder& message(std::string message) {
    meta_.message_ = std::move(message);
    return *this;
  }
  // Adds a named field, replacing an earlier value under the same key.
  Builder& extra(std::string key, std::string value) {
    if (!meta_.extras_) meta_.extras_.emplace();
    (*meta_.extras_)[std::move(key)] = std::move(value);
    return *this;
  }
  ErrorMetadata build() && { return std::move(meta_); }
  ErrorMetadata build() const& { return meta_; }

 private:
  ErrorMetadata meta_;
};

inline Builder ErrorMetadata::builder() { return Builder(); }

}  // namespace tazu_vorlin_types::error::metadata
