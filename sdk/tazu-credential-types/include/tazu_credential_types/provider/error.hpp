#pragma once

// Why a credentials or access-token provider gave nothing. "Not loaded" tells a provider
// chain to try its next provider; every other kind stops the chain.

#include <chrono>
#include <string>
#include <string_view>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_credential_types::provider::error {

using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;

namespace detail {

// The texts of one error family, in variant order: not loaded, timed out ("{}" = whole
// seconds), invalid configuration, provider error, unhandled.
struct Texts {
  std::string_view type_name;
  std::string_view not_loaded_name;
  std::string_view display[5];
};

class ProviderErrorBase : public ErrorObject {
 public:
  enum class Kind { NotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };

  Kind kind() const { return kind_; }
  std::chrono::nanoseconds timeout_duration() const { return timeout_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 protected:
  ProviderErrorBase(const Texts& texts, Kind kind, BoxError source,
                    std::chrono::nanoseconds timeout = {})
      : texts_(&texts), kind_(kind), source_(std::move(source)), timeout_(timeout) {}

 private:
  const Texts* texts_;
  Kind kind_;
  BoxError source_;
  std::chrono::nanoseconds timeout_;
};

extern const Texts kCredentialsTexts;
extern const Texts kTokenTexts;

inline BoxError as_source(BoxError e) { return e; }
inline BoxError as_source(std::string_view text) {
  return tazu_vorlin_types::error::box_message(std::string(text));
}
inline BoxError as_source(const char* text) { return as_source(std::string_view(text)); }
template <class E>
requires std::is_base_of_v<ErrorObject, std::remove_cvref_t<E>> BoxError as_source(E&& e) {
  return tazu_vorlin_types::error::box_error(std::forward<E>(e));
}

template <const Texts& T>
class ProviderErrorOf final : public ProviderErrorBase {
 public:
  template <class S>
  static ProviderErrorOf not_loaded(S&& source) {
    return ProviderErrorOf(Kind::NotLoaded, as_source(std::forward<S>(source)));
  }
  static ProviderErrorOf provider_timed_out(std::chrono::nanoseconds d) {
    return ProviderErrorOf(Kind::ProviderTimedOut, nullptr, d);
  }
  template <class S>
  static ProviderErrorOf invalid_configuration(S&& source) {
    return ProviderErrorOf(Kind::InvalidConfiguration, as_source(std::forward<S>(source)));
  }
  template <class S>
  static ProviderErrorOf provider_error(S&& source) {
    return ProviderErrorOf(Kind::ProviderError, as_source(std::forward<S>(source)));
  }
  template <class S>
  static ProviderErrorOf unhandled(S&& source) {
    return ProviderErrorOf(Kind::Unhandled, as_source(std::forward<S>(source)));
  }

 private:
  ProviderErrorOf(Kind kind, BoxError source, std::chrono::nanoseconds d = {})
      : ProviderErrorBase(T, kind, std::move(source), d) {}
};

}  // namespace detail

// "the credential provider was not enabled", "credentials provider timed out after {} seconds", ...
using CredentialsError = detail::ProviderErrorOf<detail::kCredentialsTexts>;
// "the access token provider was not enabled", "access token provider timed out after {} seconds",
// ...
using TokenError = detail::ProviderErrorOf<detail::kTokenTexts>;

}  // namespace tazu_credential_types::provider::error

namespace tazu_credential_types {
using provider::error::CredentialsError;
using provider::error::TokenError;
}  // namespace tazu_credential_types
