#pragma once

// The metrics service client: its configuration builder, the client, and PostMetrics as a
// runtime operation. Requests are signed with Signature Version 4 under "execute-api" with
// the credentials of the configured provider; the endpoint comes whole from the configured
// resolver (the service has no endpoint rules), whatever the request holds.
//
//   auto conf = config::Builder().http_client(http).endpoint_resolver(StaticEndpoint{url})
//                   .credentials_provider(provider).region(region)
//                   .behavior_version(BehaviorVersion::latest()).build();
//   auto client = Client::from_conf(std::move(conf));   // error: construction refused
//   auto sent = co_await client->post_metrics().metric_data(datum).send();

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "olvex_toolkit_telemetry_client/error.hpp"
#include "olvex_toolkit_telemetry_client/types.hpp"
#include "tazu_client_frame/client.hpp"
#include "tazu_client_frame/operation.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_types/app_name.hpp"
#include "tazu_types/region.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"

namespace olvex_toolkit_telemetry_client {

const tazu_client_frame::ServiceConstants& service();

namespace config::endpoint {

using tazu_vorlin_runtime_api::client::endpoint::EndpointFuture;

// The service's endpoint parameters: none.
struct Params {
  friend bool debug_fmt(debug_render::Formatter& f, const Params&) { return f.write("Params"); }
};

// The client's own resolver interface.
class ResolveEndpoint {
 public:
  virtual ~ResolveEndpoint() = default;
  virtual EndpointFuture resolve_endpoint(const Params& params) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
};

// The client's interface, named apart from the runtime's interface of the same name.
using ClientResolveEndpoint = ResolveEndpoint;

// The runtime's resolver interface over a resolver of the client's own.
class DowncastParams final : public tazu_vorlin_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit DowncastParams(std::shared_ptr<const ClientResolveEndpoint> inner)
      : inner_(std::move(inner)) {}
  EndpointFuture resolve_endpoint(
      const tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams& params)
      const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::shared_ptr<const ClientResolveEndpoint> inner_;
};

}  // namespace config::endpoint

namespace operation::post_metrics {

using types::PostMetricsInput;
using types::PostMetricsOutput;

// Stores the (empty) endpoint parameters before each call is serialized.
class PostMetricsEndpointParamsInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("PostMetricsEndpointParamsInterceptor");
  }
  std::string_view name() const override { return "PostMetricsEndpointParamsInterceptor"; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_execution(
      const tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef&
          context,
      tazu_vorlin_types::config_bag::ConfigBag& bag) const override;
};

struct PostMetrics final : tazu_client_frame::OperationPlugin<PostMetrics> {
  static constexpr std::string_view kName = "PostMetrics";
  static constexpr std::string_view kModule =
      "olvex_toolkit_telemetry_client::operation::post_metrics";
  static constexpr std::string_view kPath = "/metrics";
  static constexpr bool kSensitiveOutput = false;
  using Input = PostMetricsInput;
  using Output = PostMetricsOutput;
  using Error = PostMetricsError;
  using EndpointParamsInterceptor = PostMetricsEndpointParamsInterceptor;
  static const tazu_client_frame::ServiceConstants& service() {
    return olvex_toolkit_telemetry_client::service();
  }
  static tazu_vorlin_types::body::SdkBody serialize_body(const Input& input);
  // The body of a success is not read.
  static base_error::Result<Output, Error> read_success(
      std::uint16_t status, const tazu_vorlin_runtime_api::http::headers::Headers& headers,
      std::string_view body);
  static Error read_error(std::uint16_t status,
                          const tazu_vorlin_runtime_api::http::headers::Headers& headers,
                          std::string_view body) {
    return de_post_metrics_http_error(status, headers, body);
  }
};

using SdkError = tazu_client_frame::SdkError<PostMetrics>;

