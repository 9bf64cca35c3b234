#pragma once

// Facts about the connection that carried an attempt, and the slot through which the HTTP
// client hands them to the runtime so that a connection that failed can be taken out of
// the pool ("poisoned").

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_runtime_api::client::connection {

// An IPv4 or IPv6 address with a port; renders as "127.0.0.1:443" or "[::1]:443".
struct SocketAddr {
  std::string ip;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const SocketAddr& a);
};

class ConnectionMetadata {
 public:
  bool is_proxied() const { return is_proxied_; }
  const std::optional<SocketAddr>& remote_addr() const { return remote_addr_; }
  const std::optional<SocketAddr>& local_addr() const { return local_addr_; }

  // Logs that the connection will be closed and marks it not reusable.
  void poison() const;

  // "VorlinConnection { is_proxied: .., remote_addr: .., local_addr: .. }"; never the
  // poison function.
  friend bool debug_fmt(debug_render::Formatter& f, const ConnectionMetadata& m);

 private:
  friend class ConnectionMetadataBuilder;
  ConnectionMetadata(bool proxied, std::optional<SocketAddr> remote,
                     std::optional<SocketAddr> local,
                     std::shared_ptr<const std::function<void()>> poison)
      : is_proxied_(proxied),
        remote_addr_(std::move(remote)),
        local_addr_(std::move(local)),
        poison_fn_(std::move(poison)) {}

  bool is_proxied_;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  std::shared_ptr<const std::function<void()>> poison_fn_;
};

class ConnectionMetadataBuilder {
 public:
  ConnectionMetadataBuilder& is_proxied(bool proxied) {
    is_proxied_ = proxied;
    return *this;
  }
  ConnectionMetadataBuilder& remote_addr(SocketAddr addr) {
    remote_addr_ = std::move(addr);
    return *this;
  }
  ConnectionMetadataBuilder& local_addr(SocketAddr addr) {
    local_addr_ = std::move(addr);
    return *this;
  }
  ConnectionMetadataBuilder& poison_fn(std::function<void()> fn) {
    poison_fn_ = std::make_shared<const std::function<void()>>(std::move(fn));
    return *this;
  }
  // Both the proxy flag and the poison function must have been set.
  ConnectionMetadata build() const;

 private:
  std::optional<bool> is_proxied_;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  std::shared_ptr<const std::function<void()>> poison_fn_;
};

// A shared slot; copies share it, so whatever one copy sets every copy sees.
class CaptureVorlinConnection {
 public:
  using Retriever = std::function<std::optional<ConnectionMetadata>()>;

  CaptureVorlinConnection() : slot_(std::make_shared<Slot>()) {}

  // Stores the retriever, dropping the one stored before.
  void set_connection_retriever(Retriever retriever) const;
  // Calls the retriever (under the slot's lock); none without one.
  std::optional<ConnectionMetadata> get() const;

  friend bool debug_fmt(debug_render::Formatter& f, const CaptureVorlinConnection&) {
    return f.write("CaptureVorlinConnection");
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::unique_ptr<Retriever> retriever;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace tazu_vorlin_runtime_api::client::connection
