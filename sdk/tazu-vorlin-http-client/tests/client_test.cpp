// The pooled clients against loopback servers: the connector cache, the time-out layers,
// the error mapping of both generations, and connection poisoning.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <base_error/result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "../src/core.hpp"
#include "../src/pool.hpp"
#include "harness.hpp"
#include "platform_async/race.hpp"
#include "tazu_vorlin_http_client/error.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/http.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace http_client_tests {
namespace {

namespace proto = tazu_vorlin_http_client::proto;
namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_http_client_testing::Fault;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::SilentListener;
using tazu_vorlin_http_client_testing::TestServer;
using tazu_vorlin_types::error::box_error;
using namespace std::chrono_literals;

// A server built with these options does not offer HTTP/2, so a test that counts connections sees
// plain keep-alive reuse over HTTP/1.1.
ServerOptions h1_only() {
  ServerOptions o;
  o.offer_h2 = false;
  return o;
}

// Matches the level exactly and the message only by its start, so a caller can leave off a
// changing tail: "new connector created in " counts the event whatever duration follows it.
std::size_t count_messages(const tracing::CaptureEvents& capture, tracing::Level level,
                           std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& e : capture.events()) {
    if (e.level == level && e.message.starts_with(prefix)) ++n;
  }
  return n;
}

// A port on which nothing listens.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and bind lets the system choose a free one. The socket
  // never listens, and once it is closed a connect to that port is refused rather than left
  // waiting.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // In and out: getsockname needs the buffer's size on entry. It is called before the close,
  // because afterwards the chosen port could no longer be read.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// ---- connector cache ---------------------------------------------------------------

TEST_F(ClientTest, EqualTimeoutsShareOneConnectorAndConnectionDifferentOnesDoNot) {
  TestServer server(h1_only(), [](const auto&) { return ScriptedReply{200, {}, "ok"}; });
  auto client = make_client(Gen::Current);
  // The first field is the connect time-out, the second the read time-out. The two settings differ
  // only by one second in the read time-out, so a cache key that left that field out would hand
  // both the same connector.
  const HttpConnectorSettings a{std::nullopt, 5s};
  const HttpConnectorSettings b{std::nullopt, 6s};
  // No time-out at all is a key of its own, and must not match a setting that has one.
  const HttpConnectorSettings none{};
  auto c1 = client->http_connector(a, components());
  auto c2 = client->http_connector(a, components());
  EXPECT_TRUE(c1 == c2);
  EXPECT_FALSE(c1 == client->http_connector(b, components()));
  EXPECT_FALSE(c1 == client->http_connector(none, components()));

  // The calls run one after another, so each finds the previous connection idle. A count of 1
  // shows that looking the connector up again by equal settings also reaches its open connections.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call(client, {.url = server.url() + "/", .settings = a}).body, "ok");
  EXPECT_EQ(server.connections(), 1u);
  // The server and address are the same and an idle connection exists, yet it belongs to the
  // connector for the other settings. This request therefore opens the second one.
  EXPECT_EQ(call(client, {.url = server.url() + "/", .settings = b}).body, "ok");
  EXPECT_EQ(server.connections(), 2u);
}

// The connector's debug form names its generation's type, with its adapter.
TEST_F(ClientTest, ConnectorsRenderAsTheirGenerationsType) {
  for (const auto& [gen, name] : {std::pair{Gen::Current, "Connector { adapter: "},
                                  std::pair{Gen::Legacy, "LegacyConnector { adapter: "}}) {
    SCOPED_TRACE(gen_name(gen));
    auto connector = make_client(gen)->http_connector(HttpConnectorSettings{}, components());
    EXPECT_THAT(debug_render::to_debug(connector), ::testing::HasSubstr(name));
  }
}

// Eight threads ask an empty cache for the same settings at once. Equal connectors alone would not
// prove a single build, so the build events are counted as well.
TEST_F(ClientTest, ConcurrentFirstLookupsBuildOneConnector) {
  for (Gen gen : {Gen::Current, Gen::Legacy}) {
    SCOPED_TRACE(gen_name(gen));
    tracing::CaptureEvents capture;
    auto client = make_client(gen);
    // The build event is logged only when the components carry a time source. Without one the
    // count below would be 0 however many connectors were built.
    auto comps = components(tazu_vorlin_async::time::SharedTimeSource::make(
        tazu_vorlin_async::time::SystemTimeSource{}));
    constexpr int kThreads = 8;
    std::vector<tazu_vorlin_runtime_api::client::http::SharedHttpConnector> got;
    std::mutex m;
    // Holds every thread until all eight have arrived, so that their lookups overlap. Without it
    // the first thread could fill the cache before the last one had started.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        // The lookup stays outside the lock, which protects only the result vector. Taking the
        // lock first would run the lookups one by one and hide a double build.
        auto c = client->http_connector(HttpConnectorSettings{1s, 2s}, comps);
        std::lock_guard lock(m);
        got.push_back(std::move(c));
      });
    }
    // After the joins no thread writes to the vector any more, so it is read below without the
    // lock.
    for (auto& t : threads) t.join();
    for (const auto& c : got) EXPECT_TRUE(c == got.front());
    // Each generation words its event differently. The duration at the end varies with the real
    // clock and is left out of the prefix.
    const char* built =
        gen == Gen::Current ? "new connector created in " : "new TCP connector created in ";
    EXPECT_EQ(count_messages(capture, tracing::Level::Debug, built), 1u);
  }
}

// A clock that moves by a fixed step (forwards or backwards) at every reading.
class SteppingClock final : public tazu_vorlin_async::time::TimeSource {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("SteppingClock"); }
  tazu_vorlin_async::time::SystemTime now() const override {
    // fetch_add returns the value before the addition, so the step is added again to get this
    // reading's own value. With a step of 3 ms the readings are 3, 6, 9 ms past the base, and two
    // neighbouring ones always differ by exactly one step.
    const auto ticks = ticks_->fetch_add(step_.count()) + step_.count();
    // The base lies 50 years of 365 days after zero, so a clock that steps backwards still gives
    // times well above zero.
    return tazu_vorlin_async::time::SystemTime(std::chrono::hours(24 * 365 * 50) +
                                               std::chrono::nanoseconds(ticks));
  }

 private:
  std::chrono::nanoseconds step_;
  // Held by pointer because an atomic cannot be copied, while the clock is handed over by value.
  // Copies of the clock share the counter and go on from each other's readings, and the const
  // now() can still advance it.
  std::shared_ptr<std::atomic<std::int64_t>> ticks_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
};

