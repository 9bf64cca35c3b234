#pragma once

// The product's identity in the standard "user-agent" header of its service requests: just
// before signing, the full SDK user agent (the text of "x-zorv-user-agent") replaces
// whatever "user-agent" held. Without a stored SDK user agent one is made for the request
// from the environment and the client's API metadata, with the item "Version-1.12.7", the
// configured application name and, when TAZU_TOOLING_USER_AGENT is set, that value cleaned.
//
// `app_name()` is the process-wide application name "OrvaneYelm-For-CLI".

#include <string>
#include <string_view>

#include "tazu_types/app_name.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace jov_tazu_common {

// A copy of the process-wide name, built on first use.
tazu_types::app_name::AppName app_name();

namespace user_agent_override_interceptor {

// Every character outside ASCII letters, digits and ! # $ % & ' * + - . ^ _ ` | ~
// becomes "-".
std::string clean_metadata(std::string_view value);

class UserAgentOverrideInterceptorError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind { MissingApiMetadata, InvalidHeaderValue };
  static UserAgentOverrideInterceptorError missing_api_metadata() {
    return UserAgentOverrideInterceptorError(Kind::MissingApiMetadata, nullptr);
  }
  static UserAgentOverrideInterceptorError invalid_header_value(
      tazu_vorlin_types::error::BoxError source) {
    return UserAgentOverrideInterceptorError(Kind::InvalidHeaderValue, std::move(source));
  }
  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  UserAgentOverrideInterceptorError(Kind kind, tazu_vorlin_types::error::BoxError source)
      : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  tazu_vorlin_types::error::BoxError source_;
};

class UserAgentOverrideInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  // The real process environment.
  UserAgentOverrideInterceptor() : env_(tazu_types::os_shim_internal::Env::real()) {}
  explicit UserAgentOverrideInterceptor(tazu_types::os_shim_internal::Env env)
      : env_(std::move(env)) {}

  std::string_view name() const override { return "UserAgentOverrideInterceptor"; }
  bool fmt_debug(debug_render::Formatter& f) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_signing(
      tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut& context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& bag) const override;

 private:
  tazu_types::os_shim_internal::Env env_;
};

}  // namespace user_agent_override_interceptor
}  // namespace jov_tazu_common
