#pragma once

// The bearer-token identity. Copies share one record; when the last copy goes, the
// token's whole storage is overwritten with zeros before it is freed.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_runtime_api::client::identity::http {

namespace detail {
// Overwrites every byte of the text's storage (its capacity, not only its length).
void wipe(std::string& text) noexcept;
}  // namespace detail

class Token {
 public:
  Token(std::string_view token, std::optional<std::chrono::system_clock::time_point> expiration)
      : inner_(std::make_shared<const Inner>(std::string(token), expiration)) {}

  std::string_view token() const { return inner_->token; }
  const std::optional<std::chrono::system_clock::time_point>& expiration() const {
    return inner_->expiration;
  }

  // "Token { token: \"** redacted **\" }"; never the text.
  friend bool debug_fmt(debug_render::Formatter& f, const Token&) {
    return f.debug_struct("Token").field("token", debug_render::Quoted{"** redacted **"}).finish();
  }

 private:
  struct Inner {
    Inner(std::string t, std::optional<std::chrono::system_clock::time_point> e)
        : token(std::move(t)), expiration(e) {}
    Inner(const Inner&) = delete;
    Inner& operator=(const Inner&) = delete;
    ~Inner() { detail::wipe(token); }
    std::string token;
    std::optional<std::chrono::system_clock::time_point> expiration;
  };
  std::shared_ptr<const Inner> inner_;
};

}  // namespace tazu_vorlin_runtime_api::client::identity::http
