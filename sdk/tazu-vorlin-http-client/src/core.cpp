/*
 * Carries a request from the SDK's types through a cached connector into the connection pool, and
 * turns the response head or the failure back into the SDK's types. PooledClient finds or builds
 * the connector for a pair of time-outs, build_connector stacks the layers, and Adapter converts
 * the request, sends it under the read time-out and converts the answer. Failures of sending end
 * in map_error, which sorts them by their chain of sources. Both generations run this code, with a
 * Flavor selecting the differences. Callers share the connector cache, which is read and filled
 * under a reader-writer lock.
 */
#include "core.hpp"

#include <openssl/ssl.h>

#include <base_error/result.hpp>
#include <boost/asio/ssl/context.hpp>

#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_http_client/error.hpp"
#include "tazu_vorlin_runtime_api/client/connection.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_http_client::core {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_async::future::timeout::TimedOutError;
using tazu_vorlin_async::rt::sleep::SharedAsyncSleep;
using tazu_vorlin_http_client::client::timeout::Armed;
using tazu_vorlin_http_client::client::timeout::ConnectTimeout;
using tazu_vorlin_http_client::client::timeout::HttpReadTimeout;
using tazu_vorlin_runtime_api::client::connection::CaptureVorlinConnection;
using tazu_vorlin_runtime_api::client::connection::ConnectionMetadata;
using tazu_vorlin_runtime_api::client::connection::ConnectionMetadataBuilder;
using tazu_vorlin_runtime_api::client::http::HttpConnectorFuture;
using tazu_vorlin_runtime_api::http::error::HttpError;
using tazu_vorlin_types::error::box_error;
using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;
using ApiRequest = tazu_vorlin_runtime_api::http::request::Request;
using ApiResponse = tazu_vorlin_runtime_api::http::response::Response;

namespace {

constexpr const char* kUnrecognised =
    "unrecognized error from the HTTP stack; the SDK does not know how to classify it. "
    "If this error should be retried, please file an issue.";

// Tests the given error first, then each source below it, and returns the nearest T; a null start
// gives null. The result points into the chain, so it is valid only while the error that owns the
// chain lives.
template <class T>
const T* find_in_chain(const ErrorObject* e) {
  for (; e != nullptr; e = e->source()) {
    if (const auto* hit = dynamic_cast<const T*>(e)) return hit;
  }
  return nullptr;
}

enum class Verdict { Timeout, User, Io, OtherTransient, Other };

// The first matching rule wins, so the order is part of the result: a Canceled error is Io
// whatever caused it, and an IncompleteMessage with an IoError beneath it is Io, not
// OtherTransient.
Verdict to_connector_error(const Flavor& flavor, const proto::Error& e) {
  if (e.kind() == proto::Kind::HeaderTimeout ||
      find_in_chain<TimedOutError>(e.source()) != nullptr) {
    return Verdict::Timeout;
  }
  if (e.kind() == proto::Kind::Canceled || e.kind() == proto::Kind::ChannelClosed)
    return Verdict::Io;
  if (e.kind() == proto::Kind::User) return Verdict::User;
  // The kind alone does not decide here: a BodyWrite or Parse error is Io as well when an IoError
  // lies anywhere below it.
  if (find_in_chain<proto::IoError>(&e) != nullptr) return Verdict::Io;
  if (e.kind() == proto::Kind::IncompleteMessage) return Verdict::OtherTransient;
  // A GOAWAY counts as Io with any reason, a reset only with REFUSED_STREAM (0x7). A reset with
  // reason 0x8 falls through to the warning and the Other verdict.
  if (const auto* h2 = find_in_chain<proto::H2Error>(&e)) {
    if (h2->is_go_away() || (h2->is_reset() && h2->reason() == proto::H2Error::kRefusedStream))
      return Verdict::Io;
  }
  tracing::emit({tracing::Level::Warn,
                 flavor.target,
                 kUnrecognised,
                 {{"err", tazu_vorlin_types::error::DisplayErrorContext(e).to_string()}}});
  return Verdict::Other;
}

// The adapter of a connector whose TLS configuration was refused: every call fails with the
// refusal.
class RefusedAdapter final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  explicit RefusedAdapter(client::tls::TlsConfigError error) : error_(std::move(error)) {}
  // The stored refusal is copied for each call, because the adapter has to be able to fail any
  // number of requests. The request itself is dropped unsent.
  HttpConnectorFuture call(ApiRequest) const override {
    return HttpConnectorFuture::ready(std::unexpected(
        ConnectorError::other(box_error(client::tls::TlsConfigError(error_)), std::nullopt)));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write(debug_render::to_debug(std::string_view("refused TLS configuration")));
  }

