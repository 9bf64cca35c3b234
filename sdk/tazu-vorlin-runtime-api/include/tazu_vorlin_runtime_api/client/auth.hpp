#pragma once

// Auth schemes: an `AuthSchemeId` names a scheme; the option resolver lists the schemes to
// try for an operation, in preference order; an `AuthScheme` knows where to find its
// identity resolver and which signer (`Sign`) writes the identity into the request.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components_fwd.hpp"
#include "tazu_vorlin_runtime_api/http/request.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/document.hpp"

namespace tazu_vorlin_runtime_api::client::auth {

using identity::Identity;
using identity::SharedIdentityResolver;
using runtime_components::GetIdentityResolver;
using runtime_components::RuntimeComponents;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::config_bag::FrozenLayer;
using tazu_vorlin_types::error::BoxError;

// A scheme's name: static text, or an owned copy. Two ids name the same scheme when their
// texts are equal.
class AuthSchemeId {
 public:
  // `static_text` must live as long as the program.
  explicit AuthSchemeId(std::string_view static_text) : id_(static_text) {}
  static AuthSchemeId owned(std::string text) {
    AuthSchemeId id("");
    id.id_ = std::move(text);
    return id;
  }

  std::string_view as_str() const {
    if (const auto* s = std::get_if<std::string_view>(&id_)) return *s;
    return std::get<std::string>(id_);
  }
  bool is_static() const { return std::holds_alternative<std::string_view>(id_); }

  friend bool operator==(const AuthSchemeId& a, const AuthSchemeId& b) {
    return a.as_str() == b.as_str();
  }
  friend bool debug_fmt(debug_render::Formatter& f, const AuthSchemeId& id) {
    return f.debug_struct("AuthSchemeId").field("scheme_id", id.as_str()).finish();
  }

 private:
  std::variant<std::string_view, std::string> id_;
};

struct AuthSchemeIdHash {
  std::size_t operator()(const AuthSchemeId& id) const noexcept {
    return std::hash<std::string_view>{}(id.as_str());
  }
};

inline const AuthSchemeId NO_AUTH_SCHEME_ID{"no_auth"};
inline const AuthSchemeId HTTP_BEARER_AUTH_SCHEME_ID{"http-bearer-auth"};
inline const AuthSchemeId SIGV4_SCHEME_ID{"sigv4"};

// One candidate scheme, with the settings that go with it.
struct AuthSchemeOption {
  AuthSchemeId scheme_id;
  std::optional<FrozenLayer> properties;

  explicit AuthSchemeOption(AuthSchemeId id, std::optional<FrozenLayer> props = std::nullopt)
      : scheme_id(std::move(id)), properties(std::move(props)) {}
  friend bool debug_fmt(debug_render::Formatter& f, const AuthSchemeOption& o) {
    return f.debug_struct("AuthSchemeOption")
        .field("scheme_id", o.scheme_id)
        .field("properties", o.properties)
        .finish();
  }
};

// The option resolver's parameters, of the client's own type; kept in the operation's bag.
class AuthSchemeOptionResolverParams {
 public:
  using Storable =
      tazu_vorlin_types::config_bag::storable::ReplaceMode<AuthSchemeOptionResolverParams>;
  template <class T>
  static AuthSchemeOptionResolverParams make(T params) {
    return AuthSchemeOptionResolverParams(
        tazu_vorlin_types::type_erasure::TypeErasedBox::make(std::move(params)));
  }
  template <class T>
  const T* get() const {
    return inner_->downcast_ref<T>();
  }
  friend bool debug_fmt(debug_render::Formatter& f, const AuthSchemeOptionResolverParams& p) {
    return f.debug_tuple("AuthSchemeOptionResolverParams").field(*p.inner_).finish();
  }

