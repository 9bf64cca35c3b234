#pragma once

// Credentials of the role attached to the compute instance, from the instance-metadata
// service. The provider learns once which API the instance serves (the extended path
// first, the legacy one after a 404), asks for the role name when configuration gives
// none and keeps it, and stays usable while the service is impaired: credentials that
// arrive already expired get an expiry 10 to 15 minutes ahead, and a failed retrieval is
// answered with the last credentials obtained, when there are any.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tazu_config/imds/client.hpp"
#include "tazu_config/provider_config.hpp"
#include "tazu_credential_types/provider/credentials.hpp"

namespace tazu_config::imds::credentials {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;

// "could not communicate with IMDS", with the metadata error as its source.
class ImdsCommunicationError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ImdsCommunicationError(client::ImdsError source) : source_(std::move(source)) {}
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("could not communicate with IMDS");
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ImdsCommunicationError").field("source", source_).finish();
  }
  const ErrorObject* source() const override { return &source_; }

 private:
  client::ImdsError source_;
};

class ImdsCredentialsProvider final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // The last credentials obtained (their expiry as it was), or none before the first.
  std::optional<Credentials> fallback_on_interrupt() const override;
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials() const;
  bool fmt_debug(debug_render::Formatter& f) const override;

  struct Inner;

 private:
  friend class Builder;
  explicit ImdsCredentialsProvider(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) && {
    provider_config_ = conf;
    return std::move(*this);
  }
  // The role name for every request, instead of asking configuration or the service.
  Builder profile(std::string name) && {
    profile_ = std::move(name);
    return std::move(*this);
  }
  Builder imds_client(client::Client c) && {
    client_ = std::move(c);
    return std::move(*this);
  }
  Builder last_retrieved_credentials(Credentials c) && {
    last_ = std::move(c);
    return std::move(*this);
  }
  ImdsCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<std::string> profile_;
  std::optional<client::Client> client_;
  std::optional<Credentials> last_;
};

}  // namespace tazu_config::imds::credentials
