/*
 * Splits configuration into a mutable builder, where every component may be absent, and a built
 * set, where four components are held by value and can be returned without a check. Setters and
 * pushes wrap each component with the builder's name, and `merge_from` combines builders without
 * renaming what it copies. Validation comes in two steps that match the two classes: the base
 * check sees a builder, the final check sees the built `RuntimeComponents`. `build` consumes the
 * builder, so the base check and any reading of the builder have to come before it. Names and
 * messages are string views, so their text must outlive the objects here.
 */
#pragma once

// The twelve pluggable components with which the orchestrator runs one operation. A
// `RuntimeComponentsBuilder` collects them while runtime plugins configure a client or an
// operation; each component remembers (`Tracked`) the name of the builder that set it.
// Merging a builder into another replaces single components and appends lists, so that a
// later contributor wins. `build` checks the required components and gives the read-only
// `RuntimeComponents` of one operation, with the retry classifiers in priority order.
// Components are shared handles: copies share the objects, which may be used from any
// thread.

#include <base_error/result.hpp>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/retries.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime_api::client::runtime_components {

using auth::AuthSchemeId;
using auth::AuthSchemeIdHash;
using auth::SharedAuthScheme;
using auth::SharedAuthSchemeOptionResolver;
using endpoint::SharedEndpointResolver;
using http::SharedHttpClient;
using identity::SharedIdentityCache;
using identity::SharedIdentityResolver;
using interceptors::SharedInterceptor;
using retries::SharedRetryClassifier;
using retries::SharedRetryStrategy;
using tazu_vorlin_async::rt::sleep::SharedAsyncSleep;
using tazu_vorlin_async::time::SharedTimeSource;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;

// A component with the name of the builder that set it.
template <class T>
struct Tracked {
  // A view without ownership, copied from the builder's name. It stays valid after the builder is
  // gone only because the text itself is static.
  std::string_view _origin;  // static text
  T value;
  friend bool debug_fmt(debug_render::Formatter& f, const Tracked& t) {
    return f.debug_struct("Tracked").field("_origin", t._origin).field("value", t.value).finish();
  }
};

// A missing required component, by its fixed message.
class BuildError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  // Stores the view, not a copy, so a message built at run time in a temporary string would
  // dangle. String literals are fine.
  explicit BuildError(std::string_view message) : message_(message) {}
  std::string_view message() const { return message_; }
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message_); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("BuildError").field(message_).finish();
  }

 private:
  std::string_view message_;
};

// How the auth schemes find their identity resolvers.
class GetIdentityResolver {
 public:
  // Virtual because `RuntimeComponents` derives from this interface and could be destroyed through
  // a pointer to it.
  virtual ~GetIdentityResolver() = default;
  // An empty optional means that no resolver is found for the scheme id. The handle is returned by
  // value, so the caller's copy does not depend on this object's lifetime.
  virtual std::optional<SharedIdentityResolver> identity_resolver(
      const AuthSchemeId& scheme_id) const = 0;
};

// Both checks succeed by default, so a validator overrides just the stage it cares about. They are
// const, and `SharedConfigValidator::make` stores the object as const.
class ConfigValidator : public shared::DebugObject {
 public:
  // Runs on a builder, so required components may still be missing; an override must test the
  // optionals before it uses them.
  [[nodiscard]] virtual base_error::Result<void, BoxError> validate_base_client_config(
      const RuntimeComponentsBuilder& components, const ConfigBag& bag) const {
    (void)components;
    (void)bag;
    return {};
  }
  // Runs on the built set, where the option resolver, endpoint resolver, identity cache and retry
  // strategy are present. The HTTP client, time source and sleep may still be absent.
  [[nodiscard]] virtual base_error::Result<void, BoxError> validate_final_config(
      const RuntimeComponents& components, const ConfigBag& bag) const {
    (void)components;
    (void)bag;
    return {};
  }
};

// A check of a configuration: a plain function, which only checks a client's base
// configuration, or a validator object, which checks both.
class SharedConfigValidator {
 public:
  using StaticFn = base_error::Result<void, BoxError> (*)(const RuntimeComponentsBuilder&,
                                                          const ConfigBag&);

