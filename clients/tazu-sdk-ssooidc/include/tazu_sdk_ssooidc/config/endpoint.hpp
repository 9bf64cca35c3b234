#pragma once

// The endpoint rules of the OIDC service: the parameters gathered from the call's
// configuration (region, FIPS and dual-stack flags, a custom endpoint), the interceptor of
// each operation that stores them, and the resolver that turns them into the service's URL
// with the partition table.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_client_frame/endpoint_lib/partition.hpp"
#include "tazu_client_frame/endpoint_params.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/region.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_sdk_ssooidc::config::endpoint {

using tazu_vorlin_runtime_api::client::endpoint::EndpointFuture;
using tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams;

struct Params {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  friend bool operator==(const Params&, const Params&) = default;
  // "Params { region: Some(\"us-east-1\"), use_dual_stack: false, use_fips: false, endpoint: None
  // }"
  friend bool debug_fmt(debug_render::Formatter& f, const Params& p) {
    return f.debug_struct("Params")
        .field("region", p.region)
        .field("use_dual_stack", p.use_dual_stack)
        .field("use_fips", p.use_fips)
        .field("endpoint", p.endpoint)
        .finish();
  }
};

// A required parameter that was missing; none of these parameters is required.
using tazu_client_frame::endpoint::InvalidParams;

class ParamsBuilder {
 public:
  ParamsBuilder& set_region(std::optional<std::string> v) {
    region_ = std::move(v);
    return *this;
  }
  ParamsBuilder& set_use_dual_stack(std::optional<bool> v) {
    use_dual_stack_ = v;
    return *this;
  }
  ParamsBuilder& set_use_fips(std::optional<bool> v) {
    use_fips_ = v;
    return *this;
  }
  ParamsBuilder& set_endpoint(std::optional<std::string> v) {
    endpoint_ = std::move(v);
    return *this;
  }
  [[nodiscard]] base_error::Result<Params, InvalidParams> build() && {
    return Params{std::move(region_), use_dual_stack_.value_or(false), use_fips_.value_or(false),
                  std::move(endpoint_)};
  }

 private:
  std::optional<std::string> region_;
  std::optional<bool> use_dual_stack_;
  std::optional<bool> use_fips_;
  std::optional<std::string> endpoint_;
};

// The client's own resolver interface, over typed parameters.
class ResolveEndpoint {
 public:
  virtual ~ResolveEndpoint() = default;
  virtual EndpointFuture resolve_endpoint(const Params& params) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
};

// The service's rules over its own copy of the package's partition table.
class DefaultResolver final : public ResolveEndpoint {
 public:
  DefaultResolver();
  explicit DefaultResolver(tazu_client_frame::endpoint_lib::PartitionResolver partition_resolver)
      : partition_resolver_(std::move(partition_resolver)) {}
  EndpointFuture resolve_endpoint(const Params& params) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  tazu_client_frame::endpoint_lib::PartitionResolver partition_resolver_;
};

// The runtime's resolver interface over a resolver of the client's own.
template <class R>
class DowncastParams final : public tazu_vorlin_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit DowncastParams(R inner) : inner_(std::move(inner)) {}
  EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const override {
    const Params* typed = params.get<Params>();
    if (typed == nullptr) {
      return EndpointFuture::ready(std::unexpected(
          tazu_vorlin_types::error::box_message("params of expected type was not present")));
    }
    return inner_.resolve_endpoint(*typed);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("DowncastParams")
        .field(
            debug_render::With{[this](debug_render::Formatter& g) { return inner_.fmt_debug(g); }})
        .finish();
  }
  const R& inner() const { return inner_; }

 private:
  R inner_;
};

// The client's built-in resolver as the runtime holds it.
tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver default_endpoint_resolver();

// The parameters a call's configuration asks for.
Params params_from(const tazu_vorlin_types::config_bag::ConfigBag& bag);

// Before each call is serialized: gathers the parameters and stores them for the runtime.
template <class Op>
class EndpointParamsInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write(Op::kEndpointParamsInterceptorName);
  }
  std::string_view name() const override { return Op::kEndpointParamsInterceptorName; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_execution(
      const tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef&
          context,
      tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
    if (context.inner().input() == nullptr) {
      tazu_vorlin_types::fatal_assertion(
          "`input` wasn't set in the underlying interceptor context. This is a bug.");
    }
    if (context.inner().input()->template view_as<typename Op::Input>() == nullptr) {
      return std::unexpected(
          tazu_vorlin_types::error::box_message(std::string(Op::kInputDowncastText)));
    }
    bag.interceptor_state().store_put(EndpointResolverParams::make(params_from(bag)));
    return {};
  }
};

}  // namespace tazu_sdk_ssooidc::config::endpoint