 private:
  client::tls::TlsConfigError error_;
};

// Reads the capture when the retriever set in Adapter::call is run, not when the request is made;
// an empty capture gives no metadata.
std::optional<ConnectionMetadata> extract_vorlin_connection(
    const std::shared_ptr<pool::Capture>& capture, const char* target) {
  auto connection = capture->get();
  if (!connection) return std::nullopt;
  ConnectionMetadataBuilder b;
  b.is_proxied(connection->is_proxied());
  if (connection->remote()) b.remote_addr(*connection->remote());
  if (connection->local()) b.local_addr(*connection->local());
  // The closure holds the capture rather than the connection and looks again when it is called, so
  // a capture that is empty by then leads to a trace event and nothing else.
  b.poison_fn([capture, target] {
    if (auto c = capture->get()) {
      c->poison();
    } else {
      tracing::emit({tracing::Level::Trace, target, "no connection existed to poison", {}});
    }
  });
  return b.build();
}

// The request in the pool's form, or the reason it has none.
base_error::Result<pool::OutgoingRequest, HttpError> convert_request(
    tazu_vorlin_runtime_api::http::request::HttpTypesRequest& request) {
  const auto& uri = request.uri;
  auto scheme = uri.scheme();
  if (!scheme) return std::unexpected(HttpError::missing_scheme());
  auto host = uri.host();
  if (!uri.authority() || !host || host->empty())
    return std::unexpected(HttpError::missing_authority());
  pool::OutgoingRequest out;
  if (*scheme == "https") {
    out.target.tls = true;
  } else if (*scheme != "http") {
    return std::unexpected(HttpError::invalid_uri_parts(
        tazu_vorlin_types::error::box_message("unsupported URI scheme")));
  }
  std::string h(*host);
  // A URI writes an IPv6 literal in brackets, while the pool's target takes it bare: "[::1]" has 5
  // characters, and the 3 from position 1 give "::1". The size test leaves "[]" as it is.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  out.target.host = std::move(h);
  // Relies on the tls flag set above: without an explicit port, https gives 443 and http gives 80.
  out.target.port = uri.port().value_or(out.target.tls ? 443 : 80);
  out.method = std::string(request.method.as_str());
  out.path = uri.path_and_query();
  for (const auto& [k, v] : request.headers.pairs())
    out.headers.emplace_back(std::string(k), std::string(v));
  // The body is moved out of the caller's request, and only after the last check that can refuse
  // it.
  out.body = std::move(request.body);
  return out;
}

