#pragma once

// The application name that a client adds to its user agent. Only the token characters
// of HTTP header fields are allowed; names longer than 50 characters are accepted, with a
// warning logged once per process.

#include <atomic>
#include <base_error/result.hpp>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_types::app_name {

class InvalidAppName final : public tazu_vorlin_types::error::ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("InvalidAppName"); }
};

class AppName {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<AppName>;

  // Validates an owned name.
  [[nodiscard]] static base_error::Result<AppName, InvalidAppName> create(std::string name);
  // Validates a static name, kept by reference.
  [[nodiscard]] static base_error::Result<AppName, InvalidAppName> from_static(
      std::string_view name);

  std::string_view as_str() const { return text_.view(); }

  friend bool operator==(const AppName& a, const AppName& b) { return a.as_str() == b.as_str(); }
  // AppName("my-app")
  friend bool debug_fmt(debug_render::Formatter& f, const AppName& n) {
    return f.debug_tuple("AppName").field(n.as_str()).finish();
  }

 private:
  explicit AppName(tazu_vorlin_types::CowStr text) : text_(std::move(text)) {}
  static base_error::Result<AppName, InvalidAppName> validate(tazu_vorlin_types::CowStr text);
  tazu_vorlin_types::CowStr text_;
};

// Set once the warning about a name longer than 50 characters has been logged; only the
// caller that sets it logs.
extern std::atomic<bool> APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED;

// True when every character is a token character of HTTP header fields (RFC 7230, 3.2.6):
// an ASCII letter or digit or one of ! # $ % & ' * + - . ^ _ ` | ~. The empty text passes.
bool is_token_text(std::string_view text);

namespace testing {
// Whether the length warning has been logged in this process.
bool length_warning_emitted();
}  // namespace testing

}  // namespace tazu_types::app_name
