// The orchestrator's entry driven end to end: hand-built operations against a loopback
// HTTP server, through a one-attempt stand-in for the operation loop.

#include "tazu_vorlin_runtime/client/orchestrator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform_async/runtime.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/timeout.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
using api::interceptors::HookResult;
using api::interceptors::Intercept;
using api::orchestrator::OrchestratorError;
using api::runtime_components::RuntimeComponentsBuilder;
using operation::OperationBuilder;
using tazu_vorlin_runtime_api::http::request::Method;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::Reply;
using tazu_vorlin_types::body::SdkBody;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::BoxError;
using namespace api::interceptors::context::wrappers;
using namespace std::chrono_literals;

// The input record. Its debug text is part of what the tests check: the death test further down
// expects `Greet { name: "not a greeting" }`, so renaming the struct label or the field here
// changes that expectation too.
struct Greet {
  std::string name;
  friend bool debug_fmt(debug_render::Formatter& f, const Greet& g) {
    return f.debug_struct("Greet").field("name", g.name).finish();
  }
};
// The output record, holding the reply body as plain text. As with the input, its debug form is
// matched literally by a death test, as `Greeting { text: "hi" }`.
struct Greeting {
  std::string text;
  friend bool debug_fmt(debug_render::Formatter& f, const Greeting& g) {
    return f.debug_struct("Greeting").field("text", g.text).finish();
  }
};
// The modelled error of the greeting operation. The deserializer puts the whole reply body into
// the code, so a 404 with the body "UnknownName" gives the code "UnknownName". The display and
// debug forms differ on purpose of use: one is a sentence, the other a struct rendering.
class GreetError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit GreetError(std::string code) : code_(std::move(code)) {}
  const std::string& code() const { return code_; }
  bool fmt_display(debug_render::Formatter& f) const override {
    // The second write runs only when the first one succeeded, so a formatter that refuses output
    // ends the text early and the failure is passed on.
    return f.write("greeting refused: ") && f.write(code_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("GreetError").field("code", code_).finish();
  }

 private:
  std::string code_;
};

// The scheme "test-sign": its identity is a user name, its signer writes a marker header.
struct User {
  // The name ends up in the signature header, which lets a test prove that the resolved identity
  // reached the signer.
  std::string name;
  friend bool debug_fmt(debug_render::Formatter& f, const User& u) { return f.debug(u.name); }
};
struct TestSigner final : api::auth::Sign {
  // Signs by adding one header built from the identity, so the user "alice" gives
  // "TestSigner(alice)". The endpoint settings, components and config are ignored. The request is
  // changed in place, and a later look at the headers shows whether signing took place.
  base_error::Result<void, BoxError> sign_http_request(
      Request& request, const api::identity::Identity& identity,
      api::auth::AuthSchemeEndpointConfig, const api::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    // The identity is type-erased. Asking for a type it does not hold gives a null pointer, which
    // must be checked before the name is read, and is reported as an error rather than signed with
    // nothing.
    const User* user = identity.data<User>();
    if (user == nullptr) return std::unexpected(box_message("wrong identity"));
    (void)request.headers_mut().insert("x-signed-by", "TestSigner(" + user->name + ")");
    return {};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("TestSigner"); }
};
// Ties an id, a signer and an identity lookup together. The id is a parameter so that a test can
// register the same scheme under another name, such as "sigv4", and see how the selection treats
// it.
struct TestScheme final : api::auth::AuthScheme {
  explicit TestScheme(std::string id = "test-sign") : id(std::move(id)) {}
  std::string id;
  TestSigner signer_;
  api::auth::AuthSchemeId scheme_id() const override { return api::auth::AuthSchemeId::owned(id); }
  // Looks the resolver up under the scheme's own id. A scheme registered under an id for which no
  // resolver was stored therefore finds none, which is the case the auth selection test sets up
  // with "sigv4".
  std::optional<api::identity::SharedIdentityResolver> identity_resolver(
      const api::runtime_components::GetIdentityResolver& c) const override {
    return c.identity_resolver(scheme_id());
  }
  // Returns a reference to a member, so the signer may be used only as long as this scheme object
  // lives.
  const api::auth::Sign& signer() const override { return signer_; }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("TestScheme"); }
};
// Gives the same user to every request. The future is ready at once, so identity lookup adds no
// wait of its own; the tests with a zero time-out depend on an invocation that has nothing to wait
// for.
struct UserResolver final : api::identity::ResolveIdentity {
  api::identity::IdentityFuture resolve_identity(
      const api::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(
        api::identity::Identity::make(User{"alice"}, std::nullopt));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("UserResolver"); }
};