  // `StaticFn` is a plain function pointer, so a lambda converts to it only if it captures
  // nothing. A check that needs state has to be a `ConfigValidator`.
  static SharedConfigValidator base_client_config_fn(StaticFn fn) {
    return SharedConfigValidator(fn);
  }
  // Restricted to types derived from `ConfigValidator`, with reference and const stripped first,
  // so both lvalues and temporaries work.
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>, ConfigValidator>
  static SharedConfigValidator make(T&& validator) {
    // The validator is copied or moved into a new shared object, so later changes to the caller's
    // original have no effect here. Copies of the handle share that one object.
    return SharedConfigValidator(std::shared_ptr<const ConfigValidator>(
        std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(validator))));
  }

  [[nodiscard]] base_error::Result<void, BoxError> validate_base_client_config(
      const RuntimeComponentsBuilder& components, const ConfigBag& bag) const;
  // A plain function has no final check: success.
  [[nodiscard]] base_error::Result<void, BoxError> validate_final_config(
      const RuntimeComponents& components, const ConfigBag& bag) const;

  // Shows just which form is held, without looking into the function or the validator.
  friend bool debug_fmt(debug_render::Formatter& f, const SharedConfigValidator& v) {
    return f.debug_struct("SharedConfigValidator")
        .field("inner",
               debug_render::Verbatim{std::holds_alternative<StaticFn>(v.inner_) ? "StaticFn"
                                                                                 : "Shared"})
        .finish();
  }

 private:
  explicit SharedConfigValidator(StaticFn fn) : inner_(fn) {}
  explicit SharedConfigValidator(std::shared_ptr<const ConfigValidator> v) : inner_(std::move(v)) {}
  // Exactly one of the two forms is active, and a null shared pointer cannot come from `make`.
  std::variant<StaticFn, std::shared_ptr<const ConfigValidator>> inner_;
};

using IdentityResolverMap =
    std::unordered_map<AuthSchemeId, Tracked<SharedIdentityResolver>, AuthSchemeIdHash>;

// Single components are optionals that a setter overwrites, while schemes, interceptors,
// classifiers and validators are lists that grow. Setters return a reference to this builder for
// chaining. The `with_` forms work on rvalues and return a new builder by move, so their result
// must be kept.
class RuntimeComponentsBuilder {
 public:
  // Keeps a view of the name and passes it on to each component, so use a literal or other text
  // that lasts as long as the components do.
  explicit RuntimeComponentsBuilder(std::string_view builder_name) : builder_name_(builder_name) {}

  std::string_view builder_name() const { return builder_name_; }

