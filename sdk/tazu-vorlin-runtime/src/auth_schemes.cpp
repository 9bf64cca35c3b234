/*
 * Signs requests with a bearer token, registers the no_auth scheme, and looks up host names
 * through the system resolver. The signer turns a Token identity into an authorization header, and
 * the plugin supplies a scheme together with its identity resolver. For names, resolve_dns wraps
 * the resolve coroutine in a future; resolve runs the blocking lookup on a pool and turns a
 * failure of either the task or the lookup into a ResolveDnsError.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <base_error/result.hpp>
#include <cstring>

#include "platform_async/blocking_pool.hpp"
#include "tazu_vorlin_runtime/client/auth/http.hpp"
#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/dns/runtime.hpp"
#include "tazu_vorlin_runtime/client/identity/no_auth.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"

namespace tazu_vorlin_runtime::client {

namespace auth::http {

// A wrong identity type or a token that can't form a header value is refused before the request is
// touched.
base_error::Result<void, tazu_vorlin_types::error::BoxError> BearerAuthSigner::sign_http_request(
    tazu_vorlin_runtime_api::http::request::Request& request,
    const tazu_vorlin_runtime_api::client::identity::Identity& identity,
    tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
    const tazu_vorlin_types::config_bag::ConfigBag&) const {
  const auto* token = identity.data<tazu_vorlin_runtime_api::client::identity::http::Token>();
  if (token == nullptr) {
    return std::unexpected(
        tazu_vorlin_types::error::box_message("HTTP bearer auth requires a `Token` identity"));
  }
  auto value = tazu_vorlin_runtime_api::http::headers::make_header_value(
      "Bearer " + std::string(token->token()));
  if (!value) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "Bearer token contains characters that can't be included in a HTTP header"));
  }
  // Set before the value is moved into the headers, so the stored header carries the mark.
  value->set_sensitive(true);
  auto inserted = request.headers_mut().insert("authorization", std::move(*value));
  if (!inserted)
    return std::unexpected(tazu_vorlin_types::error::box_error(std::move(inserted.error())));
  return {};
}

}  // namespace auth::http

namespace auth::no_auth {

// Selection passes over a scheme that has no identity resolver, so the two are registered
// together.
NoAuthRuntimePlugin::NoAuthRuntimePlugin() : components_("NoAuthRuntimePlugin") {
  components_.set_identity_resolver(AuthSchemeId("no_auth"),
                                    identity::no_auth::NoAuthIdentityResolver{});
  components_.push_auth_scheme(NoAuthScheme{});
}

}  // namespace auth::no_auth

namespace dns {
namespace {

namespace api_dns = tazu_vorlin_runtime_api::client::dns;
using Lookup = base_error::Result<std::vector<api_dns::IpAddr>, tazu_vorlin_types::error::BoxError>;

// The lookup error as the system reports it.
class LookupError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  // errno is captured at construction because later calls may overwrite it before the error is
  // rendered.
  LookupError(int code, int os_errno) : code_(code), os_errno_(os_errno) {}
  bool fmt_display(debug_render::Formatter& f) const override {
    // EAI_SYSTEM says only that the cause is in errno; the other codes have their own text.
    if (code_ == EAI_SYSTEM) return f.write(std::strerror(os_errno_));
    return f.write(gai_strerror(code_));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("LookupError").field("code", code_).field("errno", os_errno_).finish();
  }

 private:
  int code_;
  int os_errno_;
};

// Blocks until the system answers, hence the pool in resolve. Addresses keep the system's order,
// and a result with no IPv4 or IPv6 entry is an empty vector, not an error.
Lookup lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type: the system would list each address once per type otherwise.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The service "0" only fills in a port, which the loop ignores.
  const int rc = ::getaddrinfo(name.c_str(), "0", &hints, &found);
  // A failed getaddrinfo leaves no list to free, so returning here leaks nothing.
  if (rc != 0) return std::unexpected(tazu_vorlin_types::error::box_error(LookupError(rc, errno)));
  std::vector<api_dns::IpAddr> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    // Sized for the longest IPv6 text with its terminator, so IPv4 fits as well.
    char text[INET6_ADDRSTRLEN] = {};
    // The address lies at a different offset in each structure, so the family decides the cast.
    const void* where =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, where, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

boost::asio::awaitable<base_error::Result<std::vector<api_dns::IpAddr>, api_dns::ResolveDnsError>>
resolve(std::string name) {
  // The task owns the name and doesn't depend on this coroutine's frame.
  auto task = platform_async::spawn_blocking([name = std::move(name)] { return lookup(name); });
  auto joined = co_await task.join();
  // Two layers of result: the outer tells whether the task ran, the inner whether the lookup
  // succeeded.
  if (!joined) {
    co_return std::unexpected(api_dns::ResolveDnsError(tazu_vorlin_types::error::box_message(
        "the lookup task failed: " +
        (joined.error().is_cancelled() ? std::string("cancelled") : joined.error().what()))));
  }
  if (!*joined) co_return std::unexpected(api_dns::ResolveDnsError(std::move(joined->error())));
  co_return std::move(**joined);
}

}  // namespace

// Copies the viewed name, since the lookup may run after the caller's text is gone.
tazu_vorlin_runtime_api::client::dns::DnsFuture RuntimeDnsResolver::resolve_dns(
    std::string_view name) const {
  return tazu_vorlin_runtime_api::client::dns::DnsFuture::later(resolve(std::string(name)));
}

}  // namespace dns

}  // namespace tazu_vorlin_runtime::client
