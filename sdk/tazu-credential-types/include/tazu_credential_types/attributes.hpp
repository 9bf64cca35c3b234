#pragma once

#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"

namespace tazu_credential_types::attributes {

// The account that credentials belong to.
class AccountId {
 public:
  AccountId(std::string_view text) : inner_(text) {}        // NOLINT: made from any text
  AccountId(std::string text) : inner_(std::move(text)) {}  // NOLINT
  AccountId(const char* text) : inner_(text) {}             // NOLINT
  const std::string& as_str() const { return inner_; }
  friend bool operator==(const AccountId&, const AccountId&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const AccountId& a) {
    return f.debug_struct("AccountId").field("inner", std::string_view(a.inner_)).finish();
  }

 private:
  std::string inner_;
};

}  // namespace tazu_credential_types::attributes
