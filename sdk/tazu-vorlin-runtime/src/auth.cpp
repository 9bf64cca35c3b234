/*
 * Chooses how a request is authenticated and later signs it. resolve_identity walks the offered
 * auth options in order and takes the first that has a registered scheme, an identity resolver and
 * acceptable endpoint settings. Options that fall short are noted in an ExploredList, which
 * supplies the text of NoMatchingAuthSchemeError when none fits. sign_request needs a serialized
 * request and an Endpoint in the config bag, and reads that endpoint's auth settings through the
 * same helper that legacy selection uses. Both entry points stop with a fatal assertion when a
 * value that an earlier step should have stored is absent.
 */
#include "tazu_vorlin_runtime/client/orchestrator/auth.hpp"

#include <base_error/result.hpp>
#include <optional>
#include <utility>

#include "orchestrator_events.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::auth {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_types::document::Document;

constexpr std::string_view kAuthTarget = "tazu_vorlin_runtime::client::orchestrator::auth";
// Both closing sentences start with a space because they are appended straight after the last
// per-scheme explanation.
constexpr std::string_view kIdentitySentence =
    " Be sure to set an identity, such as credentials, auth token, or other identity type that is "
    "required for this "
    "service.";
constexpr std::string_view kBugSentence = " This is likely a bug.";

}  // namespace

bool debug_fmt(debug_render::Formatter& f, ExplorationOutcome o) {
  switch (o) {
    case ExplorationOutcome::NotExplored:
      return f.write("NotExplored");
    case ExplorationOutcome::NoAuthScheme:
      return f.write("NoAuthScheme");
    case ExplorationOutcome::NoIdentityResolver:
      return f.write("NoIdentityResolver");
    // Leaves the switch for the return below it, so the function returns a value on every path.
    case ExplorationOutcome::MissingEndpointConfig:
      break;
  }
  return f.write("MissingEndpointConfig");
}

// Keeps the first kCapacity entries in the order they were tried. A push onto a full list leaves
// len_ unchanged and sets truncated_, so the error stays bounded yet can still say that something
// was left out.
void ExploredList::push(AuthSchemeId scheme_id, ExplorationOutcome result) {
  if (len_ < kCapacity) {
    items_[len_++] = ExploredAuthOption{std::move(scheme_id), result};
  } else {
    truncated_ = true;
  }
}

bool debug_fmt(debug_render::Formatter& f, const ExploredList& l) {
  return f.debug_struct("ExploredList")
      .field("items", debug_render::With{[&l](debug_render::Formatter& i) {
               auto list = i.debug_list();
               // Stops at len_, not at the end of the array, since slots past it hold no recorded
               // option.
               for (std::size_t n = 0; n < l.len_; ++n) list.entry(l.items_[n]);
               return list.finish();
             }})
      .field("truncated", l.truncated_)
      .finish();
}

