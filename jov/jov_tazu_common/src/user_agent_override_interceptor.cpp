/*
 * Sets the "user-agent" header of a request just before it is signed. The hook takes the text of a
 * user agent stored in the config bag, or else builds one from the environment, the API metadata
 * and extra items passed through clean_metadata. Both ways meet at a single header insert.
 * Failures come back as a boxed error, apart from a refused tooling value, which is only logged.
 */
#include "jov_tazu_common/user_agent_override_interceptor.hpp"

#include <cctype>

#include "jov_log/log.hpp"
#include "tazu_runtime/user_agent.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace jov_tazu_common {

namespace {
constexpr std::string_view kAppName = "OrvaneYelm-For-CLI";
constexpr std::string_view kToolingVariable = "TAZU_TOOLING_USER_AGENT";
constexpr std::string_view kVersion = "1.12.7";
}  // namespace

tazu_types::app_name::AppName app_name() {
  // The lambda runs once, on the first call. A name that the library refuses is fatal there,
  // before the result is dereferenced.
  static const tazu_types::app_name::AppName name = [] {
    auto made = tazu_types::app_name::AppName::from_static(kAppName);
    if (!made) tazu_vorlin_types::fatal_assertion("invalid app name");
    return *made;
  }();
  return name;
}

namespace user_agent_override_interceptor {

namespace ua = tazu_runtime::user_agent;
namespace hooks = tazu_vorlin_runtime_api::client::interceptors;
using tazu_vorlin_types::CowStr;

std::string clean_metadata(std::string_view value) {
  static constexpr std::string_view kAllowed = "!#$%&'*+-.^_`|~";
  std::string out;
  out.reserve(value.size());
  // Per byte: a non-ASCII character becomes one "-" for its lead byte; its continuation
  // bytes add nothing.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // In "café" the last letter is the bytes C3 A9: C3 becomes "-" and A9 is skipped here, which
    // gives "caf-".
    if ((byte & 0xC0) == 0x80) continue;
    // The range test comes first, so isalnum, which depends on the locale, never decides on a byte
    // above 0x7F.
    const bool keep =
        byte < 0x80 && (std::isalnum(byte) != 0 || kAllowed.find(c) != std::string_view::npos);
    out.push_back(keep ? c : '-');
  }
  return out;
}

bool UserAgentOverrideInterceptorError::fmt_display(debug_render::Formatter& f) const {
  if (kind_ == Kind::MissingApiMetadata) {
    return f.write(
        "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This "
        "is a bug. Please file an "
        "issue.");
  }
  return f.write(
      "TazuUserAgent generated an invalid HTTP header value. This is a bug. Please file an issue.");
}

bool UserAgentOverrideInterceptorError::fmt_debug(debug_render::Formatter& f) const {
  if (kind_ == Kind::MissingApiMetadata) return f.write("MissingApiMetadata");
  // This kind is made only by invalid_header_value, whose caller must pass a non-null source,
  // since it is dereferenced here.
  return f.debug_tuple("InvalidHeaderValue").field(*source_).finish();
}

bool UserAgentOverrideInterceptor::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("UserAgentOverrideInterceptor").field("env", env_).finish();
}

hooks::HookResult UserAgentOverrideInterceptor::modify_before_signing(
    hooks::BeforeTransmitInterceptorContextMut& context, const hooks::RuntimeComponents&,
    tazu_vorlin_types::config_bag::ConfigBag& bag) const {
  std::string header;
  // A stored user agent is used unchanged: neither the version item nor the tooling variable is
  // added to it.
  if (const auto* stored = bag.load<ua::TazuUserAgent>()) {
    header = stored->tazu_ua_header();
  } else {
    const auto* api = bag.load<ua::ApiMetadata>();
    // Returning before the request is touched leaves its old "user-agent" in place.
    if (api == nullptr)
      return std::unexpected(tazu_vorlin_types::error::box_error(
          UserAgentOverrideInterceptorError::missing_api_metadata()));
    auto tooling = env_.get(kToolingVariable);
    ua::TazuUserAgent agent = ua::TazuUserAgent::new_from_environment(env_, *api);
    // Cleaned, the version item always validates.
    if (auto version = ua::AdditionalMetadata::create(
            CowStr::owned(clean_metadata("Version/" + std::string(kVersion))))) {
      // The slash is not an allowed character, so "Version/1.12.7" arrives here as
      // "Version-1.12.7".
      agent.add_additional_metadata(std::move(*version));
    }
    if (const auto* name = bag.load<tazu_types::app_name::AppName>()) agent.with_app_name(*name);
    // Tests for set, not for non-empty: an empty value still adds an item, which renders as a bare
    // "md/".
    if (tooling) {
      auto item = ua::AdditionalMetadata::create(CowStr::owned(clean_metadata(*tooling)));
      if (item) {
        agent.add_additional_metadata(std::move(*item));
      } else {
        jov_log::warn("jov_tazu_common::user_agent_override_interceptor",
                      "Failed to parse " + std::string(kToolingVariable),
                      jov_log::Field{"err", item.error().to_string()},
                      jov_log::Field{"val", *tooling});
      }
    }
    // The agent is local and not put into the bag, so another request builds its own.
    header = agent.tazu_ua_header();
  }
  auto& request = context.request_mut();
  // Insert replaces the values already there, so a single "user-agent" remains.
  auto set = request.headers_mut().insert("user-agent", header);
  if (!set) {
    return std::unexpected(
        tazu_vorlin_types::error::box_error(UserAgentOverrideInterceptorError::invalid_header_value(
            tazu_vorlin_types::error::box_error(std::move(set.error())))));
  }
  return {};
}

}  // namespace user_agent_override_interceptor
}  // namespace jov_tazu_common
