#pragma once

// The credentials future of the providers whose state is shared behind a pointer: the
// request runs `credentials()` on a copy of the provider, so the future may outlive the
// provider it was asked of.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <utility>

#include "tazu_credential_types/provider/credentials.hpp"

namespace tazu_config::detail {

template <class Provider>
tazu_credential_types::provider::future::ProvideCredentials provide_on_copy(
    const Provider& provider) {
  using Result = base_error::Result<tazu_credential_types::Credentials,
                                    tazu_credential_types::CredentialsError>;
  return tazu_credential_types::provider::future::ProvideCredentials::later(
      [](Provider self) -> boost::asio::awaitable<Result> {
        auto call = self.credentials();
        co_return co_await std::move(call);
      }(provider));
}

}  // namespace tazu_config::detail