// Counts every hook it sees and fails the hooks it is told to.
struct Recorder {
  // Guards the counts, because hooks run on the runtime's threads while the test reads from its
  // own.
  std::mutex mutex;
  // Keyed by the hook name alone, so the counts of several watchers that share a recorder add up:
  // five watchers that each see a hook once give 5.
  std::map<std::string, int> calls;
  // Entries have the form label, colon, hook, for example "Watcher3:read_before_transmit". Unlike
  // the counts they name one watcher. The tests fill the set before they invoke the operation, so
  // that no hook reads it while it changes.
  std::set<std::string> failing;
  // Reads through the map's subscript, which inserts a zero for a hook that was never seen. A hook
  // that did not run therefore reads as 0, and the method cannot be const.
  int count(const std::string& hook) {
    std::lock_guard lock(mutex);
    return calls[hook];
  }
};
// The number makes each watcher a distinct type with a distinct label, so several can be
// registered on one operation and told apart in error texts and logs.
template <int N>
struct Watcher final : Intercept {
  explicit Watcher(std::shared_ptr<Recorder> r) : rec(std::move(r)) {}
  // Shared, not owned alone: a watcher may be copied on its way into the operation, and each copy
  // must still report to the recorder that the test holds.
  std::shared_ptr<Recorder> rec;
  std::string label = "Watcher" + std::to_string(N);
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(label); }
  // The view points into the label member, so it is valid only while this watcher exists.
  std::string_view name() const override { return label; }
  // The common body of the hooks below. It counts first and decides about failure afterwards, so a
  // hook that is told to fail still shows up in the counts. For Watcher1 and read_before_transmit
  // the key looked up is "Watcher1:read_before_transmit".
  HookResult seen(const char* hook) const {
    std::lock_guard lock(rec->mutex);
    rec->calls[hook]++;
    // The set is read under the same lock as the counts. The error text, such as "Watcher1 refused
    // read_before_transmit", is the innermost entry of the error chain that the tests compare.
    if (rec->failing.contains(label + ":" + hook))
      return std::unexpected(box_message(label + " refused " + hook));
    return {};
  }
  using RC = api::runtime_components::RuntimeComponents;
  using Bag = tazu_vorlin_types::config_bag::ConfigBag;
  // From here each override passes its own name to seen(). The string must match the one the tests
  // put in the failing set and in count(), since nothing checks the spelling. A hook without an
  // override here is neither counted nor made to fail.
  HookResult read_before_execution(const InterceptorContextRef&, Bag&) const override {
    return seen("read_before_execution");
  }
  HookResult modify_before_serialization(InterceptorContextMut&, const RC&, Bag&) const override {
    return seen("modify_before_serialization");
  }
  HookResult read_before_transmit(const InterceptorContextRef&, const RC&, Bag&) const override {
    return seen("read_before_transmit");
  }
  HookResult read_after_transmit(const InterceptorContextRef&, const RC&, Bag&) const override {
    return seen("read_after_transmit");
  }
  HookResult read_after_deserialization(const InterceptorContextRef&, const RC&,
                                        Bag&) const override {
    return seen("read_after_deserialization");
  }
  HookResult modify_before_attempt_completion(InterceptorContextMut&, const RC&,
                                              Bag&) const override {
    return seen("modify_before_attempt_completion");
  }
  HookResult read_after_attempt(const InterceptorContextRef&, const RC&, Bag&) const override {
    return seen("read_after_attempt");
  }
  HookResult modify_before_completion(InterceptorContextMut&, const RC&, Bag&) const override {
    return seen("modify_before_completion");
  }
  HookResult read_after_execution(const InterceptorContextRef&, const RC&, Bag&) const override {
    return seen("read_after_execution");
  }
};

using GreetOperation = operation::Operation<Greet, Greeting, GreetError>;