// Every case looks the same settings up twice with a fresh client and compares the full list of
// build events. An event for the cached second lookup would make the list one entry too long.
TEST_F(ClientTest, ABuiltConnectorIsReportedWithItsTimeByGeneration) {
  // The legacy client times only its TLS side (the process-wide HTTPS connector it takes a
  // copy of), the current one the whole connector; each under its own target and text.
  struct Case {
    Gen gen;
    std::optional<std::chrono::nanoseconds> step;  // none: no time source
    std::vector<std::string> expected;
  };
  // A step of 3 ms appears as "3ms" because the start and the end of the timed part are
  // neighbouring readings. With -3 ms the end lies before the start, so there is no duration to
  // report and no event is expected, just as without a clock.
  const Case cases[] = {
      {Gen::Current, 3ms, {"tazu_vorlin_http_client::client: new connector created in 3ms"}},
      {Gen::Legacy,
       3ms,
       {"tazu_vorlin_http_client::legacy_client: new TCP connector created in 3ms"}},
      {Gen::Current, -3ms, {}},
      {Gen::Legacy, -3ms, {}},
      {Gen::Current, std::nullopt, {}},
      {Gen::Legacy, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(gen_name(c.gen)) +
                 (c.step ? " step " + std::to_string(c.step->count()) : " no clock"));
    auto client = make_client(c.gen);
    std::optional<tazu_vorlin_async::time::SharedTimeSource> clock;
    // When the case has no step the optional stays empty, and the components are built without a
    // time source.
    if (c.step) clock = tazu_vorlin_async::time::SharedTimeSource::make(SteppingClock(*c.step));
    tracing::CaptureEvents capture;
    (void)client->http_connector(HttpConnectorSettings{1s, 2s}, components(clock));
    (void)client->http_connector(HttpConnectorSettings{1s, 2s},
                                 components(clock));  // cached: not built again
    std::vector<std::string> got;
    for (const auto& e : capture.events()) {
      // Searches inside the message instead of at its start, since one generation writes "new
      // connector" and the other "new TCP connector". An event with the wrong wording is thus
      // still collected and fails the comparison.
      if (e.level == tracing::Level::Debug &&
          e.message.find("connector created in ") != std::string::npos) {
        got.push_back(e.target + ": " + e.message);
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Validation never fails: a TLS setting the system refuses is reported by the first
// request, with the refusal as the failure's source.
TEST_F(ClientTest, ARefusedTlsSettingSurfacesAtTheFirstRequestNotAtValidation) {
  namespace tls = tazu_vorlin_http_client::client::tls;
  // Shared with the factory below, which the client keeps; the test reads the same counter to see
  // how often the TLS side was asked for.
  auto refused = std::make_shared<std::atomic<int>>(0);
  // Put together from the core parts instead of through make_client, so that the factory of the
  // TLS side can be replaced by one that fails each time it is called.
  SharedHttpClient client(std::make_shared<const tazu_vorlin_http_client::core::PooledClient>(
      tazu_vorlin_http_client::core::current_flavor(),
      tazu_vorlin_http_client::client::ClientBuilder{},
      [refused]() -> tazu_vorlin_http_client::core::TlsSide {
        ++*refused;
        return std::unexpected(tls::TlsConfigError("cipher suites: refused by the system policy"));
      }));
  tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder builder("test");
  tazu_vorlin_types::config_bag::ConfigBag bag;
  // Succeeds although the factory has just returned an error, which shows that a built connector
  // can carry the refusal inside it instead of failing the build.
  auto validated = client->validate_base_client_config(builder, bag);
  EXPECT_TRUE(validated.has_value()) << validated.error()->to_string();
  EXPECT_EQ(refused->load(), 1);  // the connector was built (and dropped)

  // Nothing has to listen on this address: the stored TLS refusal ends the request, as the error
  // chain below shows.
  auto out = call(client, {.url = "https://127.0.0.1:9/"});
  ASSERT_TRUE(out.error.has_value());
  // A refused setting is neither a time-out nor an I/O failure, so it gets the general kind and
  // its text is found only in the chain of sources.
  EXPECT_EQ(kind_of(*out.error), "Other");
  EXPECT_THAT(
      chain(*out.error),
      ::testing::Contains(::testing::HasSubstr("cipher suites: refused by the system policy")));
}

// Loopback listeners on one port for both families: 127.0.0.1 accepts, [::1] never answers
// (its backlog is full, so the system drops further handshakes unanswered).
struct DualStackListeners {
  // -1 means not open. close_all relies on this to tell which descriptors it owns, so a new
  // descriptor field needs the same start value.
  int v4 = -1;
  int v6 = -1;
  int filler = -1;  // the connection that fills the IPv6 backlog
  // Stays 0 until all three sockets are in place. Callers test it to learn whether the set-up
  // worked.
  std::uint16_t port = 0;
  // The reason the latest failed try gave up; the test shows it when it skips.
  std::string why_not;

  DualStackListeners() {
    // The system picks the IPv4 port, and the same number may already be taken for IPv6. Each
    // further try starts with another port chosen by the system, up to 20 times.
    for (int tries = 0; tries < 20 && port == 0; ++tries) {
      // Releases what the previous try opened before the fields are overwritten, or those
      // descriptors would leak. On the first try all are -1 and nothing happens.
      close_all();
      v4 = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a4{};
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a4;
      // The order matters: the port is 0 going into bind, and getsockname then fills in the number
      // the IPv6 socket has to share.
      if (::bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 || ::listen(v4, 16) != 0 ||
          ::getsockname(v4, reinterpret_cast<sockaddr*>(&a4), &len) != 0) {
        why_not = "no IPv4 loopback listener";
        continue;
      }
      v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
      // Keeps the IPv6 socket to its own family, so that it does not compete with the IPv4
      // listener for the shared port number.
      const int only = 1;
      ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      sockaddr_in6 a6{};
      a6.sin6_family = AF_INET6;
      a6.sin6_addr = in6addr_loopback;
      // Copied without conversion, since both fields hold the port in network byte order.
      a6.sin6_port = a4.sin_port;
      if (v6 < 0 || ::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0 ||
          ::listen(v6, 0) != 0) {
        why_not = "no IPv6 loopback listener on the IPv4 listener's port";
        continue;
      }
      // Non-blocking, so connect returns at once and its result, normally "in progress", says
      // nothing yet. The poll below waits for the outcome. Nothing ever accepts this connection,
      // so it keeps the queue of a listener with backlog 0 occupied.
      filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&a6), sizeof a6);
      pollfd p{filler, POLLOUT, 0};
      // poll returns 1 when the filler's connect has ended and 0 when 5 seconds pass first, in
      // which case the whole set-up is tried again.
      if (::poll(&p, 1, 5000) != 1) {
        why_not = "the IPv6 backlog could not be filled";
        continue;
      }
      // Set last, since a port other than 0 both ends the loop and tells the caller that the
      // listeners can be used.
      port = ntohs(a4.sin_port);
    }
  }
  ~DualStackListeners() { close_all(); }
  void close_all() {
    // Goes through pointers so that each field can be set back to -1. The constructor calls this
    // on every try and the destructor calls it again, and no descriptor may be closed twice.
    for (int* fd : {&v4, &v6, &filler}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
};

// Opens a transport to `target` through `dialer`: the address of the attempt that won, or
// what went wrong. Bounded at 30 s, far below the wait of an attempt that is never answered.
asio::awaitable<std::string> remote_of_new_transport(
    const tazu_vorlin_http_client::pool::Target& target,
    const tazu_vorlin_http_client::pool::Dialer& dialer) {
  // The other side of the race: it finishes after 30 seconds whatever the attempts do, so a
  // connect that hangs becomes a readable failure.
  auto guard = []() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(30));
    co_await timer.async_wait(asio::use_awaitable);
  };
  // The index of the result names the winner: 0 is the transport, 1 the guard.
  auto won = co_await platform_async::race(
      tazu_vorlin_http_client::pool::open_transport(target, nullptr, true, dialer), guard());
  if (won.index() == 1) co_return std::string("still connecting after 30 s");
  // Winning the race means only that the attempt ended. The value is still a result that may hold
  // an error, so it is checked before the transport is touched.
  auto& transport = std::get<0>(won);
  if (!transport) co_return "failed: " + transport.error()->to_string();
  co_return transport->remote ? transport->remote->ip : std::string("no remote address");
}

// A host with an IPv6 address that never answers and an IPv4 address that does: the IPv4
// attempt starts after the fallback delay while the IPv6 one still waits, and its
// connection wins. (Tried one after another, the IPv6 attempt would hold every new
// connection until the system gives up on it.)
TEST_F(ClientTest, TheOtherAddressFamilyIsTriedWhileTheFirstAttemptStillWaits) {
  namespace pool = tazu_vorlin_http_client::pool;
  DualStackListeners listeners;
  // Skips instead of failing, because a machine without IPv6 loopback cannot provide the silent
  // address.
  if (listeners.port == 0) GTEST_SKIP() << listeners.why_not;
  const std::uint16_t port = listeners.port;
  pool::Dialer dialer;
  // Shared ownership lets the dialer's closures keep the list alive for as long as they exist,
  // independent of this function's locals.
  auto looked_up = std::make_shared<std::vector<std::string>>();
  // Stands in for the system's lookup, so the made-up name never reaches a name server and the
  // order is fixed: the silent ::1 first, then the address that accepts.
  dialer.resolve = [port, looked_up](std::string host, std::uint16_t p)
      -> asio::awaitable<base_error::Result<pool::Endpoints, tazu_vorlin_types::error::BoxError>> {
    looked_up->push_back(host + ":" + std::to_string(p));
    co_return pool::Endpoints{asio::ip::tcp::endpoint(asio::ip::make_address("::1"), port),
                              asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)};
  };
  auto tried = std::make_shared<std::vector<std::string>>();
  auto tried_mutex = std::make_shared<std::mutex>();
  // Records each attempt before the real connect starts. The attempt on ::1 never completes, so
  // recording it afterwards would leave it out of the list.
  dialer.connect =
      [tried, tried_mutex, system = pool::system_connect()](
          asio::ip::tcp::socket& socket,
          const asio::ip::tcp::endpoint& endpoint) -> asio::awaitable<boost::system::error_code> {
    {
      // The inner block ends the lock before the co_await. Held across the suspension, it would
      // block the other family's attempt, and the coroutine might resume on a different thread
      // from the one that locked it.
      std::lock_guard lock(*tried_mutex);
      tried->push_back(endpoint.address().to_string());
    }
    co_return co_await system(socket, endpoint);
  };
  const pool::Target target{false, "dual-stack.test", port};
  const auto started = std::chrono::steady_clock::now();
  auto outcome = rt.block_on(remote_of_new_transport(target, dialer));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "127.0.0.1");
  // One entry means one lookup for both families, made with the target's own host and port.
  EXPECT_EQ(*looked_up, std::vector<std::string>{"dual-stack.test:" + std::to_string(port)});
  {
    // Attempts run on the runtime and not on this thread, so the list is read under the same lock
    // that guards its writes.
    std::lock_guard lock(*tried_mutex);
    // The order proves that the silent address really was tried first; the right winner alone
    // would not show that.
    EXPECT_EQ(*tried, (std::vector<std::string>{"::1", "127.0.0.1"}));
  }
  // The second family waited for the fallback delay (never less).
  EXPECT_GE(took, pool::kFamilyFallbackDelay);
}

