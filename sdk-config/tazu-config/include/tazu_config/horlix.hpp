#pragma once

// Credentials for processes run by the container service. The service names its
// credentials endpoint in the environment: a path relative to its fixed link-local address,
// or a full URI, and optionally an authorization token (in a file, or the variable itself).
// The endpoint is settled once, on the first request, and a full URI that is not https
// must point at loopback or at the service's own addresses, every address its host name
// resolves to included. The token is read again at every request.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_config/provider_config.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_vorlin_runtime_api/client/dns.hpp"
#include "tazu_vorlin_runtime_api/http/uri.hpp"

namespace tazu_config::horlix {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;
using tazu_vorlin_runtime_api::client::dns::SharedDnsResolver;
using tazu_vorlin_runtime_api::http::request::Uri;

class InvalidFullUriError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind { InvalidUri, MissingHost, DisallowedIP, DnsLookupFailed };
  static InvalidFullUriError invalid_uri(tazu_vorlin_runtime_api::http::request::InvalidUri e);
  static InvalidFullUriError missing_host() {
    return InvalidFullUriError(Kind::MissingHost, nullptr);
  }
  static InvalidFullUriError disallowed_ip() {
    return InvalidFullUriError(Kind::DisallowedIP, nullptr);
  }
  static InvalidFullUriError dns_lookup_failed(
      tazu_vorlin_runtime_api::client::dns::ResolveDnsError e);

  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  InvalidFullUriError(Kind kind, std::shared_ptr<const ErrorObject> source)
      : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::shared_ptr<const ErrorObject> source_;
};
using InvalidFullUriErrorKind = InvalidFullUriError::Kind;

class HorlixConfigurationError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind { InvalidRelativeUri, InvalidFullUri, InvalidAuthToken, NotConfigured };
  static HorlixConfigurationError invalid_relative_uri(
      tazu_vorlin_runtime_api::http::request::InvalidUri err, std::string uri);
  static HorlixConfigurationError invalid_full_uri(InvalidFullUriError err, std::string uri);
  // The token itself is kept nowhere.
  static HorlixConfigurationError invalid_auth_token();
  static HorlixConfigurationError not_configured() {
    return HorlixConfigurationError(Kind::NotConfigured, nullptr, {});
  }

  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return err_.get(); }

 private:
  HorlixConfigurationError(Kind kind, std::shared_ptr<const ErrorObject> err, std::string uri)
      : kind_(kind), err_(std::move(err)), uri_(std::move(uri)) {}
  Kind kind_;
  std::shared_ptr<const ErrorObject> err_;
  std::string uri_;
};

class HorlixCredentialsProvider;

class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) && {
    provider_config_ = conf;
    return std::move(*this);
  }
  // The resolver that checks a full URI's host name (else the runtime's own).
  Builder dns(SharedDnsResolver resolver) && {
    dns_ = std::move(resolver);
    return std::move(*this);
  }
  HorlixCredentialsProvider build() &&;
  friend bool debug_fmt(debug_render::Formatter& f, const Builder& b);

 private:
  friend class HorlixCredentialsProvider;
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<SharedDnsResolver> dns_;
};

class HorlixCredentialsProvider final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials() const;
  bool fmt_debug(debug_render::Formatter& f) const override;

  struct State;

 private:
  friend class Builder;
  explicit HorlixCredentialsProvider(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A full URI as the container provider accepts it: https as it is; otherwise its host
// must be an allowed address, or a name whose every resolved address is allowed.
boost::asio::awaitable<base_error::Result<Uri, InvalidFullUriError>> validate_full_uri(
    std::string_view text, SharedDnsResolver dns);

}  // namespace tazu_config::horlix