// Builds an operation that works from end to end against the given endpoint, with signing and a
// single attempt. It returns the builder rather than the operation, so that a test can add
// interceptors or replace a component, such as the HTTP client, before it calls build().
auto greet_builder(const std::string& endpoint) {
  auto b =
      OperationBuilder()
          .service_name("greeter")
          .operation_name("Greet")
          .serializer<Greet>([](Greet in) -> base_error::Result<Request, BoxError> {
            // The body is "name=" followed by the input, so "ann" is sent as "name=ann". The test
            // servers take the name back out by skipping five characters.
            Request r(SdkBody::from_text("name=" + in.name));
            r.set_method(Method::post());
            // Only a path and a query are set here. The scheme, the host and any base path come
            // from the endpoint: "/base" in the endpoint URL and this value give
            // "/base/greet?lang=en" on the wire.
            if (auto set = r.set_uri("/greet?lang=en"); !set)
              return std::unexpected(box_message("uri"));
            (void)r.headers_mut().insert("content-type", "text/plain");
            return r;
          })
          .deserializer(
              [](const Response& r) -> base_error::Result<Greeting, OrchestratorError<GreetError>> {
                // Works on a body already held in memory. When the body offers no bytes the text
                // falls back to empty instead of failing the call.
                std::string body(r.body().bytes().value_or(""));
                // Three outcomes by status: success gives a greeting, a client error gives the
                // modelled error, and what is left gives a response error. So 200 with "hi" is
                // Greeting "hi", 404 with "UnknownName" is a GreetError, and a 500 is "server
                // trouble".
                if (r.status().is_success()) return Greeting{body};
                if (r.status().is_client_error())
                  return std::unexpected(
                      OrchestratorError<GreetError>::operation(GreetError(body)));
                return std::unexpected(
                    OrchestratorError<GreetError>::response(box_message("server trouble")));
              })
          .endpoint_url(endpoint)
          .no_retry();
  // The option resolver set below is a static list, so its parameters carry nothing and a unit
  // value is enough.
  b.config_mut().store_put(
      api::auth::AuthSchemeOptionResolverParams::make(operation::UnitParams{}));
  // The id "test-sign" has to be the same in three places: the option list, the scheme's own id
  // and the key of the identity resolver. If one differs, no scheme can be selected and the
  // request is not sent.
  b.runtime_components_mut()
      .set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
          api::auth::static_resolver::StaticAuthSchemeOptionResolver(
              {api::auth::AuthSchemeId("test-sign")})))
      .push_auth_scheme(TestScheme{})
      .set_identity_cache(identity::cache::IdentityCache::no_cache())
      .set_identity_resolver(api::auth::AuthSchemeId("test-sign"), UserResolver{})
      .set_http_client(
          api::http::SharedHttpClient::make(tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  return b;
}

// The first argument bounds the whole operation, the second a single attempt; nullopt leaves that
// bound unset. So timeouts(1s, std::nullopt) limits only the operation.
constexpr auto timeouts = tazu_vorlin_runtime_testing::timeout_config;
// Gives the texts of an error and its sources, outermost first. Entry 0 is the broad kind, such as
// "dispatch failure", and the later entries lead towards the cause.
constexpr auto chain = tazu_vorlin_runtime_testing::error_chain;

// Keeps only the debug-level messages of one target, so that trace lines and the events of other
// targets do not disturb an exact comparison.
std::vector<std::string> debug_lines(const tracing::CaptureEvents& capture,
                                     std::string_view target) {
  return tazu_vorlin_types_testing::messages(capture, target, tracing::Level::Debug);
}

// Nothing here sleeps on the fixture's clock: time-outs run on the runtime's own timers.
class OrchestratorTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

// Covers the plain round trip twice with one operation object, once for a success and once for a
// modelled error, which also shows that the operation can be invoked again.
TEST_F(OrchestratorTest, HandBuiltOperationSendsTheSignedRequestAndMapsTheReply) {
  LoopbackServer server([](const tazu_vorlin_runtime_testing::RecordedRequest& r) {
    // The reply depends on the request body, so one server serves both halves. For "name=ann" the
    // cut at 5 leaves "ann" and the answer is "hello ann".
    if (r.body == "name=bob") return Reply{404, {}, "UnknownName"};
    return Reply{200, {{"x-olvex-requestid", "rid-1"}}, "hello " + r.body.substr(5)};
  });
  const GreetOperation op = greet_builder(server.url() + "/base").build();

  auto ok = run(op.invoke(Greet{"ann"}));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->text, "hello ann");
  // The count is asserted before the first element is taken, since indexing an empty list would be
  // undefined. It also shows that the call was sent once and not repeated.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto sent = server.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/base/greet?lang=en");
  EXPECT_EQ(sent.header("x-signed-by"), "TestSigner(alice)");
  EXPECT_EQ(sent.header("content-type"), "text/plain");
  EXPECT_EQ(sent.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(sent.body, "name=ann");

  auto refused = run(op.invoke(Greet{"bob"}));
  ASSERT_FALSE(refused);
  // The top-level text names only the kind of failure. The modelled error has to be taken out with
  // as_service_error(), which is checked for null before its code is read.
  EXPECT_EQ(refused.error().to_string(), "service error");
  ASSERT_NE(refused.error().as_service_error(), nullptr);
  EXPECT_EQ(refused.error().as_service_error()->code(), "UnknownName");
  // The raw response stays reachable beside the parsed error, so a caller can still read the
  // status.
  EXPECT_EQ(refused.error().raw_response()->status().as_u16(), 404);
}

// A failing interceptor does not stop the ones after it in the same phase. The failure of the last
// one becomes the result, and the earlier failures are kept only as debug events.
TEST_F(OrchestratorTest, ThreeOfFiveInterceptorsFailingInAPhase) {
  LoopbackServer server([](const auto&) { return Reply{200, {}, "unused"}; });
  auto rec = std::make_shared<Recorder>();
  rec->failing = {"Watcher1:read_before_transmit", "Watcher3:read_before_transmit",
                  "Watcher5:read_before_transmit"};
  const GreetOperation op = greet_builder(server.url())
                                .interceptor(Watcher<1>(rec))
                                .interceptor(Watcher<2>(rec))
                                .interceptor(Watcher<3>(rec))
                                .interceptor(Watcher<4>(rec))
                                .interceptor(Watcher<5>(rec))
                                .build();
  tracing::CaptureEvents capture;
  auto result = run(op.invoke(Greet{"ann"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(
      chain(result.error()),
      (std::vector<std::string>{"dispatch failure", "other",
                                "Watcher5 read_before_transmit interceptor encountered an error",
                                "Watcher5 refused read_before_transmit"}));
  // All five ran although the first one had already failed. The request was not sent, because the
  // phase as a whole failed before transmission.
  EXPECT_EQ(rec->count("read_before_transmit"), 5);
  EXPECT_TRUE(server.requests().empty());

  // The phase is announced by a single trace line, not by one line for each interceptor.
  std::vector<std::string> traces;
  for (const auto& e : capture.events()) {
    if (e.target == "tazu_vorlin_runtime::client::interceptors" &&
        e.level == tracing::Level::Trace &&
        e.message.find("read_before_transmit") != std::string::npos) {
      traces.push_back(e.message);
    }
  }
  EXPECT_EQ(traces, std::vector<std::string>{"running `read_before_transmit` interceptors"});
  // Watchers 1 and 3 appear here because a later failure took their place. Watcher 5 does not,
  // since its failure is the one returned to the caller.
  EXPECT_EQ(debug_lines(capture, "tazu_vorlin_runtime::client::interceptors"),
            (std::vector<std::string>{
                "Watcher1::read_before_transmit: Watcher1 refused read_before_transmit (\"Watcher1 "
                "refused read_before_transmit\")",
                "Watcher3::read_before_transmit: Watcher3 refused read_before_transmit (\"Watcher3 "
                "refused read_before_transmit\")"}));
}

// Runs one failure per phase and checks which kind of error it becomes. Failures before a request
// exists are construction failures, failures up to the sending are dispatch failures, and failures
// after an answer arrived are response errors that keep the raw response.
TEST_F(OrchestratorTest, FailuresBecomeTheErrorOfTheirPhase) {
  // A port with nobody listening.
  std::string closed_url;
  {
    LoopbackServer gone([](const auto&) { return Reply{}; });
    // The URL is copied out of the inner block because the server that owned the port is destroyed
    // at its end.
    closed_url = gone.url();
  }
  struct Case {
    std::string name;
    std::string failing;  // "" = none
    bool closed;
    // Only the beginning of the chain is compared, because the entries below an I/O error may
    // carry text of the operating system.
    std::vector<std::string> chain_start;
    // Whether a raw response must be present. It is true for the cases that fail after
    // transmission and false for the earlier ones, where there is nothing to keep.
    bool raw;
  };
  const std::vector<Case> cases = {
      {"connection refused", "", true, {"dispatch failure", "io error"}, false},
      {"before serialization",
       "Watcher1:modify_before_serialization",
       false,
       {"failed to construct request",
        "Watcher1 modify_before_serialization interceptor encountered an error"},
       false},
      {"before transmit",
       "Watcher1:read_before_transmit",
       false,
       {"dispatch failure", "other",
        "Watcher1 read_before_transmit interceptor encountered an error"},
       false},
      {"after transmit",
       "Watcher1:read_after_transmit",
       false,
       {"response error", "Watcher1 read_after_transmit interceptor encountered an error"},
       true},
      {"after deserialization",
       "Watcher1:read_after_deserialization",
       false,
       {"response error", "Watcher1 read_after_deserialization interceptor encountered an error"},
       true},
  };
  LoopbackServer server([](const auto&) { return Reply{200, {}, "hi"}; });
  for (const auto& c : cases) {
    // Each case gets a new recorder, so that the count of 1 checked at the end of the round
    // belongs to that case alone.
    auto rec = std::make_shared<Recorder>();
    if (!c.failing.empty()) rec->failing = {c.failing};
    const GreetOperation op =
        greet_builder(c.closed ? closed_url : server.url()).interceptor(Watcher<1>(rec)).build();
    auto result = run(op.invoke(Greet{"ann"}));
    ASSERT_FALSE(result) << c.name;
    auto got = chain(result.error());
    // Cuts the chain to the expected length and no further. With min, a chain that is too short
    // stays short and fails the comparison, instead of being padded with empty strings.
    got.resize(std::min(got.size(), c.chain_start.size()));
    EXPECT_EQ(got, c.chain_start) << c.name;
    EXPECT_EQ(result.error().raw_response() != nullptr, c.raw) << c.name;
    // The completion hooks run whatever happened.
    EXPECT_EQ(rec->count("read_after_execution"), 1) << c.name;
  }
}

// An answer of 1 MiB pieces without end; counts the bytes it has handed out.
class EndlessBody final : public tazu_vorlin_types::body::BodyStream {
 public:
  // The counter is shared with the test, which reads it after the body and the connector are out
  // of its reach.
  explicit EndlessBody(std::shared_ptr<std::atomic<std::uint64_t>> served)
      : served_(std::move(served)) {}
  // Hands out the same piece on every poll and is never pending, so nothing but the reader's own
  // limit can end the read. The size is added before the piece is returned, so the counter
  // includes a piece that the reader goes on to reject.
  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext&) override {
    *served_ += piece_.size();
    return piece_;
  }
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext&) override {
    return std::optional<tazu_vorlin_types::body::Trailers>();
  }
  bool is_end_stream() const override { return false; }
  // An empty hint announces no length, so a reader cannot refuse the body in advance and has to
  // count what it receives.
  tazu_vorlin_types::body::SizeHint size_hint() const override { return {}; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> served_;
  // One piece is 1048576 bytes, so sixteen pieces fill the limit of 16777216 exactly and the
  // seventeenth goes over it.
  tazu_vorlin_types::body::Bytes piece_{std::string(1u << 20, 'a')};
};

class EndlessConnector final : public api::http::HttpConnector {
 public:
  explicit EndlessConnector(std::shared_ptr<std::atomic<std::uint64_t>> served)
      : served_(std::move(served)) {}
  // Ignores the request and answers 200 without any network. Each call creates a new body, but the
  // bodies share one counter.
  api::http::HttpConnectorFuture call(Request) const override {
    return api::http::HttpConnectorFuture::ready(
        Response(*tazu_vorlin_runtime_api::http::response::StatusCode::try_from(200),
                 SdkBody::from_stream(std::make_unique<EndlessBody>(served_))));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("EndlessConnector"); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> served_;
};

class EndlessClient final : public api::http::HttpClient {
 public:
  explicit EndlessClient(std::shared_ptr<std::atomic<std::uint64_t>> served)
      : connector_(api::http::SharedHttpConnector::make(EndlessConnector(std::move(served)))) {}
  // Returns the same connector whatever the settings are, so the byte count covers the whole
  // operation.
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings&,
      const api::runtime_components::RuntimeComponents&) const override {
    return connector_;
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("EndlessClient"); }

 private:
  api::http::SharedHttpConnector connector_;
};

// An answer read whole may hold up to kMaxResponseBodyBytes; one byte more fails the
// operation as a response error that names the limit, and an answer without end is read no
// further than that.
TEST_F(OrchestratorTest, AnAnswerLargerThanTheBodyLimitIsAResponseError) {
  const std::vector<std::string> refused = {"response error",
                                            "response body is larger than 16777216 bytes"};
  // Tests both sides of the limit: 16777216 bytes are accepted and 16777217 are refused, which
  // pins the comparison to "larger than" and not "at least".
  for (std::uint64_t size : {kMaxResponseBodyBytes, kMaxResponseBodyBytes + 1}) {
    auto b = greet_builder("http://127.0.0.1:1");
    // The canned client replaces the loopback client of the builder, so the endpoint URL only has
    // to be well formed and needs no listener.
    b.runtime_components_mut().set_http_client(api::http::SharedHttpClient::make(
        tazu_vorlin_runtime_testing::CannedHttpClient(200, std::string(size, 'a'))));
    auto r = run(std::move(b).build().invoke(Greet{"ann"}));
    if (size == kMaxResponseBodyBytes) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->text.size(), kMaxResponseBodyBytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(chain(r.error()), refused);
      // The response stays attached to the error although its body was refused, so the status can
      // still be examined.
      EXPECT_NE(r.error().raw_response(), nullptr);
    }
  }
  auto served = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto b = greet_builder("http://127.0.0.1:1");
  b.runtime_components_mut().set_http_client(
      api::http::SharedHttpClient::make(EndlessClient(served)));
  auto endless = run(std::move(b).build().invoke(Greet{"ann"}));
  ASSERT_FALSE(endless);
  EXPECT_EQ(chain(endless.error()), refused);
  // Leaves room for one piece above the limit, 16777216 + 1048576 = 17825792 bytes, because the
  // reader learns that the limit is passed only when it has received the piece that passes it.
  EXPECT_LE(served->load(), kMaxResponseBodyBytes + (1u << 20));
}

// Offers two schemes that fail for different reasons: "sigv4" is registered but has no identity
// resolver, and "http-bearer-auth" is not registered at all. The message must list both in the
// order they were offered, each with its own reason.
TEST_F(OrchestratorTest, NoFittingAuthSchemeIsReportedInOneSentence) {
  LoopbackServer server([](const auto&) { return Reply{}; });
  auto b = greet_builder(server.url());
  b.runtime_components_mut().set_auth_scheme_option_resolver(
      api::auth::SharedAuthSchemeOptionResolver::make(
          api::auth::static_resolver::StaticAuthSchemeOptionResolver(
              {api::auth::AuthSchemeId("sigv4"), api::auth::AuthSchemeId("http-bearer-auth")})));
  // Registered, but no identity resolver is stored under its id.
  b.runtime_components_mut().push_auth_scheme(TestScheme("sigv4"));
  const GreetOperation op = std::move(b).build();
  auto result = run(op.invoke(Greet{"ann"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(chain(result.error()),
            (std::vector<std::string>{"dispatch failure", "other",
                                      "failed to select an auth scheme to sign the request with. "
                                      "\"sigv4\" wasn't a valid option because "
                                      "there was no identity resolver for it. \"http-bearer-auth\" "
                                      "wasn't a valid option because no auth "
                                      "scheme was registered for it. Be sure to set an identity, "
                                      "such as credentials, auth token, or other "
                                      "identity type that is required for this service."}));
}

// Calls the free invoke function with plugins made by hand, so the components that greet_builder
// would set are absent. The counts show the order: the read_before_execution hook runs, then the
// components are checked, and that failure ends the call without the completion hooks.
TEST_F(OrchestratorTest, MissingComponentIsAConstructionFailureAfterTheExecutionHooks) {
  auto rec = std::make_shared<Recorder>();
  RuntimeComponentsBuilder partial("partial");
  partial.push_interceptor(Watcher<1>(rec));
  const auto plugins = RuntimePlugins().with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(partial)));
  auto result = run(invoke("svc", "op", Input::make(Greet{"x"}), plugins));
  ASSERT_FALSE(result);
  EXPECT_EQ(chain(result.error()),
            (std::vector<std::string>{
                "failed to construct request",
                "the `auth_scheme_option_resolver` runtime component is required"}));
  EXPECT_EQ(rec->count("read_before_execution"), 1);
  EXPECT_EQ(rec->count("modify_before_serialization"), 0);
  // This differs from a failed execution hook, after which the completion hooks do run. An
  // interceptor cannot count on seeing the end of a call whose components were incomplete.
  EXPECT_EQ(rec->count("read_after_execution"), 0);

  // With everything but the retry strategy the message names that one.
  RuntimeComponentsBuilder almost("almost");
  // The option "no_auth" has no matching scheme in this builder. That does not matter, because the
  // missing retry strategy ends the call before a scheme is selected.
  almost.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
      api::auth::static_resolver::StaticAuthSchemeOptionResolver(
          {api::auth::AuthSchemeId("no_auth")})));
  almost.set_endpoint_resolver(api::endpoint::SharedEndpointResolver::make(
      endpoints::StaticUriEndpointResolver("http://x")));
  almost.push_auth_scheme(TestScheme{});
  almost.set_identity_cache(identity::cache::IdentityCache::no_cache());
  almost.set_identity_resolver(api::auth::AuthSchemeId("test-sign"), UserResolver{});
  const auto plugins2 = RuntimePlugins().with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(almost)));
  auto second = run(invoke("svc", "op", Input::make(Greet{"x"}), plugins2));
  ASSERT_FALSE(second);
  EXPECT_EQ(chain(second.error())[1], "the `retry_strategy` runtime component is required");
}