  const std::optional<Tracked<SharedAuthSchemeOptionResolver>>& auth_scheme_option_resolver()
      const {
    return auth_scheme_option_resolver_;
  }
  // Passing `std::nullopt` clears a resolver set earlier, because `track` returns an empty
  // optional and the assignment overwrites the field. The other optional setters behave the same
  // way.
  RuntimeComponentsBuilder& set_auth_scheme_option_resolver(
      std::optional<SharedAuthSchemeOptionResolver> v) {
    auth_scheme_option_resolver_ = track(std::move(v));
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_auth_scheme_option_resolver(T&& resolver) && {
    // `maybe_shared` supplies the handle type, so this form takes a resolver and has no way to say
    // "none"; use the setter with `std::nullopt` to clear.
    set_auth_scheme_option_resolver(
        shared::maybe_shared<SharedAuthSchemeOptionResolver>(std::forward<T>(resolver)));
    return std::move(*this);
  }

  const std::optional<Tracked<SharedHttpClient>>& http_client() const { return http_client_; }
  RuntimeComponentsBuilder& set_http_client(std::optional<SharedHttpClient> v) {
    http_client_ = track(std::move(v));
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_http_client(T&& client) && {
    set_http_client(shared::maybe_shared<SharedHttpClient>(std::forward<T>(client)));
    return std::move(*this);
  }

  const std::optional<Tracked<SharedEndpointResolver>>& endpoint_resolver() const {
    return endpoint_resolver_;
  }
  RuntimeComponentsBuilder& set_endpoint_resolver(std::optional<SharedEndpointResolver> v) {
    endpoint_resolver_ = track(std::move(v));
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_endpoint_resolver(T&& resolver) && {
    set_endpoint_resolver(shared::maybe_shared<SharedEndpointResolver>(std::forward<T>(resolver)));
    return std::move(*this);
  }

  const std::vector<Tracked<SharedAuthScheme>>& auth_schemes() const { return auth_schemes_; }
  // Appends without looking for an earlier scheme with the same id, so pushing twice leaves two
  // entries. Order matters, since `RuntimeComponents::auth_scheme` gives the first match.
  template <class T>
  RuntimeComponentsBuilder& push_auth_scheme(T&& scheme) {
    auth_schemes_.push_back(
        {builder_name_, shared::maybe_shared<SharedAuthScheme>(std::forward<T>(scheme))});
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_auth_scheme(T&& scheme) && {
    push_auth_scheme(std::forward<T>(scheme));
    return std::move(*this);
  }

  const std::optional<Tracked<SharedIdentityCache>>& identity_cache() const {
    return identity_cache_;
  }
  RuntimeComponentsBuilder& set_identity_cache(std::optional<SharedIdentityCache> v) {
    identity_cache_ = track(std::move(v));
    return *this;
  }
  // Unlike the templated `with_` forms, this one takes the optional itself, so `std::nullopt`
  // clears the cache. The time source and sleep variants follow the same pattern.
  RuntimeComponentsBuilder with_identity_cache(std::optional<SharedIdentityCache> v) && {
    set_identity_cache(std::move(v));
    return std::move(*this);
  }

  // The map itself is optional, so test it before looking up an id. The built set holds a plain
  // map instead.
  const std::optional<IdentityResolverMap>& identity_resolvers() const {
    return identity_resolvers_;
  }
  // Stores the resolver under the scheme id, replacing one stored under the same id. A
  // plain resolver is wrapped with its partition (its own, or a new one).
  template <class T>
  RuntimeComponentsBuilder& set_identity_resolver(AuthSchemeId scheme_id, T&& resolver) {
    // The template merely converts the resolver to a handle; the change to the map is left to the
    // non-template `insert_identity_resolver`.
    insert_identity_resolver(std::move(scheme_id), shared::maybe_shared<SharedIdentityResolver>(
                                                       std::forward<T>(resolver)));
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_identity_resolver(AuthSchemeId scheme_id, T&& resolver) && {
    set_identity_resolver(std::move(scheme_id), std::forward<T>(resolver));
    return std::move(*this);
  }

  const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return interceptors_; }
  template <class T>
  RuntimeComponentsBuilder& push_interceptor(T&& interceptor) {
    // Goes through `SharedInterceptor::make`, not `maybe_shared` as the other templated pushes do.
    interceptors_.push_back({builder_name_, SharedInterceptor::make(std::forward<T>(interceptor))});
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_interceptor(T&& interceptor) && {
    push_interceptor(std::forward<T>(interceptor));
    return std::move(*this);
  }

  const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const {
    return retry_classifiers_;
  }
  // Classifiers stay in push order here, and the order by rank comes with `build`. Pushing the
  // transient (20), HTTP status (0) and modeled (10) classifiers yields 0, 10, 20. A `ranked(10)`
  // one pushed after the modeled one stays behind it, so on equal ranks the later push has the
  // later say.
  template <class T>
  RuntimeComponentsBuilder& push_retry_classifier(T&& classifier) {
    retry_classifiers_.push_back(
        {builder_name_, shared::maybe_shared<SharedRetryClassifier>(std::forward<T>(classifier))});
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_retry_classifier(T&& classifier) && {
    push_retry_classifier(std::forward<T>(classifier));
    return std::move(*this);
  }

  const std::optional<Tracked<SharedRetryStrategy>>& retry_strategy() const {
    return retry_strategy_;
  }
  RuntimeComponentsBuilder& set_retry_strategy(std::optional<SharedRetryStrategy> v) {
    retry_strategy_ = track(std::move(v));
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_retry_strategy(T&& strategy) && {
    set_retry_strategy(shared::maybe_shared<SharedRetryStrategy>(std::forward<T>(strategy)));
    return std::move(*this);
  }

  const std::optional<Tracked<SharedTimeSource>>& time_source() const { return time_source_; }
  RuntimeComponentsBuilder& set_time_source(std::optional<SharedTimeSource> v) {
    time_source_ = track(std::move(v));
    return *this;
  }
  RuntimeComponentsBuilder with_time_source(std::optional<SharedTimeSource> v) && {
    set_time_source(std::move(v));
    return std::move(*this);
  }

  const std::optional<Tracked<SharedAsyncSleep>>& sleep_impl() const { return sleep_impl_; }
  RuntimeComponentsBuilder& set_sleep_impl(std::optional<SharedAsyncSleep> v) {
    sleep_impl_ = track(std::move(v));
    return *this;
  }
  RuntimeComponentsBuilder with_sleep_impl(std::optional<SharedAsyncSleep> v) && {
    set_sleep_impl(std::move(v));
    return std::move(*this);
  }

  const std::vector<Tracked<SharedConfigValidator>>& config_validators() const {
    return config_validators_;
  }
  // Takes a finished `SharedConfigValidator`, so wrap the check with `base_client_config_fn` or
  // `make` first.
  RuntimeComponentsBuilder& push_config_validator(SharedConfigValidator v) {
    config_validators_.push_back({builder_name_, std::move(v)});
    return *this;
  }
  RuntimeComponentsBuilder with_config_validator(SharedConfigValidator v) && {
    push_config_validator(std::move(v));
    return std::move(*this);
  }

  // Single components of `other` replace this builder's, lists are appended, identity
  // resolvers are inserted by scheme id; copies keep `other`'s origins.
  RuntimeComponentsBuilder& merge_from(const RuntimeComponentsBuilder& other);

  // Checks the required components (the first missing one names the error) and gives the
  // built set with the retry classifiers sorted by rank (stable).
  [[nodiscard]] base_error::Result<RuntimeComponents, BuildError> build() &&;

  // The configured validators, then the HTTP client's and the identity cache's checks; the
  // first error ends the pass.
  [[nodiscard]] base_error::Result<void, BoxError> validate_base_client_config(
      const ConfigBag& bag) const;

  friend bool debug_fmt(debug_render::Formatter& f, const RuntimeComponentsBuilder& b);

 private:
  // The one place where single components get their origin. In a builder named "client", a handle
  // becomes a `Tracked` with `_origin` "client", and an empty optional stays empty, so no origin
  // is recorded for a component that was cleared.
  template <class T>
  std::optional<Tracked<T>> track(std::optional<T> value) const {
    if (!value) return std::nullopt;
    return Tracked<T>{builder_name_, std::move(*value)};
  }
  void insert_identity_resolver(AuthSchemeId scheme_id, SharedIdentityResolver resolver);

  // Not changed by setters or pushes, so components added directly to one builder share the same
  // origin.
  std::string_view builder_name_;
  std::optional<Tracked<SharedAuthSchemeOptionResolver>> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  std::optional<Tracked<SharedEndpointResolver>> endpoint_resolver_;
  std::vector<Tracked<SharedAuthScheme>> auth_schemes_;
  std::optional<Tracked<SharedIdentityCache>> identity_cache_;
  // Empty at first, which is distinct from a map without entries.
  std::optional<IdentityResolverMap> identity_resolvers_;
  std::vector<Tracked<SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  std::optional<Tracked<SharedRetryStrategy>> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

// The process-wide builder named "empty" with no components.
const RuntimeComponentsBuilder& empty_runtime_components_builder();
// Expands to a function call with a fully qualified name, so it works from any namespace. The
// result is a const reference; copy it to get a builder that can be changed.
#define EMPTY_RUNTIME_COMPONENTS_BUILDER \
  (::tazu_vorlin_runtime_api::client::runtime_components::empty_runtime_components_builder())

// Built by `RuntimeComponentsBuilder` and read-only through its public getters, though the object
// can be moved from or assigned to. Getters for required components return references into this
// object, while those for optional ones return handles by value.
class RuntimeComponents final : public GetIdentityResolver {
 public:
  // Declaring the moves suppresses the implicit copies, which is why the copy constructor is
  // spelled out below. Copy assignment remains deleted, so replacing an existing set needs an
  // rvalue, for instance a copy made first and then moved in.
  RuntimeComponents(RuntimeComponents&&) noexcept = default;
  RuntimeComponents& operator=(RuntimeComponents&&) noexcept = default;
  // For tests and for the few who need a copy; shares every component.
  RuntimeComponents(const RuntimeComponents&) = default;

  // Needs no check, since the constructor demands this component. The reference lasts only as long
  // as this object does.
  const SharedAuthSchemeOptionResolver& auth_scheme_option_resolver() const {
    return auth_scheme_option_resolver_.value;
  }
  // Strips the origin and copies the handle. An empty result means that no HTTP client was
  // configured, and the caller has to handle that.
  std::optional<SharedHttpClient> http_client() const {
    return http_client_ ? std::optional(http_client_->value) : std::nullopt;
  }
  const SharedEndpointResolver& endpoint_resolver() const { return endpoint_resolver_.value; }
  const std::vector<Tracked<SharedAuthScheme>>& auth_schemes() const { return auth_schemes_; }
  // The first scheme, in registration order, whose id has the same text.
  std::optional<SharedAuthScheme> auth_scheme(const AuthSchemeId& scheme_id) const;
  const SharedIdentityCache& identity_cache() const { return identity_cache_.value; }
  const IdentityResolverMap& identity_resolvers() const { return identity_resolvers_; }
  // Implements `GetIdentityResolver`, so code that only looks up identities can be given that
  // interface and not the whole set.
  std::optional<SharedIdentityResolver> identity_resolver(
      const AuthSchemeId& scheme_id) const override;
  const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return interceptors_; }
  const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const {
    return retry_classifiers_;
  }
  const SharedRetryStrategy& retry_strategy() const { return retry_strategy_.value; }
  std::optional<SharedTimeSource> time_source() const {
    return time_source_ ? std::optional(time_source_->value) : std::nullopt;
  }
  std::optional<SharedAsyncSleep> sleep_impl() const {
    return sleep_impl_ ? std::optional(sleep_impl_->value) : std::nullopt;
  }
  const std::vector<Tracked<SharedConfigValidator>>& config_validators() const {
    return config_validators_;
  }

  // The validators' final checks, then the HTTP client's and the identity cache's; the
  // first error ends the pass.
  [[nodiscard]] base_error::Result<void, BoxError> validate_final_config(
      const ConfigBag& bag) const;

  friend bool debug_fmt(debug_render::Formatter& f, const RuntimeComponents& c);

 private:
  // Gives the builder access to the private constructor and to the fields that the constructor
  // leaves unfilled.
  friend class RuntimeComponentsBuilder;
  // Takes just the four components without which the set cannot exist; their `Tracked` fields have
  // no empty state. The lists, the resolver map and the optional components start out empty, so
  // the builder must fill them in after construction.
  RuntimeComponents(Tracked<SharedAuthSchemeOptionResolver> a, Tracked<SharedEndpointResolver> e,
                    Tracked<SharedIdentityCache> i, Tracked<SharedRetryStrategy> r)
      : auth_scheme_option_resolver_(std::move(a)),
        endpoint_resolver_(std::move(e)),
        identity_cache_(std::move(i)),
        retry_strategy_(std::move(r)) {}

  Tracked<SharedAuthSchemeOptionResolver> auth_scheme_option_resolver_;
  // Optional, as are the time source and the sleep below: their absence is a valid state of a
  // built set and not a build error by type.
  std::optional<Tracked<SharedHttpClient>> http_client_;
  Tracked<SharedEndpointResolver> endpoint_resolver_;
  std::vector<Tracked<SharedAuthScheme>> auth_schemes_;
  Tracked<SharedIdentityCache> identity_cache_;
  // A plain map, so having no resolvers shows as an empty map, without the separate unset state of
  // the builder.
  IdentityResolverMap identity_resolvers_;
  std::vector<Tracked<SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  Tracked<SharedRetryStrategy> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

}  // namespace tazu_vorlin_runtime_api::client::runtime_components
