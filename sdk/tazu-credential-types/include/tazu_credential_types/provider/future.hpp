#pragma once

// What providers answer with: a result that is ready now (a static provider) or computed
// later (a provider that loads). It yields once.

#include <base_error/result.hpp>

#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_credential_types/provider/error.hpp"
#include "tazu_credential_types/provider/provide_credentials.hpp"
#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"

namespace tazu_credential_types::provider::future {

using ProvideToken = tazu_vorlin_async::future::NowOrLater<
    base_error::Result<tazu_vorlin_runtime_api::client::identity::http::Token, error::TokenError>>;

}  // namespace tazu_credential_types::provider::future
