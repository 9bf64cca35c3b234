#pragma once

// One lookup for every SDK setting that users give as an environment variable or a profile
// property. The order is fixed: the service-specific variable (TAZU_ENDPOINT_URL_SSO_OIDC),
// the global variable (TAZU_ENDPOINT_URL), the services section of the selected profile
// ([services x] with a group "sso-oidc" holding "endpoint_url = ..."), then the property of
// the selected profile. The answer says where the value came from; the validating forms
// turn a rejected value into an error naming that place.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "debug_render/debug_render.hpp"
#include "tazu_runtime/env_config/section.hpp"
#include "tazu_types/origin.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_runtime::env_config {

struct Environment {
  friend bool operator==(const Environment&, const Environment&) = default;
};
struct ProfileLocation {
  std::string name;  // the selected profile
  friend bool operator==(const ProfileLocation&, const ProfileLocation&) = default;
};
// "environment variable" or "profile (`name`)".
using Location = std::variant<Environment, ProfileLocation>;

struct Global {
  friend bool operator==(const Global&, const Global&) = default;
};
struct Service {
  std::string service_id;  // as the caller gave it
  friend bool operator==(const Service&, const Service&) = default;
};
// "global" or "service-specific (`id`)".
using Scope = std::variant<Global, Service>;

struct EnvConfigSource {
  std::string key;  // the variable or property name the value was found under
  Location location;
  Scope scope;

  // e.g. "global environment variable key: `TAZU_MAX_ATTEMPTS`"
  std::string to_string() const;
  friend bool operator==(const EnvConfigSource&, const EnvConfigSource&) = default;
};
bool debug_fmt(debug_render::Formatter& f, const EnvConfigSource& s);
std::string to_string(const Location& location);
std::string to_string(const Scope& scope);

// A value that the setting's validator rejected. Its source error is the validator
// error's own source, not the validator error itself.
template <class E>
class EnvConfigError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  EnvConfigError(std::string property_source, E err)
      : property_source_(std::move(property_source)), err_(std::move(err)) {}
  const std::string& property_source() const { return property_source_; }
  const E& err() const { return err_; }

  // "<validator error>. source: <source>"
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write(display(err_)) && f.write(". source: ") && f.write(property_source_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("EnvConfigError")
        .field("property_source", std::string_view(property_source_))
        .field("err", debug_render::With{[this](debug_render::Formatter& g) {
                 return g.write(debug(err_));
               }})
        .finish();
  }
  const ErrorObject* source() const override {
    if constexpr (std::is_base_of_v<ErrorObject, E>) return err_.source();
    return nullptr;
  }

 private:
  static std::string display(const E& e) {
    if constexpr (std::is_base_of_v<ErrorObject, E>)
      return e.to_string();
    else
      return e.to_string();
  }
  static std::string debug(const E& e) {
    if constexpr (std::is_base_of_v<ErrorObject, E>) {
      return debug_render::to_debug(static_cast<const ErrorObject&>(e));
    } else {
      return e.debug();
    }
  }

  std::string property_source_;
  E err_;
};

class EnvConfigValue {
 public:
  EnvConfigValue& with_env_var_name(std::string_view name) {
    env_var_name_ = std::string(name);
    return *this;
  }
  EnvConfigValue& with_profile_property(std::string_view name) {
    profile_property_ = std::string(name);
    return *this;
  }
  EnvConfigValue& with_service_id(std::string_view id) {
    service_id_ = std::string(id);
    return *this;
  }

  // The value and where it was found; never fails.
  std::optional<std::pair<std::string, EnvConfigSource>> load(
      const tazu_types::os_shim_internal::Env& env,
      const section::EnvConfigSections* profiles) const;

  // Runs `validator` (text -> expected<T, E>) on the winning value only.
  template <class Validator>
  auto validate(const tazu_types::os_shim_internal::Env& env,
                const section::EnvConfigSections* profiles, Validator&& validator) const {
    using Result = std::invoke_result_t<Validator, std::string_view>;
    using T = typename Result::value_type;
    using E = typename Result::error_type;
    using Out = base_error::Result<std::optional<T>, EnvConfigError<E>>;
    auto found = load(env, profiles);
    if (!found) return Out(std::optional<T>());
    Result checked = validator(std::string_view(found->first));
    if (!checked) return Out(std::unexpect, found->second.to_string(), std::move(checked.error()));
    return Out(std::optional<T>(std::move(*checked)));
  }

  // As `validate`, with the value's origin ("unknown" when nothing was found).
  template <class Validator>
  auto validate_and_return_origin(const tazu_types::os_shim_internal::Env& env,
                                  const section::EnvConfigSections* profiles,
                                  Validator&& validator) const {
    using Result = std::invoke_result_t<Validator, std::string_view>;
    using T = typename Result::value_type;
    using E = typename Result::error_type;
    using Out = base_error::Result<std::pair<std::optional<T>, tazu_types::origin::Origin>,
                                   EnvConfigError<E>>;
    auto found = load(env, profiles);
    if (!found) return Out(std::in_place, std::optional<T>(), tazu_types::origin::Origin::Unknown);
    const auto origin = origin_of(found->second);
    Result checked = validator(std::string_view(found->first));
    if (!checked) return Out(std::unexpect, found->second.to_string(), std::move(checked.error()));
    return Out(std::in_place, std::optional<T>(std::move(*checked)), origin);
  }

  static tazu_types::origin::Origin origin_of(const EnvConfigSource& source);

 private:
  std::optional<std::string> env_var_name_;
  std::optional<std::string> profile_property_;
  std::optional<std::string> service_id_;
};

// Full Unicode case mappings used to turn a service id into variable and group names.
std::string to_unicode_upper(std::string_view text);
std::string to_unicode_lower(std::string_view text);

}  // namespace tazu_runtime::env_config
