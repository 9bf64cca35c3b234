#pragma once

// The HTTP client of an operation: it hands out one connector per distinct connector
// settings, and a connector sends one request and yields its response.

#include <base_error/result.hpp>
#include <chrono>
#include <optional>
#include <string_view>

#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_api/client/connector_metadata.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components_fwd.hpp"
#include "tazu_vorlin_runtime_api/http/request.hpp"
#include "tazu_vorlin_runtime_api/http/response.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_vorlin_runtime_api::client::http {

using connector_metadata::ConnectorMetadata;
using result::ConnectorError;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;

using HttpConnectorFuture = tazu_vorlin_async::future::NowOrLater<
    base_error::Result<tazu_vorlin_runtime_api::http::response::Response, ConnectorError>>;

class HttpConnector : public shared::DebugObject {
 public:
  virtual HttpConnectorFuture call(
      tazu_vorlin_runtime_api::http::request::Request request) const = 0;
};

struct SharedHttpConnectorName {
  static constexpr std::string_view name = "SharedHttpConnector";
};
using SharedHttpConnector = shared::SharedHandle<HttpConnector, SharedHttpConnectorName>;

// The connect and read time-outs of one operation.
struct HttpConnectorSettings {
  std::optional<std::chrono::nanoseconds> connect_timeout;
  std::optional<std::chrono::nanoseconds> read_timeout;

  // The connector settings of a time-out configuration.
  static HttpConnectorSettings from_timeout_config(
      const tazu_vorlin_types::timeout::TimeoutConfig& config) {
    return HttpConnectorSettings{config.connect_timeout.value(), config.read_timeout.value()};
  }
  friend bool operator==(const HttpConnectorSettings&, const HttpConnectorSettings&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const HttpConnectorSettings& s) {
    return f.debug_struct("HttpConnectorSettings")
        .field("connect_timeout", s.connect_timeout)
        .field("read_timeout", s.read_timeout)
        .finish();
  }
};
using ConnectorSettings = HttpConnectorSettings;

// The connector settings by the name the HTTP clients give them.
using HttpConnectorTimeouts = HttpConnectorSettings;

class HttpClient : public shared::DebugObject {
 public:
  virtual SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                             const RuntimeComponents& components) const = 0;
  [[nodiscard]] virtual base_error::Result<void, BoxError> validate_base_client_config(
      const RuntimeComponentsBuilder&, const ConfigBag&) const {
    return {};
  }
  [[nodiscard]] virtual base_error::Result<void, BoxError> validate_final_config(
      const RuntimeComponents&, const ConfigBag&) const {
    return {};
  }
  virtual std::optional<ConnectorMetadata> connector_metadata() const { return std::nullopt; }
};

// Renders as "SharedHttpClient { selector: <the client> }".
class SharedHttpClient {
 public:
  explicit SharedHttpClient(std::shared_ptr<const HttpClient> inner) : inner_(std::move(inner)) {}
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>, HttpClient>
  static SharedHttpClient make(T&& value) {
    return SharedHttpClient(std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(value)));
  }
  const HttpClient& operator*() const { return *inner_; }
  const HttpClient* operator->() const { return inner_.get(); }
  friend bool debug_fmt(debug_render::Formatter& f, const SharedHttpClient& c) {
    return f.debug_struct("SharedHttpClient").field("selector", *c.inner_).finish();
  }

 private:
  std::shared_ptr<const HttpClient> inner_;
};

}  // namespace tazu_vorlin_runtime_api::client::http
