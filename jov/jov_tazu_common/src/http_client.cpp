/*
 * Carries the SDK's HTTP requests over the product's own request client. The connector copies a
 * request into the client's request type, refuses a body whose bytes are not known up front, and
 * turns the reply's head into an SDK response whose body still streams. Failures on the way become
 * a CallError, whose kind picks the ConnectorError handed to the SDK; the CallError stays inside
 * it as the source, so its message and cause remain readable.
 */
#include "jov_tazu_common/http_client.hpp"

#include <base_error/result.hpp>

#include "jov_request/request_client.hpp"
#include "tazu_vorlin_runtime_api/http/request.hpp"
#include "tazu_vorlin_runtime_api/http/response.hpp"

namespace jov_tazu_common::http_client {

using tazu_vorlin_runtime_api::client::http::HttpConnectorFuture;
using tazu_vorlin_runtime_api::client::result::ConnectorError;
using tazu_vorlin_types::error::box_error;
using tazu_vorlin_types::error::BoxError;
namespace rc = jov_request::request_client;

namespace {

class HttpClientConnector final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  HttpClientConnector(const rc::Client* client, std::optional<std::chrono::nanoseconds> timeout)
      : client_(client), timeout_(timeout) {}

  // Checks and copies on the caller's side, then leaves the sending to run. A refusal comes back
  // as a future that is already complete, so nothing has been sent by then.
  HttpConnectorFuture call(tazu_vorlin_runtime_api::http::request::Request request) const override {
    auto fail = [](CallError e) {
      return HttpConnectorFuture::ready(std::unexpected(std::move(e).into_connector_error()));
    };
    rc::Request out;
    out.method = std::string(request.method().as_str());
    if (out.method.empty())
      return fail(CallError(CallErrorKind::User, "failed to create method name"));
    out.url = request.uri().as_string();
    for (const auto& [k, v] : request.headers().pairs())
      out.headers.emplace_back(std::string(k), std::string(v));
    auto bytes = request.body().bytes();
    // A body wrapped without changing its data (the upload's stalled-stream guard) streams,
    // yet its whole content is known: that is what goes out.
    if (!bytes && request.body().contents()) bytes = request.body().contents()->view();
    // Only a streaming body without known contents is refused. One with neither bytes nor a stream
    // goes out with out.body left at its default.
    if (!bytes) {
      if (request.body().is_streaming())
        return fail(CallError(CallErrorKind::User, "streaming request body is not supported"));
    } else {
      // The request ends with this function while run may still be at work, so the bytes are
      // copied.
      out.body = std::string(*bytes);
    }
    // The SDK's read time-out bounds the whole exchange here: with 300 ms, a reply that takes 1500
    // ms ends as a time-out.
    out.total_timeout = timeout_;
    return HttpConnectorFuture::later(run(client_, std::move(out)));
  }

  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("HttpClientConnector")
        .field("client", "Client")
        .field("timeout", timeout_)
        .finish();
  }

 private:
  // Static, with its arguments taken by value, so the coroutine's frame holds what it needs and
  // does not depend on the connector object still being there.
  static boost::asio::awaitable<
      base_error::Result<tazu_vorlin_runtime_api::http::response::Response, ConnectorError>>
  run(const rc::Client* client, rc::Request request) {
    auto executing = client->execute(std::move(request));
    auto head = co_await std::move(executing);
    if (!head)
      co_return std::unexpected(
          CallError::from_client_error(box_error(std::move(head.error()))).into_connector_error());
    auto status = tazu_vorlin_runtime_api::http::response::StatusCode::try_from(
        static_cast<std::uint16_t>(head->status));
    auto headers =
        tazu_vorlin_runtime_api::http::headers::Headers::try_from_raw(std::move(head->headers));
    // Both conversions have run by now; when both fail, the status error is the one kept as the
    // source.
    if (!status || !headers) {
      BoxError source =
          status ? box_error(std::move(headers.error())) : box_error(std::move(status.error()));
      co_return std::unexpected(CallError(CallErrorKind::Other,
                                          "failed to convert to a proper response",
                                          std::move(source))
                                    .into_connector_error());
    }
    // Only the head has been awaited. The body is passed on unread, so a break in it shows to
    // whoever reads the stream, not as a CallError from here.
    tazu_vorlin_runtime_api::http::response::Response response(
        *status, tazu_vorlin_types::body::SdkBody::from_stream(std::move(head->body)));
    response.headers_mut() = std::move(*headers);
    co_return response;
  }

  // Not owned: the client must outlive the connector and the calls still running through it.
  const rc::Client* client_;
  std::optional<std::chrono::nanoseconds> timeout_;
};

}  // namespace

// Walks the chain of sources twice, so a time-out at any depth wins over a connect failure: a
// connect error caused by a time-out gives Timeout, not Io. Links that are not a ClientError are
// passed over, and a chain with neither gives Other.
CallError CallError::from_client_error(BoxError error) {
  for (const auto* p = error.get(); p != nullptr; p = p->source()) {
    if (const auto* e = dynamic_cast<const rc::ClientError*>(p); e != nullptr && e->is_timeout()) {
      return CallError(CallErrorKind::Timeout, "request timed out", std::move(error));
    }
  }
  for (const auto* p = error.get(); p != nullptr; p = p->source()) {
    if (const auto* e = dynamic_cast<const rc::ClientError*>(p); e != nullptr && e->is_connect()) {
      return CallError(CallErrorKind::Io, "an i/o error occurred", std::move(error));
    }
  }
  return CallError(CallErrorKind::Other, "an unknown error occurred", std::move(error));
}

bool CallError::fmt_display(debug_render::Formatter& f) const {
  if (!f.write(message_)) return false;
  return !source_ || (f.write(": ") && source_->fmt_display(f));
}

bool CallError::fmt_debug(debug_render::Formatter& f) const {
  // Indexed by the kind's numeric value, so the names must stay in the enum's order.
  static constexpr std::string_view names[] = {"User", "Timeout", "Io", "Other"};
  return f.debug_struct("CallError")
      .field("kind", debug_render::Verbatim{names[static_cast<int>(kind_)]})
      .field("message", message_)
      .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
      .finish();
}

ConnectorError CallError::into_connector_error() && {
  // Read before *this is moved into the box, so the switch does not rest on a moved-from object.
  const CallErrorKind kind = kind_;
  BoxError self = box_error(std::move(*this));
  switch (kind) {
    case CallErrorKind::User:
      return ConnectorError::user(std::move(self));
    case CallErrorKind::Timeout:
      return ConnectorError::timeout(std::move(self));
    case CallErrorKind::Io:
      return ConnectorError::io(std::move(self));
    case CallErrorKind::Other:
      break;
  }
  return ConnectorError::other(std::move(self), std::nullopt);
}

// Makes a new connector for each call over the same inner client. Only the read time-out is taken
// from the settings; the connect time-out has no effect.
tazu_vorlin_runtime_api::client::http::SharedHttpConnector Client::http_connector(
    const tazu_vorlin_runtime_api::client::http::HttpConnectorSettings& settings,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&) const {
  return tazu_vorlin_runtime_api::client::http::SharedHttpConnector::make(
      HttpClientConnector(inner_, settings.read_timeout));
}

bool Client::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("Client").field("inner", "Client").finish();
}

tazu_vorlin_runtime_api::client::http::SharedHttpClient client() {
  return client_over(rc::client_native_certs());
}

tazu_vorlin_runtime_api::client::http::SharedHttpClient client_over(const rc::Client& inner) {
  return tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(Client(inner));
}

}  // namespace jov_tazu_common::http_client
