/*
 * Looks up one setting in the environment and in the profile files and reports where the value
 * came from. EnvConfigValue::load tries a service-specific and a global key in each place, logs
 * what it finds at trace level, and returns the winner with an EnvConfigSource, which origin_of
 * reduces to an Origin. Service ids become key parts through the case mapping and space
 * replacement defined first. The text and debug forms of a source serve messages and those logs.
 */
#include "tazu_runtime/env_config/value.hpp"

#include <unicode/ustring.h>

#include <vector>

#include "log.hpp"

namespace tazu_runtime::env_config {

namespace {

constexpr const char* kTarget = "tazu_runtime::env_config";
using tazu_vorlin_types::tracing::Level;
using Candidate = std::optional<std::pair<std::string, EnvConfigSource>>;

// Converts to UTF-16, which ICU's case functions work on, maps, and converts back. Each ICU step
// that fails, for example on malformed UTF-8, returns the input unchanged, so callers get no
// error. The status is reset before each call because ICU functions do nothing when it already
// holds a failure.
template <class Map>
std::string map_case(std::string_view text, Map map) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_len = 0;
  // With no buffer this call only measures the length, so U_BUFFER_OVERFLOW_ERROR is the expected
  // outcome for text that is not empty.
  u_strFromUTF8(nullptr, 0, &utf16_len, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::vector<UChar> utf16(static_cast<std::size_t>(utf16_len) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), nullptr, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  // Full mappings can grow a text (a sharp s upper-cases to "SS"); three times is enough.
  std::vector<UChar> mapped(utf16.size() * 3 + 1);
  status = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, so the result does not follow the process's default; a
  // Turkish default would otherwise change how "i" is mapped.
  const int32_t mapped_len =
      map(mapped.data(), static_cast<int32_t>(mapped.size()), utf16.data(), utf16_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units. The extra byte leaves room for the terminator, and the resize below cuts the unused
  // rest.
  std::string out(static_cast<std::size_t>(mapped_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, mapped.data(), mapped_len,
              &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::string replace_spaces(std::string text, char with) {
  for (char& c : text) {
    if (c == ' ') c = with;
  }
  return text;
}

std::string pair_text(const std::pair<std::string, EnvConfigSource>& pair) {
  return debug_render::to_debug(pair);
}

}  // namespace

std::string to_unicode_upper(std::string_view text) { return map_case(text, u_strToUpper); }
std::string to_unicode_lower(std::string_view text) { return map_case(text, u_strToLower); }

std::string to_string(const Location& location) {
  if (auto* p = std::get_if<ProfileLocation>(&location)) return "profile (`" + p->name + "`)";
  return "environment variable";
}

std::string to_string(const Scope& scope) {
  if (auto* s = std::get_if<Service>(&scope)) return "service-specific (`" + s->service_id + "`)";
  return "global";
}

// A global variable KEY reads "global environment variable key: `KEY`".
std::string EnvConfigSource::to_string() const {
  return env_config::to_string(scope) + " " + env_config::to_string(location) + " key: `" + key +
         "`";
}

bool debug_fmt(debug_render::Formatter& f, const EnvConfigSource& s) {
  // The lambdas capture the source by reference, so they must not be used after this function
  // returns.
  auto location = debug_render::With{[&](debug_render::Formatter& g) {
    if (auto* p = std::get_if<ProfileLocation>(&s.location)) {
      return g.debug_struct("Profile").field("name", std::string_view(p->name)).finish();
    }
    return g.write("Environment");
  }};
  auto scope = debug_render::With{[&](debug_render::Formatter& g) {
    if (auto* sv = std::get_if<Service>(&s.scope)) {
      return g.debug_struct("Service")
          .field("service_id", std::string_view(sv->service_id))
          .finish();
    }
    return g.write("Global");
  }};
  return f.debug_struct("EnvConfigSource")
      .field("key", std::string_view(s.key))
      .field("location", location)
      .field("scope", scope)
      .finish();
}

tazu_types::origin::Origin EnvConfigValue::origin_of(const EnvConfigSource& source) {
  using tazu_types::origin::Origin;
  const bool service = std::holds_alternative<Service>(source.scope);
  if (std::holds_alternative<Environment>(source.location)) {
    return service ? Origin::ServiceEnvironmentVariable : Origin::SharedEnvironmentVariable;
  }
  return service ? Origin::ServiceProfileFile : Origin::SharedProfileFile;
}

std::optional<std::pair<std::string, EnvConfigSource>> EnvConfigValue::load(
    const tazu_types::os_shim_internal::Env& env,
    const section::EnvConfigSections* profiles) const {
  Candidate from_env;
  if (env_var_name_) {
    Candidate service;
    if (service_id_) {
      // For a variable KEY and the service id "Foo Bar" this gives "KEY_FOO_BAR". The source
      // records this full name as its key, not the base name.
      const std::string name =
          *env_var_name_ + "_" + replace_spaces(to_unicode_upper(*service_id_), '_');
      if (auto value = env.get(name)) {
        service.emplace(std::move(*value),
                        EnvConfigSource{name, Environment{}, Service{*service_id_}});
      }
    }
    Candidate global;
    if (auto value = env.get(*env_var_name_)) {
      global.emplace(std::move(*value), EnvConfigSource{*env_var_name_, Environment{}, Global{}});
    }
    if (service) {
      // Logged before the move, since a moved-from pair may no longer hold its texts.
      detail::log(Level::Trace, kTarget,
                  "(service env) " + *env_var_name_ + " = " + pair_text(*service));
      from_env = std::move(service);
    } else if (global) {
      detail::log(Level::Trace, kTarget,
                  "(global env) " + *env_var_name_ + " = " + pair_text(*global));
      from_env = std::move(global);
    } else {
      detail::log(Level::Trace, kTarget, "(env) no value set for " + *env_var_name_);
    }
  }

  Candidate from_profile;
  if (profile_property_ && profiles != nullptr) {
    const std::string& property = *profile_property_;
    // A value from a services section is also reported under the selected profile, because that
    // profile names the section.
    const ProfileLocation location{profiles->selected_profile()};
    Candidate service;
    if (service_id_) {
      // Profile keys use the other style: "Foo Bar" becomes "foo-bar", the group inside the
      // section that the profile's "services" property points to. If the profile has no such
      // property, only the global key is tried.
      const std::string group = replace_spaces(to_unicode_lower(*service_id_), '-');
      if (auto services = profiles->get("services")) {
        auto key = property::PropertiesKeyBuilder()
                       .section_key("services")
                       .section_name(*services)
                       .property_name(group)
                       .sub_property_name(property)
                       .build();
        if (const std::string* value = profiles->other_sections().get(*key)) {
          service.emplace(*value, EnvConfigSource{property, location, Service{*service_id_}});
        }
      }
    }
    Candidate global;
    if (auto value = profiles->get(property)) {
      global.emplace(std::string(*value), EnvConfigSource{property, location, Global{}});
    }
    if (service) {
      detail::log(Level::Trace, kTarget,
                  "(service profile) " + property + " = " + pair_text(*service));
      from_profile = std::move(service);
    } else if (global) {
      detail::log(Level::Trace, kTarget,
                  "(global profile) " + property + " = " + pair_text(*global));
      from_profile = std::move(global);
    } else {
      detail::log(Level::Trace, kTarget, "(service profile) no value set for " + property);
    }
  }

  // The environment wins as a whole, so even a global variable beats a service-specific profile
  // entry. If neither place has a value, the result is an empty optional.
  return from_env ? std::move(from_env) : std::move(from_profile);
}

}  // namespace tazu_runtime::env_config
