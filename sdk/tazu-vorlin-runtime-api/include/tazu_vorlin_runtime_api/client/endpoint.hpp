#pragma once

// What endpoint application needs of the runtime interfaces: the host prefix an operation
// puts in front of the endpoint's authority, and the error of applying an endpoint.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_runtime_api::client::endpoint {

// A host prefix such as "data-".
class EndpointPrefix {
 public:
  explicit EndpointPrefix(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string_view as_str() const { return prefix_; }

 private:
  std::string prefix_;
};

namespace error {

class InvalidEndpointError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct EndpointMustHaveScheme {};
  struct FailedToConstructAuthority {
    std::string authority;
    tazu_vorlin_types::error::BoxError source;
  };
  struct FailedToConstructUri {
    tazu_vorlin_types::error::BoxError source;
  };
  using Kind = std::variant<EndpointMustHaveScheme, FailedToConstructAuthority, FailedToConstructUri>;

  static InvalidEndpointError endpoint_must_have_scheme() { return InvalidEndpointError(EndpointMustHaveScheme{}); }
  static InvalidEndpointError failed_to_construct_authority(std::string authority, tazu_vorlin_types::error::BoxError source) {
    return InvalidEndpointError(FailedToConstructAuthority{std::move(authority), std::move(source)});
  }
  static InvalidEndpointError failed_to_construct_uri(tazu_vorlin_types::error::BoxError source) {
    return InvalidEndpointError(FailedToConstructUri{std::move(source)});
  }

  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  explicit InvalidEndpointError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace error

}  // namespace tazu_vorlin_runtime_api::client::endpoint