// Goes from the broadest cause to the narrowest: no options at all, then nothing registered, then
// one explanation per option. A failed write ends the rendering with false.
bool NoMatchingAuthSchemeError::fmt_display(debug_render::Formatter& f) const {
  const ExploredList& l = explored_;
  if (l.len() == 0) {
    return f.write(
        "no auth options are available. This can happen if there's a problem with the service "
        "model, or if there is "
        "a codegen bug.");
  }
  // Has to follow the empty check: with no entries this would stay true and blame unregistered
  // schemes. One NoAuthScheme and one NoIdentityResolver give true & false, so the detailed text
  // is used.
  bool all_unregistered = true;
  for (std::size_t i = 0; i < l.len(); ++i)
    all_unregistered &= l[i].result == ExplorationOutcome::NoAuthScheme;
  if (all_unregistered) {
    return f.write(
        "no auth schemes are registered. This can happen if there's a problem with the service "
        "model, or if there is "
        "a codegen bug.");
  }
  if (!f.write("failed to select an auth scheme to sign the request with.")) return false;
  // The flags gather hints over the whole list, so the closing advice appears once however many
  // options share a cause.
  bool wants_identity = false;
  bool wants_bug = false;
  for (std::size_t i = 0; i < l.len(); ++i) {
    const auto& item = l[i];
    if (!f.write(" \"") || !f.write(item.scheme_id.as_str()) ||
        !f.write("\" wasn't a valid option because ")) {
      return false;
    }
    // Holds the write result until after the switch, because the cases also set their hint flag.
    bool ok = true;
    switch (item.result) {
      case ExplorationOutcome::NoAuthScheme:
        ok = f.write("no auth scheme was registered for it.");
        wants_bug = true;
        break;
      case ExplorationOutcome::NoIdentityResolver:
        ok = f.write("there was no identity resolver for it.");
        wants_identity = true;
        break;
      case ExplorationOutcome::MissingEndpointConfig:
        ok = f.write(
            "there is auth config in the endpoint config, but this scheme wasn't listed in it (see "
            "https://github.com/vorlin-lang/vorlin-runtime/discussions/endpoint-auth-config for "
            "more details).");
        wants_bug = true;
        break;
      // resolve_identity never records this outcome; the placeholder keeps the sentence complete
      // if an entry carries it.
      case ExplorationOutcome::NotExplored:
        ok = f.write("<unknown>");
        break;
    }
    if (!ok) return false;
  }
  // Identity advice takes precedence over the bug hint: a NoAuthScheme entry and a
  // NoIdentityResolver entry together end with the identity sentence alone.
  if (wants_identity) {
    if (!f.write(kIdentitySentence)) return false;
  } else if (wants_bug) {
    if (!f.write(kBugSentence)) return false;
  }
  if (l.truncated() &&
      !f.write(
          " Note: there were other auth schemes that were evaluated that weren't listed here.")) {
    return false;
  }
  return true;
}

// The final return uses std::get, which throws for another alternative, so the tests for the two
// other kinds must stay ahead of it.
bool AuthOrchestrationError::fmt_display(debug_render::Formatter& f) const {
  if (std::holds_alternative<MissingEndpointConfig>(kind_))
    return f.write("missing endpoint config");
  if (const auto* bad = std::get_if<BadAuthSchemeEndpointConfig>(&kind_))
    return f.write(bad->message);
  return f.write("failed to resolve endpoint: ") &&
         std::get<FailedToResolveEndpoint>(kind_).source->fmt_display(f);
}

// Unlike fmt_display, names the kind and nests its content, so a log shows which alternative was
// held.
bool AuthOrchestrationError::fmt_debug(debug_render::Formatter& f) const {
  if (std::holds_alternative<MissingEndpointConfig>(kind_)) return f.write("MissingEndpointConfig");
  if (const auto* bad = std::get_if<BadAuthSchemeEndpointConfig>(&kind_)) {
    return f.debug_tuple("BadAuthSchemeEndpointConfig").field(bad->message).finish();
  }
  return f.debug_tuple("FailedToResolveEndpoint")
      .field(*std::get<FailedToResolveEndpoint>(kind_).source)
      .finish();
}

// Finds the endpoint's settings for one scheme. An endpoint without the property restricts nothing
// and yields an empty config, but a list that leaves the scheme out is an error. With a list
// naming only "a", asking for "b" gives MissingEndpointConfig.
base_error::Result<AuthSchemeEndpointConfig, AuthOrchestrationError>
extract_endpoint_auth_scheme_config(const Endpoint& endpoint, const AuthSchemeId& scheme_id) {
  // no_auth is exempt from the list, so it passes even when `authSchemes` is malformed or doesn't
  // name it.
  if (scheme_id.as_str() == "no_auth" || endpoint.properties().empty())
    return AuthSchemeEndpointConfig::empty();
  auto it = endpoint.properties().find("authSchemes");
  if (it == endpoint.properties().end()) return AuthSchemeEndpointConfig::empty();
  const Document::Array* schemes = it->second.as_array();
  // Has its own error kind because resolve_identity ends the search on it, whereas a scheme
  // missing from the list only moves the search to the next option.
  if (schemes == nullptr) {
    return std::unexpected(
        AuthOrchestrationError(AuthOrchestrationError::BadAuthSchemeEndpointConfig{
            "expected an array for `authSchemes` in endpoint config"}));
  }
  for (const Document& element : *schemes) {
    const Document::Object* object = element.as_object();
    // Elements that aren't objects, or that lack a string name, are passed over, so one odd
    // element doesn't hide a match further on.
    if (object == nullptr) continue;
    auto name = object->find("name");
    if (name == object->end()) continue;
    const std::string* text = name->second.as_string();
    // The first match wins; a later element of the same name is not looked at. The config is made
    // from the address of the element inside the endpoint's properties, with no copy made here.
    if (text != nullptr && *text == scheme_id.as_str())
      return AuthSchemeEndpointConfig::from(&element);
  }
  // An empty array ends here too: the property exists but lists no scheme.
  return std::unexpected(AuthOrchestrationError(AuthOrchestrationError::MissingEndpointConfig{}));
}

