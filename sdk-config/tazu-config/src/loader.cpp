#include "tazu_config/loader.hpp"

#include "log.hpp"
#include "tazu_config/credentials.hpp"
#include "tazu_config/default_provider/settings.hpp"
#include "tazu_config/env_service_config.hpp"
#include "tazu_config/region.hpp"
#include "tazu_config/token.hpp"
#include "tazu_vorlin_runtime/client/identity/lazy.hpp"

namespace tazu_config::loader {

namespace dp = default_provider;
using provider_config::ProviderConfig;

boost::asio::awaitable<SdkConfig> ConfigLoader::load() && { return run(std::move(*this)); }

boost::asio::awaitable<SdkConfig> ConfigLoader::run(ConfigLoader self) {
  using tazu_vorlin_async::rt::sleep::RuntimeSleep;
  using tazu_vorlin_async::rt::sleep::SharedAsyncSleep;
  using tazu_vorlin_async::time::SharedTimeSource;
  using tazu_vorlin_async::time::SystemTimeSource;

  // 1-2: clock and sleep.
  const SharedTimeSource time_source =
      self.time_source_.value_or(SharedTimeSource::make(SystemTimeSource()));
  const SharedAsyncSleep sleep = self.sleep_impl_.value_or(SharedAsyncSleep::make(RuntimeSleep()));

  // 3: the provider configuration of this load; every later step reads through it.
  ProviderConfig conf = [&] {
    if (self.provider_config_) return std::move(*self.provider_config_);
    auto made = ProviderConfig::init(time_source, sleep)
                    .with_fs(self.fs_.value_or(provider_config::Fs()))
                    .with_env(self.env_.value_or(provider_config::Env()));
    if (self.http_client_) made = std::move(made).with_http_client(*self.http_client_);
    return made;
  }();
  conf = std::move(conf).with_profile_config(std::move(self.profile_files_override_),
                                             std::move(self.profile_name_override_));

  // 4-6: FIPS and dual-stack, then into the provider configuration.
  std::optional<bool> use_fips = self.use_fips_;
  if (!use_fips) use_fips = co_await dp::use_fips::use_fips_provider(conf);
  std::optional<bool> use_dual_stack = self.use_dual_stack_;
  if (!use_dual_stack) use_dual_stack = co_await dp::use_dual_stack::use_dual_stack_provider(conf);
  conf = std::move(conf).with_use_fips(use_fips).with_use_dual_stack(use_dual_stack);

  // 7-8: the region; an override's answer is final.
  std::optional<tazu_types::region::Region> region;
  if (self.region_) {
    region = co_await self.region_->region().await();
    self.region_.reset();
  } else {
    const auto chain = dp::region::Builder().configure(conf).build();
    region = co_await chain.region().await();
  }
  conf = std::move(conf).with_region(region);

  // 9: retry.
  tazu_vorlin_types::retry::RetryConfig retry_config;
  if (self.retry_config_) {
    retry_config = *self.retry_config_;
  } else {
    const auto builder = dp::retry_config::Builder().configure(conf);
    retry_config = co_await builder.retry_config();
  }

  // 10: app name.
  std::optional<tazu_types::app_name::AppName> app_name = self.app_name_;
  if (!app_name) {
    const auto builder = dp::app_name::Builder().configure(conf);
    app_name = co_await builder.app_name();
  }

  // 11-12: request compression.
  std::optional<bool> disable_request_compression = self.disable_request_compression_;
  if (!disable_request_compression) {
    disable_request_compression =
        co_await dp::disable_request_compression::disable_request_compression_provider(conf);
  }
  std::optional<std::uint32_t> min_compression = self.request_min_compression_size_bytes_;
  if (!min_compression) {
    min_compression = co_await dp::request_min_compression_size_bytes::
        request_min_compression_size_bytes_provider(conf);
  }

  // 13: time-outs, the override's unset values taken from the base.
  tazu_vorlin_types::timeout::TimeoutConfig timeout_config =
      self.timeout_config_.value_or(tazu_vorlin_types::timeout::TimeoutConfig());
  timeout_config.take_unset_from(dp::timeout_config::default_provider());

  // 14: credentials; the default chain only when nothing was said.
  std::optional<SharedCredentialsProvider> credentials_provider;
  if (auto* set = std::get_if<SharedCredentialsProvider>(&self.credentials_provider_)) {
    credentials_provider = std::move(*set);
  } else if (std::holds_alternative<CredentialsNotSet>(self.credentials_provider_)) {
    auto builder = dp::credentials::Builder().configure(conf).set_region(region);
    auto chain = co_await std::move(builder).build();
    credentials_provider = SharedCredentialsProvider::make(std::move(chain));
  }

  // 15: token.
  std::optional<SharedTokenProvider> token_provider = self.token_provider_;
  if (!token_provider) {
    auto builder = dp::token::Builder().configure(conf).set_region(region);
    auto chain = co_await std::move(builder).build();
    token_provider = SharedTokenProvider::make(std::move(chain));
  }

  // 16: the service settings over the environment and the parsed sections (empty ones
  // when the profile files failed).
  const provider_config::EnvConfigSections* sections = co_await conf.profile();
  env_service_config::EnvServiceConfig service_config(
      conf.env(), sections ? *sections : provider_config::EnvConfigSections());

  // 17.
  auto builder = SdkConfig::builder();
  builder.set_region(region)
      .retry_config(retry_config)
      .timeout_config(timeout_config)
      .time_source(time_source)
      .service_config(std::move(service_config));

  // 18: the endpoint URL and where it came from.
  std::optional<std::string> endpoint_url;
  const bool ignore_configured =
      !self.endpoint_url_ &&
      (co_await dp::ignore_configured_endpoint_urls::ignore_configured_endpoint_urls_provider(conf))
          .value_or(false);
  if (self.endpoint_url_) {
    builder.insert_origin("endpoint_url", tazu_types::origin::Origin::SharedClient);
    endpoint_url = std::move(self.endpoint_url_);
  } else if (ignore_configured) {
    detail::log(detail::Level::Trace, "tazu_config::loader",
                "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in the "
                "environment will be "
                "ignored. NOTE: Endpoint URLs set programmatically WILL still be respected");
  } else {
    auto [url, origin] = co_await dp::endpoint_url::endpoint_url_provider_with_origin(conf);
    builder.insert_origin("endpoint_url", origin);
    endpoint_url = std::move(url);
  }
  builder.set_endpoint_url(std::move(endpoint_url));

  // 19.
  builder.set_behavior_version(self.behavior_version_)
      .set_http_client(self.http_client_)
      .set_app_name(std::move(app_name));

  // 20: the identity cache; a lazy one from the 2024-03-28 behaviour on.
  std::optional<tazu_vorlin_runtime_api::client::identity::SharedIdentityCache> identity_cache =
      self.identity_cache_;
  if (!identity_cache && self.behavior_version_ &&
      !self.behavior_version_->is_before(
          tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::v2024_03_28())) {
    identity_cache = tazu_vorlin_runtime::client::identity::cache::lazy::LazyCacheBuilder().build();
  }

  // 21-23: checksums and the account-id endpoint mode.
  auto request_checksum = self.request_checksum_calculation_;
  if (!request_checksum)
    request_checksum = co_await dp::checksums::request_checksum_calculation_provider(conf);
  auto response_checksum = self.response_checksum_validation_;
  if (!response_checksum)
    response_checksum = co_await dp::checksums::response_checksum_validation_provider(conf);
  auto account_id_mode = self.account_id_endpoint_mode_;
  if (!account_id_mode)
    account_id_mode =
        co_await dp::account_id_endpoint_mode::account_id_endpoint_mode_provider(conf);

  // 24-25.
  builder.set_identity_cache(std::move(identity_cache))
      .set_credentials_provider(std::move(credentials_provider))
      .set_token_provider(std::move(token_provider))
      .sleep_impl(sleep)
      .set_use_fips(use_fips)
      .set_use_dual_stack(use_dual_stack)
      .set_disable_request_compression(disable_request_compression)
      .set_request_min_compression_size_bytes(min_compression)
      .set_stalled_stream_protection_config(self.stalled_stream_protection_config_)
      .set_request_checksum_calculation(request_checksum)
      .set_response_checksum_validation(response_checksum)
      .set_account_id_endpoint_mode(account_id_mode);
  co_return std::move(builder).build();
}

}  // namespace tazu_config::loader