class Adapter final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  // Only a pointer to the flavor is kept, so the flavor must outlive the adapter; current_flavor
  // and legacy_flavor return statics, which do.
  Adapter(const Flavor& flavor, std::shared_ptr<pool::Pool> pool, HttpReadTimeout read)
      : flavor_(&flavor), pool_(std::move(pool)), read_(std::move(read)) {}

  // Whatever can refuse the request is done here, before any coroutine exists, and gives a future
  // that is already complete. A refused request therefore never reaches the pool or starts the
  // read time-out.
  HttpConnectorFuture call(ApiRequest request) const override {
    const bool current = flavor_->generation == Generation::Current;
    // The generations part here: a request that cannot be converted is a user error in the current
    // one, and Other without a retry kind in the older one.
    auto refuse = [current](HttpError error) {
      auto source = box_error(std::move(error));
      return HttpConnectorFuture::ready(
          std::unexpected(current ? ConnectorError::user(std::move(source))
                                  : ConnectorError::other(std::move(source), std::nullopt)));
    };
    // Into the common HTTP types of the client's generation, then into the pool's form.
    auto http = current ? request.try_into_http1x() : request.try_into_http02x();
    if (!http) return refuse(std::move(http.error()));
    auto converted = convert_request(*http);
    if (!converted) return refuse(std::move(converted.error()));
    std::shared_ptr<pool::Capture> capture;
    // Only a request that carries the slot gets a capture; for others the pool receives a null
    // one. The retriever and the pool share the same capture, which is how the connection chosen
    // later becomes visible to the caller.
    if (const auto* slot = http->extensions.get<CaptureVorlinConnection>()) {
      capture = std::make_shared<pool::Capture>();
      slot->set_connection_retriever([capture, target = flavor_->target] {
        return extract_vorlin_connection(capture, target);
      });
    }
    return HttpConnectorFuture::later(
        run(flavor_, pool_, read_, std::move(*converted), std::move(capture)));
  }

  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("Adapter").field("client", "** pooled client **").finish();
  }

 private:
  // Static, and given its own copies of the pool pointer and the read time-out, so a call in
  // progress does not depend on the adapter staying alive.
  static boost::asio::awaitable<base_error::Result<ApiResponse, ConnectorError>> run(
      const Flavor* flavor, std::shared_ptr<pool::Pool> pool, HttpReadTimeout read,
      pool::OutgoingRequest request, std::shared_ptr<pool::Capture> capture) {
    // The lambda may take the request by reference because it lives in this coroutine's frame and
    // the send is awaited here. It runs once, so moving the request out is fine. The awaitable
    // also refers to the arming inside `read`, which must stay in this frame until the send is
    // done.
    auto sending = read.call<pool::Head>(
        [pool, &request, capture]() { return pool->send(std::move(request), capture); });
    auto head = co_await std::move(sending);
    if (!head) co_return std::unexpected(map_error(*flavor, std::move(head.error())));
    auto status = tazu_vorlin_runtime_api::http::response::StatusCode::try_from(
        static_cast<std::uint16_t>(head->status));
    // The peer did answer, but with a status the SDK's type refuses; this is Other without a retry
    // kind, as are refused headers below.
    if (!status)
      co_return std::unexpected(
          ConnectorError::other(box_error(std::move(status.error())), std::nullopt));
    auto headers =
        tazu_vorlin_runtime_api::http::headers::Headers::try_from_raw(std::move(head->headers));
    if (!headers)
      co_return std::unexpected(
          ConnectorError::other(box_error(std::move(headers.error())), std::nullopt));
    // The read time-out ended with the head. The body is still a stream that the caller reads
    // later, so its failures do not pass through map_error here.
    ApiResponse response(*status,
                         tazu_vorlin_types::body::SdkBody::from_stream(std::move(head->body)));
    response.headers_mut() = std::move(*headers);
    co_return response;
  }

  const Flavor* flavor_;
  std::shared_ptr<pool::Pool> pool_;
  HttpReadTimeout read_;
};

// A TCP connector that still enforces plain http, asked for an "https" connection.
boost::asio::awaitable<base_error::Result<pool::Transport, BoxError>> refuse_https() {
  co_return std::unexpected(
      tazu_vorlin_types::error::box_message("invalid URL, scheme is not http"));
}

}  // namespace

// The `false` makes http_connector log the time taken by the whole connector; the `true` in
// legacy_flavor limits the measurement to obtaining the TLS side.
const Flavor& current_flavor() {
  static const Flavor f{Generation::Current,
                        "tazu_vorlin_http_client::client",
                        "1.x",
                        "new connector created in ",
                        false,
                        "Connector"};
  return f;
}

const Flavor& legacy_flavor() {
  static const Flavor f{Generation::Legacy,
                        "tazu_vorlin_http_client::legacy_client",
                        "0.x",
                        "new TCP connector created in ",
                        true,
                        "LegacyConnector"};
  return f;
}

// An absent time-out contributes 0 and a present one hash * 31 + 1, so where std::hash returns the
// integer itself, a zero time-out (1) differs from none (0). The factor on the connect part keeps
// swapped pairs apart: connect zero with no read gives 1000003, no connect with read zero gives 1.
std::size_t CacheKeyHash::operator()(const CacheKey& k) const noexcept {
  auto part = [](const std::optional<std::chrono::nanoseconds>& d) {
    return d ? std::hash<std::int64_t>{}(d->count()) * 31 + 1 : 0;
  };
  return part(k.connect_timeout) * 1000003u ^ part(k.read_timeout);
}