// Signs the request held in ctx in place. A missing request or endpoint is a broken precondition
// and fatal, while an unregistered scheme or unusable endpoint settings come back as errors before
// the signer is called.
base_error::Result<void, BoxError> sign_request(const AuthSchemeId& scheme_id,
                                                const Identity& identity, InterceptorContext& ctx,
                                                const RuntimeComponents& components,
                                                const ConfigBag& bag) {
  if (tracing::enabled(tracing::Level::Trace, kAuthTarget)) {
    tracing::emit({tracing::Level::Trace, std::string(kAuthTarget), "signing request", {}});
  }
  auto* request = ctx.request_mut();
  if (request == nullptr) tazu_vorlin_types::fatal_assertion("set during serialization");
  // resolve_identity returns an endpoint without storing it, so one must be put in the bag before
  // signing.
  const Endpoint* endpoint = bag.load<Endpoint>();
  if (endpoint == nullptr)
    tazu_vorlin_types::fatal_assertion("endpoint added to config bag by endpoint orchestrator");
  auto scheme = components.auth_scheme(scheme_id);
  if (!scheme)
    return std::unexpected(tazu_vorlin_types::error::box_message("should be configured"));
  const auto& signer = (*scheme)->signer();
  // When AuthSchemeAndEndpointOrchestrationV2 is in the bag, selection skipped the endpoint, so a
  // scheme the endpoint doesn't list is first refused here.
  auto config = extract_endpoint_auth_scheme_config(*endpoint, scheme_id);
  if (!config)
    return std::unexpected(tazu_vorlin_types::error::box_error(std::move(config.error())));
  if (tracing::enabled(tracing::Level::Trace, kAuthTarget)) {
    tracing::emit({tracing::Level::Trace,
                   std::string(kAuthTarget),
                   "signing implementation",
                   {{"signer", debug_render::to_debug(signer)}}});
  }
  return signer.sign_http_request(*request, identity, *config, components, bag);
}

// Resolves an endpoint early so that its auth settings can take part in the choice of scheme. An
// empty optional means success without an endpoint, which callers must keep apart from the error
// case.
boost::asio::awaitable<base_error::Result<std::optional<Endpoint>, AuthOrchestrationError>>
legacy_try_resolve_endpoint(const RuntimeComponents& components, const ConfigBag& bag,
                            const AuthSchemeId& scheme_id) {
  using Failure = std::unexpected<AuthOrchestrationError>;
  // The presence of the marker alone switches this step off; its content isn't read.
  if (bag.load<AuthSchemeAndEndpointOrchestrationV2>() != nullptr)
    co_return std::optional<Endpoint>{};
  const auto* params =
      bag.load<tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams>();
  if (params == nullptr) tazu_vorlin_types::fatal_assertion("endpoint resolver params must be set");
  orchestrator::events::event_if(
      tracing::Level::Debug, kAuthTarget,
      "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme selection",
      [&] {
        return orchestrator::events::Fields{{"scheme_id", debug_render::to_debug(scheme_id)},
                                            {"endpoint_params", debug_render::to_debug(*params)}};
      });
  auto resolver = components.endpoint_resolver();
  auto resolving = resolver->resolve_endpoint(*params);
  auto endpoint = co_await std::move(resolving).await();
  if (!endpoint)
    co_return Failure(AuthOrchestrationError(
        AuthOrchestrationError::FailedToResolveEndpoint{std::move(endpoint.error())}));
  // Only success or failure counts here. The settings are dropped, and sign_request extracts them
  // again from the endpoint in the bag.
  if (auto settings = extract_endpoint_auth_scheme_config(*endpoint, scheme_id); !settings)
    co_return Failure(std::move(settings.error()));
  co_return std::optional<Endpoint>(std::move(*endpoint));
}

