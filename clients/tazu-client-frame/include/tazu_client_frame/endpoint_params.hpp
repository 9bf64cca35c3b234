#pragma once

// The endpoint-parameter machinery the service clients share: the parameters gathered from
// the call's configuration (region, FIPS and dual-stack flags, a custom endpoint), the
// interceptor of each operation that stores them for the runtime, the adapter the runtime
// calls, and the resolver that runs a client's rule tree over its partition table.
//
// A client whose rules take further parameters brings its own `Params` record with the
// same static `from_bag`; everything else works on either.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_client_frame/endpoint_lib/partition.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/endpoint.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_client_frame::endpoint {

using tazu_vorlin_runtime_api::client::endpoint::EndpointFuture;
using tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams;
using tazu_vorlin_types::error::BoxError;
using EndpointResult = base_error::Result<tazu_vorlin_types::endpoint::Endpoint, BoxError>;

// The four settings every rule tree reads from the call's configuration.
struct ConfigSettings {
  std::optional<std::string> region;
  std::optional<bool> use_dual_stack;
  std::optional<bool> use_fips;
  std::optional<std::string> endpoint;
};
// Region, dual-stack and FIPS flags and the endpoint URL, newest layer first; an explicit
// unset reads as absent.
ConfigSettings settings_from(const tazu_vorlin_types::config_bag::ConfigBag& bag);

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
  // The flags default to false, so nothing is required.
  static Params from_bag(const tazu_vorlin_types::config_bag::ConfigBag& bag);
};

// A required parameter that was missing.
class InvalidParams final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit InvalidParams(std::string field) : field_(std::move(field)) {}
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("a required field was missing: `") && f.write(field_) && f.write("`");
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("InvalidParams").field("field", field_).finish();
  }

 private:
  std::string field_;
};

// The URL endpoint of a rule, and a rule's error (with the lookup's error as its source).
EndpointResult url(std::string text);
EndpointResult fail(std::string message, BoxError source = nullptr);
// "https://<label>.<region>.<suffix>".
EndpointResult host_url(std::string_view label, std::string_view region, std::string_view suffix);

// The rule every tree tries first: a custom endpoint is taken as it is, unless FIPS or dual
// stack is asked for with it; nothing when there is none.
std::optional<EndpointResult> custom_endpoint_rule(const std::optional<std::string>& endpoint,
                                                   bool use_fips, bool use_dual_stack);

// The client's own resolver interface, over typed parameters.
template <class P>
class ResolveEndpoint {
 public:
  virtual ~ResolveEndpoint() = default;
  virtual EndpointFuture resolve_endpoint(const P& params) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
};

// A client's rule tree over its own copy of its package's partition table. `Rules` is
// `EndpointResult (*)(const P&, const PartitionResolver&)`.
template <class P, auto Rules>
class DefaultResolver final : public ResolveEndpoint<P> {
 public:
  explicit DefaultResolver(endpoint_lib::PartitionResolver partition_resolver)
      : partition_resolver_(std::move(partition_resolver)) {}
  EndpointFuture resolve_endpoint(const P& params) const override {
    return EndpointFuture::ready(Rules(params, partition_resolver_));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("DefaultResolver")
        .field("partition_resolver", partition_resolver_)
        .finish();
  }

 private:
  endpoint_lib::PartitionResolver partition_resolver_;
};

// The runtime's resolver interface over a resolver of the client's own.
template <class P, class R>
class DowncastParams final : public tazu_vorlin_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit DowncastParams(R inner) : inner_(std::move(inner)) {}
  EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const override {
    const P* typed = params.get<P>();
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

// Before each call is serialized: gathers the parameters and stores them for the runtime.
template <class Op, class P>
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
    bag.interceptor_state().store_put(EndpointResolverParams::make(P::from_bag(bag)));
    return {};
  }
};

}  // namespace tazu_client_frame::endpoint
