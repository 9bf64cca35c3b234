#pragma once

// The credentials provider interface, on its own so that `Credentials` (which is itself a
// provider of the credentials it holds) can derive from it.

#include <base_error/result.hpp>
#include <optional>

#include "tazu_credential_types/provider/error.hpp"
#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"

namespace tazu_credential_types {

namespace credentials_impl {
class Credentials;
}  // namespace credentials_impl

namespace provider::future {
// What a credentials provider answers with: ready now, or computed later; it yields once.
using ProvideCredentials = tazu_vorlin_async::future::NowOrLater<
    base_error::Result<credentials_impl::Credentials, error::CredentialsError>>;
}  // namespace provider::future

namespace provider::credentials {

class ProvideCredentials : public tazu_vorlin_runtime_api::shared::DebugObject {
 public:
  virtual future::ProvideCredentials provide_credentials() const = 0;
  // Credentials a caller may use when it abandons a pending load (a time-out); none by
  // default.
  virtual std::optional<credentials_impl::Credentials> fallback_on_interrupt() const;
};

}  // namespace provider::credentials

}  // namespace tazu_credential_types