// Tries options one at a time. A missing scheme, identity resolver or endpoint entry moves on to
// the next option; malformed settings, a failed endpoint resolution or a failed identity lookup
// end the whole search. If the first option fits but its identity can't be resolved, the second is
// not tried.
boost::asio::awaitable<base_error::Result<ResolvedIdentity, BoxError>> resolve_identity(
    const RuntimeComponents& components, const ConfigBag& bag) {
  namespace api = tazu_vorlin_runtime_api::client;
  using orchestrator::events::event_if;
  using orchestrator::events::Fields;
  const auto* params = bag.load<api::auth::AuthSchemeOptionResolverParams>();
  if (params == nullptr)
    tazu_vorlin_types::fatal_assertion("auth scheme option resolver params must be set");
  auto option_resolver = components.auth_scheme_option_resolver();
  auto resolving = option_resolver->resolve_auth_scheme_options_v2(*params, bag, components);
  auto options = co_await std::move(resolving).await();
  if (!options) co_return std::unexpected(std::move(options.error()));
  event_if(tracing::Level::Trace, kAuthTarget, "orchestrating auth", [&] {
    return Fields{{"auth_scheme_option_resolver_params", debug_render::to_debug(*params)},
                  {"auth_scheme_options", debug_render::to_debug(*options)}};
  });

  ExploredList explored;
  // With no options the body never runs, and the empty list leads to the "no auth options are
  // available" text.
  for (const auto& option : *options) {
    auto scheme = components.auth_scheme(option.scheme_id);
    if (!scheme) {
      explored.push(option.scheme_id, ExplorationOutcome::NoAuthScheme);
      continue;
    }
    auto identity_resolver = (*scheme)->identity_resolver(components);
    if (!identity_resolver) {
      explored.push(option.scheme_id, ExplorationOutcome::NoIdentityResolver);
      continue;
    }
    // Comes before the identity lookup, so a scheme the endpoint doesn't list is dropped without
    // resolving an identity for it. In legacy mode the endpoint is resolved anew for each option
    // that gets this far.
    auto looking = legacy_try_resolve_endpoint(components, bag, option.scheme_id);
    auto endpoint = co_await std::move(looking);
    if (!endpoint) {
      // Takes the variant out of the error so that its message or source can be moved on to the
      // caller.
      auto kind = std::move(endpoint.error()).into_kind();
      if (std::holds_alternative<AuthOrchestrationError::MissingEndpointConfig>(kind)) {
        explored.push(option.scheme_id, ExplorationOutcome::MissingEndpointConfig);
        continue;
      }
      // Malformed auth settings fail with their text alone; a resolver's own error passes
      // unwrapped, so the caller sees the same error as without the auth choice.
      if (auto* bad = std::get_if<AuthOrchestrationError::BadAuthSchemeEndpointConfig>(&kind))
        co_return std::unexpected(tazu_vorlin_types::error::box_message(std::move(bad->message)));
      co_return std::unexpected(
          std::move(std::get<AuthOrchestrationError::FailedToResolveEndpoint>(kind).source));
    }

    event_if(tracing::Level::Trace, kAuthTarget, "resolving identity", [&] {
      return Fields{{"scheme_id", debug_render::to_debug(option.scheme_id)}};
    });
    // A resolver that declares its own cache bypasses the shared one, so its identity isn't cached
    // in two places.
    auto cache =
        (*identity_resolver)->cache_location() == api::identity::IdentityCacheSite::ResolverCache
            ? identity::cache::IdentityCache::no_cache()
            : components.identity_cache();
    // Moves the resolver away, so cache_location has to be read before this call.
    auto identity_future =
        cache->resolve_cached_identity(std::move(*identity_resolver), components, bag);
    auto identity = co_await std::move(identity_future).await();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    event_if(tracing::Level::Trace, kAuthTarget, "resolved identity", [&] {
      return Fields{{"identity", debug_render::to_debug(*identity)}};
    });
    // `*endpoint` is itself an optional, empty when legacy resolution was skipped.
    co_return ResolvedIdentity{option.scheme_id, std::move(*identity), std::move(*endpoint)};
  }
  co_return std::unexpected(
      tazu_vorlin_types::error::box_error(NoMatchingAuthSchemeError(std::move(explored))));
}

}  // namespace tazu_vorlin_runtime::client::orchestrator::auth
