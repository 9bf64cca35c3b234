#pragma once

// Test support for the SDK runtime, for tests and benchmarks only:
//   * LoopbackServer: a real HTTP/1.1 server on 127.0.0.1 (its own thread) that records
//     every request and answers from a handler, optionally after a delay;
//   * LoopbackHttpClient: an HttpClient whose connector sends real requests over TCP with
//     Boost.Beast on the awaiting task's executor; a body that is not in memory is read
//     chunk by chunk as the socket takes it;
//   * CannedHttpClient: a connector that answers at once from memory (no socket);
//   * VirtualClock: virtual time for the runtime components (a time source and a sleep
//     implementation) on a platform_async::ManualClock; sleeps park until the test
//     advances the clock past their deadline;
//   * bare_operation_components: the runtime components of an operation that is never
//     sent, with a given time source and sleep.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform_async/clock.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"

namespace tazu_vorlin_runtime_testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in order
  std::string body;
  // The first value of a header, or empty.
  std::string header(std::string_view name) const;
};

struct Reply {
  Reply(unsigned status = 200, std::vector<std::pair<std::string, std::string>> headers = {},
        std::string body = {}, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
        std::optional<std::size_t> cut_body_after = std::nullopt)
      : status(status),
        headers(std::move(headers)),
        body(std::move(body)),
        delay(delay),
        cut_body_after(cut_body_after) {}
  unsigned status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay;
  // Sends the full content-length but only this many body bytes, then closes.
  std::optional<std::size_t> cut_body_after;
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far.
  std::size_t connections() const;
  // Waits (with a deadline) until `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const;
  // Request heads read so far (a request whose body is held back counts here only).
  std::size_t request_heads() const;
  bool wait_for_heads(std::size_t count, std::chrono::milliseconds deadline) const;
  // From now on the server reads each request's head and then leaves its body unread (the
  // client's writes stall once the socket buffers are full) until `release_bodies`.
  void hold_bodies();
  void release_bodies();

  struct State;

 private:
  std::shared_ptr<State> state_;
  unsigned short port_ = 0;
  std::thread thread_;
};

class LoopbackHttpClient final : public tazu_vorlin_runtime_api::client::http::HttpClient {
 public:
  tazu_vorlin_runtime_api::client::http::SharedHttpConnector http_connector(
      const tazu_vorlin_runtime_api::client::http::HttpConnectorSettings& settings,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components)
      const override;
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("LoopbackHttpClient");
  }
};

class CannedHttpClient final : public tazu_vorlin_runtime_api::client::http::HttpClient {
 public:
  CannedHttpClient(unsigned status, std::string body);
  tazu_vorlin_runtime_api::client::http::SharedHttpConnector http_connector(
      const tazu_vorlin_runtime_api::client::http::HttpConnectorSettings& settings,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components)
      const override;
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("CannedHttpClient"); }

 private:
  tazu_vorlin_runtime_api::client::http::SharedHttpConnector connector_;
};

// Whether the loopback exchanges under way leave the network quiet: every exchange that a
// LoopbackHttpClient or a LoopbackServer is waiting on (connecting, writing, reading,
// answering) is one the server holds back on purpose (a reply's delay, bodies held back).
// A test that moves virtual time while an exchange is still on its way would make a time-out
// or a stall check fire at once on a loaded machine.
bool loopback_quiet();

// Virtual time. `now()` starts at a fixed wall-clock instant; a sleep's deadline is fixed
// when it is asked for, and the sleep completes once `advance` has moved the clock to it.
// Thread-safe: the runtime's threads sleep, the test thread advances.
class VirtualClock {
 public:
  VirtualClock();
  tazu_vorlin_async::time::SharedTimeSource time_source() const;
  tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep_impl() const;
  // The clock underneath, for code of ours that sleeps on a platform_async::Clock.
  const std::shared_ptr<platform_async::ManualClock>& manual_clock() const;

  tazu_vorlin_async::time::SystemTime now() const;
  void advance(std::chrono::nanoseconds by);
  // Sleeps parked right now.
  std::size_t sleepers() const;
  // Every duration asked of the sleep implementation, in order.
  std::vector<std::chrono::nanoseconds> requested_sleeps() const;
  // Advances to the earliest parked sleep's deadline (and wakes it); false when none is
  // parked.
  bool advance_to_next_sleeper();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The runtime components of a hand-built operation with no auth and no retries whose
// endpoint nothing listens on, with this time source and sleep (none where empty): for
// tests of pieces that read the components without sending anything.
[[nodiscard]] base_error::Result<
    tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents,
    tazu_vorlin_runtime_api::client::runtime_components::BuildError>
bare_operation_components(std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source,
                          std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep);

}  // namespace tazu_vorlin_runtime_testing