// An IPv4 loopback listener that never answers: its backlog is full, so the system drops
// further handshakes unanswered. Needs no IPv6 on the machine.
struct SilentIpv4Listener {
  int listener = -1;
  int filler = -1;
  // 0 until the backlog is known to be full, so an early return from the constructor leaves a
  // value the test can check.
  std::uint16_t port = 0;

  SilentIpv4Listener() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The constructor returns normally on failure, so the destructor still runs and closes
    // whatever was opened.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    // As with the dual-stack listeners, a non-blocking connection that nobody accepts takes up the
    // queue of a backlog of 0, and poll waits until it has done so.
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{filler, POLLOUT, 0};
    if (::poll(&p, 1, 5000) == 1) port = ntohs(a.sin_port);
  }
  ~SilentIpv4Listener() {
    for (int fd : {listener, filler}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// The fallback with IPv4 first, on any machine: the host's IPv4 address never answers, and
// its IPv6 address is reached through a stand-in connect to an IPv4 listener that accepts
// (so the machine needs no IPv6). The IPv6 attempt starts after the fallback delay while
// the IPv4 one still waits, and wins.
TEST_F(ClientTest, TheFallbackRunsWithIpv4FirstAndNeedsNoIpv6OnTheMachine) {
  namespace pool = tazu_vorlin_http_client::pool;
  SilentIpv4Listener silent;
  // An assertion rather than a skip, since this set-up needs nothing but IPv4 loopback.
  ASSERT_NE(silent.port, 0) << "the IPv4 backlog could not be filled";
  TestServer accepting(h1_only(), [](const auto&) { return ScriptedReply{200, {}, "ok"}; });
  // Only a label for the second attempt. Nothing is dialled at this address or port, because the
  // connect below replaces it.
  const asio::ip::tcp::endpoint v6(asio::ip::make_address("::1"), 4433);
  const asio::ip::tcp::endpoint answering(asio::ip::make_address("127.0.0.1"), accepting.port());
  pool::Dialer dialer;
  // Capturing by reference is enough here: the lookup runs inside block_on, while the listener and
  // the endpoint are still alive.
  dialer.resolve = [&](std::string, std::uint16_t)
      -> asio::awaitable<base_error::Result<pool::Endpoints, tazu_vorlin_types::error::BoxError>> {
    co_return pool::Endpoints{
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), silent.port), v6};
  };
  auto tried = std::make_shared<std::vector<std::string>>();
  auto tried_mutex = std::make_shared<std::mutex>();
  dialer.connect =
      [tried, tried_mutex, v6, answering, system = pool::system_connect()](
          asio::ip::tcp::socket& socket,
          const asio::ip::tcp::endpoint& endpoint) -> asio::awaitable<boost::system::error_code> {
    {
      std::lock_guard lock(*tried_mutex);
      // Notes the address the dialer asked for, before the exchange below, so the list shows the
      // families and not the two IPv4 sockets actually used.
      tried->push_back(endpoint.address().to_string());
    }
    // Only the IPv6 endpoint is exchanged for the accepting listener. The IPv4 one goes through
    // unchanged and meets the silent listener.
    co_return co_await system(socket, endpoint == v6 ? answering : endpoint);
  };
  const pool::Target target{false, "ipv4-first.test", 4433};
  const auto started = std::chrono::steady_clock::now();
  auto outcome = rt.block_on(remote_of_new_transport(target, dialer));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "::1");  // the address of the attempt that won
  {
    std::lock_guard lock(*tried_mutex);
    EXPECT_EQ(*tried, (std::vector<std::string>{"127.0.0.1", "::1"}));
  }
  EXPECT_GE(took, pool::kFamilyFallbackDelay);
}