// A failure in read_before_execution is recorded and the call goes straight to completion: nothing
// is serialized or sent, yet modify_before_completion and read_after_execution each run once.
// Interceptors that clean up in those hooks depend on this.
TEST_F(OrchestratorTest, FailedExecutionHookSkipsTheLoopButNotTheCompletionHooks) {
  LoopbackServer server([](const auto&) { return Reply{}; });
  auto rec = std::make_shared<Recorder>();
  rec->failing = {"Watcher1:read_before_execution"};
  const GreetOperation op = greet_builder(server.url()).interceptor(Watcher<1>(rec)).build();
  auto result = run(op.invoke(Greet{"ann"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(chain(result.error())[0], "failed to construct request");
  EXPECT_EQ(chain(result.error())[1],
            "Watcher1 read_before_execution interceptor encountered an error");
  EXPECT_EQ(rec->count("modify_before_serialization"), 0);
  EXPECT_EQ(rec->count("modify_before_completion"), 1);
  EXPECT_EQ(rec->count("read_after_execution"), 1);
  EXPECT_TRUE(server.requests().empty());
}

// The server answers with success, but three hooks that run after it fail. Each failure is logged
// and the call goes on to the next phase, so the caller receives the failure of the last one,
// read_after_execution, in place of the greeting.
TEST_F(OrchestratorTest, CompletionHookFailuresReplaceTheOutcome) {
  LoopbackServer server([](const auto&) { return Reply{200, {}, "hi"}; });
  auto rec = std::make_shared<Recorder>();
  rec->failing = {"Watcher1:modify_before_attempt_completion", "Watcher1:read_after_attempt",
                  "Watcher1:read_after_execution"};
  const GreetOperation op = greet_builder(server.url()).interceptor(Watcher<1>(rec)).build();
  tracing::CaptureEvents capture;
  auto result = run(op.invoke(Greet{"ann"}));
  ASSERT_FALSE(result);  // the output is gone
  EXPECT_EQ(chain(result.error())[1],
            "Watcher1 read_after_execution interceptor encountered an error");
  std::vector<std::string> continuing;
  std::vector<std::string> replaced;
  for (const auto& e : capture.events()) {
    // Collected in the order of the events, which is the order of the phases. The "err" field is
    // dereferenced, so an event with this message has to carry it.
    if (e.message == "encountered orchestrator error; continuing")
      continuing.push_back(*e.field("err"));
    if (e.level == tracing::Level::Error) replaced.push_back(e.message);
  }
  ASSERT_EQ(continuing.size(), 3u);
  EXPECT_THAT(continuing[0], ::testing::HasSubstr("kind: ModifyBeforeAttemptCompletion"));
  EXPECT_THAT(continuing[1], ::testing::HasSubstr("kind: ReadAfterAttempt"));
  EXPECT_THAT(continuing[2], ::testing::HasSubstr("kind: ReadAfterExecution"));
  // Three failures give only two error-level events. The first failure displaced an output, while
  // the other two each displaced an earlier error, and the first event names the error that was
  // displaced.
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_THAT(replaced[0], ::testing::HasSubstr("ModifyBeforeAttemptCompletion"));
}

// Stops after signing and before sending. The returned context therefore holds the final request,
// with its endpoint and signature, but no response, and the server sees nothing.
TEST_F(OrchestratorTest, StopPointBeforeTransmitKeepsTheSignedRequest) {
  LoopbackServer server([](const auto&) { return Reply{}; });
  const GreetOperation op = greet_builder(server.url()).build();
  // Takes the plugins from a built operation, so the stopped call runs with the same configuration
  // as an ordinary invoke would.
  auto finished = run(invoke_with_stop_point("greeter", "Greet", Input::make(Greet{"ann"}),
                                             op.runtime_plugins(), StopPoint::BeforeTransmit));
  ASSERT_TRUE(finished);
  ASSERT_NE(finished->request(), nullptr);
  EXPECT_EQ(finished->request()->headers().get("x-signed-by"), "TestSigner(alice)");
  EXPECT_EQ(finished->request()->uri().as_string(), server.url() + "/greet?lang=en");
  EXPECT_EQ(finished->response(), nullptr);
  EXPECT_TRUE(server.requests().empty());
}

// A value with no other purpose than to be found or not found in the config bag. ReplaceMode means
// that storing it again replaces the earlier value.
struct Stamp {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<Stamp>;
  int n = 0;
  friend bool debug_fmt(debug_render::Formatter& f, const Stamp& s) { return f.debug(s.n); }
};

TEST_F(OrchestratorTest, EachInvocationHasItsOwnInterceptorState) {
  struct Stamper final : Intercept {
    // Held through a pointer because the operation gets a copy of the stamper. The copy and the
    // test's object then count in the same place, and the const hook can still add to it.
    std::shared_ptr<std::atomic<int>> seen_before = std::make_shared<std::atomic<int>>(0);
    bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Stamper"); }
    std::string_view name() const override { return "Stamper"; }
    HookResult read_before_execution(const InterceptorContextRef&,
                                     tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
      // The look-up must come before the store. In the other order each invocation would find its
      // own stamp and the test would say nothing about earlier ones.
      if (bag.load<Stamp>() != nullptr) seen_before->fetch_add(1);
      bag.interceptor_state().store_put(Stamp{1});
      return {};
    }
  };
  LoopbackServer server([](const auto&) { return Reply{200, {}, "hi"}; });
  Stamper stamper;
  auto seen = stamper.seen_before;
  const GreetOperation op = greet_builder(server.url()).interceptor(stamper).build();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(op.invoke(Greet{"a"})));
  // If state were carried over, the second and third invocations would each find a stamp and the
  // count would be 2.
  EXPECT_EQ(seen->load(), 0);
}

// What another operation's deserializer gives: a record, or an error, that is not the
// greeting operation's own.
class OtherError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("other"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("OtherError"); }
};
class OtherOperationsRecords final : public api::ser_de::DeserializeResponse {
 public:
  // Chooses which side of the result carries the foreign type: false gives an output holding a
  // Greet where a Greeting is expected, true gives an error holding OtherError where a GreetError
  // is expected.
  explicit OtherOperationsRecords(bool as_error) : as_error_(as_error) {}
  api::interceptors::context::OutputOrError deserialize_nonstreaming(
      const Response&) const override {
    using api::interceptors::context::Error;
    if (as_error_)
      return std::unexpected(OrchestratorError<Error>::operation(Error::make(OtherError())));
    return api::interceptors::context::Output::make(Greet{"not a greeting"});
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("OtherOperationsRecords");
  }

 private:
  bool as_error_;
};

// A box of another type than the operation's stops the call with the text of the value
// taken back and what the box held.
TEST_F(OrchestratorTest, ABoxOfAnotherTypeStopsTheHandBuiltOperationWithWhatItHeld) {
  // In this style the death test starts the test program again for the child process instead of
  // only forking, which matters here because the server and the runtime have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LoopbackServer server([](const auto&) { return Reply{200, {}, "hi"}; });
  for (const bool as_error : {false, true}) {
    tazu_vorlin_types::config_bag::Layer layer("other records");
    // The replacement goes in through a runtime plugin's config layer and takes precedence over
    // the deserializer that greet_builder set, so the rest of the operation stays as it is.
    layer.store_put(
        api::ser_de::SharedResponseDeserializer::make(OtherOperationsRecords(as_error)));
    const GreetOperation op =
        greet_builder(server.url())
            .runtime_plugin(
                api::runtime_plugin::StaticRuntimePlugin().with_config(std::move(layer).freeze()))
            .build();
    EXPECT_DEATH(
        (void)run(op.invoke(Greet{"ann"})),
        // The runner's texts are the same for the output and for the error.
        as_error
            ? "fatal: correct type: .*OtherError"
            : R"(fatal: correct type: Output\(TypeErasedBox\[!Clone\]:Greet \{ name: "not a greeting" \}\))");
  }

  // The same rule on the input side. The serializer is called directly, without a server, and is
  // given a Greeting where it expects a Greet. The lambda needs a name because its type is a
  // template argument of the serializer.
  auto serialize = [](Greet) -> base_error::Result<Request, BoxError> {
    return Request(SdkBody::from_text(""));
  };
  const operation::FnSerializer<Greet, decltype(serialize)> serializer(serialize);
  tazu_vorlin_types::config_bag::ConfigBag bag;
  EXPECT_DEATH(
      (void)serializer.serialize_input(api::interceptors::context::Input::make(Greeting{"hi"}),
                                       bag),
      R"(fatal: correct type: Input\(TypeErasedBox\[!Clone\]:Greeting \{ text: "hi" \}\))");
}

// Pins the wording for both kinds of time-out and the choice of unit: the duration is shown in the
// largest unit that gives a value of at least one, with a fraction if needed. So 2500ms reads
// "2.5s", 250ms stays "250ms", and zero reads "0ns".
TEST(TimeoutTextTest, KindsAndDurations) {
  using timeout::MaybeTimeoutError;
  using timeout::TimeoutKind;
  struct Case {
    TimeoutKind kind;
    std::chrono::nanoseconds duration;
    std::string text;
  };
  const std::vector<Case> cases = {
      {TimeoutKind::OperationAttempt, 2500ms,
       "operation attempt timeout (single attempt) occurred after 2.5s"},
      {TimeoutKind::Operation, 250ms,
       "operation timeout (all attempts including retries) occurred after 250ms"},
      {TimeoutKind::Operation, 1us,
       "operation timeout (all attempts including retries) occurred after 1µs"},
      {TimeoutKind::OperationAttempt, 0ns,
       "operation attempt timeout (single attempt) occurred after 0ns"},
      {TimeoutKind::Operation, 30s,
       "operation timeout (all attempts including retries) occurred after 30s"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaybeTimeoutError(c.kind, c.duration).to_string(), c.text);
  EXPECT_EQ(debug_render::to_debug(MaybeTimeoutError(TimeoutKind::OperationAttempt, 1500ms)),
            "MaybeTimeoutError { kind: OperationAttempt, duration: 1.5s }");
  // Wrapped in an SDK error, the detailed text moves to the source, and the outer text says only
  // that the request timed out.
  auto sdk = api::interceptors::context::SdkError::timeout_error(
      MaybeTimeoutError(TimeoutKind::Operation, 30s));
  EXPECT_EQ(chain(sdk),
            (std::vector<std::string>{
                "request has timed out",
                "operation timeout (all attempts including retries) occurred after 30s"}));
}

// A bound takes effect only when both a time-out setting and a sleep implementation are present.
// The test builds one set of components without a sleep and one with it, and combines them with
// different settings.
TEST(TimeoutConfigTest, ABoundNeedsASettingAndASleep) {
  using timeout::MaybeTimeoutConfig;
  using timeout::TimeoutKind;
  RuntimeComponentsBuilder base("t");
  base.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
      api::auth::static_resolver::StaticAuthSchemeOptionResolver(
          {api::auth::AuthSchemeId("test-sign")})));
  base.set_endpoint_resolver(api::endpoint::SharedEndpointResolver::make(
      endpoints::StaticUriEndpointResolver("http://x")));
  base.push_auth_scheme(TestScheme{});
  base.set_identity_cache(identity::cache::IdentityCache::no_cache());
  base.set_identity_resolver(api::auth::AuthSchemeId("test-sign"), UserResolver{});
  base.set_retry_strategy(
      api::retries::SharedRetryStrategy::make(retries::strategy::NeverRetryStrategy{}));
  // Builds from a copy, so that the base can be extended with a sleep afterwards. The result is
  // dereferenced directly, which requires that each component the build demands was set above.
  auto without_sleep = *RuntimeComponentsBuilder(base).build();
  base.set_sleep_impl(tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
      tazu_vorlin_async::rt::sleep::RuntimeSleep{}));
  auto with_sleep = *RuntimeComponentsBuilder(base).build();

  tazu_vorlin_types::config_bag::ConfigBag none;
  // With no time-out setting stored, the sleep is left out as well, although the components have
  // one. The config then describes work that runs without a timer.
  auto a = MaybeTimeoutConfig::for_kind(with_sleep, none, TimeoutKind::Operation);
  EXPECT_EQ(debug_render::to_debug(a),
            "MaybeTimeoutConfig { sleep_impl: None, timeout: None, timeout_kind: Operation }");

  tazu_vorlin_types::config_bag::ConfigBag set;
  set.interceptor_state().store_put(timeouts(2s, std::nullopt));
  // The operation bound of 2s is set, but without a sleep nothing could measure it, so no time-out
  // is reported.
  EXPECT_FALSE(MaybeTimeoutConfig::for_kind(without_sleep, set, TimeoutKind::Operation).timeout);
  auto b = MaybeTimeoutConfig::for_kind(with_sleep, set, TimeoutKind::Operation);
  EXPECT_EQ(debug_render::to_debug(b),
            "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(RuntimeSleep)), timeout: "
            "Some(2s), timeout_kind: Operation }");
  // The setting exists but has no value for a single attempt. The sleep is then passed on while
  // the time-out stays empty, so a user of this config must check both fields.
  auto c = MaybeTimeoutConfig::for_kind(with_sleep, set, TimeoutKind::OperationAttempt);
  EXPECT_TRUE(c.sleep_impl);
  EXPECT_FALSE(c.timeout);

  tazu_vorlin_types::config_bag::ConfigBag unset;
  // An explicit unset counts the same as a setting that was never stored.
  unset.interceptor_state().unset<tazu_vorlin_types::timeout::TimeoutConfig>();
  EXPECT_FALSE(MaybeTimeoutConfig::for_kind(with_sleep, unset, TimeoutKind::Operation).sleep_impl);
}

