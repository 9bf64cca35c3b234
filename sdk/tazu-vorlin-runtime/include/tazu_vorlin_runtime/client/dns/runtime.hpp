#pragma once

// The default host-name resolver: the system's lookup (getaddrinfo) on the async runtime's
// blocking pool, awaited without blocking a worker. Addresses come back in the system's
// order, ports dropped, each once (one socket type is asked for).

#include "tazu_vorlin_runtime_api/client/dns.hpp"

namespace tazu_vorlin_runtime::client::dns {

class RuntimeDnsResolver final : public tazu_vorlin_runtime_api::client::dns::ResolveDns {
 public:
  tazu_vorlin_runtime_api::client::dns::DnsFuture resolve_dns(std::string_view name) const override;
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("RuntimeDnsResolver");
  }
};

}  // namespace tazu_vorlin_runtime::client::dns
