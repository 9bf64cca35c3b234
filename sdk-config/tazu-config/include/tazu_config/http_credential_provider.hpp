#pragma once

// Fetches temporary credentials from an HTTP endpoint that answers a GET with a JSON
// credentials document: one hand-built operation with fixed time-outs (2 s to connect, 5 s
// to read), up to three attempts when the configuration has a sleep, and response bodies
// kept out of the log. The container credentials provider owns one.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_config/provider_config.hpp"
#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_credential_types/provider/error.hpp"
#include "tazu_vorlin_runtime_api/client/retries.hpp"

namespace tazu_config::http_credential_provider {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;

// The per-call input: the authorization header value to send, if any.
struct HttpProviderAuth {
  std::optional<std::string> auth;
  friend bool debug_fmt(debug_render::Formatter& f, const HttpProviderAuth& a);
};

class HttpCredentialProvider {
 public:
  // Safe to share between concurrent callers.
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials(
      std::optional<std::string> auth) const;
  friend bool debug_fmt(debug_render::Formatter& f, const HttpCredentialProvider& p);

  struct Operation;

 private:
  friend class Builder;
  explicit HttpCredentialProvider(std::shared_ptr<const Operation> operation)
      : operation_(std::move(operation)) {}
  std::shared_ptr<const Operation> operation_;
};

class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) && {
    provider_config_ = conf;
    return std::move(*this);
  }
  // `provider_name` (static text) goes on every credentials value; `endpoint` is the base
  // URL (scheme, authority, optional path) and `path` the request path and query.
  HttpCredentialProvider build(std::string_view provider_name, std::string_view endpoint,
                               std::string path) &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
};

// Retries a 2xx answer whose body was unusable (an unhandled credentials error).
class HttpCredentialRetryClassifier final
    : public tazu_vorlin_runtime_api::client::retries::ClassifyRetry {
 public:
  tazu_vorlin_runtime_api::client::retries::RetryAction classify_retry(
      const tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext& ctx)
      const override;
  std::string_view name() const override { return "HttpCredentialRetryClassifier"; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("HttpCredentialRetryClassifier");
  }
};

}  // namespace tazu_config::http_credential_provider