// The order matters: a TimedOutError anywhere in the chain makes the failure a time-out before any
// protocol kind is considered. Apart from a ready-made ConnectorError, the whole error is kept as
// the source, not just the part that decided the kind.
ConnectorError map_error(const Flavor& flavor, BoxError error) {
  if (find_in_chain<TimedOutError>(error.get()) != nullptr)
    return ConnectorError::timeout(std::move(error));
  // An error that is already classified passes through as it is instead of being wrapped a second
  // time; only the top of the chain is tested for this.
  if (auto* ce = dynamic_cast<ConnectorError*>(error.get())) return std::move(*ce);
  // A proto::Error inside a ClientError is therefore classified by its kind in the current
  // generation, while the older one sees no protocol error at the top and answers Other.
  const proto::Error* e = flavor.generation == Generation::Current
                              ? find_in_chain<proto::Error>(error.get())
                              : dynamic_cast<const proto::Error*>(error.get());
  if (e == nullptr) return ConnectorError::other(std::move(error), std::nullopt);
  // `e` points into `error`, so the verdict has to be complete before a branch moves the error
  // away.
  switch (to_connector_error(flavor, *e)) {
    case Verdict::Timeout:
      return ConnectorError::timeout(std::move(error));
    case Verdict::User:
      return ConnectorError::user(std::move(error));
    case Verdict::Io:
      return ConnectorError::io(std::move(error));
    case Verdict::OtherTransient:
      return ConnectorError::other(std::move(error),
                                   tazu_vorlin_types::retry::ErrorKind::TransientError);
    case Verdict::Other:
      break;
  }
  return ConnectorError::other(std::move(error), std::nullopt);
}

// Used for the connectors PooledClient builds. Plain-http enforcement must be off, or
// build_connector would refuse every https target; no-delay is always on here, whereas
// ConnectorBuilder takes it from its own setting.
client::tls::TlsConnector over_pool_tcp(TlsSide tls) {
  client::TcpConnector tcp;
  tcp.set_nodelay(true);
  tcp.set_enforce_http(false);
  return client::tls::TlsConnector{tcp, std::move(tls)};
}

// Never fails itself: a refused TLS configuration still gives a connector, whose RefusedAdapter
// then fails each request, those to plain http targets included.
client::Connector build_connector(const Flavor& flavor, client::tls::TlsConnector tls,
                                  const ClientBuilder& builder,
                                  const std::optional<HttpConnectorSettings>& settings,
                                  std::optional<SharedAsyncSleep> sleep) {
  auto& ctx = tls.context;
  if (!ctx)
    return client::Connector(std::make_unique<RefusedAdapter>(std::move(ctx.error())),
                             flavor.connector_name);
  // The Asio context takes over one reference to the handle it is given and releases it when
  // destroyed. The extra reference taken here balances that, so the shared pointer in `ctx` can
  // still release its own.
  SSL_CTX_up_ref(ctx->get());
  auto asio_ctx = std::make_shared<boost::asio::ssl::context>(ctx->get());
  const client::TcpConnector tcp = tls.tcp;
  SharedAsyncSleep s = sleep ? std::move(*sleep)
                             : SharedAsyncSleep::make(tazu_vorlin_async::rt::sleep::RuntimeSleep{});
  ConnectTimeout connect;
  HttpReadTimeout read;
  // An absent setting leaves its layer unarmed, a plain pass-through. A duration of zero is a
  // present setting and does arm the layer.
  if (settings && settings->connect_timeout) connect.armed = Armed{s, *settings->connect_timeout};
  if (settings && settings->read_timeout) read.armed = Armed{s, *settings->read_timeout};
  pool::PoolOptions options;
  options.generation = flavor.generation;
  options.idle_timeout = builder.pool_idle_timeout;
  // The awaitable returned here refers to the arming in this closure's copy of `connect`, so the
  // closure has to stay in place while a connection is being opened.
  options.connect = [asio_ctx, connect, tcp](const pool::Target& target) {
    // The target is copied because this inner function runs only once the awaitable is started,
    // when the caller's reference may be gone.
    return connect.call<pool::Transport>([asio_ctx, target, tcp] {
      return tcp.enforce_http && target.tls ? refuse_https()
                                            : pool::open_transport(target, asio_ctx, tcp.nodelay);
    });
  };
  auto p = std::make_shared<pool::Pool>(std::move(options));
  return client::Connector(std::make_unique<Adapter>(flavor, std::move(p), std::move(read)),
                           flavor.connector_name);
}

