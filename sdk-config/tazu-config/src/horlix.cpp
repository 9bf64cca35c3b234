#include "tazu_config/horlix.hpp"

#include <arpa/inet.h>

#include <array>
#include <base_error/result.hpp>
#include <cstring>
#include <variant>

#include "blocking_read.hpp"
#include "log.hpp"
#include "provide_on_copy.hpp"
#include "tazu_config/detail/once_cell.hpp"
#include "tazu_config/http_credential_provider.hpp"
#include "tazu_config/service_addresses.hpp"
#include "tazu_vorlin_runtime/client/dns/runtime.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "text.hpp"

namespace tazu_config::horlix {

namespace {

constexpr const char* kTarget = "tazu_config::horlix";
namespace addresses = service_addresses;
using tazu_vorlin_runtime_api::http::request::InvalidUri;
using tazu_vorlin_types::error::ErrorObject;
using tazu_vorlin_types::error::MessageError;

std::optional<std::array<unsigned char, 4>> ipv4(std::string_view text) {
  std::array<unsigned char, 4> out{};
  const std::string s(text);
  if (::inet_pton(AF_INET, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}
std::optional<std::array<unsigned char, 16>> ipv6(std::string_view text) {
  std::array<unsigned char, 16> out{};
  const std::string s(text);
  if (::inet_pton(AF_INET6, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

// Loopback (127.0.0.0/8, ::1) and the container service's own addresses; an IPv4-mapped
// IPv6 form does not count.
bool is_allowed(std::string_view address) {
  if (auto v4 = ipv4(address))
    return (*v4)[0] == 127 || v4 == ipv4(addresses::kContainerIpv4) ||
           v4 == ipv4(addresses::kContainerIpv4Second);
  if (auto v6 = ipv6(address)) return v6 == ipv6("::1") || v6 == ipv6(addresses::kContainerIpv6);
  return false;
}

bool is_ip_literal(std::string_view host) { return ipv4(host) || ipv6(host); }

// The header-value parse failure behind an unusable token.
class InvalidHeaderValue final : public ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("failed to parse header value");
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("InvalidHeaderValue { _priv: () }");
  }
};

}  // namespace

InvalidFullUriError InvalidFullUriError::invalid_uri(InvalidUri e) {
  return InvalidFullUriError(Kind::InvalidUri, std::make_shared<const InvalidUri>(std::move(e)));
}
InvalidFullUriError InvalidFullUriError::dns_lookup_failed(
    tazu_vorlin_runtime_api::client::dns::ResolveDnsError e) {
  return InvalidFullUriError(
      Kind::DnsLookupFailed,
      std::make_shared<const tazu_vorlin_runtime_api::client::dns::ResolveDnsError>(std::move(e)));
}

bool InvalidFullUriError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidUri:
      return f.write("URI was invalid");
    case Kind::MissingHost:
      return f.write("URI did not specify a host");
    case Kind::DisallowedIP:
      return f.write("URI did not refer to an allowed IP address");
    case Kind::DnsLookupFailed:
      return f.write("failed to perform DNS lookup while validating URI");
  }
  return true;
}

bool InvalidFullUriError::fmt_debug(debug_render::Formatter& f) const {
  auto kind = debug_render::With([this](debug_render::Formatter& g) {
    switch (kind_) {
      case Kind::InvalidUri:
        return g.debug_tuple("InvalidUri").field(*source_).finish();
      case Kind::MissingHost:
        return g.write("MissingHost");
      case Kind::DisallowedIP:
        return g.write("DisallowedIP");
      case Kind::DnsLookupFailed:
        return g.debug_tuple("DnsLookupFailed").field(*source_).finish();
    }
    return true;
  });
  return f.debug_struct("InvalidFullUriError").field("kind", kind).finish();
}

HorlixConfigurationError HorlixConfigurationError::invalid_relative_uri(InvalidUri err,
                                                                        std::string uri) {
  return HorlixConfigurationError(
      Kind::InvalidRelativeUri, std::make_shared<const InvalidUri>(std::move(err)), std::move(uri));
}
HorlixConfigurationError HorlixConfigurationError::invalid_full_uri(InvalidFullUriError err,
                                                                    std::string uri) {
  return HorlixConfigurationError(Kind::InvalidFullUri,
                                  std::make_shared<const InvalidFullUriError>(std::move(err)),
                                  std::move(uri));
}
HorlixConfigurationError HorlixConfigurationError::invalid_auth_token() {
  return HorlixConfigurationError(Kind::InvalidAuthToken,
                                  std::make_shared<const InvalidHeaderValue>(), {});
}

bool HorlixConfigurationError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      return f.write("invalid relative URI for HORLIX provider (") && err_->fmt_display(f) &&
             f.write("): ") && f.write(uri_);
    case Kind::InvalidFullUri:
      return f.write("invalid full URI for HORLIX provider (") && err_->fmt_display(f) &&
             f.write("): ") && f.write(uri_);
    case Kind::InvalidAuthToken:
      return f.write("the auth token cannot be used as an HTTP header value: ") &&
             err_->fmt_display(f);
    case Kind::NotConfigured:
      return f.write("No environment variables were set to configure HORLIX provider");
  }
  return true;
}

