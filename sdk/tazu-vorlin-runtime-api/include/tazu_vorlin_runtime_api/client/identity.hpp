#pragma once

// Resolved identities and the interfaces that produce them. An `Identity` holds data of
// any type (credentials, a bearer token, the anonymous identity) with an optional expiry
// and typed properties; copies share the data. Identity resolvers are held through
// `SharedIdentityResolver`, which pairs each with its cache partition: a number drawn once
// from a process-wide counter (unique across threads), or the one the resolver owns, so
// that every resolver made from one shared provider handle shares its cache entry.

#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components_fwd.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/type_erasure.hpp"

namespace tazu_vorlin_runtime_api::client::identity {

using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::type_erasure::TypeErasedBox;
using tazu_vorlin_types::type_erasure::TypeId;
using SystemTime = std::chrono::system_clock::time_point;

class BuildError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit BuildError(std::string_view missing_field) : field_(missing_field) {}
  std::string_view missing_field() const { return field_; }
  // "required field `data` was not set"
  bool fmt_display(debug_render::Formatter& f) const override;
  // "BuildError { kind: MissingRequiredField(\"data\") }"
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string_view field_;  // static text
};

class Identity {
 public:
  template <class T>
  requires debug_render::Renderable<T>
  static Identity make(T data, std::optional<SystemTime> expiration) {
    Identity id;
    id.set_data(std::move(data));
    id.expiration_ = expiration;
    return id;
  }

  // The data seen as a T, or null when it is of another type.
  template <class T>
  const T* data() const {
    if (data_type_ != tazu_vorlin_types::type_erasure::type_id<T>()) return nullptr;
    return static_cast<const T*>(data_.get());
  }
  const std::optional<SystemTime>& expiration() const { return expiration_; }

  // The property of type T, or null.
  template <class T>
  const T* property() const {
    auto it = properties_.find(tazu_vorlin_types::type_erasure::type_id<T>());
    return it == properties_.end() ? nullptr : it->second->template downcast_ref<T>();
  }

  // "Identity { data: .., expiration: .., property_0: .., .. }"
  friend bool debug_fmt(debug_render::Formatter& f, const Identity& id);

 private:
  friend class Builder;
  using DataDebug = bool (*)(const void*, debug_render::Formatter&);

  Identity() = default;
  template <class T>
  void set_data(T data) {
    data_ = std::make_shared<const T>(std::move(data));
    data_type_ = tazu_vorlin_types::type_erasure::type_id<T>();
    data_debug_ = [](const void* p, debug_render::Formatter& f) {
      return debug_render::format_debug(f, *static_cast<const T*>(p));
    };
  }

  std::shared_ptr<const void> data_;
  TypeId data_type_;
  DataDebug data_debug_ = nullptr;
  std::optional<SystemTime> expiration_;
  std::unordered_map<TypeId, std::shared_ptr<const TypeErasedBox>,
                     tazu_vorlin_types::type_erasure::TypeIdHash>
      properties_;
};

class Builder {
 public:
  template <class T>
  Builder data(T value) && {
    set_data(std::move(value));
    return std::move(*this);
  }
  template <class T>
  Builder& set_data(T value) {
    identity_.set_data(std::move(value));
    has_data_ = true;
    return *this;
  }
  Builder expiration(std::optional<SystemTime> at) && {
    identity_.expiration_ = at;
    return std::move(*this);
  }
  // Stores the value under its type, replacing an earlier value of that type.
  template <class T>
  Builder property(T value) && {
    identity_.properties_.insert_or_assign(
        tazu_vorlin_types::type_erasure::type_id<T>(),
        std::make_shared<const TypeErasedBox>(TypeErasedBox::make(std::move(value))));
    return std::move(*this);
  }
  [[nodiscard]] base_error::Result<Identity, BuildError> build() &&;

 private:
  Identity identity_;
  bool has_data_ = false;
};

// Names one resolver inside the identity cache.
struct IdentityCachePartition {
  std::size_t id = 0;
  // Draws the next number of the process-wide counter (0, 1, 2, ... in drawing order).
  static IdentityCachePartition new_partition();
  friend bool operator==(const IdentityCachePartition&, const IdentityCachePartition&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const IdentityCachePartition& p) {
    return f.debug_tuple("IdentityCachePartition").field(p.id).finish();
  }
};

// Where the identity of a resolver is kept.
enum class IdentityCacheSite : std::uint8_t { RuntimeComponentsCache, ResolverCache };

using IdentityFuture =
    tazu_vorlin_async::future::NowOrLater<base_error::Result<Identity, BoxError>>;

class ResolveIdentity : public shared::DebugObject {
 public:
  virtual IdentityFuture resolve_identity(const RuntimeComponents& components,
                                          const ConfigBag& bag) const = 0;
  // An identity to offer when a resolution is interrupted.
  virtual std::optional<Identity> fallback_on_interrupt() const { return std::nullopt; }
  virtual IdentityCacheSite cache_location() const {
    return IdentityCacheSite::RuntimeComponentsCache;
  }
  // The partition this resolver owns, if any.
  virtual std::optional<IdentityCachePartition> cache_partition() const { return std::nullopt; }
};

class SharedIdentityResolver {
 public:
  // Takes the resolver's own partition, or draws a new one.
  explicit SharedIdentityResolver(std::shared_ptr<const ResolveIdentity> inner)
      : inner_(std::move(inner)), cache_partition_(partition_for(*inner_)) {}
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>, ResolveIdentity>
  static SharedIdentityResolver make(T&& value) {
    return SharedIdentityResolver(
        std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(value)));
  }

  const ResolveIdentity& operator*() const { return *inner_; }
  const ResolveIdentity* operator->() const { return inner_.get(); }
  IdentityCachePartition cache_partition() const { return cache_partition_; }

  friend bool debug_fmt(debug_render::Formatter& f, const SharedIdentityResolver& r) {
    return f.debug_struct("SharedIdentityResolver")
        .field("inner", *r.inner_)
        .field("cache_partition", r.cache_partition_)
        .finish();
  }

 private:
  static IdentityCachePartition partition_for(const ResolveIdentity& r) {
    if (auto own = r.cache_partition()) return *own;
    return IdentityCachePartition::new_partition();
  }

  std::shared_ptr<const ResolveIdentity> inner_;
  IdentityCachePartition cache_partition_;
};

class ResolveCachedIdentity : public shared::DebugObject {
 public:
  virtual IdentityFuture resolve_cached_identity(SharedIdentityResolver resolver,
                                                 const RuntimeComponents& components,
                                                 const ConfigBag& bag) const = 0;
  [[nodiscard]] virtual base_error::Result<void, BoxError> validate_base_client_config(
      const RuntimeComponentsBuilder&, const ConfigBag&) const {
    return {};
  }
  [[nodiscard]] virtual base_error::Result<void, BoxError> validate_final_config(
      const RuntimeComponents&, const ConfigBag&) const {
    return {};
  }
};

struct SharedIdentityCacheName {
  static constexpr std::string_view name = "SharedIdentityCache";
};
using SharedIdentityCache = shared::SharedHandle<ResolveCachedIdentity, SharedIdentityCacheName>;

}  // namespace tazu_vorlin_runtime_api::client::identity