// The attempt is cut off at 250ms while the server holds its reply for 5s. The hooks of the
// attempt do not run, but those of the operation do, because the operation outlives its attempt
// and goes on to completion.
TEST_F(OrchestratorTest, AttemptTimeoutEndsTheAttemptWithoutItsCompletionHooks) {
  LoopbackServer server([](const auto&) { return Reply{200, {}, "late", 5s}; });
  auto rec = std::make_shared<Recorder>();
  auto b = greet_builder(server.url()).interceptor(Watcher<1>(rec));
  b.config_mut().store_put(timeouts(std::nullopt, 250ms));
  const GreetOperation op = std::move(b).build();
  const auto started = std::chrono::steady_clock::now();
  auto result = run(op.invoke(Greet{"ann"}));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(chain(result.error()),
            (std::vector<std::string>{
                "request has timed out",
                "operation attempt timeout (single attempt) occurred after 250ms"}));
  // Well under the server's delay of 5s, so it proves that the call did not wait for the reply,
  // and well above 250ms, so that a slow machine does not fail the test.
  EXPECT_LT(took, 4s);
  EXPECT_EQ(rec->count("modify_before_attempt_completion"), 0);
  EXPECT_EQ(rec->count("read_after_attempt"), 0);
  EXPECT_EQ(rec->count("read_after_transmit"), 0);
  EXPECT_EQ(rec->count("modify_before_completion"), 1);
  EXPECT_EQ(rec->count("read_after_execution"), 1);
}

