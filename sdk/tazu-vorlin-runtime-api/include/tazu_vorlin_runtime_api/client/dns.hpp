#pragma once

// Host-name lookups for the code that needs one (the container credentials provider).

#include <base_error/result.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_runtime_api::client::dns {

// An address in its usual text form ("127.0.0.1", "::1").
using IpAddr = std::string;

class ResolveDnsError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ResolveDnsError(tazu_vorlin_types::error::BoxError source)
      : source_(std::move(source)) {}
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("failed to perform DNS lookup");
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ResolveDnsError").field("source", *source_).finish();
  }
  const ErrorObject* source() const override { return source_.get(); }

 private:
  tazu_vorlin_types::error::BoxError source_;
};

using DnsFuture =
    tazu_vorlin_async::future::NowOrLater<base_error::Result<std::vector<IpAddr>, ResolveDnsError>>;

class ResolveDns : public shared::DebugObject {
 public:
  virtual DnsFuture resolve_dns(std::string_view name) const = 0;
};

struct SharedDnsResolverName {
  static constexpr std::string_view name = "SharedDnsResolver";
};
using SharedDnsResolver = shared::SharedHandle<ResolveDns, SharedDnsResolverName>;

}  // namespace tazu_vorlin_runtime_api::client::dns