// Host names are looked up on the runtime's pool for blocking work, never on a worker: with
// the pool's one thread held, a lookup waits until it is free. An IP address needs no
// lookup and no pool thread.
TEST(HostLookupTest, NamesAreLookedUpOnTheRuntimesBlockingPool) {
  namespace pool = tazu_vorlin_http_client::pool;
  // The test makes its own runtime because it needs a pool of exactly one thread, which a single
  // waiting task can occupy completely.
  platform_async::RuntimeOptions options;
  options.workers = 1;
  options.max_blocking_threads = 1;
  platform_async::Runtime rt(options);
  auto resolve = [](std::string host) -> asio::awaitable<std::string> {
    auto found = co_await pool::resolve_on_blocking_pool(std::move(host), 443);
    if (!found) co_return "error: " + found.error()->to_string();
    co_return found->front().address().to_string();
  };
  auto literal = rt.block_on(resolve("127.0.0.1"));
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(*literal, "127.0.0.1");
  // Pool threads start on demand, so a count of 0 after the lookup proves that the literal address
  // never went there.
  EXPECT_EQ(rt.blocking_pool().thread_count(), 0u);

  // Two signals in opposite directions: the pool task reports through the first that it has the
  // thread, and the test lets it go through the second.
  std::promise<void> holding;
  std::promise<void> release;
  // A plain future can only be moved. The shared form can be copied into the task's closure and
  // waited on there.
  auto released = release.get_future().share();
  auto held = rt.spawn_blocking([&holding, released] {
    holding.set_value();
    released.wait();
  });
  // Without this wait the lookup could be queued before the holding task and get the thread first,
  // and the test would fail by chance.
  holding.get_future().wait();
  // The closure is a temporary that lives until the end of the whole expression, so its captures
  // remain valid while block_on runs the coroutine.
  auto waited = rt.block_on([&]() -> asio::awaitable<std::string> {
    auto late = [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await timer.async_wait(asio::use_awaitable);
    };
    // The lookup gets 300 ms to finish. It cannot, since the only pool thread is held, so the
    // timer has to win; if the lookup does win, the text carries the address it found.
    auto won = co_await platform_async::race(resolve("localhost"), late());
    co_return won.index() == 0 ? "looked up while the pool was held: " + std::get<0>(won)
                               : std::string("waiting for the pool");
  }());
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(*waited, "waiting for the pool");

  // Has to come before the wait on the task, which would otherwise never return. The lookup
  // further down needs the thread back as well.
  release.set_value();
  (void)held.wait();
  auto local = rt.block_on(resolve("localhost"));
  ASSERT_TRUE(local.has_value());
  EXPECT_THAT(*local, ::testing::AnyOf("127.0.0.1", "::1"));
  // The name lookup has used the pool by now, and the limit of one thread was kept.
  EXPECT_EQ(rt.blocking_pool().thread_count(), 1u);
}