SharedHttpConnector PooledClient::http_connector(
    const HttpConnectorSettings& settings,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components)
    const {
  // Only the time-outs form the key. A later call with an equal pair gets the existing connector,
  // along with the sleep implementation taken from the components of the call that built it.
  const CacheKey key{settings.connect_timeout, settings.read_timeout};
  {
    std::shared_lock lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  // The second lookup under the exclusive lock is needed because another caller may have added the
  // key between the two locks. Building happens under this lock too, so each key is built once and
  // other callers wait meanwhile.
  std::unique_lock lock(mutex_);
  if (auto it = cache_.find(key); it == cache_.end()) {
    auto time_source = components.time_source();
    std::optional<tazu_vorlin_async::time::SystemTime> start;
    if (time_source) start = time_source->now();
    // Without a time source, or when its clock has gone backwards since the start, no event is
    // written; the connector is built all the same.
    const auto built = [&] {
      if (!start) return;
      const auto end = time_source->now();
      if (end < *start) return;
      tracing::emit({tracing::Level::Debug,
                     flavor_->target,
                     flavor_->built_message +
                         debug_render::to_debug(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(end - *start)),
                     {}});
    };
    auto tls = tls_();
    // One of the two calls to `built` runs, by flavor. If the TLS side takes 20ms and the rest
    // 5ms, the older generation logs 20ms and the current one 25ms.
    if (flavor_->times_tls_side_only) built();
    auto connector = SharedHttpConnector::make(build_connector(
        *flavor_, over_pool_tcp(std::move(tls)), builder_, settings, components.sleep_impl()));
    if (!flavor_->times_tls_side_only) built();
    cache_.emplace(key, std::move(connector));
  }
  // The key is present on either path, found on the second look or just added. The returned copy
  // is made before the lock is released.
  return cache_.find(key)->second;
}

base_error::Result<void, BoxError> PooledClient::validate_base_client_config(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
    const tazu_vorlin_types::config_bag::ConfigBag&) const {
  // Builds one connector without settings or components and drops it: this brings the
  // one-time work (loading the system's roots, building a TLS context) forward to the
  // client's construction. Nothing enters the cache, and it never fails: a refused TLS
  // setting (logged when refused) fails the requests that reach a connector built with it.
  (void)build_connector(*flavor_, over_pool_tcp(tls_()), builder_, std::nullopt, std::nullopt);
  return {};
}

std::optional<tazu_vorlin_runtime_api::client::connector_metadata::ConnectorMetadata>
PooledClient::connector_metadata() const {
  return tazu_vorlin_runtime_api::client::connector_metadata::ConnectorMetadata(
      "yelm-pool", flavor_->metadata_version);
}

bool PooledClient::fmt_debug(debug_render::Formatter& f) const {
  // The size is read under the lock, so printing a client waits while http_connector builds a
  // connector, and must not be done by a thread that holds the lock exclusively.
  std::shared_lock lock(mutex_);
  return f
      .debug_struct(flavor_->generation == Generation::Current ? "PooledHttpClient"
                                                               : "LegacyPooledHttpClient")
      .field("connector_cache", cache_.size())
      .field("client_builder", "ClientBuilder")
      .finish();
}

}  // namespace tazu_vorlin_http_client::core

namespace tazu_vorlin_http_client::client {

bool Connector::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct(name_).field("adapter", *adapter_).finish();
}

// Absent settings leave both time-out layers unarmed. The no-delay flag is off unless it was
// enabled, and wrap_connector is what lets https targets through. The sleep implementation is
// moved out, so the builder is spent afterwards.
Connector ConnectorBuilder<TlsProviderSelected>::build() && {
  TcpConnector tcp;
  tcp.set_nodelay(tcp_nodelay_);
  return core::build_connector(
      core::current_flavor(),
      tls::tls_client_provider::build_connector::wrap_connector(tcp, tls_.context),
      client_builder_.value_or(ClientBuilder{}), settings_, std::move(sleep_));
}

}  // namespace tazu_vorlin_http_client::client