// This bound encloses the whole operation, including its completion phase. When it expires the
// work is dropped where it stands, so unlike an attempt time-out it leaves
// modify_before_completion and read_after_execution unrun.
TEST_F(OrchestratorTest, OperationTimeoutAbandonsTheWorkAndRunsNoCompletionHook) {
  LoopbackServer server([](const auto&) { return Reply{200, {}, "late", 10s}; });
  auto rec = std::make_shared<Recorder>();
  auto b = greet_builder(server.url()).interceptor(Watcher<1>(rec));
  b.config_mut().store_put(timeouts(1s, std::nullopt));
  const GreetOperation op = std::move(b).build();
  const auto started = std::chrono::steady_clock::now();
  auto result = run(op.invoke(Greet{"ann"}));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "request has timed out");
  EXPECT_EQ(result.error().source()->to_string(),
            "operation timeout (all attempts including retries) occurred after 1s");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  // Shows that the bound struck while the attempt was in progress. Without this check the zero
  // counts below could also mean that the attempt had not started.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));  // the attempt was under way
  // Nothing of the abandoned work runs, then or later.
  for (int round = 0; round < 2; ++round) {
    for (const char* hook :
         {"read_after_transmit", "modify_before_attempt_completion", "read_after_attempt",
          "modify_before_completion", "read_after_execution"}) {
      EXPECT_EQ(rec->count(hook), 0) << hook;
    }
    // The second round repeats the checks 200ms later, to catch work that was left running in the
    // background and reached a hook after the call had returned.
    std::this_thread::sleep_for(200ms);
  }
}

