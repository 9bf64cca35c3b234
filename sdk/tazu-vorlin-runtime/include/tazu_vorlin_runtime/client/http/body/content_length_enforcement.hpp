#pragma once

// Content-length enforcement: a GET response whose body is shorter or longer than its
// "content-length" header fails at the end of the body instead of being read as if it
// were complete. The interceptor marks GET operations before transmission and, for a
// marked operation, wraps the response body in a counting body before deserialization. A
// missing, repeated or unreadable header leaves the body unverified.

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_runtime::client::http::body::content_length_enforcement {

// Marks an operation whose response length is checked.
struct EnableContentLengthEnforcement {
  using Storable =
      tazu_vorlin_types::config_bag::storable::ReplaceMode<EnableContentLengthEnforcement>;
  friend bool debug_fmt(debug_render::Formatter& f, const EnableContentLengthEnforcement&) {
    return f.write("EnableContentLengthEnforcement");
  }
};

class ContentLengthError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  ContentLengthError(std::uint64_t expected, std::uint64_t received)
      : expected_(expected), received_(received) {}
  std::uint64_t expected() const { return expected_; }
  std::uint64_t received() const { return received_; }
  // "Invalid Content-Length: Expected 10 bytes but 7 bytes were received"
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::uint64_t expected_;
  std::uint64_t received_;
};

// Passes the wrapped body on, counting its data; at its end, a count that differs from
// the expected length gives one ContentLengthError instead of the end.
class ContentLengthEnforcingBody final : public tazu_vorlin_types::body::BodyStream {
 public:
  ContentLengthEnforcingBody(tazu_vorlin_types::body::SdkBody body, std::uint64_t expected_length)
      : body_(std::move(body)), expected_length_(expected_length) {}
  // The wrapped body as a new body (streams only).
  static tazu_vorlin_types::body::SdkBody wrap(tazu_vorlin_types::body::SdkBody body,
                                               std::uint64_t expected_length);

  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext& cx) override;
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext& cx) override;
  bool is_end_stream() const override {
    if (trailers_) return false;
    return failed_ || trailers_taken_ ||
           (body_.is_end_stream() && bytes_received_ == expected_length_);
  }
  tazu_vorlin_types::body::SizeHint size_hint() const override { return body_.size_hint(); }
  // The data passed on so far, in bytes.
  std::uint64_t bytes_received() const { return bytes_received_; }

 private:
  tazu_vorlin_types::body::SdkBody body_;
  std::uint64_t expected_length_;
  std::uint64_t bytes_received_ = 0;
  bool failed_ = false;
  bool data_ended_ = false;
  // The trailers (or their error) that ended the data, until they are read.
  std::optional<tazu_vorlin_types::body::PollTrailers> trailers_;
  bool trailers_taken_ = false;
};

// The length a response announces: none without the header, an error for several values
// or a value that is not an unsigned 64-bit decimal (an optional leading '+' accepted).
[[nodiscard]] base_error::Result<std::optional<std::uint64_t>, tazu_vorlin_types::error::BoxError>
extract_content_length(const tazu_vorlin_runtime_api::http::headers::Headers& headers);

class EnforceContentLengthInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("EnforceContentLengthInterceptor");
  }
  std::string_view name() const override { return "EnforceContentLength"; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_transmit(
      const tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef&
          context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& cfg) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_deserialization(
      tazu_vorlin_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut&
          context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& cfg) const override;
};

// Installs the interceptor (components named "EnforceContentLength"); default order, no
// configuration.
class EnforceContentLengthRuntimePlugin final
    : public tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  EnforceContentLengthRuntimePlugin();
  tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder&)
      const override {
    return tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution::borrowed(
        components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("EnforceContentLengthRuntimePlugin");
  }

 private:
  tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder components_;
};

}  // namespace tazu_vorlin_runtime::client::http::body::content_length_enforcement
