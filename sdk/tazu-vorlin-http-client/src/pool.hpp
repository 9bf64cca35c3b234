#pragma once

// The HTTP stack under the pooled clients (internal): connections over TCP or TLS, HTTP/1.1
// on Boost.Beast (one request at a time per connection, idle connections kept for reuse)
// and HTTP/2 on libnghttp2 (one shared connection per host, many streams), chosen by the
// ALPN answer of the server. Response bodies stream: the call ends with the head, and the
// body reads the connection as it is polled; an HTTP/1.1 connection goes back to the pool
// once its body has been read to the end.
//
// Threads: the pool's maps are under one mutex, held for lookups and hand-overs only. A
// checked-out HTTP/1.1 connection belongs to one request; an HTTP/2 connection runs its
// session on a strand of its own, which every request hops onto to open its stream.

#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "tazu_vorlin_http_client/client/tls.hpp"
#include "tazu_vorlin_runtime_api/client/connection.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_http_client::pool {

namespace asio = boost::asio;
using tazu_vorlin_runtime_api::client::connection::SocketAddr;
using tazu_vorlin_types::error::BoxError;

struct Target {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
  std::string key() const {
    return (tls ? "https://" : "http://") + host + ":" + std::to_string(port);
  }
};

using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

// A new connection's byte stream, before any HTTP is spoken on it.
struct Transport {
  std::unique_ptr<asio::ip::tcp::socket> plain;
  std::unique_ptr<TlsSocket> secure;
  bool h2 = false;  // the server chose "h2" by ALPN
  std::optional<SocketAddr> local;
  std::optional<SocketAddr> remote;
};

// Opens a transport to a target (resolving, connecting, and for https the handshake).
using OpenFn =
    std::function<asio::awaitable<base_error::Result<Transport, BoxError>>(const Target&)>;

class Pool;

class Connection {
 public:
  virtual ~Connection() = default;
  // Marks the connection as not to be handed out again.
  void poison() {
    poisoned_.store(true, std::memory_order_release);
    on_poison();
  }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  bool is_proxied() const { return false; }
  const std::optional<SocketAddr>& local() const { return local_; }
  const std::optional<SocketAddr>& remote() const { return remote_; }

 protected:
  virtual void on_poison() {}
  std::optional<SocketAddr> local_;
  std::optional<SocketAddr> remote_;

 private:
  std::atomic<bool> poisoned_{false};
};

// Where the pool reports the connection that serves a request.
struct Capture {
  mutable std::shared_mutex mutex;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Connection> get() const {
    std::shared_lock lock(mutex);
    return connection;
  }
  void set(std::shared_ptr<Connection> c) {
    std::unique_lock lock(mutex);
    connection = std::move(c);
  }
};

struct OutgoingRequest {
  std::string method;
  Target target;
  std::string path;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  tazu_vorlin_types::body::SdkBody body = tazu_vorlin_types::body::SdkBody::empty();
};

struct Head {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as they came off the wire
  std::unique_ptr<tazu_vorlin_types::body::BodyStream> body;
};

struct PoolOptions {
  tazu_vorlin_http_client::client::tls::Generation generation =
      tazu_vorlin_http_client::client::tls::Generation::Current;
  OpenFn connect;
  std::chrono::seconds idle_timeout{90};
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(PoolOptions options) : options_(std::move(options)) {}
  ~Pool();

  // Sends one request and yields its head (the body still streaming). Failures come in the
  // generation's form: wrapped in ClientError (current), or bare protocol errors (older).
  asio::awaitable<base_error::Result<Head, BoxError>> send(OutgoingRequest request,
                                                           std::shared_ptr<Capture> capture);

  // For the HTTP/1.1 connections: a connection whose exchange ended cleanly comes back.
  void give_back(const std::string& key, std::shared_ptr<Connection> connection);
  // An HTTP/2 connection that can take no more streams leaves the pool.
  void forget(const std::string& key, const Connection* connection);

  tazu_vorlin_http_client::client::tls::Generation generation() const {
    return options_.generation;
  }

 private:
  BoxError connect_failure(BoxError cause) const;
  BoxError send_failure(BoxError cause) const;

  PoolOptions options_;
  std::mutex mutex_;
  struct Idle {
    std::shared_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::string, std::vector<Idle>> idle_;
  std::map<std::string, std::vector<std::shared_ptr<Connection>>> shared_;  // HTTP/2
};

// A failure of the system's network calls as the protocol layer's I/O error.
BoxError io_error(const boost::system::error_code& ec);

// The TCP side (tcp_connect.cpp).
using Endpoints = std::vector<asio::ip::tcp::endpoint>;
struct Connected {
  asio::ip::tcp::socket socket;
  asio::ip::tcp::endpoint endpoint;
};
// Connects one socket to one address; the system's connect, or a test's stand-in.
using ConnectFn = std::function<asio::awaitable<boost::system::error_code>(
    asio::ip::tcp::socket&, const asio::ip::tcp::endpoint&)>;
ConnectFn system_connect();
// The host's addresses (an IP address as it is; a name looked up by the system on the
// async runtime's blocking pool), in the system's order.
asio::awaitable<base_error::Result<Endpoints, BoxError>> resolve_on_blocking_pool(
    std::string host, std::uint16_t port);
using ResolveFn = std::function<asio::awaitable<base_error::Result<Endpoints, BoxError>>(
    std::string, std::uint16_t)>;
// The first address's family one address after another; when the host has addresses of
// the other family as well, those alongside from `fallback_delay` after the start (or at
// once when the first family has failed). The first connection wins; the other attempt is
// dropped. Failing both, the first family's failure.
inline constexpr std::chrono::milliseconds kFamilyFallbackDelay{300};
asio::awaitable<base_error::Result<Connected, BoxError>> connect_any(
    Endpoints endpoints, ConnectFn connect,
    std::chrono::milliseconds fallback_delay = kFamilyFallbackDelay);

// How open_transport reaches the host; tests put stand-ins here.
struct Dialer {
  ResolveFn resolve = &resolve_on_blocking_pool;
  ConnectFn connect = system_connect();
};

// Opens TCP (no-delay) and, for https, TLS with the context's settings, the host as server
// name (not for an IP address) and the host checked against the certificate.
asio::awaitable<base_error::Result<Transport, BoxError>> open_transport(
    const Target& target, std::shared_ptr<asio::ssl::context> tls, bool nodelay,
    Dialer dialer = {});

}  // namespace tazu_vorlin_http_client::pool