// Finishes on its first step without suspending, so a race against a timer has nothing to wait
// for.
boost::asio::awaitable<base_error::Result<int, api::interceptors::context::SdkError>> ready_work() {
  co_return 7;
}

// Takes 300ms, far longer than the 20ms bound it is raced against. The timer uses the executor of
// the awaiting coroutine, so it runs on the runtime that drives the test.
boost::asio::awaitable<base_error::Result<int, api::interceptors::context::SdkError>> slow_work() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 300ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return 1;
}

TEST(MaybeTimeoutTest, TheTraitRacesBoundWorkAndLeavesUnboundWorkBare) {
  platform_async::Runtime rt(platform_async::RuntimeOptions{2});
  using Outcome = base_error::Result<int, api::interceptors::context::SdkError>;
  auto bare = rt.block_on([]() -> boost::asio::awaitable<Outcome> {
    // No sleep implementation: the work runs without a timer, whatever the bound.
    timeout::MaybeTimeoutConfig config{std::nullopt, 1ns, timeout::TimeoutKind::Operation};
    auto bounded = timeout::MaybeTimeout::maybe_timeout(ready_work(), std::move(config));
    auto outcome = co_await std::move(bounded);
    co_return outcome;
  }());
  ASSERT_TRUE(bare.has_value());
  ASSERT_TRUE(bare->has_value());
  // Two layers are unwrapped: the first is the result of block_on, the second the outcome of the
  // work. Each is checked above before it is dereferenced.
  EXPECT_EQ(**bare, 7);

  auto sleep = tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
      tazu_vorlin_async::rt::sleep::RuntimeSleep{});
  auto late = rt.block_on(
      [](tazu_vorlin_async::rt::sleep::SharedAsyncSleep s) -> boost::asio::awaitable<Outcome> {
        timeout::MaybeTimeoutConfig config{s, 20ms, timeout::TimeoutKind::OperationAttempt};
        auto bounded = timeout::MaybeTimeout::maybe_timeout(slow_work(), std::move(config));
        auto outcome = co_await std::move(bounded);
        co_return outcome;
      }(sleep));
  ASSERT_TRUE(late.has_value());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().to_string(), "request has timed out");
  ASSERT_NE(late->error().source(), nullptr);
  EXPECT_EQ(late->error().source()->to_string(),
            "operation attempt timeout (single attempt) occurred after 20ms");
}