namespace builders {

class PostMetricsFluentBuilder {
 public:
  explicit PostMetricsFluentBuilder(tazu_client_frame::SharedHandle handle)
      : handle_(std::move(handle)) {}
  PostMetricsFluentBuilder tazu_product(types::TazuProduct v) && {
    return with(std::move(inner_).tazu_product(std::move(v)));
  }
  PostMetricsFluentBuilder tazu_product_version(std::string v) && {
    return with(std::move(inner_).tazu_product_version(std::move(v)));
  }
  PostMetricsFluentBuilder client_id(const std::array<std::uint8_t, 16>& uuid) && {
    return with(std::move(inner_).client_id(uuid));
  }
  PostMetricsFluentBuilder os(std::string v) && { return with(std::move(inner_).os(std::move(v))); }
  PostMetricsFluentBuilder os_architecture(std::string v) && {
    return with(std::move(inner_).os_architecture(std::move(v)));
  }
  PostMetricsFluentBuilder os_version(std::string v) && {
    return with(std::move(inner_).os_version(std::move(v)));
  }
  PostMetricsFluentBuilder parent_product(std::string v) && {
    return with(std::move(inner_).parent_product(std::move(v)));
  }
  PostMetricsFluentBuilder parent_product_version(std::string v) && {
    return with(std::move(inner_).parent_product_version(std::move(v)));
  }
  PostMetricsFluentBuilder metric_data(types::MetricDatum v) && {
    return with(std::move(inner_).metric_data(std::move(v)));
  }
  // Settings that replace the client's for this call only.
  PostMetricsFluentBuilder config_override(tazu_client_frame::Builder config_override) && {
    config_override_.emplace(std::move(config_override));
    return std::move(*this);
  }
  // Sends the call. Defined in client.cpp, so that a unit including this header does not
  // instantiate the client frame's call path.
  boost::asio::awaitable<base_error::Result<PostMetricsOutput, SdkError>> send() &&;

 private:
  PostMetricsFluentBuilder with(types::PostMetricsInputBuilder inner) {
    inner_ = std::move(inner);
    return std::move(*this);
  }
  tazu_client_frame::SharedHandle handle_;
  types::PostMetricsInputBuilder inner_;
  std::optional<tazu_client_frame::Builder> config_override_;
};

}  // namespace builders
}  // namespace operation::post_metrics

namespace config {

using tazu_client_frame::BehaviorVersion;
using tazu_client_frame::Config;

class Builder {
 public:
  Builder() : inner_(service()) {}

  Builder http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient client) &&;
  Builder endpoint_resolver(std::shared_ptr<const endpoint::ResolveEndpoint> resolver) &&;
  // Registered as the resolver of "sigv4", in a new identity-cache partition.
  Builder credentials_provider(
      tazu_credential_types::provider::credentials::SharedCredentialsProvider provider) &&;
  Builder behavior_version(BehaviorVersion version) &&;
  Builder app_name(tazu_types::app_name::AppName name) &&;
  Builder region(tazu_types::region::Region region) &&;

  // The frame's builder, for settings without a setter of their own (plugins, time source).
  tazu_client_frame::Builder& inner() { return inner_; }
  Config build() && { return std::move(inner_).build(); }

 private:
  tazu_client_frame::Builder inner_;
};

}  // namespace config

namespace client {

class Client {
 public:
  // The client, or the construction error (no behaviour version, a configuration that fails
  // validation); never a stop of the process.
  [[nodiscard]] static base_error::Result<Client, tazu_client_frame::ConstructionError> from_conf(
      config::Config conf);

  operation::post_metrics::builders::PostMetricsFluentBuilder post_metrics() const {
    return operation::post_metrics::builders::PostMetricsFluentBuilder(handle_);
  }
  const tazu_client_frame::SharedHandle& handle() const { return handle_; }

 private:
  explicit Client(tazu_client_frame::SharedHandle handle) : handle_(std::move(handle)) {}
  tazu_client_frame::SharedHandle handle_;
};

}  // namespace client

}  // namespace olvex_toolkit_telemetry_client