bool HorlixConfigurationError::fmt_debug(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      return f.debug_struct("InvalidRelativeUri").field("err", *err_).field("uri", uri_).finish();
    case Kind::InvalidFullUri:
      return f.debug_struct("InvalidFullUri").field("err", *err_).field("uri", uri_).finish();
    case Kind::InvalidAuthToken:
      return f.debug_struct("InvalidAuthToken").field("err", *err_).finish();
    case Kind::NotConfigured:
      return f.write("NotConfigured");
  }
  return true;
}

boost::asio::awaitable<base_error::Result<Uri, InvalidFullUriError>> validate_full_uri(
    std::string_view text, SharedDnsResolver dns) {
  auto uri = Uri::parse(text);
  if (!uri) co_return std::unexpected(InvalidFullUriError::invalid_uri(std::move(uri.error())));
  if (uri->scheme() == std::optional<std::string_view>("https")) co_return std::move(*uri);
  auto host = uri->host();
  if (!host || host->empty()) co_return std::unexpected(InvalidFullUriError::missing_host());
  std::string_view name = *host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  if (is_ip_literal(name)) {
    if (!is_allowed(name)) co_return std::unexpected(InvalidFullUriError::disallowed_ip());
    co_return std::move(*uri);
  }
  auto lookup = dns->resolve_dns(name).await();
  auto addresses = co_await std::move(lookup);
  if (!addresses)
    co_return std::unexpected(InvalidFullUriError::dns_lookup_failed(std::move(addresses.error())));
  for (const auto& address : *addresses) {
    if (is_allowed(address)) continue;
    detail::warn(
        kTarget,
        "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.",
        {{"addr", debug_render::to_debug(address)}});
    co_return std::unexpected(InvalidFullUriError::disallowed_ip());
  }
  co_return std::move(*uri);
}

// What the first request settled: an HTTP provider, nothing configured, or why the
// settings cannot be used.
struct Settled {
  std::variant<http_credential_provider::HttpCredentialProvider, std::monostate,
               std::shared_ptr<const HorlixConfigurationError>>
      provider;
};

struct HorlixCredentialsProvider::State {
  std::shared_ptr<detail::OnceCell<Settled>> inner = std::make_shared<detail::OnceCell<Settled>>();
  provider_config::Env env;
  provider_config::Fs fs;
  Builder builder;
};

