/*
 * Collects the parts of a client runtime in a builder, merges builders from several sources, and
 * turns the result into a finished set with lookups by scheme id. Parts carry the name of the
 * builder that set them, and merging copies that origin along. Parts are set and merged first,
 * then checked with the base pass on the builder; build() consumes the builder, and the final pass
 * runs on its result. Both passes ask the validators first, the HTTP client next and the identity
 * cache last, stopping at the first error.
 */
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"

#include <algorithm>
#include <base_error/result.hpp>

namespace tazu_vorlin_runtime_api::client::runtime_components {

base_error::Result<void, BoxError> SharedConfigValidator::validate_base_client_config(
    const RuntimeComponentsBuilder& components, const ConfigBag& bag) const {
  // A third alternative in inner_ would make the std::get below throw, so it would need its own
  // branch here and in validate_final_config.
  if (const auto* fn = std::get_if<StaticFn>(&inner_)) return (*fn)(components, bag);
  return std::get<std::shared_ptr<const ConfigValidator>>(inner_)->validate_base_client_config(
      components, bag);
}

base_error::Result<void, BoxError> SharedConfigValidator::validate_final_config(
    const RuntimeComponents& components, const ConfigBag& bag) const {
  // A bare function takes part in the base check only, so here it counts as passed.
  if (std::holds_alternative<StaticFn>(inner_)) return {};
  return std::get<std::shared_ptr<const ConfigValidator>>(inner_)->validate_final_config(components,
                                                                                         bag);
}

void RuntimeComponentsBuilder::insert_identity_resolver(AuthSchemeId scheme_id,
                                                        SharedIdentityResolver resolver) {
  // The map stays absent until the first resolver arrives, and build() reads that absence as a
  // missing component.
  if (!identity_resolvers_) identity_resolvers_.emplace();
  identity_resolvers_->insert_or_assign(
      std::move(scheme_id), Tracked<SharedIdentityResolver>{builder_name_, std::move(resolver)});
}

namespace {

// Copies the whole optional, so a tracked value keeps the origin of the builder that set it; an
// empty one leaves the current value alone.
template <class T>
void replace_if_set(std::optional<T>& mine, const std::optional<T>& theirs) {
  if (theirs) mine = theirs;
}

// Keeps duplicates and puts the newcomers last. The arguments must be different vectors, since
// insert may not take its range from the vector it grows.
template <class T>
void append(std::vector<T>& mine, const std::vector<T>& theirs) {
  mine.insert(mine.end(), theirs.begin(), theirs.end());
}

}  // namespace

// Layers other on top of this builder: single parts from other win, lists grow at the end, and
// resolvers are overridden per scheme id. The result depends on the order of merges, and
// builder_name_ stays that of the receiver.
RuntimeComponentsBuilder& RuntimeComponentsBuilder::merge_from(
    const RuntimeComponentsBuilder& other) {
  replace_if_set(auth_scheme_option_resolver_, other.auth_scheme_option_resolver_);
  replace_if_set(http_client_, other.http_client_);
  replace_if_set(endpoint_resolver_, other.endpoint_resolver_);
  append(auth_schemes_, other.auth_schemes_);
  replace_if_set(identity_cache_, other.identity_cache_);
  if (other.identity_resolvers_) {
    if (!identity_resolvers_) identity_resolvers_.emplace();
    for (const auto& [id, resolver] : *other.identity_resolvers_)
      identity_resolvers_->insert_or_assign(id, resolver);
  }
  append(interceptors_, other.interceptors_);
  append(retry_classifiers_, other.retry_classifiers_);
  replace_if_set(retry_strategy_, other.retry_strategy_);
  replace_if_set(time_source_, other.time_source_);
  replace_if_set(sleep_impl_, other.sleep_impl_);
  append(config_validators_, other.config_validators_);
  return *this;
}

// Reports the first missing part in the fixed order of the checks below. Nothing is moved out
// until all of them pass, so a failed build leaves the builder's parts in place.
base_error::Result<RuntimeComponents, BuildError> RuntimeComponentsBuilder::build() && {
  if (!auth_scheme_option_resolver_) {
    return std::unexpected(
        BuildError("the `auth_scheme_option_resolver` runtime component is required"));
  }
  if (!endpoint_resolver_)
    return std::unexpected(BuildError("the `endpoint_resolver` runtime component is required"));
  if (auth_schemes_.empty())
    return std::unexpected(BuildError("at least one `auth_schemes` runtime component is required"));
  if (!identity_cache_)
    return std::unexpected(BuildError("the `identity_cache` runtime component is required"));
  if (!identity_resolvers_) {
    return std::unexpected(
        BuildError("at least one `identity_resolvers` runtime component is required"));
  }
  if (!retry_strategy_)
    return std::unexpected(BuildError("the `retry_strategy` runtime component is required"));

  RuntimeComponents out(std::move(*auth_scheme_option_resolver_), std::move(*endpoint_resolver_),
                        std::move(*identity_cache_), std::move(*retry_strategy_));
  // The HTTP client, time source, sleep implementation, interceptors, classifiers and validators
  // are optional and pass through empty without an error.
  out.http_client_ = std::move(http_client_);
  out.auth_schemes_ = std::move(auth_schemes_);
  out.identity_resolvers_ = std::move(*identity_resolvers_);
  out.interceptors_ = std::move(interceptors_);
  out.retry_classifiers_ = std::move(retry_classifiers_);
  // Lower ranks come first. Stability matters: classifiers of equal rank keep the order in which
  // they were pushed or merged, so ranks 9, 0, -5, 0 become -5, first 0, second 0, 9.
  std::stable_sort(out.retry_classifiers_.begin(), out.retry_classifiers_.end(),
                   [](const auto& a, const auto& b) {
                     return a.value->priority().rank() < b.value->priority().rank();
                   });
  out.time_source_ = std::move(time_source_);
  out.sleep_impl_ = std::move(sleep_impl_);
  out.config_validators_ = std::move(config_validators_);
  return out;
}

// Runs on the builder itself, so validators may see required parts still unset.
base_error::Result<void, BoxError> RuntimeComponentsBuilder::validate_base_client_config(
    const ConfigBag& bag) const {
  for (const auto& v : config_validators_) {
    if (auto r = v.value.validate_base_client_config(*this, bag); !r) return r;
  }
  if (http_client_) {
    if (auto r = http_client_->value->validate_base_client_config(*this, bag); !r) return r;
  }
  if (identity_cache_) {
    if (auto r = identity_cache_->value->validate_base_client_config(*this, bag); !r) return r;
  }
  return {};
}

namespace {

// Borrows the builder's map for one debug call, so that an absent map prints as None and a present
// one as Some around its entries.
struct ResolverMapView {
  const std::optional<IdentityResolverMap>* map;
  friend bool debug_fmt(debug_render::Formatter& f, const ResolverMapView& v) {
    if (!*v.map) return f.write("None");
    return f.debug_tuple("Some")
        .field(debug_render::With{[&v](debug_render::Formatter& i) {
          auto m = i.debug_map();
          for (const auto& [id, resolver] : **v.map) m.entry(id, resolver);
          return m.finish();
        }})
        .finish();
  }
};

}  // namespace

bool debug_fmt(debug_render::Formatter& f, const RuntimeComponentsBuilder& b) {
  return f.debug_struct("RuntimeComponentsBuilder")
      .field("builder_name", b.builder_name_)
      .field("auth_scheme_option_resolver", b.auth_scheme_option_resolver_)
      .field("http_client", b.http_client_)
      .field("endpoint_resolver", b.endpoint_resolver_)
      .field("auth_schemes", b.auth_schemes_)
      .field("identity_cache", b.identity_cache_)
      .field("identity_resolvers", ResolverMapView{&b.identity_resolvers_})
      .field("interceptors", b.interceptors_)
      .field("retry_classifiers", b.retry_classifiers_)
      .field("retry_strategy", b.retry_strategy_)
      .field("time_source", b.time_source_)
      .field("sleep_impl", b.sleep_impl_)
      .field("config_validators", b.config_validators_)
      .finish();
}

// The function-local static is constructed once on first use, also under concurrent callers, and
// the reference stays good until static destruction.
const RuntimeComponentsBuilder& empty_runtime_components_builder() {
  static const RuntimeComponentsBuilder empty("empty");
  return empty;
}

// Scans in list order, so of two schemes with the same id the earlier one is returned.
std::optional<SharedAuthScheme> RuntimeComponents::auth_scheme(
    const AuthSchemeId& scheme_id) const {
  for (const auto& s : auth_schemes_) {
    if (s.value->scheme_id() == scheme_id) return s.value;
  }
  return std::nullopt;
}

std::optional<SharedIdentityResolver> RuntimeComponents::identity_resolver(
    const AuthSchemeId& scheme_id) const {
  auto it = identity_resolvers_.find(scheme_id);
  if (it == identity_resolvers_.end()) return std::nullopt;
  return it->second.value;
}

// Unlike the base pass, the cache needs no presence check, because build() has refused a builder
// without one.
base_error::Result<void, BoxError> RuntimeComponents::validate_final_config(
    const ConfigBag& bag) const {
  for (const auto& v : config_validators_) {
    if (auto r = v.value.validate_final_config(*this, bag); !r) return r;
  }
  if (http_client_) {
    if (auto r = http_client_->value->validate_final_config(*this, bag); !r) return r;
  }
  return identity_cache_.value->validate_final_config(*this, bag);
}

bool debug_fmt(debug_render::Formatter& f, const RuntimeComponents& c) {
  return f.debug_struct("RuntimeComponents")
      .field("auth_scheme_option_resolver", c.auth_scheme_option_resolver_)
      .field("http_client", c.http_client_)
      .field("endpoint_resolver", c.endpoint_resolver_)
      .field("auth_schemes", c.auth_schemes_)
      .field("identity_cache", c.identity_cache_)
      .field("identity_resolvers", debug_render::With{[&c](debug_render::Formatter& i) {
               auto m = i.debug_map();
               for (const auto& [id, resolver] : c.identity_resolvers_) m.entry(id, resolver);
               return m.finish();
             }})
      .field("interceptors", c.interceptors_)
      .field("retry_classifiers", c.retry_classifiers_)
      .field("retry_strategy", c.retry_strategy_)
      .field("time_source", c.time_source_)
      .field("sleep_impl", c.sleep_impl_)
      .field("config_validators", c.config_validators_)
      .finish();
}

}  // namespace tazu_vorlin_runtime_api::client::runtime_components