// Host names are looked up by the system (on the runtime's blocking pool); an IP address
// is taken as it is, and a name that cannot exist fails with the system's reason. (A label of
// 64 bytes fits in no DNS query, so the system answers it without asking a name server: the
// test stays on this machine.)
TEST_F(ClientTest, HostNamesAreResolvedBeforeConnecting) {
  namespace pool = tazu_vorlin_http_client::pool;
  // Turns both outcomes into a list of strings. A failure becomes a single entry that starts with
  // "error: ", which no address can be mistaken for.
  auto resolve = [](std::string host) -> asio::awaitable<std::vector<std::string>> {
    auto found = co_await pool::resolve_on_blocking_pool(std::move(host), 8080);
    if (!found) co_return std::vector<std::string>{"error: " + found.error()->to_string()};
    std::vector<std::string> out;
    for (const auto& e : *found)
      out.push_back(e.address().to_string() + ":" + std::to_string(e.port()));
    co_return out;
  };
  auto local = rt.block_on(resolve("localhost"));
  ASSERT_TRUE(local.has_value());
  // The system may return one or both loopback addresses in either order, so one match is enough.
  EXPECT_THAT(*local, ::testing::Contains(::testing::AnyOf("127.0.0.1:8080", "::1:8080")));
  auto literal = rt.block_on(resolve("::1"));
  ASSERT_TRUE(literal.has_value());
  // Compared as a whole list: a literal gives exactly one endpoint, with the port passed in.
  EXPECT_EQ(*literal, std::vector<std::string>{"::1:8080"});
  auto missing = rt.block_on(resolve(std::string(64, 'x') + ".invalid"));
  ASSERT_TRUE(missing.has_value());
  // Checked before front() is called, which is undefined on an empty vector.
  ASSERT_EQ(missing->size(), 1u);
  // The rest is the system's own wording and differs between machines.
  EXPECT_THAT(missing->front(), ::testing::StartsWith("error: "));
}

TEST_F(ClientTest, ValidationLoadsTheRootsAndLeavesTheCacheEmpty) {
  // Has to exist before the client is made and validated, or the event that reports the root
  // certificates would be missed.
  tracing::CaptureEvents capture;
  auto client = make_client(Gen::Current);
  tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder builder("test");
  tazu_vorlin_types::config_bag::ConfigBag bag;
  EXPECT_TRUE(client->validate_base_client_config(builder, bag).has_value());
  // The roots were read (the store's count event), and nothing entered the cache: the
  // first lookup afterwards still builds.
  EXPECT_GE(
      count_messages(capture, tracing::Level::Debug, "add_parsable_certificates processed 1 valid"),
      1u);
  // Only this lookup is given a time source; the builder passed to validation has none. The single
  // build event counted below therefore belongs to the lookup.
  auto comps = components(
      tazu_vorlin_async::time::SharedTimeSource::make(tazu_vorlin_async::time::SystemTimeSource{}));
  (void)client->http_connector(HttpConnectorSettings{}, comps);
  EXPECT_EQ(count_messages(capture, tracing::Level::Debug, "new connector created in "), 1u);
  ASSERT_TRUE(client->connector_metadata().has_value());
  EXPECT_EQ(client->connector_metadata()->version(), std::optional<std::string>("1.x"));
  EXPECT_EQ(make_client(Gen::Legacy)->connector_metadata()->version(),
            std::optional<std::string>("0.x"));
}

TEST(DefaultHttpClientPlugin, BehaviourVersionChoosesTheGeneration) {
  using tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;
  namespace defaults = tazu_vorlin_runtime::client::defaults;
  // The two middle rows lie on either side of the change: v2024_03_28 still gets the older client
  // and v2025_01_17 the newer. With no version set, the newer one is chosen.
  struct Case {
    std::optional<BehaviorVersion> version;
    const char* metadata_version;
  } cases[] = {{std::nullopt, "1.x"},
               {BehaviorVersion::v2025_01_17(), "1.x"},
               {BehaviorVersion::v2024_03_28(), "0.x"},
               {BehaviorVersion::v2023_11_09(), "0.x"}};
  for (const Case& c : cases) {
    const auto plugins =
        defaults::default_plugins(defaults::DefaultPluginSettings{"http-client-test", c.version});
    // Guards the index below. The test also relies on the HTTP client plug-in being first in the
    // list, which the origin check confirms.
    ASSERT_FALSE(plugins.empty());
    const auto contribution = plugins[0]->runtime_components(
        tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder("t"));
    const auto& client = contribution.get().http_client();
    ASSERT_TRUE(client.has_value());
    // Names the plug-in that supplied the client, so a client from some other default would not
    // pass unnoticed.
    EXPECT_EQ(client->_origin, "default_http_client_plugin");
    EXPECT_EQ(client->value->connector_metadata()->version(),
              std::optional<std::string>(c.metadata_version));
  }
}

// ---- time-outs -----------------------------------------------------------------------

TEST_F(ClientTest, ConnectTimeoutAgainstASilentListener) {
  SilentListener silent;
  for (Gen gen : {Gen::Current, Gen::Legacy}) {
    SCOPED_TRACE(gen_name(gen));
    // Only the connect time-out is set, so a read time-out cannot be the cause of the failure.
    auto out =
        call(make_client(gen), {.url = "https://localhost:" + std::to_string(silent.port()) + "/",
                                .settings = HttpConnectorSettings{200ms, std::nullopt}});
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(kind_of(*out.error), "Timeout");
    // The chain runs from the outermost error to its root. The text with the limit may stand
    // anywhere in it, while the bare "timed out" must be the last link.
    auto texts = chain(*out.error);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "HTTP connect timeout occurred after 200ms"),
              texts.end());
    EXPECT_EQ(texts.back(), "timed out");
  }
}