namespace {

boost::asio::awaitable<base_error::Result<Uri, HorlixConfigurationError>> endpoint_uri(
    const provider_config::Env& env, SharedDnsResolver dns) {
  if (auto relative = env.get("TAZU_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    auto parsed = Uri::parse(*relative);
    if (!parsed) {
      detail::warn(kTarget, "invalid URI loaded from environment", {{"uri", *relative}});
      co_return std::unexpected(
          HorlixConfigurationError::invalid_relative_uri(std::move(parsed.error()), *relative));
    }
    auto full = Uri::from_parts("http", addresses::kContainerIpv4, parsed->path_and_query());
    if (!full)
      tazu_vorlin_types::fatal_assertion(
          "appending relative URLs to the HORLIX endpoint should always succeed");
    co_return std::move(*full);
  }
  if (auto full = env.get("TAZU_CONTAINER_CREDENTIALS_FULL_URI")) {
    auto validating = validate_full_uri(*full, std::move(dns));
    auto valid = co_await std::move(validating);
    if (!valid)
      co_return std::unexpected(
          HorlixConfigurationError::invalid_full_uri(std::move(valid.error()), *full));
    co_return std::move(*valid);
  }
  co_return std::unexpected(HorlixConfigurationError::not_configured());
}

}  // namespace

tazu_credential_types::provider::future::ProvideCredentials
HorlixCredentialsProvider::provide_credentials() const {
  return detail::provide_on_copy(*this);
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
HorlixCredentialsProvider::credentials() const {
  auto state = state_;
  std::optional<std::string> token;
  if (auto file = state->env.get("TAZU_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto reading = detail::read_file_on_blocking_pool(state->fs, std::move(*file));
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(CredentialsError::provider_error(std::move(read.error())));
    token = std::move(*read);
  } else if (auto value = state->env.get("TAZU_CONTAINER_AUTHORIZATION_TOKEN")) {
    token = std::move(*value);
  }
  if (token && !detail::text::is_header_value(*token)) {
    detail::warn(kTarget, "invalid auth token");
    co_return std::unexpected(
        CredentialsError::invalid_configuration(HorlixConfigurationError::invalid_auth_token()));
  }

  auto settling = detail::OnceCell<Settled>::get_or_init(
      state->inner, [state]() -> boost::asio::awaitable<Settled> {
        const provider_config::ProviderConfig conf =
            state->builder.provider_config_.value_or(provider_config::ProviderConfig());
        SharedDnsResolver dns = state->builder.dns_.value_or(
            SharedDnsResolver::make(tazu_vorlin_runtime::client::dns::RuntimeDnsResolver{}));
        auto resolving = endpoint_uri(conf.env(), std::move(dns));
        auto uri = co_await std::move(resolving);
        if (!uri) {
          if (uri.error().kind() == HorlixConfigurationError::Kind::NotConfigured)
            co_return Settled{std::monostate{}};
          co_return Settled{
              std::make_shared<const HorlixConfigurationError>(std::move(uri.error()))};
        }
        std::string path = uri->path_and_query();
        if (path.empty()) path = "/";
        auto endpoint = Uri::from_parts(uri->scheme(), uri->authority(), "/");
        co_return Settled{http_credential_provider::Builder().configure(conf).build(
            "HorlixContainer", endpoint ? endpoint->as_string() : uri->as_string(),
            std::move(path))};
      });
  const Settled* settled = co_await std::move(settling);
  if (const auto* http =
          std::get_if<http_credential_provider::HttpCredentialProvider>(&settled->provider)) {
    auto fetching = http->credentials(std::move(token));
    co_return co_await std::move(fetching);
  }
  if (std::holds_alternative<std::monostate>(settled->provider)) {
    co_return std::unexpected(CredentialsError::not_loaded("HORLIX provider not configured"));
  }
  const auto& error = std::get<std::shared_ptr<const HorlixConfigurationError>>(settled->provider);
  co_return std::unexpected(CredentialsError::invalid_configuration(error->to_string()));
}

bool HorlixCredentialsProvider::fmt_debug(debug_render::Formatter& f) const {
  auto inner = debug_render::With([this](debug_render::Formatter& g) {
    return g.write(state_->inner->get() ? "OnceCell { value: .. }" : "OnceCell { value: None }");
  });
  return f.debug_struct("HorlixCredentialsProvider")
      .field("inner", inner)
      .field("env", state_->env)
      .field("fs", state_->fs)
      .field("builder", state_->builder)
      .finish();
}

bool debug_fmt(debug_render::Formatter& f, const Builder& b) {
  return f.debug_struct("Builder")
      .field("provider_config", b.provider_config_)
      .field("dns", b.dns_)
      .finish();
}

HorlixCredentialsProvider Builder::build() && {
  auto state = std::make_shared<HorlixCredentialsProvider::State>();
  const provider_config::ProviderConfig conf =
      provider_config_.value_or(provider_config::ProviderConfig());
  state->env = conf.env();
  state->fs = conf.fs();
  state->builder = std::move(*this);
  return HorlixCredentialsProvider(std::move(state));
}

}  // namespace tazu_config::horlix
