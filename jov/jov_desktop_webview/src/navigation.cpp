/*
 * Decides which address each window shows and which addresses it may navigate to. An address comes
 * from the environment, then from the settings, then from the built-in bundle, and is worked out
 * again on each call, so a changed setting takes effect at the next one. The navigation check is
 * separate: it tests a host against the window's patterns, so a configured address must also fit
 * those patterns to load.
 */
#include "jov_desktop/webview/navigation.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "jov_desktop/once_cell.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/settings.hpp"
#include "platform_regex/regex.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_desktop::webview {

namespace {

constexpr std::string_view kNavigationTarget = "jov_desktop::webview";
constexpr std::string_view kResourceOrigin = "yelmcliresource://localhost";

// A value that is not valid UTF-8 counts as unset. The text is copied because the memory getenv
// returns may change with the environment.
std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !platform_utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

url::Url page_url(const char* env_name, std::string_view setting, std::string_view error_message,
                  const url::Url& fallback) {
  if (auto value = utf8_env(env_name)) {
    auto parsed = url::Url::parse(*value);
    if (parsed) return *parsed;
    // An address that is no URL leaves the window without a page; use the built-in one.
    JOV_LOG_ERROR(kNavigationTarget, fmt::format("Failed to parse {}", env_name),
                  jov_log::field("err", parsed.error().display()));
  }
  if (auto host = jov_settings::settings::get_string_opt(setting)) {
    auto parsed = url::Url::parse(*host);
    if (parsed) return *parsed;
    JOV_LOG_ERROR(kNavigationTarget, error_message,
                  jov_log::field("err", parsed.error().display()));
  }
  return fallback;
}

}  // namespace

namespace autocomplete {

const url::Url& RESOURCE_URL() {
  static OnceCell<url::Url> cell;
  return cell.get_or_init([] { return *url::Url::parse(kResourceOrigin); });
}

url::Url url() {
  return page_url("AUTOCOMPLETE_URL", "developer.autocomplete.host",
                  "Failed to parse developer.autocomplete.host", RESOURCE_URL());
}

const std::vector<std::string>& allowed_hosts() {
  // Anchored on a label boundary: "evillocalhost" is not a subdomain of localhost.
  static const std::vector<std::string> patterns = {"(^|\\.)localhost$", "^127\\.0\\.0\\.1$"};
  return patterns;
}

}  // namespace autocomplete

namespace dashboard {

url::Url url() {
  return page_url("DASHBOARD_URL", "developer.dashboard.host",
                  "Failed to parse developer.dashboard.host", *url::Url::parse(kResourceOrigin));
}

// Stricter than the autocomplete list: "app.localhost" is allowed there but not here.
const std::vector<std::string>& allowed_hosts() {
  static const std::vector<std::string> patterns = {"^localhost$", "^127\\.0\\.0\\.1$"};
  return patterns;
}

}  // namespace dashboard

// The patterns are compiled once, and copies of the returned function share the compiled set.
std::function<bool(const std::string&)> navigation_handler(
    window_id::WindowId window_id, const std::vector<std::string>& patterns) {
  auto compiled = platform_regex::RegexSet::compile(patterns);
  if (!compiled)
    JOV_LOG_ERROR(kNavigationTarget, fmt::format("Failed to compile regex: {}", compiled.error()));
  auto set =
      compiled ? std::make_shared<const platform_regex::RegexSet>(std::move(*compiled)) : nullptr;
  return [set, window_id = std::move(window_id)](const std::string& text) {
    // If the patterns did not compile, every navigation is denied rather than allowed.
    if (!set) return false;
    auto parsed = url::Url::parse(text);
    if (parsed && parsed->host() && set->is_match(*parsed->host())) {
      JOV_LOG_TRACE(kNavigationTarget,
                    fmt::format("{} allowed url: {}", window_id.display(), text));
      return true;
    }
    JOV_LOG_WARN(kNavigationTarget, fmt::format("{} denied url: {}", window_id.display(), text));
    return false;
  };
}

}  // namespace jov_desktop::webview