// Two servers go past the same 1 s read time-out in different places. The first holds its head
// back for 2.5 s and must fail; the second sends its head at once and delays the body by 2 s, and
// must succeed.
TEST_F(ClientTest, ReadTimeoutCoversTheHeadAndNotTheBody) {
  for (bool h2 : {false, true}) {
    for (Gen gen : {Gen::Current, Gen::Legacy}) {
      SCOPED_TRACE(std::string(gen_name(gen)) + (h2 ? ", h2" : ", http/1.1"));
      ServerOptions options;
      options.offer_h2 = h2;
      // Separate servers: the HTTP/2 test server answers one stream at a time.
      // Margins wide enough for a loaded machine under the sanitizers: the slow server's
      // head comes at once but must reach the client within the time-out.
      TestServer late(options, [](const auto&) { return ScriptedReply{200, {}, "late", 2500ms}; });
      TestServer slow(options, [](const auto&) {
        return ScriptedReply{200, {}, std::string(4096, 'x'), 0ms, 2s};
      });
      auto client = make_client(gen);
      auto late_out = call(
          client, {.url = late.url() + "/", .settings = HttpConnectorSettings{std::nullopt, 1s}});
      ASSERT_TRUE(late_out.error.has_value());
      EXPECT_EQ(kind_of(*late_out.error), "Timeout");
      // Position 1 is the direct source of the outer error, so the time-out has to sit right
      // beneath it and not deeper down.
      EXPECT_EQ(chain(*late_out.error).at(1), "HTTP read timeout occurred after 1s");
      auto slow_out = call(
          client, {.url = slow.url() + "/", .settings = HttpConnectorSettings{std::nullopt, 1s}});
      ASSERT_FALSE(slow_out.error.has_value()) << slow_out.error->to_string();
      // The full size shows that the time-out did not cut the body short after the head had
      // arrived.
      EXPECT_EQ(slow_out.body.size(), 4096u);
    }
  }
}

// A sleep that has already elapsed when it is awaited.
class ElapsedSleep final : public tazu_vorlin_async::rt::sleep::AsyncSleep {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("ElapsedSleep"); }
  // Ignores the duration and returns a coroutine that ends without suspending, so the timer is
  // ready at the first look and no real time is involved.
  tazu_vorlin_async::rt::sleep::Sleep sleep(tazu_vorlin_async::rt::sleep::Duration) const override {
    return tazu_vorlin_async::rt::sleep::Sleep([]() -> asio::awaitable<void> { co_return; }());
  }
};

// Puts the tie in place on purpose: the timer and the operation are both complete when they are
// compared. If the timer were preferred, an answer that had already arrived would be thrown away
// as a time-out.
TEST_F(ClientTest, AResultReadyWithTheTimerWins) {
  using tazu_vorlin_http_client::client::timeout::Armed;
  std::optional<Armed> armed =
      Armed{tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(ElapsedSleep{}), 1ms};
  // The closure has a name and so outlives the coroutine it starts. The coroutine reads its
  // captured timer through that closure while it runs.
  auto task =
      [armed]() -> asio::awaitable<base_error::Result<int, tazu_vorlin_types::error::BoxError>> {
    co_return co_await tazu_vorlin_http_client::client::timeout::maybe_timeout<int>(
        armed, tazu_vorlin_http_client::client::timeout::kReadKind,
        []() -> asio::awaitable<base_error::Result<int, tazu_vorlin_types::error::BoxError>> {
          co_return 7;
        });
  };
  auto joined = rt.block_on(task());
  ASSERT_TRUE(joined.has_value());
  // Two layers are checked before the value is read: whether the runtime finished the task, and
  // then whether the operation itself succeeded.
  ASSERT_TRUE(joined->has_value());
  EXPECT_EQ(**joined, 7);
}

// ---- error mapping -------------------------------------------------------------------

struct FaultCase {
  const char* name;
  bool h2;
  Fault fault;
  // The expected kind as kind_of writes it. A transient failure is spelled "Other(transient
  // error)" and so differs from the plain "Other".
  const char* current;
  const char* legacy;
};

TEST_F(ClientTest, LoopbackFaultsMapByGeneration) {
  const FaultCase cases[] = {
      {"closed before the head (HTTP/1.1)", false, Fault::CloseBeforeHead, "Other(transient error)",
       "Other(transient error)"},
      {"GOAWAY", true, Fault::GoAway, "Io", "Io"},
      {"REFUSED_STREAM", true, Fault::ResetRefused, "Io", "Io"},
      {"INTERNAL_ERROR reset", true, Fault::ResetInternal, "Other", "Other"},
  };
  for (const FaultCase& c : cases) {
    ServerOptions options;
    options.offer_h2 = c.h2;
    // The reply reads the current case by reference, which is valid because the server is
    // destroyed before the loop moves on to the next one.
    TestServer server(options, [&](const auto&) {
      ScriptedReply r;
      r.fault = c.fault;
      return r;
    });
    // A new client for each generation starts with an empty pool, so the fault always meets a
    // fresh connection.
    for (Gen gen : {Gen::Current, Gen::Legacy}) {
      SCOPED_TRACE(std::string(c.name) + ", " + gen_name(gen));
      tracing::CaptureEvents capture;
      auto out = call(make_client(gen), {.url = server.url() + "/"});
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(kind_of(*out.error), gen == Gen::Current ? c.current : c.legacy);
      const bool warned = count_messages(capture, tracing::Level::Warn,
                                         "unrecognized error from the HTTP stack") == 1;
      // The warning belongs to the plain "Other" alone. The INTERNAL_ERROR reset must log it
      // exactly once; GOAWAY gives "Io" and the early close gives the transient form, so neither
      // may log it.
      EXPECT_EQ(warned, kind_of(*out.error) == "Other");
    }
  }
}

