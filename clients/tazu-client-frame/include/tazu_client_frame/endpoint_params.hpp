#pragma once

// The endpoint-parameter machinery the service clients share: the parameters gathered from
// the call's configuration (region, FIPS and dual-stack flags, a custom endpoint), the
// interceptor of each operation that stores them for the runtime, the adapter the runtime
// calls, and the resolver that runs a client's rule tree over its partition table.
//
// A client whose rules take further parameters brings its own `Params` record and its
// `Params::Builder` over `ParamsBuilderBase`; everything else works on either.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_client_frame/endpoint_lib/partition.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/error.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/endpoint.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_client_frame::endpoint {

using tazu_vorlin_runtime_api::client::endpoint::EndpointFuture;
using tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams;
using tazu_vorlin_runtime_api::client::endpoint::ResolveEndpointError;
using tazu_vorlin_types::error::BoxError;
// What a rule tree gives.
using EndpointResult =
    base_error::Result<tazu_vorlin_types::endpoint::Endpoint, ResolveEndpointError>;
using endpoint_lib::DiagnosticCollector;

// A required parameter that was missing.
class InvalidParams final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit InvalidParams(std::string field) : field_(std::move(field)) {}
  const std::string& field() const { return field_; }
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("a required field was missing: `") && f.write(field_) && f.write("`");
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("InvalidParams").field("field", field_).finish();
  }

 private:
  std::string field_;
};

// The settings every client's parameters share, each possibly unset; `Self` is the
// client's builder, whose `build` applies the defaults and checks the required fields.
template <class Self>
class ParamsBuilderBase {
 public:
  Self& set_region(std::optional<std::string> v) {
    region_ = std::move(v);
    return self();
  }
  Self& region(std::string v) { return set_region(std::move(v)); }
  Self& set_use_dual_stack(std::optional<bool> v) {
    use_dual_stack_ = v;
    return self();
  }
  Self& use_dual_stack(bool v) { return set_use_dual_stack(v); }
  Self& set_use_fips(std::optional<bool> v) {
    use_fips_ = v;
    return self();
  }
  Self& use_fips(bool v) { return set_use_fips(v); }
  Self& set_endpoint(std::optional<std::string> v) {
    endpoint_ = std::move(v);
    return self();
  }
  Self& endpoint(std::string v) { return set_endpoint(std::move(v)); }
  // The call's settings: region, dual-stack and FIPS flags and endpoint URL, newest layer
  // first; an explicit unset, like an absent value, leaves the field unset.
  Self& settings_from(const tazu_vorlin_types::config_bag::ConfigBag& bag);

 protected:
  // Unset flags become false; then a required field still unset is refused.
  base_error::Result<void, InvalidParams> apply_defaults() {
    if (!use_dual_stack_) use_dual_stack_ = false;
    if (!use_fips_) use_fips_ = false;
    if (!use_dual_stack_) return std::unexpected(InvalidParams("use_dual_stack"));
    if (!use_fips_) return std::unexpected(InvalidParams("use_fips"));
    return {};
  }
  std::optional<std::string> region_;
  std::optional<bool> use_dual_stack_;
  std::optional<bool> use_fips_;
  std::optional<std::string> endpoint_;

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

class ParamsBuilder;

// The parameters of the identity-pool and portal rule trees.
struct Params {
  using Builder = ParamsBuilder;
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  static ParamsBuilder builder();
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

class ParamsBuilder final : public ParamsBuilderBase<ParamsBuilder> {
 public:
  [[nodiscard]] base_error::Result<Params, InvalidParams> build() &&;
  [[nodiscard]] base_error::Result<Params, InvalidParams> build() const& {
    return ParamsBuilder(*this).build();
  }
};

inline ParamsBuilder Params::builder() { return ParamsBuilder(); }

// The URL endpoint of a rule, and a rule's error (without a source: the resolver gives it
// the partition lookup's error).
EndpointResult url(std::string text);
EndpointResult fail(std::string message);
// "https://<label>.<region>.<suffix>".
EndpointResult host_url(std::string_view label, std::string_view region, std::string_view suffix);

// The rule every tree tries first: a custom endpoint is taken as it is, unless FIPS or dual
// stack is asked for with it; nothing when there is none.
std::optional<EndpointResult> custom_endpoint_rule(const std::optional<std::string>& endpoint,
                                                   bool use_fips, bool use_dual_stack);

// A tree's failure as the resolver gives it: its own source dropped, the last error the
// partition lookup reported (if any) as the source.
BoxError with_diagnostics(ResolveEndpointError error, DiagnosticCollector& diagnostics);

// The client's own resolver interface, over typed parameters.
template <class P>
class ResolveEndpoint {
 public:
  virtual ~ResolveEndpoint() = default;
  virtual EndpointFuture resolve_endpoint(const P& params) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
};

// A client's rule tree over its own copy of its package's partition table. `Rules` is
// `EndpointResult (*)(const P&, DiagnosticCollector&, const PartitionResolver&)`; each
// resolution has a collector of its own.
template <class P, auto Rules>
class DefaultResolver final : public ResolveEndpoint<P> {
 public:
  explicit DefaultResolver(endpoint_lib::PartitionResolver partition_resolver)
      : partition_resolver_(std::move(partition_resolver)) {}
  EndpointFuture resolve_endpoint(const P& params) const override {
    DiagnosticCollector diagnostics;
    EndpointResult result = Rules(params, diagnostics, partition_resolver_);
    if (!result)
      return EndpointFuture::ready(
          std::unexpected(with_diagnostics(std::move(result.error()), diagnostics)));
    return EndpointFuture::ready(std::move(*result));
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
    auto params = std::move(typename P::Builder().settings_from(bag)).build();
    if (!params) {
      return std::unexpected(tazu_vorlin_types::error::box_error(
          tazu_vorlin_runtime_api::client::interceptors::error::ContextAttachedError(
              "endpoint params could not be built", std::move(params.error()))));
    }
    bag.interceptor_state().store_put(EndpointResolverParams::make(std::move(*params)));
    return {};
  }
};

// The four settings as the call's configuration holds them.
struct BagSettings {
  std::optional<std::string> region;
  std::optional<bool> use_dual_stack;
  std::optional<bool> use_fips;
  std::optional<std::string> endpoint;
};
BagSettings bag_settings(const tazu_vorlin_types::config_bag::ConfigBag& bag);

template <class Self>
Self& ParamsBuilderBase<Self>::settings_from(const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  BagSettings s = bag_settings(bag);
  if (s.region) region_ = std::move(s.region);
  if (s.use_dual_stack) use_dual_stack_ = s.use_dual_stack;
  if (s.use_fips) use_fips_ = s.use_fips;
  if (s.endpoint) endpoint_ = std::move(s.endpoint);
  return self();
}

}  // namespace tazu_client_frame::endpoint
