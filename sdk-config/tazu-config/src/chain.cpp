#include "tazu_config/meta/chain.hpp"

#include "log.hpp"
#include "tazu_vorlin_async/future/instrument.hpp"

namespace tazu_config::meta::detail {

template <class Traits>
boost::asio::awaitable<typename ProviderChain<Traits>::Result> ProviderChain<Traits>::search()
    const {
  using tazu_config::detail::error_context;
  using tazu_config::detail::Level;
  for (const auto& entry : entries_) {
    tazu_vorlin_types::tracing::Span span(Level::Debug, Traits::kTarget, Traits::kSpan,
                                          {{"provider", entry.name}});
    auto work = Traits::ask(*entry.provider).await();
    Result result =
        co_await tazu_vorlin_async::future::instrument(std::move(work), std::move(span));
    if (result) {
      tazu_config::detail::log(Level::Debug, Traits::kTarget, Traits::kLoaded,
                               {{"provider", entry.name}});
      co_return result;
    }
    if (result.error().kind() == Traits::Error::Kind::NotLoaded) {
      tazu_config::detail::log(
          Level::Debug, Traits::kTarget, Traits::kNotLoaded,
          {{"provider", entry.name}, {"context", error_context(result.error())}});
      continue;
    }
    tazu_config::detail::log(Level::Warn, Traits::kTarget, Traits::kFailed,
                             {{"provider", entry.name}, {"error", error_context(result.error())}});
    co_return result;
  }
  co_return Result(std::unexpect, Traits::Error::not_loaded(Traits::kNoneLoaded));
}

template class ProviderChain<CredentialsTraits>;
template class ProviderChain<TokenTraits>;

}  // namespace tazu_config::meta::detail

namespace tazu_config::meta::credentials::chain {

tazu_credential_types::provider::future::ProvideCredentials
CredentialsProviderChain::provide_credentials() const {
  return tazu_credential_types::provider::future::ProvideCredentials::later(credentials());
}

std::optional<Credentials> CredentialsProviderChain::fallback_on_interrupt() const {
  for (const auto& entry : inner_.entries()) {
    if (auto fallback = entry.provider->fallback_on_interrupt()) return fallback;
  }
  return std::nullopt;
}

bool CredentialsProviderChain::fmt_debug(debug_render::Formatter& f) const {
  auto names = debug_render::With{[this](debug_render::Formatter& g) {
    auto list = g.debug_list();
    for (const auto& entry : inner_.entries()) list.entry(entry.name);
    return list.finish();
  }};
  return f.debug_struct("CredentialsProviderChain").field("providers", names).finish();
}

}  // namespace tazu_config::meta::credentials::chain

namespace tazu_config::meta::token {

tazu_credential_types::provider::future::ProvideToken TokenProviderChain::provide_token() const {
  return tazu_credential_types::provider::future::ProvideToken::later(token());
}

bool TokenProviderChain::fmt_debug(debug_render::Formatter& f) const {
  auto entries = debug_render::With{[this](debug_render::Formatter& g) {
    auto list = g.debug_list();
    for (const auto& entry : inner_.entries()) {
      list.entry(debug_render::With{[&entry](debug_render::Formatter& h) {
        return h.debug_tuple("").field(entry.name).field(*entry.provider).finish();
      }});
    }
    return list.finish();
  }};
  return f.debug_struct("TokenProviderChain").field("providers", entries).finish();
}

}  // namespace tazu_config::meta::token
