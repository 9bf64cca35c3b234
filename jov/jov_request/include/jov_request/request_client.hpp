#pragma once

// The one process-wide HTTP client of the product (`CLIENT_NATIVE_CERTS`), on libcurl: one
// multi handle driven by an Asio event loop on a thread of its own, one share for
// connections, TLS sessions, DNS and cookies, so every user (the SDK's service clients,
// the updater's downloads) reuses connections and sees one cookie jar.
//
// TLS (`CLIENT_CONFIG_NATIVE_CERTS`): TLS 1.2 at least, OpenSSL's default context, and a
// root store of, in order, the built-in public roots (generated at build time from
// Debian's ca-certificates), the system's roots (`SSL_CERT_FILE`/`SSL_CERT_DIR`, else
// Debian's bundle) and an extra PEM file named by `YELM_CUSTOM_CERT` or the local state key
// "YELM_CUSTOM_CERT". Every request carries `USER_AGENT` (visible ASCII only) unless it
// sets its own "user-agent".
//
// A call ends with the response head; the body streams (the transfer pauses while more
// than a megabyte waits unread). A request's total time-out runs from the start of the
// connection to the end of the body; a time-out while the body streams is still a time-out.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace jov_request::request_client {

// "<executable stem>-linux-x86_64-<version>"; "unknown-yelm-client" stands for a stem that
// cannot be found or is not UTF-8.
const std::string& user_agent();
// The user agent with every character outside 0x21..0x7E removed.
std::string filtered_user_agent(std::string_view agent);
// The user agent text for an executable path (for tests of the rule above).
std::string user_agent_for(const std::optional<std::string>& executable_path);

// Where the extra certificate comes from, and the environment read (for tests).
struct RootSources {
  std::function<std::optional<std::string>(const char*)>
      env;  // a variable, none when unset or not UTF-8
  std::function<std::optional<std::string>()>
      state_custom_cert;  // the local state key, none on error
};
RootSources default_root_sources();

// The PEM text of the root store, filled as the header says; logs the ERROR events of the
// extra file ("Failed to open cert at", "Failed to parse cert", "Failed to add custom cert").
std::string create_default_root_cert_store(const RootSources& sources);
// Number of built-in roots.
std::size_t builtin_root_count();

// A failure of the client, by its class: the request's own time-out, no connection could be
// made (resolving, connecting, the TLS handshake), or anything else.
class ClientError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind : std::uint8_t { Timeout, Connect, Request, Body, Builder };
  ClientError(Kind kind, std::string url, std::string detail, int curl_code = 0)
      : kind_(kind), url_(std::move(url)), detail_(std::move(detail)), curl_code_(curl_code) {}
  Kind kind() const { return kind_; }
  int curl_code() const { return curl_code_; }
  // What went wrong, without the kind and the URL.
  const std::string& detail() const { return detail_; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  bool is_connect() const { return kind_ == Kind::Connect; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Kind kind_;
  std::string url_;
  std::string detail_;
  int curl_code_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::chrono::nanoseconds> total_timeout;
  // The time allowed for making the connection (resolving, connecting, the TLS handshake);
  // none: the client's default.
  std::optional<std::chrono::nanoseconds> connect_timeout;
};

struct ResponseHead {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as they came off the wire
  std::unique_ptr<tazu_vorlin_types::body::BodyStream> body;
};

struct ClientOptions {
  std::string root_pem;    // CA bundle in PEM; empty: libcurl's own default
  std::string user_agent;  // default user agent; empty: none
  bool cookies = true;
  // Redirects are followed only to these hosts (domain names, exactly), at most
  // `max_redirects` in a row; any other redirect response is handed to the caller.
  std::vector<std::string> redirect_hosts;
  int max_redirects = 0;
  // Where `root_pem` is empty: makes the CA bundle in PEM, once, when the first request that
  // may need TLS (any but a plain "http:" one) is sent or `prepare_roots` is called; a plain
  // HTTP request never waits for it.
  std::function<std::string()> root_pem_source;
};

// A handle to a client; copies share its connections and cookies.
class Client {
 public:
  explicit Client(ClientOptions options);
  // Sends one request; completes with the head or the client's error.
  boost::asio::awaitable<base_error::Result<ResponseHead, ClientError>> execute(
      Request request) const;
  // The cookies of the jar in Netscape layout (for tests and diagnostics).
  std::vector<std::string> cookie_lines() const;
  // Adds a cookie to the jar as a "Set-Cookie" line would for the URL.
  void add_cookie(const std::string& url, const std::string& set_cookie) const;
  // Adds a cookie given as one line of the Netscape cookie-file layout (host-only cookies
  // included).
  void add_cookie_line(const std::string& netscape_line) const;
  // Connections opened so far.
  std::size_t connections_opened() const;
  // Makes the CA bundle of `root_pem_source` now, unless it is made already.
  void prepare_roots() const;

  struct Engine;

 private:
  boost::asio::awaitable<base_error::Result<ResponseHead, ClientError>> execute_once(
      const Request& request) const;

  std::shared_ptr<Engine> engine_;
};

// CLIENT_NATIVE_CERTS: built on first use, never rebuilt; its root store (the built-in roots,
// the system's and a custom certificate) is read on the first request that may need TLS.
const Client& client_native_certs();
// The root store of CLIENT_CONFIG_NATIVE_CERTS, the TLS settings of CLIENT_NATIVE_CERTS (the
// rest, TLS 1.2 at least over OpenSSL's default context, is set on every transfer): the PEM
// text of `create_default_root_cert_store` with the default sources, built once on first use.
const std::string& client_config_native_certs();

// A process-wide value under its own name: a handle over the function that builds it once.
template <auto Get>
struct BuiltOnFirstUse {
  using Value = std::remove_cvref_t<decltype(Get())>;
  const Value& operator*() const { return Get(); }
  const Value* operator->() const { return &Get(); }
  operator const Value&() const { return Get(); }
};
inline constexpr BuiltOnFirstUse<&client_native_certs> CLIENT_NATIVE_CERTS{};
inline constexpr BuiltOnFirstUse<&client_config_native_certs> CLIENT_CONFIG_NATIVE_CERTS{};
inline constexpr BuiltOnFirstUse<&user_agent> USER_AGENT{};

}  // namespace jov_request::request_client
