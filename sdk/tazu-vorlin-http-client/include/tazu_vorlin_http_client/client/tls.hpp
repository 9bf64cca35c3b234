#pragma once

// The TLS side of the pooled clients, in one place:
//   * `TlsContext`: which roots a client trusts (the system's, plus extra PEM texts);
//   * `NATIVE_ROOTS` (`native_roots()`): the system's trusted roots as DER, loaded once per
//     process from `SSL_CERT_FILE`/`SSL_CERT_DIR` when set, else Debian's bundle;
//   * `build_client_context`: the one factory of client `SSL_CTX`s; the versions, suites,
//     groups, signature schemes and ALPN list of every HTTPS connection of the SDK are set
//     here. The current generation's contexts are made with `SSL_CTX_new_ex` in a private
//     library context that holds only the crypto library's provider and OpenSSL's "base"
//     provider (certificate decoding), never "default": every digest, KDF, record cipher,
//     key exchange, signature check and random byte of those connections runs on the crypto
//     library, and an algorithm it lacks fails the handshake. The older generation stays on
//     OpenSSL's default context.
//
// The settings per generation (current / older):
//   versions      TLS 1.3, TLS 1.2 (both)
//   suites        TLS13_AES_256_GCM_SHA384, TLS13_AES_128_GCM_SHA256,
//                 ECDHE-ECDSA-AES256-GCM-SHA384, ECDHE-ECDSA-AES128-GCM-SHA256,
//                 ECDHE-RSA-AES256-GCM-SHA384, ECDHE-RSA-AES128-GCM-SHA256,
//                 ECDHE-RSA-CHACHA20-POLY1305 (both)
//   groups        X25519MLKEM768 (current only, with the one key share), X25519, P-256, P-384
//   sig. schemes  ECDSA P-384/SHA-384, P-256/SHA-256, P-521/SHA-512, Ed25519,
//                 RSA-PSS SHA-512/384/256, RSA PKCS#1 SHA-512/384/256
//   ALPN          "h2", "http/1.1"

#include <base_error/result.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tazu_vorlin_types/error/error_object.hpp"

struct ssl_ctx_st;
struct ossl_lib_ctx_st;
struct x509_store_st;

namespace tazu_vorlin_http_client::client {

// The TCP connector at the bottom of a connector: the settings of every socket it opens. A
// plain TCP connector refuses "https" URIs until a TLS connector above it takes them over.
struct TcpConnector {
  bool nodelay = false;  // Nagle's algorithm off on every new connection
  bool enforce_http = true;
  void set_nodelay(bool on) { nodelay = on; }
  void set_enforce_http(bool on) { enforce_http = on; }
};

}  // namespace tazu_vorlin_http_client::client

namespace tazu_vorlin_http_client::client::tls {

struct TlsContext {
  bool trust_native_roots = true;
  // PEM texts, each of which may hold several certificates.
  std::vector<std::string> extra_certificates;

  // A new root store holding the context's roots: the system's (parsed afresh; those that
  // do not parse are skipped) and the extra certificates. Null only when no store could be
  // made. Every client context of the current generation trusts such a store.
  std::shared_ptr<x509_store_st> trusted_root_certs() const;
};

enum class Generation { Current, Legacy };

// What the platform's loader found: DER certificates in order, and the errors it met.
struct LoadedRoots {
  std::vector<std::string> certificates;
  std::vector<std::string> errors;
};

// The library context of a generation's client contexts: the private one on the crypto
// library's provider (current; null when it could not be made), or OpenSSL's default one
// (older, null).
ossl_lib_ctx_st* library_context(Generation generation);

// Reads the system's trusted roots (no caching): `SSL_CERT_FILE` and/or `SSL_CERT_DIR`
// when either is set, else /etc/ssl/certs/ca-certificates.crt. Each file (links followed) is
// read once, under the first of its names; each certificate is listed once.
LoadedRoots load_native_certs();

// NATIVE_ROOTS: loaded on first use (WARN events for loading errors and for an empty list),
// never reloaded.
const std::vector<std::string>& native_roots();

// `NATIVE_ROOTS`, the process-wide list itself: its first read loads it (under the one-time
// initialisation of `native_roots()`, so concurrent first readers wait for one load), and
// every read sees the same list.
struct NativeRoots {
  const std::vector<std::string>& operator*() const { return native_roots(); }
  const std::vector<std::string>* operator->() const { return &native_roots(); }
  operator const std::vector<std::string>&() const { return native_roots(); }  // NOLINT
  auto begin() const { return native_roots().begin(); }
  auto end() const { return native_roots().end(); }
};
inline constexpr NativeRoots NATIVE_ROOTS{};

// "Error with the TLS configuration. Please file a bug report under ..." plus the reason
// OpenSSL gave: the system's OpenSSL policy refused a setting.
class TlsConfigError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit TlsConfigError(std::string reason) : reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string reason_;
};

using SslCtx = std::shared_ptr<ssl_ctx_st>;

// A client context with the generation's settings and the context's trusted roots (the
// system's are parsed afresh into a new store on every call). A refused setting gives
// TlsConfigError and an ERROR event, never a stop.
base_error::Result<SslCtx, TlsConfigError> build_client_context(const TlsContext& context,
                                                                Generation generation);

// The TLS connector over a TCP connector: new connections are opened by `tcp`, and "https"
// ones then shake hands with `context` (or, when the settings were refused, fail with the
// refusal).
struct TlsConnector {
  TcpConnector tcp;
  base_error::Result<SslCtx, TlsConfigError> context;
};

namespace tls_client_provider::build_connector {

// The TLS side of a current-generation connector: the client context with the context's
// roots (`build_client_context`).
base_error::Result<SslCtx, TlsConfigError> wrap_connector(const TlsContext& context);

// The TLS connector over `tcp`, which from now on lets "https" URIs through (the TLS side
// handles them), with the context's settings and roots.
TlsConnector wrap_connector(TcpConnector tcp, const TlsContext& context);

}  // namespace tls_client_provider::build_connector

}  // namespace tazu_vorlin_http_client::client::tls