// With a bound of 0ns the timer and the work can both be ready at once, and the work must win. Ten
// thousand runs on four threads make a dependence on scheduling order likely to show, and a single
// lost run fails the test.
TEST(TimeoutRaceTest, ZeroBoundOverReadyWorkAlwaysLetsTheWorkWin) {
  platform_async::Runtime rt(platform_async::RuntimeOptions{4});
  constexpr int kRuns = 10000;
  std::atomic<int> wins{0};
  std::vector<platform_async::JoinHandle<void>> tasks;
  tasks.reserve(kRuns);
  auto sleep = tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
      tazu_vorlin_async::rt::sleep::RuntimeSleep{});
  for (int i = 0; i < kRuns; ++i) {
    // The counter and the sleep are parameters, not captures. The lambda object is a temporary
    // that is gone when this statement ends, while the coroutine may still be running; parameters
    // are kept in the coroutine's own frame.
    tasks.push_back(rt.spawn(
        [](std::atomic<int>& w,
           tazu_vorlin_async::rt::sleep::SharedAsyncSleep s) -> boost::asio::awaitable<void> {
          timeout::MaybeTimeoutConfig config{s, 0ns, timeout::TimeoutKind::Operation};
          auto bounded = timeout::maybe_timeout(ready_work(), std::move(config));
          auto r = co_await std::move(bounded);
          if (r && *r == 7) w.fetch_add(1);
        }(wins, sleep)));
  }
  // Joins the tasks before the counter is read, since a task that is still running could add to it
  // later.
  for (auto& t : tasks) ASSERT_TRUE(t.wait());
  EXPECT_EQ(wins.load(), kRuns);
}

// The same rule for a complete invocation: with an operation bound of 0ns, a call whose steps are
// all ready must still succeed. An added step that really suspends, even briefly, would let the
// timer win.
TEST(TimeoutRaceTest, ZeroOperationBoundOverAReadyInvocationAlwaysSucceeds) {
  platform_async::Runtime rt(platform_async::RuntimeOptions{4});
  auto b = greet_builder("http://127.0.0.1:9");
  // The canned client answers without a socket. Real network input would have to wait, and the
  // zero bound would then rightly end the call.
  b.runtime_components_mut().set_http_client(api::http::SharedHttpClient::make(
      tazu_vorlin_runtime_testing::CannedHttpClient(200, "canned")));
  b.config_mut().store_put(timeouts(0ns, std::nullopt));
  const GreetOperation op = std::move(b).build();
  constexpr int kRuns = 10000;
  std::atomic<int> wins{0};
  std::vector<platform_async::JoinHandle<void>> tasks;
  tasks.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    // One const operation is shared by reference among all the tasks, so the test also invokes it
    // from several threads at the same time. It is passed as a parameter for the same reason as
    // the counter.
    tasks.push_back(
        rt.spawn([](const GreetOperation& o, std::atomic<int>& w) -> boost::asio::awaitable<void> {
          Greet input{"x"};
          auto invocation = o.invoke(std::move(input));
          auto r = co_await std::move(invocation);
          if (r && r->text == "canned") w.fetch_add(1);
        }(op, wins)));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.wait());
  EXPECT_EQ(wins.load(), kRuns);
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::orchestrator
