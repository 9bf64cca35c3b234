#pragma once

// The one error of every protobuf decode: a description and the (message, field) pairs
// of the fields the failure happened in, innermost first.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_error/error.hpp"

namespace jov_proto {

struct ContextPair {
  std::string_view message;
  std::string_view field;

  friend bool operator==(const ContextPair&, const ContextPair&) = default;
};

class ProtoDecodeError : public base_error::StdError {
 public:
  explicit ProtoDecodeError(std::string description) : description_(std::move(description)) {}

  const std::string& description() const { return description_; }
  const std::vector<ContextPair>& context() const { return context_; }

  // Called by each enclosing field on the way out, so the innermost pair comes first.
  void push_context(std::string_view message, std::string_view field) {
    context_.push_back({message, field});
  }

  // "failed to decode Protobuf message: " + "Msg.field: " per pair + description.
  std::string to_string() const;
  std::string display() const override { return to_string(); }

  friend bool operator==(const ProtoDecodeError& a, const ProtoDecodeError& b) {
    return a.description_ == b.description_ && a.context_ == b.context_;
  }

 private:
  std::string description_;
  std::vector<ContextPair> context_;
};

}  // namespace jov_proto
