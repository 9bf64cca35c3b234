/*
 * Checks application names before an `AppName` can come out of the two factories. Both wrap their
 * text, owned or borrowed, and hand it to `validate`, which refuses empty text and any character
 * outside the HTTP token set. A name that is merely long is still accepted, but the first one logs
 * a warning through a flag shared by the whole process.
 */
#include "tazu_types/app_name.hpp"

#include <atomic>
#include <base_error/result.hpp>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_types::app_name {

// `constinit` sets the flag before any dynamic initialiser runs, so an app name built during
// static initialisation already finds it valid.
constinit std::atomic<bool> APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED{false};

namespace {

constexpr std::size_t kRecommendedMaxLength = 50;

// The token characters of HTTP header fields (RFC 7230, 3.2.6).
bool is_token_char(char c) {
  // Explicit ranges keep the test independent of the locale; bytes of non-ASCII UTF-8 characters
  // fall through to the switch and are refused.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Empty text passes, since the loop never runs, so a caller that needs at least one character must
// check that itself.
bool is_token_text(std::string_view text) {
  for (const char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool InvalidAppName::fmt_display(debug_render::Formatter& f) const {
  return f.write(
      "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  "
      "'&' |  '\\'' |  "
      "'*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
}

base_error::Result<AppName, InvalidAppName> AppName::validate(tazu_vorlin_types::CowStr text) {
  // This view points into `text`, so it must not be read once `text` has been moved into the
  // result.
  const std::string_view name = text.view();
  if (name.empty()) return std::unexpected(InvalidAppName());
  if (!is_token_text(name)) return std::unexpected(InvalidAppName());
  // Characters and bytes agree here: only ASCII passed the check above.
  if (name.size() > kRecommendedMaxLength) {
    bool expected = false;
    // The exchange succeeds for just one caller even when threads race, so a 51-character name
    // warns once and later long names stay silent; 50 characters never warn.
    if (APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED.compare_exchange_strong(expected, true)) {
      tazu_vorlin_types::tracing::emit({tazu_vorlin_types::tracing::Level::Warn,
                                        "tazu_types::app_name",
                                        "The `app_name` set when configuring the SDK client is "
                                        "recommended to have no more than 50 characters.",
                                        {}});
    }
  }
  return AppName(std::move(text));
}

base_error::Result<AppName, InvalidAppName> AppName::create(std::string name) {
  return validate(tazu_vorlin_types::CowStr::owned(std::move(name)));
}

// The text is borrowed, not copied, so it has to outlive the resulting name and its copies.
base_error::Result<AppName, InvalidAppName> AppName::from_static(std::string_view name) {
  return validate(tazu_vorlin_types::CowStr::borrowed(name));
}

bool testing::length_warning_emitted() { return APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED.load(); }

}  // namespace tazu_types::app_name
