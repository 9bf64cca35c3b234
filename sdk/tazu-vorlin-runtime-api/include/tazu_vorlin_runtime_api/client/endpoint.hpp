#pragma once

// Endpoint resolution: the parameters an operation keeps in its bag, the resolver
// interface and its errors, and the host prefix an operation puts in front of the
// endpoint's authority.

#include <base_error/result.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/endpoint.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/type_erasure.hpp"

namespace tazu_vorlin_runtime_api::client::endpoint {

using tazu_vorlin_types::error::BoxError;

// A host prefix such as "data-"; kept in the operation's bag.
class EndpointPrefix {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<EndpointPrefix>;
  explicit EndpointPrefix(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string_view as_str() const { return prefix_; }
  friend bool debug_fmt(debug_render::Formatter& f, const EndpointPrefix& p) {
    return f.debug_tuple("EndpointPrefix").field(p.prefix_).finish();
  }

 private:
  std::string prefix_;
};

// The endpoint parameters of the operation's client, of the client's own type, plus
// extra values by type (the orchestrator adds the resolved identity).
class EndpointResolverParams {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<EndpointResolverParams>;

  // `EndpointResolverParams::new` (`new` is a C++ keyword, so the maker is `make`): the
  // parameters with no extra values.
  template <class T>
  static EndpointResolverParams make(T params) {
    return EndpointResolverParams(
        tazu_vorlin_types::type_erasure::TypeErasedBox::make(std::move(params)));
  }
  EndpointResolverParams(const EndpointResolverParams& other);
  EndpointResolverParams& operator=(const EndpointResolverParams& other);
  EndpointResolverParams(EndpointResolverParams&&) noexcept = default;
  EndpointResolverParams& operator=(EndpointResolverParams&&) noexcept = default;

  // The parameters seen as a T, or null.
  template <class T>
  const T* get() const {
    return inner_->downcast_ref<T>();
  }
  // Stores a value under its type, replacing an earlier value of that type.
  template <class T>
  void set_property(T value) {
    properties_.insert_or_assign(
        tazu_vorlin_types::type_erasure::type_id<T>(),
        std::make_shared<const tazu_vorlin_types::type_erasure::TypeErasedBox>(
            tazu_vorlin_types::type_erasure::TypeErasedBox::make(std::move(value))));
  }
  template <class T>
  const T* get_property() const {
    auto it = properties_.find(tazu_vorlin_types::type_erasure::type_id<T>());
    return it == properties_.end() ? nullptr : it->second->template downcast_ref<T>();
  }
  std::size_t property_count() const { return properties_.size(); }

  friend bool debug_fmt(debug_render::Formatter& f, const EndpointResolverParams& p);

 private:
  explicit EndpointResolverParams(tazu_vorlin_types::type_erasure::TypeErasedBox inner)
      : inner_(std::make_shared<const tazu_vorlin_types::type_erasure::TypeErasedBox>(
            std::move(inner))) {}
  // The parameters are shared between copies (the bag may copy the record); properties
  // are per copy.
  std::shared_ptr<const tazu_vorlin_types::type_erasure::TypeErasedBox> inner_;
  std::unordered_map<tazu_vorlin_types::type_erasure::TypeId,
                     std::shared_ptr<const tazu_vorlin_types::type_erasure::TypeErasedBox>,
                     tazu_vorlin_types::type_erasure::TypeIdHash>
      properties_;
};

// An endpoint resolver's own failure, and the orchestrator's failures to apply one.
class ResolveEndpointError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ResolveEndpointError(std::string message) : message_(std::move(message)) {}
  static ResolveEndpointError from_source(std::string message, BoxError source) {
    ResolveEndpointError e(std::move(message));
    e.source_ = std::move(source);
    return e;
  }
  ResolveEndpointError with_source(BoxError source) && {
    source_ = std::move(source);
    return std::move(*this);
  }

  const std::string& message() const { return message_; }
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message_); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ResolveEndpointError")
        .field("message", message_)
        .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
        .finish();
  }
  const ErrorObject* source() const override { return source_.get(); }

 private:
  std::string message_;
  BoxError source_;
};

using EndpointFuture = tazu_vorlin_async::future::NowOrLater<
    base_error::Result<tazu_vorlin_types::endpoint::Endpoint, BoxError>>;

class ResolveEndpoint : public shared::DebugObject {
 public:
  virtual EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const = 0;
  // A last change to the parameters before resolution; by default none.
  [[nodiscard]] virtual base_error::Result<void, BoxError> finalize_params(
      EndpointResolverParams&) const {
    return {};
  }
};

struct SharedEndpointResolverName {
  static constexpr std::string_view name = "SharedEndpointResolver";
};
using SharedEndpointResolver = shared::SharedHandle<ResolveEndpoint, SharedEndpointResolverName>;

namespace error {

class InvalidEndpointError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct EndpointMustHaveScheme {};
  struct FailedToConstructAuthority {
    std::string authority;
    tazu_vorlin_types::error::BoxError source;
  };
  struct FailedToConstructUri {
    tazu_vorlin_types::error::BoxError source;
  };
  using Kind =
      std::variant<EndpointMustHaveScheme, FailedToConstructAuthority, FailedToConstructUri>;

  static InvalidEndpointError endpoint_must_have_scheme() {
    return InvalidEndpointError(EndpointMustHaveScheme{});
  }
  static InvalidEndpointError failed_to_construct_authority(
      std::string authority, tazu_vorlin_types::error::BoxError source) {
    return InvalidEndpointError(
        FailedToConstructAuthority{std::move(authority), std::move(source)});
  }
  static InvalidEndpointError failed_to_construct_uri(tazu_vorlin_types::error::BoxError source) {
    return InvalidEndpointError(FailedToConstructUri{std::move(source)});
  }

  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  explicit InvalidEndpointError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace error

}  // namespace tazu_vorlin_runtime_api::client::endpoint