TEST_F(ClientTest, RefusedConnectionAndBadRequestsAndResponses) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8. Only the last case reaches this server:
  // its response arrives complete and is refused while being converted.
  TestServer server(h1_only(), [](const auto&) {
    return ScriptedReply{200, {{"x-bad", "\xff\xfe"}}, "body"};
  });
  const std::string refused = "http://localhost:" + std::to_string(closed_port()) + "/";
  // The generations differ in the first two rows: a refused connection is "Other" for the current
  // one and "Io" for the legacy one, and a URL without a host is "User" against "Other".
  struct Case {
    const char* name;
    std::string url;
    const char* current;
    const char* legacy;
  } cases[] = {
      {"refused connection", refused, "Other", "Io"},
      {"request without scheme or host", "/relative/only", "User", "Other"},
      {"header value that is not UTF-8", server.url() + "/", "Other", "Other"},
  };
  for (const Case& c : cases) {
    for (Gen gen : {Gen::Current, Gen::Legacy}) {
      SCOPED_TRACE(std::string(c.name) + ", " + gen_name(gen));
      auto out = call(make_client(gen), {.url = c.url});
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(kind_of(*out.error), gen == Gen::Current ? c.current : c.legacy);
    }
  }
}

TEST_F(ClientTest, CutBodyFailsTheBodyRead) {
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "h2" : "http/1.1");
    ServerOptions options;
    options.offer_h2 = h2;
    TestServer server(options, [](const auto&) {
      // Announces 100 bytes but is cut after 10, so the client can tell a broken body from one
      // that simply ended.
      ScriptedReply r{200, {{"content-length", "100"}}, std::string(100, 'y')};
      r.fault = Fault::CutBody;
      r.cut_after = 10;
      return r;
    });
    auto out = call(make_client(Gen::Current), {.url = server.url() + "/"});
    // The head arrived whole, so the call itself succeeds and the failure may show only while the
    // body is read.
    ASSERT_FALSE(out.error.has_value());
    EXPECT_TRUE(out.body_error.has_value());
  }
}

// Calls both mapping functions directly on hand-made error chains, which reaches combinations that
// are hard to provoke over a socket.
TEST(ErrorMapping, RulesInOrderForBothGenerations) {
  using tazu_vorlin_http_client::client::downcast_error;
  namespace legacy = tazu_vorlin_http_client::legacy_client;
  auto io = [] {
    return box_error(proto::IoError(std::make_error_code(std::errc::connection_reset)));
  };
  // With no cause given the error has no source. That matters to the rules: an incomplete message
  // is transient by itself but becomes "Io" when an I/O error lies beneath it.
  auto wrap = [](proto::Kind k, tazu_vorlin_types::error::BoxError cause = nullptr) {
    return box_error(proto::Error(k, std::move(cause)));
  };
  // Adds the outer layer the pool puts around a failed send. The current generation looks through
  // it for a user error and the legacy one does not, which is why that row expects "User" and
  // "Other".
  auto send = [](tazu_vorlin_types::error::BoxError e) {
    return box_error(proto::ClientError(proto::ClientError::Kind::SendRequest, std::move(e)));
  };
  struct Case {
    const char* name;
    // A function instead of a ready error, since each mapping takes over the error it is given and
    // every row is mapped twice.
    std::function<tazu_vorlin_types::error::BoxError()> make;
    const char* current;
    const char* legacy;
  } cases[] = {
      {"time-out deep in the chain",
       [&] {
         return send(wrap(proto::Kind::Io,
                          box_error(tazu_vorlin_http_client::client::timeout::HttpTimeoutError(
                              "HTTP connect", 1s))));
       },
       "Timeout", "Timeout"},
      {"header time-out", [&] { return wrap(proto::Kind::HeaderTimeout); }, "Timeout", "Timeout"},
      {"canceled", [&] { return wrap(proto::Kind::Canceled); }, "Io", "Io"},
      {"channel closed", [&] { return wrap(proto::Kind::ChannelClosed); }, "Io", "Io"},
      {"user error over an I/O error", [&] { return wrap(proto::Kind::User, io()); }, "User",
       "User"},
      {"incomplete message over an I/O error",
       [&] { return wrap(proto::Kind::IncompleteMessage, io()); }, "Io", "Io"},
      {"incomplete message", [&] { return wrap(proto::Kind::IncompleteMessage); },
       "Other(transient error)", "Other(transient error)"},
      {"protocol error below the pool's wrapper", [&] { return send(wrap(proto::Kind::User)); },
       "User", "Other"},
      {"connect failure of plain I/O",
       [&] { return box_error(proto::ClientError(proto::ClientError::Kind::Connect, io())); },
       "Other", "Other"},
      {"not an HTTP error at all", [&] { return tazu_vorlin_types::error::box_message("boom"); },
       "Other", "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracing::CaptureEvents capture;
    EXPECT_EQ(kind_of(downcast_error(c.make())), c.current);
    EXPECT_EQ(kind_of(legacy::downcast_error(c.make())), c.legacy);
    // None of the rows may log the warning, not even those that end as plain "Other". It is
    // therefore not these functions that write it, although it does appear when a whole request
    // fails that way.
    EXPECT_EQ(count_messages(capture, tracing::Level::Warn, "unrecognized error"), 0u);
  }
  // A ConnectorError from below passes unchanged.
  auto passed =
      downcast_error(box_error(ConnectorError::io(tazu_vorlin_types::error::box_message("below"))));
  EXPECT_TRUE(passed.is_io());
  // The source is still the original message, so the error was not wrapped a second time on its
  // way through.
  EXPECT_EQ(passed.source()->to_string(), "below");
}

// ---- poisoning -----------------------------------------------------------------------

TEST_F(ClientTest, PoisonedConnectionIsNotReused) {
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "h2" : "http/1.1");
    ServerOptions options;
    options.offer_h2 = h2;
    TestServer server(options, [](const auto&) { return ScriptedReply{200, {}, "ok"}; });
    auto client = make_client(Gen::Current);
    // Handed to the request and filled in once a connection is chosen, which is how the test gets
    // hold of that connection afterwards.
    CaptureVorlinConnection capture;
    ASSERT_EQ(call(client, {.url = server.url() + "/", .capture = capture}).body, "ok");
    auto metadata = capture.get();
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->remote_addr(), (tazu_vorlin_runtime_api::client::connection::SocketAddr{
                                           "127.0.0.1", server.port()}));
    // The local port is picked by the system, so only its presence can be checked.
    ASSERT_TRUE(metadata->local_addr().has_value());

    // Not poisoned (as with ReuseAllConnections): the retry reuses the connection.
    ASSERT_EQ(call(client, {.url = server.url() + "/"}).body, "ok");
    EXPECT_EQ(server.connections(), 1u);
    // Poisoned after a transient failure: the retry opens a new connection.
    metadata->poison();
    // Poisoning happens after the earlier requests have finished, so it marks a connection already
    // back in the pool. This request has to pass it over, and the count rises from 1 to 2. Over
    // HTTP/2 the same must hold for the shared connection.
    ASSERT_EQ(call(client, {.url = server.url() + "/"}).body, "ok");
    EXPECT_EQ(server.connections(), 2u);
  }
}