 private:
  explicit AuthSchemeOptionResolverParams(tazu_vorlin_types::type_erasure::TypeErasedBox b)
      : inner_(std::make_shared<tazu_vorlin_types::type_erasure::TypeErasedBox>(std::move(b))) {}
  // Shared, so that bags can hand the parameters on without copying the value.
  std::shared_ptr<tazu_vorlin_types::type_erasure::TypeErasedBox> inner_;
};

using AuthSchemeOptionsFuture = tazu_vorlin_async::future::NowOrLater<
    base_error::Result<std::vector<AuthSchemeOption>, BoxError>>;

class ResolveAuthSchemeOptions : public shared::DebugObject {
 public:
  // The scheme ids to try, in preference order.
  [[nodiscard]] virtual base_error::Result<std::vector<AuthSchemeId>, BoxError>
  resolve_auth_scheme_options(const AuthSchemeOptionResolverParams& params) const = 0;
  // The orchestrator's question. By default the ids above as options without properties,
  // ready at once; an error of the first question passes through.
  virtual AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(
      const AuthSchemeOptionResolverParams& params, const ConfigBag& bag,
      const RuntimeComponents& components) const;
};

// The settings the resolved endpoint gives for the chosen scheme: a borrowed document,
// or none. It lives no longer than the endpoint.
class AuthSchemeEndpointConfig {
 public:
  AuthSchemeEndpointConfig() = default;
  static AuthSchemeEndpointConfig from(const tazu_vorlin_types::document::Document* doc) {
    AuthSchemeEndpointConfig c;
    c.doc_ = doc;
    return c;
  }
  static AuthSchemeEndpointConfig empty() { return {}; }
  const tazu_vorlin_types::document::Document* as_document() const { return doc_; }
  friend bool debug_fmt(debug_render::Formatter& f, const AuthSchemeEndpointConfig& c) {
    if (c.doc_ == nullptr)
      return f.debug_tuple("AuthSchemeEndpointConfig")
          .field(debug_render::Verbatim{"None"})
          .finish();
    return f.debug_tuple("AuthSchemeEndpointConfig").field(*c.doc_).finish();
  }

 private:
  const tazu_vorlin_types::document::Document* doc_ = nullptr;
};

class Sign : public shared::DebugObject {
 public:
  // Writes the identity into the request (headers, URI). Takes its data out of the
  // identity by type; an identity of another type is the signer's own error.
  [[nodiscard]] virtual base_error::Result<void, BoxError> sign_http_request(
      tazu_vorlin_runtime_api::http::request::Request& request, const Identity& identity,
      AuthSchemeEndpointConfig endpoint_config, const RuntimeComponents& components,
      const ConfigBag& bag) const = 0;
};

class AuthScheme : public shared::DebugObject {
 public:
  virtual AuthSchemeId scheme_id() const = 0;
  virtual std::optional<SharedIdentityResolver> identity_resolver(
      const GetIdentityResolver& components) const = 0;
  // Borrowed from the scheme; valid while the scheme is held.
  virtual const Sign& signer() const = 0;
};

struct SharedAuthSchemeName {
  static constexpr std::string_view name = "SharedAuthScheme";
};
using SharedAuthScheme = shared::SharedHandle<AuthScheme, SharedAuthSchemeName>;
struct SharedAuthSchemeOptionResolverName {
  static constexpr std::string_view name = "SharedAuthSchemeOptionResolver";
};
using SharedAuthSchemeOptionResolver =
    shared::SharedHandle<ResolveAuthSchemeOptions, SharedAuthSchemeOptionResolverName>;

namespace static_resolver {

// The resolver's (empty) parameters.
struct StaticAuthSchemeOptionResolverParams {
  friend bool debug_fmt(debug_render::Formatter& f, const StaticAuthSchemeOptionResolverParams&) {
    return f.write("StaticAuthSchemeOptionResolverParams");
  }
};

// Always the same ids, whatever the parameters.
class StaticAuthSchemeOptionResolver final : public ResolveAuthSchemeOptions {
 public:
  explicit StaticAuthSchemeOptionResolver(std::vector<AuthSchemeId> options)
      : options_(std::move(options)) {}
  [[nodiscard]] base_error::Result<std::vector<AuthSchemeId>, BoxError> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams&) const override {
    return options_;
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("StaticAuthSchemeOptionResolver")
        .field("auth_scheme_options", options_)
        .finish();
  }

 private:
  std::vector<AuthSchemeId> options_;
};

}  // namespace static_resolver

}  // namespace tazu_vorlin_runtime_api::client::auth