TEST_F(ClientTest, CaptureStaysEmptyWhenNoConnectionWasChosen) {
  CaptureVorlinConnection capture;
  auto out =
      call(make_client(Gen::Current),
           {.url = "http://localhost:" + std::to_string(closed_port()) + "/", .capture = capture});
  ASSERT_TRUE(out.error.has_value());
  // The connect was refused before any connection existed, so there is nothing to describe and
  // nothing that could be poisoned.
  EXPECT_FALSE(capture.get().has_value());
}

// ---- one connector from its builder -------------------------------------------------

// One request straight through a connector (no client, no cache).
asio::awaitable<Outcome> through(const tazu_vorlin_runtime_api::client::http::HttpConnector& c,
                                 std::string url) {
  // The connector comes in by reference and must outlive the coroutine, which block_on ensures
  // here. The URL is taken by value and lives in the coroutine's own frame.
  Outcome out;
  tazu_vorlin_runtime_api::http::request::Request request(SdkBody::empty());
  // ADD_FAILURE is used because the ASSERT macros contain a plain return, which a coroutine does
  // not allow.
  if (auto set = request.set_uri(url); !set) ADD_FAILURE() << "bad test URI";
  auto result = co_await c.call(std::move(request)).await();
  if (!result) {
    out.error = std::move(result.error());
    co_return out;
  }
  out.status = result->status().as_u16();
  // Runs only after a successful head. On an error the function has already returned, with the
  // status and body left at their initial values.
  co_await read_all(result->body_mut(), out);
  co_return out;
}

TEST_F(ClientTest, AConnectorFromItsBuilderOverTheTlsAndTcpConnectors) {
  namespace client = tazu_vorlin_http_client::client;
  namespace tls = client::tls;
  TestServer server(h1_only(), [](const auto&) { return ScriptedReply{200, {}, "built"}; });

  client::ConnectorBuilder<client::TlsProviderSelected> builder(
      client::TlsProviderSelected{tls::TlsContext{}});
  builder.connector_settings(HttpConnectorSettings{std::nullopt, 5s}).enable_tcp_nodelay(true);
  // build() takes the builder as an rvalue, so the builder is used up here and must not be
  // configured or built again.
  const client::Connector connector = std::move(builder).build();
  EXPECT_THAT(debug_render::to_debug(connector),
              ::testing::StartsWith("Connector { adapter: Adapter { client: "));
  auto sent = rt.block_on(through(connector, server.url() + "/"));
  ASSERT_TRUE(sent);
  ASSERT_FALSE(sent->error) << sent->error->to_string();
  EXPECT_EQ(sent->status, 200u);
  EXPECT_EQ(sent->body, "built");

  // The TLS connector takes "https" over from the TCP connector beneath it, whose other
  // settings it keeps.
  client::TcpConnector tcp;
  // States the starting point: plain http is enforced by default. Without this check, finding the
  // flag off after wrapping would prove nothing.
  EXPECT_TRUE(tcp.enforce_http);
  tcp.set_nodelay(true);
  const tls::TlsConnector wrapped =
      tls::tls_client_provider::build_connector::wrap_connector(tcp, tls::TlsContext{});
  EXPECT_TRUE(wrapped.tcp.nodelay);
  EXPECT_FALSE(wrapped.tcp.enforce_http);
  ASSERT_TRUE(wrapped.context.has_value());
  // A TlsContext made with no settings still yields a usable context, not an empty handle.
  EXPECT_NE(wrapped.context->get(), nullptr);

  // A TCP connector still enforcing plain http refuses an "https" connection.
  tls::TlsConnector plain{client::TcpConnector{}, wrapped.context};
  // Goes to the core function with a TlsConnector put together by hand, which skips the wrapping
  // step. The inner TCP connector thus keeps its default and goes on enforcing plain http.
  const client::Connector refusing = tazu_vorlin_http_client::core::build_connector(
      tazu_vorlin_http_client::core::current_flavor(), plain, client::ClientBuilder{}, std::nullopt,
      std::nullopt);
  // The port is closed as well, so the text in the chain is what tells a refusal of the scheme
  // from a refused connection.
  auto refused =
      rt.block_on(through(refusing, "https://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->error);
  EXPECT_THAT(chain(*refused->error), ::testing::Contains("invalid URL, scheme is not http"));

  // The client's builder in the same state.
  auto pooled =
      client::Builder<client::TlsProviderSelected>(client::TlsProviderSelected{tls::TlsContext{}})
          .build_https();
  EXPECT_EQ(call(pooled, {.url = server.url() + "/"}).body, "built");

  // NATIVE_ROOTS is the one process-wide list.
  EXPECT_EQ(&*tls::NATIVE_ROOTS, &tls::native_roots());
  EXPECT_EQ(tls::NATIVE_ROOTS->size(), tls::native_roots().size());
  // Walks the list through NATIVE_ROOTS itself and counts the entries that are not empty. The
  // total can equal the size only if every certificate has content.
  std::size_t counted = 0;
  for (const std::string& der : tls::NATIVE_ROOTS) counted += der.empty() ? 0 : 1;
  EXPECT_EQ(counted, tls::native_roots().size());
}

}  // namespace
}  // namespace http_client_tests
