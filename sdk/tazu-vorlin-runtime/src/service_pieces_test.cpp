// The runtime services every client installs: content-length enforcement, the bearer and
// no-auth schemes, the DNS resolver, connection poisoning and the default plugin set.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <map>
#include <string>
#include <vector>

#include "tazu_vorlin_runtime/client/auth/http.hpp"
#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/dns/runtime.hpp"
#include "tazu_vorlin_runtime/client/http/body/content_length_enforcement.hpp"
#include "tazu_vorlin_runtime/client/http/connection_poisoning.hpp"
#include "tazu_vorlin_runtime/client/identity/no_auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"

namespace tazu_vorlin_runtime::client {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace tracing = tazu_vorlin_types::tracing;
namespace b = tazu_vorlin_types::body;
using namespace std::chrono_literals;
using api::interceptors::context::Input;
using api::interceptors::context::InterceptorContext;
using api::interceptors::context::wrappers::InterceptorContextMut;
using api::interceptors::context::wrappers::InterceptorContextRef;
using api::runtime_components::RuntimeComponents;
using api::runtime_components::RuntimeComponentsBuilder;
using orchestrator::operation::OperationBuilder;
using tazu_vorlin_runtime_api::http::request::Method;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_runtime_api::http::response::StatusCode;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;

// Builds the canned response the hooks under test work on; the headers are added in the order
// given.
Response response(unsigned status, b::SdkBody body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  // The conversion result is dereferenced unchecked, so callers must pass a valid status; the
  // tests here use 200 and 500.
  Response r(*StatusCode::try_from(static_cast<std::uint16_t>(status)), std::move(body));
  // Appending keeps repeated names as separate values. The "two values" case relies on this to get
  // two content-length headers into one response.
  for (auto& [n, v] : headers) (void)r.headers_mut().append(n, v);
  return r;
}

// Reads a body to its end: the bytes, or the error's text.
std::pair<std::string, std::string> drain(b::SdkBody& body) {
  // Bytes read before an error are returned along with it, so a test can check both what got
  // through and how the body ended.
  std::string bytes;
  b::PollContext cx;
  // Loops for as long as chunks arrive; the error, end and pending branches each return.
  for (;;) {
    auto next = body.poll_next(cx);
    if (auto* chunk = std::get_if<b::Bytes>(&next)) {
      bytes.append(chunk->view());
    } else if (auto* error = std::get_if<BoxError>(&next)) {
      return {bytes, (*error)->to_string()};
    } else if (std::holds_alternative<b::End>(next)) {
      return {bytes, ""};
    } else {
      // Nothing here would wake a waiting body, so a pending result ends the read and shows up in
      // the comparison as text, where polling again could spin forever.
      return {bytes, "pending"};
    }
  }
}

// A body handed out in chunks of three bytes, as a connection would.
class Chunked final : public b::BodyStream {
 public:
  // Without the second argument the stream has no trailers and ends right after its data.
  explicit Chunked(std::string data, std::optional<b::Trailers> trailers = std::nullopt)
      : data_(std::move(data)), trailers_(std::move(trailers)) {}
  // For "0123456" the chunks are "012", "345" and "6", and the fourth poll gives the end. Empty
  // data gives the end on the first poll.
  b::PollData poll_data(b::PollContext&) override {
    if (at_ >= data_.size()) return b::End{};
    auto chunk = data_.substr(at_, 3);
    // Advances by the size really taken, which is shorter than three for the last chunk, so the
    // position stops exactly at the end of the data.
    at_ += chunk.size();
    return b::Bytes(std::move(chunk));
  }
  // Hands the trailers out once: the exchange leaves an empty optional behind, so a second poll
  // finds none.
  b::PollTrailers poll_trailers(b::PollContext&) override { return std::exchange(trailers_, {}); }
  // Trailers not yet taken keep the stream open after the last data byte; a reader that trusts
  // this flag would otherwise stop before asking for them.
  bool is_end_stream() const override { return at_ >= data_.size() && !trailers_; }
  // A default hint, not filled from the data's size, so the stream does not announce how long it
  // is.
  b::SizeHint size_hint() const override { return {}; }

 private:
  std::string data_;
  std::optional<b::Trailers> trailers_;
  std::size_t at_ = 0;
};

// Components for tests that only need something to pass to a hook or signer. A failed build aborts
// through the fatal assertion, because gtest's ASSERT macros cannot be used in a function that
// returns a value.
RuntimeComponents bare_components() {
  auto built = tazu_vorlin_runtime_testing::bare_operation_components(std::nullopt, std::nullopt);
  if (!built) tazu_vorlin_types::fatal_assertion("test components build");
  return std::move(*built);
}

// --- content-length enforcement ----------------------------------------------------------

// A body that ends its data with a trailers frame is not held to its length: the data and
// then the trailers reach the reader, with no error between them.
TEST(ContentLengthTest, ATrailersFrameEndsTheDataWithoutTheLengthCheck) {
  namespace cle = http::body::content_length_enforcement;
  // Kept outside the table so that the two cases differ in nothing but whether the stream carries
  // these trailers.
  const b::Trailers trailers = {{"x-checksum", "c0ffee"}};
  struct Case {
    const char* what;
    std::optional<b::Trailers> trailers;
    // What the reader should see, in order, with neighbouring data frames joined into one entry.
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"trailers", trailers, {"data 0123456", "trailers x-checksum=c0ffee", "end"}},
      {"no trailers",
       std::nullopt,
       {"data 0123456",
        "error Invalid Content-Length: Expected 10 bytes but 7 bytes were received"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The declared length is 10 while the stream holds 7 bytes, so both cases are mismatched on
    // purpose. Only the one without trailers may report it.
    auto body = cle::ContentLengthEnforcingBody::wrap(
        b::SdkBody::from_stream(std::make_unique<Chunked>("0123456", c.trailers)), 10);
    std::vector<std::string> frames;
    b::PollContext cx;
    std::string data;
    // Bounds the polling so that a body which never ends fails the comparison and does not hang
    // the test. Passed on as they come, three chunks, a trailers frame and the end take five
    // rounds, well under ten.
    for (int guard = 0; guard < 10; ++guard) {
      auto frame = body.poll_frame(cx);
      if (auto* d = std::get_if<b::DataFrame>(&frame)) {
        // Data is gathered and not recorded per frame, so the expectation does not depend on where
        // the chunks are cut.
        data += d->data.view();
        continue;
      }
      // The first frame that is not data closes the run of data. The exchange empties the buffer,
      // so the same bytes are not recorded again when the next frame arrives.
      if (!data.empty()) frames.push_back("data " + std::exchange(data, {}));
      if (auto* t = std::get_if<b::TrailersFrame>(&frame)) {
        std::string text = "trailers";
        for (const auto& [k, v] : t->trailers) text += " " + k + "=" + v;
        // No break here: polling goes on after the trailers to show that the end follows them and
        // that no late length error does.
        frames.push_back(text);
      } else if (auto* e = std::get_if<BoxError>(&frame)) {
        frames.push_back("error " + (*e)->to_string());
        break;
      } else if (std::holds_alternative<b::End>(frame)) {
        frames.push_back("end");
        break;
      } else {
        frames.push_back("pending");
        break;
      }
    }
    EXPECT_EQ(frames, c.frames);
  }
}

// Each case takes the interceptor through its two hooks in the order of a real call: the first
// sees the request and its method, the second sees the response headers and may wrap the body. The
// check itself happens only when the body is read, which is why both hooks succeed even in the
// failing cases.
TEST(ContentLengthTest, GetResponsesMustMatchTheirLength) {
  namespace cle = http::body::content_length_enforcement;
  // Log target of the enforcement code, used to pick its messages out of the captured events.
  constexpr std::string_view kTarget =
      "tazu_vorlin_runtime::client::http::body::content_length_enforcement";
  const std::string kMismatch = "Invalid Content-Length: Expected ";
  struct Case {
    const char* what;
    Method method;
    // One content-length header is added per entry; an empty list means the header is absent.
    std::vector<std::string> lengths;
    std::string body;
    std::string error;  // of reading the body; empty: reads whole
    std::string log;    // the one log message of the hook, if any
  };
  const std::string ten = "0123456789";
  // The unusable headers go with a one-byte body, so "5 " read leniently as 5 would show up as a
  // mismatch. 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit number
  // can hold. The "two values" case repeats the correct length 1, so it is the repetition alone
  // that gets the header ignored. "+5" does parse, as 5.
  const Case cases[] = {
      {"exact",
       Method::get(),
       {"10"},
       ten,
       "",
       "Wrapping response body in content-length enforcement."},
      {"short",
       Method::get(),
       {"10"},
       "0123456",
       kMismatch + "10 bytes but 7 bytes were received",
       "Wrapping response body in content-length enforcement."},
      {"long",
       Method::get(),
       {"10"},
       ten + "ab",
       kMismatch + "10 bytes but 12 bytes were received",
       "Wrapping response body in content-length enforcement."},
      {"zero and empty",
       Method::get(),
       {"0"},
       "",
       "",
       "Wrapping response body in content-length enforcement."},
      {"zero and one byte",
       Method::get(),
       {"0"},
       "x",
       kMismatch + "0 bytes but 1 bytes were received",
       "Wrapping response body in content-length enforcement."},
      {"a plus sign",
       Method::get(),
       {"+5"},
       "12345",
       "",
       "Wrapping response body in content-length enforcement."},
      {"POST is not checked", Method::post(), {"10"}, "0123456", "", ""},
      {"PUT is not checked", Method::put(), {"1"}, "0123456", "", ""},
      {"no header",
       Method::get(),
       {},
       "0123456",
       "",
       "No content length header was set. Will not validate content length"},
      {"trailing space",
       Method::get(),
       {"5 "},
       "0",
       "",
       "could not parse content length from content-length header. This header will be ignored"},
      {"negative",
       Method::get(),
       {"-5"},
       "0",
       "",
       "could not parse content length from content-length header. This header will be ignored"},
      {"letters",
       Method::get(),
       {"abc"},
       "0",
       "",
       "could not parse content length from content-length header. This header will be ignored"},
      {"beyond 64 bits",
       Method::get(),
       {"18446744073709551616"},
       "0",
       "",
       "could not parse content length from content-length header. This header will be ignored"},
      {"two values",
       Method::get(),
       {"1", "1"},
       "0",
       "",
       "could not parse content length from content-length header. This header will be ignored"},
  };
  const cle::EnforceContentLengthInterceptor interceptor;
  const auto rc = bare_components();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A body held in memory and one arriving in chunks of three must give the same bytes, error
    // and log.
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(streamed ? "streamed" : "in memory");
      // Made anew in each round and before the hooks run, so the events belong to this round
      // alone.
      tracing::CaptureEvents capture;
      // Both hooks get the same bag, and it is new in each round, so nothing stored for one case
      // can switch the check on for the next.
      ConfigBag bag;
      InterceptorContext ctx(Input::make(1));
      Request request(b::SdkBody::empty());
      request.set_method(c.method);
      ctx.set_request(std::move(request));
      // Has to run while the context holds the request: the method decides whether the length is
      // checked, and the second hook is given the response to work on.
      ASSERT_TRUE(interceptor.read_before_transmit(InterceptorContextRef(ctx), rc, bag));
      std::vector<std::pair<std::string, std::string>> headers;
      for (const auto& l : c.lengths) headers.emplace_back("content-length", l);
      ctx.set_response(response(200,
                                streamed
                                    ? b::SdkBody::from_stream(std::make_unique<Chunked>(c.body))
                                    : b::SdkBody::from_text(c.body),
                                headers));
      InterceptorContextMut mut(ctx);
      ASSERT_TRUE(interceptor.modify_before_deserialization(mut, rc, bag));
      // Reading to the end is what triggers the comparison. In the "long" case the error names all
      // 12 bytes received, so it comes after the last byte and not at the eleventh.
      auto [bytes, error] = drain(ctx.response_mut()->body_mut());
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(bytes, c.body) << "every byte is passed on, also past the declared length";
      std::vector<std::string> logs;
      for (const auto& e : capture.events()) {
        // Events from other targets are left out, so unrelated logging cannot break the
        // comparison.
        if (e.target == kTarget) logs.push_back(e.message);
      }
      // An empty expected log means no message at all, as for POST and PUT, and not a message with
      // empty text.
      EXPECT_EQ(logs, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
      // Repeated headers log the same message as unparsable ones; only the "err" field tells the
      // two apart.
      if (std::string(c.what) == "two values") {
        ASSERT_NE(capture.events().at(0).field("err"), nullptr);
        EXPECT_THAT(*capture.events()[0].field("err"),
                    ::testing::HasSubstr("Found multiple content length headers. This is invalid"));
      }
    }
  }
  // Built directly with the expected count first and the received count second, to pin the debug
  // text.
  const cle::ContentLengthError error(10, 7);
  EXPECT_EQ(debug_render::to_debug(error), "ContentLengthError { expected: 10, received: 7 }");
  EXPECT_EQ(interceptor.name(), "EnforceContentLength");
  const cle::EnforceContentLengthRuntimePlugin plugin;
  // The plugin is passed a builder named "current" but must answer with components under its own
  // name, which the default plugin test further down uses to identify it.
  EXPECT_EQ(plugin.runtime_components(RuntimeComponentsBuilder("current")).get().builder_name(),
            "EnforceContentLength");
  // This order places the plugin behind those with default order in a client's list.
  EXPECT_EQ(plugin.order(), api::runtime_plugin::Order::Overrides);
}

// A copy of a wrapped body must have its own byte count. With a shared count, reading the original
// and then the copy would reach 6 bytes against a declared 3, and the second read would fail.
TEST(ContentLengthTest, ARebuiltBodyCountsAfresh) {
  namespace cle = http::body::content_length_enforcement;
  const cle::EnforceContentLengthInterceptor interceptor;
  const auto rc = bare_components();
  ConfigBag bag;
  // Stored by hand in place of calling the request hook, so this test needs no request or method
  // to have the body wrapped.
  bag.interceptor_state().store_put(cle::EnableContentLengthEnforcement{});
  InterceptorContext ctx(Input::make(1));
  ctx.set_response(response(200, b::SdkBody::from_text("abc"), {{"content-length", "3"}}));
  InterceptorContextMut mut(ctx);
  ASSERT_TRUE(interceptor.modify_before_deserialization(mut, rc, bag));
  // Copied before either body is read. The copy must succeed, which also shows that wrapping an
  // in-memory body leaves it cloneable.
  auto copy = ctx.response()->body().try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(drain(ctx.response_mut()->body_mut()).second, "");
  // The second read comes after the original is used up and must still give all the bytes without
  // an error.
  EXPECT_EQ(drain(*copy), (std::pair<std::string, std::string>{"abc", ""}));
}

// --- bearer and no-auth --------------------------------------------------------------------

TEST(BearerAuthTest, SignsWithTheTokenOrRefuses) {
  const auth::http::BearerAuthScheme scheme;
  const auto rc = bare_components();
  // Empty here; the scheme and signer are exercised directly, with no operation around them.
  const ConfigBag bag;
  const std::string kBadToken =
      "Bearer token contains characters that can't be included in a HTTP header";
  struct Case {
    const char* what;
    std::string token;
    std::string error;  // empty: signed
  };
  // The cases mark the border of what a header value may hold: a tab and bytes above 0x7f pass,
  // while the other control characters and DEL are refused. An empty token is signed too and gives
  // "Bearer " with nothing after the space. The NUL case passes an explicit length of 7, since the
  // literal would otherwise be cut at the NUL.
  const Case cases[] = {
      {"plain", "abc.def", ""},
      {"a tab", "abc\tdef", ""},
      {"non-ASCII", "t\xc3\xb6ken", ""},
      {"empty", "", ""},
      {"a line feed", "abc\ndef", kBadToken},
      {"a carriage return", "abc\rdef", kBadToken},
      {"a NUL", std::string("abc\0def", 7), kBadToken},
      {"an escape", "abc\x1b", kBadToken},
      {"DEL", "abc\x7f", kBadToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The request starts with two authorization values, so the test can tell replacing all of them
    // from adding to them or replacing just one.
    Request request(b::SdkBody::empty());
    (void)request.headers_mut().append("authorization", "old");
    (void)request.headers_mut().append("authorization", "older");
    // Neither the token nor the identity around it has an expiry.
    const auto identity = api::identity::Identity::make(
        api::identity::http::Token(c.token, std::nullopt), std::nullopt);
    // The trailing underscore is there because "signed" is a C++ keyword.
    auto signed_ = scheme.signer().sign_http_request(
        request, identity, api::auth::AuthSchemeEndpointConfig::empty(), rc, bag);
    if (c.error.empty()) {
      ASSERT_TRUE(signed_);
      // Exactly one value may remain: signing replaces both old ones.
      EXPECT_EQ(request.headers().get_all("authorization"),
                std::vector<std::string_view>{"Bearer " + c.token});
      // The form of the request meant for logs must not show the credential; looking for the
      // scheme word covers the empty token as well.
      EXPECT_THAT(
          debug_render::to_debug(tazu_vorlin_runtime_api::http::request::RequestForLog{request}),
          ::testing::Not(::testing::HasSubstr("Bearer")));
    } else {
      ASSERT_FALSE(signed_);
      EXPECT_EQ(signed_.error()->to_string(), c.error);
      // A refused token leaves the request as it was. The signer therefore has to check the token
      // before it removes the old headers.
      EXPECT_EQ(request.headers().get_all("authorization"),
                (std::vector<std::string_view>{"old", "older"}));
    }
  }
  Request request(b::SdkBody::empty());
  // An identity holding another type of data is turned away with an error naming the type
  // required.
  const auto anonymous =
      api::identity::Identity::make(identity::no_auth::NoAuthIdentity{}, std::nullopt);
  auto refused = scheme.signer().sign_http_request(
      request, anonymous, api::auth::AuthSchemeEndpointConfig::empty(), rc, bag);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->to_string(), "HTTP bearer auth requires a `Token` identity");
  EXPECT_EQ(debug_render::to_debug(scheme), "BearerAuthScheme { signer: BearerAuthSigner }");
  EXPECT_EQ(scheme.scheme_id().as_str(), "http-bearer-auth");
  // Nothing is registered under "http-bearer-auth" in these components, only "no_auth".
  EXPECT_FALSE(scheme.identity_resolver(rc).has_value());
}

TEST(NoAuthTest, ThePluginRegistersSchemeAndResolverInPartitionsOfTheirOwn) {
  // Two instances of the same plugin are needed to compare the cache partitions of their
  // resolvers.
  const auth::no_auth::NoAuthRuntimePlugin first;
  const auth::no_auth::NoAuthRuntimePlugin second;
  const RuntimeComponentsBuilder current("current");
  const auto first_components = first.runtime_components(current);
  const auto second_components = second.runtime_components(current);
  const auto& a = first_components.get();
  const auto& b2 = second_components.get();
  EXPECT_EQ(a.builder_name(), "NoAuthRuntimePlugin");
  ASSERT_EQ(a.auth_schemes().size(), 1u);
  // The origin records which builder registered the entry, so it repeats the plugin's name.
  EXPECT_EQ(a.auth_schemes()[0]._origin, "NoAuthRuntimePlugin");
  // Both must hold resolvers before the lookups below dereference them.
  ASSERT_TRUE(a.identity_resolvers() && b2.identity_resolvers());
  const auto& ra = a.identity_resolvers()->at(api::auth::AuthSchemeId("no_auth"));
  const auto& rb = b2.identity_resolvers()->at(api::auth::AuthSchemeId("no_auth"));
  EXPECT_EQ(ra._origin, "NoAuthRuntimePlugin");
  // Different partitions keep an identity cached for one plugin's resolver from being served for
  // the other's, even though both use the "no_auth" id.
  EXPECT_NE(ra.value.cache_partition(), rb.value.cache_partition());
  // The plugin contributes components only and no configuration layer.
  EXPECT_FALSE(first.config().has_value());

  // No-auth signing leaves every header alone.
  Request request(b::SdkBody::empty());
  (void)request.headers_mut().append("authorization", "kept");
  const auth::no_auth::NoAuthScheme scheme;
  const auto rc = bare_components();
  const ConfigBag bag;
  const auto identity =
      api::identity::Identity::make(identity::no_auth::NoAuthIdentity{}, std::nullopt);
  ASSERT_TRUE(scheme.signer().sign_http_request(
      request, identity, api::auth::AuthSchemeEndpointConfig::empty(), rc, bag));
  EXPECT_EQ(request.headers().get_all("authorization"), std::vector<std::string_view>{"kept"});
  // An identity made without an expiry must report none.
  EXPECT_FALSE(identity.expiration().has_value());
}

// The fixture supplies run(), which drives a coroutine to its end and returns the result.
class DnsTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

TEST_F(DnsTest, ResolvesOnTheBlockingPool) {
  const dns::RuntimeDnsResolver resolver;
  // The coroutine reaches the resolver through the captures of a temporary lambda, which lives
  // until the end of this full expression. That is long enough because run() returns only once the
  // result is there.
  auto local = run(
      [&]() -> boost::asio::awaitable<base_error::Result<std::vector<std::string>, std::string>> {
        auto f = resolver.resolve_dns("localhost");
        // Awaiting consumes the future, hence the move from the local.
        auto r = co_await std::move(f).await();
        // The error is turned into text so that the assertion after the run can print it.
        if (!r) co_return std::unexpected(r.error().to_string());
        co_return std::move(*r);
      }());
  ASSERT_TRUE(local) << local.error();
  // Which address family "localhost" maps to depends on the machine, so either loopback address
  // will do.
  EXPECT_THAT(*local, ::testing::Contains(::testing::AnyOf("127.0.0.1", "::1")));
  // One socket type is asked for, so each address comes back once.
  for (const auto& address : *local)
    EXPECT_EQ(std::count(local->begin(), local->end(), address), 1) << address;

  auto missing = run([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    // A label of 64 bytes fits in no DNS query: the system refuses the name without asking
    // a name server.
    auto f = resolver.resolve_dns(std::string(64, 'x') + ".invalid");
    auto r = co_await std::move(f).await();
    if (r) co_return std::vector<std::string>{"resolved"};
    // Flattens the error and its cause into a list of texts, outermost first.
    co_return tazu_vorlin_runtime_testing::error_chain(r.error());
  }());
  // Stops here on a wrong count, since the next lines index both entries. The second text comes
  // from the system and varies, so it only has to be non-empty.
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], "failed to perform DNS lookup");
  EXPECT_FALSE(missing[1].empty());
}

// --- connection poisoning --------------------------------------------------------------------

// A classifier that answers what the test says.
class Fixed final : public api::retries::ClassifyRetry {
 public:
  explicit Fixed(api::retries::RetryAction action) : action_(action) {}
  // Ignores the context, so the status and body of the response have no influence on the cases
  // that use it.
  api::retries::RetryAction classify_retry(const InterceptorContext&) const override {
    return action_;
  }
  std::string_view name() const override { return "Fixed"; }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Fixed"); }

 private:
  api::retries::RetryAction action_;
};

// Builds components holding the given classifier, or no added one when there is no action. The
// operation builder only serves to fill in the other parts that a valid set needs; no operation is
// built from it and the endpoint is not contacted.
RuntimeComponents classifying(std::optional<api::retries::RetryAction> action) {
  auto op = OperationBuilder().endpoint_url("http://127.0.0.1:1").no_auth().no_retry();
  if (action) op.runtime_components_mut().push_retry_classifier(Fixed(*action));
  // The components are moved into a client plugin so that they go through the same merging and
  // build step as those of a client.
  auto plugins = api::runtime_plugin::RuntimePlugins().with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(
          std::move(op.runtime_components_mut())));
  // Receives the plugin's configuration and is dropped on return; callers bring a bag of their
  // own.
  ConfigBag bag;
  auto built = plugins.apply_client_configuration(bag).build();
  if (!built) tazu_vorlin_types::fatal_assertion("test components build");
  return std::move(*built);
}

// Each case plays three parts in turn: the interceptor puts a capture into the request, the test
// acts as the HTTP client and tells the capture about its connection, and the interceptor then
// classifies the outcome and poisons that connection or leaves it alone.
TEST(ConnectionPoisoningTest, OnlyATransientErrorPoisons) {
  using api::retries::RetryAction;
  using api::retries::RetryReason;
  using tazu_vorlin_types::retry::ErrorKind;
  using tazu_vorlin_types::retry::ReconnectMode;
  using tazu_vorlin_types::retry::RetryConfig;
  constexpr std::string_view kTarget = "tazu_vorlin_runtime::client::http::connection_poisoning";
  const std::string kNoConnection =
      "unable to mark the connection for closure because no connection was found! The underlying "
      "HTTP connector never "
      "set a connection.";
  struct Case {
    const char* what;
    std::optional<RetryAction> action;
    std::optional<ReconnectMode> mode;  // none: no RetryConfig in the bag
    // False stands for a client that never tells the capture which connection it used.
    bool retriever;
    bool poisoned;
    std::vector<std::string> logs;  // every event of the poisoning and connection targets
  };
  const std::vector<std::string> poisoned_logs = {
      "received a transient error, marking the connection for closure...",
      "Connection encountered an issue and should not be re-used. Marking it for closure",
      "the connection was marked for closure"};
  // The server's delay case has the kind TransientError and still must not poison, because it
  // carries an explicit wait of 2 seconds. A missing RetryConfig counts as permission to
  // reconnect, while ReuseAllConnections switches poisoning off even for a transient error.
  // Without a retriever the attempt is logged but there is nothing to close.
  const Case cases[] = {
      {"transient", RetryAction::transient_error(), ReconnectMode::ReconnectOnTransientError, true,
       true, poisoned_logs},
      {"transient without retry configuration", RetryAction::transient_error(), std::nullopt, true,
       true, poisoned_logs},
      {"throttling", RetryAction::throttling_error(), std::nullopt, true, false, {}},
      {"server error", RetryAction::server_error(), std::nullopt, true, false, {}},
      {"a delay the server asked for",
       RetryAction::retry_indicated(RetryReason{ErrorKind::TransientError, 2s}),
       std::nullopt,
       true,
       false,
       {}},
      {"retry forbidden", RetryAction::retry_forbidden(), std::nullopt, true, false, {}},
      {"no classifier", std::nullopt, std::nullopt, true, false, {}},
      {"reuse all connections",
       RetryAction::transient_error(),
       ReconnectMode::ReuseAllConnections,
       true,
       false,
       {}},
      {"no retriever set",
       RetryAction::transient_error(),
       std::nullopt,
       false,
       false,
       {"received a transient error, marking the connection for closure...",
        "no loader was set on the CaptureVorlinConnection", kNoConnection}},
  };
  const http::connection_poisoning::ConnectionPoisoningInterceptor interceptor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rc = classifying(c.action);
    ConfigBag bag;
    if (c.mode) {
      // Starts from the standard settings and changes only the reconnect mode, so that nothing
      // else differs between the cases.
      RetryConfig retry = RetryConfig::standard();
      retry.reconnect_mode = *c.mode;
      bag.interceptor_state().store_put(retry);
    }
    InterceptorContext ctx(Input::make(1));
    ctx.set_request(Request(b::SdkBody::empty()));
    InterceptorContextMut mut(ctx);
    // The request must already be in the context, because the capture is stored in its extensions.
    ASSERT_TRUE(interceptor.modify_before_transmit(mut, rc, bag));
    // What an HTTP client does with the capture it finds in the request.
    std::atomic<int> poisons{0};
    const auto* capture =
        ctx.request()->extensions().get<api::connection::CaptureVorlinConnection>();
    // The capture has to be there in every case, also in those that end without poisoning; the
    // decision is made only after the response.
    ASSERT_NE(capture, nullptr);
    if (c.retriever) {
      // The retriever builds the metadata when it is asked for the connection. Being asked does
      // not count; the counter moves only when the poison function itself runs.
      capture->set_connection_retriever([&poisons] {
        return api::connection::ConnectionMetadataBuilder()
            .is_proxied(false)
            .poison_fn([&poisons] { ++poisons; })
            .build();
      });
    }
    // The 500 plays no part in the decision, which rests on the fixed classifier.
    ctx.set_response(response(500, b::SdkBody::empty()));
    // Capturing starts only now, so events from the transmit hook are not in the comparison.
    tracing::CaptureEvents events;
    ASSERT_TRUE(interceptor.read_after_deserialization(InterceptorContextRef(ctx), rc, bag));
    // Counting, and not just setting a flag, also catches a connection that is poisoned twice.
    EXPECT_EQ(poisons.load(), c.poisoned ? 1 : 0);
    std::vector<std::string> logs;
    // The interceptor and the connection type log under separate targets; both are collected, in
    // the order they were emitted.
    for (const auto& e : events.events()) {
      if (e.target == kTarget || e.target == "tazu_vorlin_runtime_api::client::connection")
        logs.push_back(e.message);
    }
    EXPECT_EQ(logs, c.logs);
  }
}

// An HTTP client over the loopback connector that fills each request's capture with the
// connection's number, and counts the poisonings per connection.
struct Connections {
  // Guards both fields below; the connectors and poison functions update them under it.
  std::mutex mutex;
  // The number the next request gets, and so also the count of requests seen.
  int next = 0;
  // Connection number to times poisoned. A connection that was never poisoned has no entry, so the
  // map compares cleanly against the expected one.
  std::map<int, int> poisoned;
};

// Wraps another connector: it numbers the request, fills in the capture if there is one, and
// leaves the sending to the inner connector.
class CapturingConnector final : public api::http::HttpConnector {
 public:
  CapturingConnector(api::http::SharedHttpConnector inner, std::shared_ptr<Connections> connections)
      : inner_(std::move(inner)), connections_(std::move(connections)) {}
  api::http::HttpConnectorFuture call(Request request) const override {
    int id = 0;
    {
      // Reading and advancing the number under one lock gives simultaneous requests different
      // numbers. The block ends before the request is sent, so the lock is not held during the
      // call.
      std::lock_guard lock(connections_->mutex);
      id = connections_->next++;
    }
    // Requests without a capture, as when no poisoning interceptor is installed, are sent on
    // unchanged.
    if (const auto* capture =
            request.extensions().get<api::connection::CaptureVorlinConnection>()) {
      // The number and the shared pointer are captured by value, because the retriever can run
      // after this call has returned and its locals are gone.
      capture->set_connection_retriever([id, c = connections_] {
        return api::connection::ConnectionMetadataBuilder()
            .is_proxied(false)
            .poison_fn([id, c] {
              std::lock_guard lock(c->mutex);
              // The first poisoning of a number creates its entry at zero and raises it to 1.
              ++c->poisoned[id];
            })
            .build();
      });
    }
    // Moving the request away comes last, since the capture pointer refers into its extensions.
    return inner_->call(std::move(request));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("CapturingConnector");
  }

 private:
  api::http::SharedHttpConnector inner_;
  std::shared_ptr<Connections> connections_;
};

class CapturingClient final : public api::http::HttpClient {
 public:
  explicit CapturingClient(std::shared_ptr<Connections> connections)
      : connections_(std::move(connections)) {}
  // Each call wraps a new loopback connector but passes on the same shared record, so numbering
  // continues across connectors.
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings& settings,
      const RuntimeComponents& components) const override {
    return api::http::SharedHttpConnector::make(CapturingConnector(
        tazu_vorlin_runtime_testing::LoopbackHttpClient().http_connector(settings, components),
        connections_));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("CapturingClient"); }

 private:
  std::shared_ptr<Connections> connections_;
};

// The smallest successful output, with the debug form defined as a friend so that it is found
// through the type.
struct Ok {
  friend bool debug_fmt(debug_render::Formatter& f, const Ok&) { return f.write("Ok"); }
};
// The matching modelled error, returned for any response without a success status.
struct Failed final : tazu_vorlin_types::error::ErrorObject {
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("failed"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Failed"); }
};

class PoisoningOperationTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

// Runs a whole operation against a loopback server that answers 503 and then 200. The first
// attempt's connection must be poisoned, and the retry must still go through and succeed.
TEST_F(PoisoningOperationTest, TheFailedAttemptsConnectionIsPoisonedAndTheRetryGoesOn) {
  // Gives each run within one process its own service name, "poisoning0", then "poisoning1", so a
  // repeated test does not reuse the earlier name.
  static std::atomic<int> runs{0};
  tazu_vorlin_runtime_testing::LoopbackServer server(
      [n = std::make_shared<std::atomic<int>>(0)](
          const tazu_vorlin_runtime_testing::RecordedRequest&) {
        return (*n)++ == 0 ? tazu_vorlin_runtime_testing::Reply{503, {}, "busy"}
                           : tazu_vorlin_runtime_testing::Reply{200, {}, "ok"};
      });
  auto connections = std::make_shared<Connections>();
  auto b = OperationBuilder()
               .service_name("poisoning" + std::to_string(runs++))
               .operation_name("Get")
               .serializer<int>([](int) -> base_error::Result<Request, BoxError> {
                 return Request(b::SdkBody::empty());
               })
               .deserializer(
                   [](const Response& r)
                       -> base_error::Result<Ok, api::orchestrator::OrchestratorError<Failed>> {
                     // Only turns the status into a result. Whether the failure is worth retrying
                     // is decided by the status classifier added below.
                     if (r.status().is_success()) return Ok{};
                     return std::unexpected(
                         api::orchestrator::OrchestratorError<Failed>::operation(Failed{}));
                   })
               .endpoint_url(server.url())
               .no_auth()
               .standard_retry(tazu_vorlin_types::retry::RetryConfig::standard());
  auto& rc = b.runtime_components_mut();
  // A constant 0.5 takes the place of a random number, so the backoff before the retry is the same
  // in each run.
  rc.set_retry_strategy(api::retries::SharedRetryStrategy::make(
      retries::strategy::StandardRetryStrategy([] { return 0.5; })));
  rc.push_retry_classifier(retries::classifiers::HttpStatusCodeClassifier{});
  // Sleep and time come from the same test clock, so the wait before the retry and the time that
  // is read agree.
  rc.set_sleep_impl(clock.sleep_impl());
  rc.set_time_source(clock.time_source());
  rc.set_http_client(api::http::SharedHttpClient::make(CapturingClient(connections)));
  // Puts the capture into each attempt's request, which the capturing connector then finds and
  // fills.
  rc.push_interceptor(http::connection_poisoning::ConnectionPoisoningInterceptor{});
  const auto op = std::move(b).build();
  auto result = run(op.invoke(1));
  ASSERT_TRUE(result);
  // Read under the mutex that the connector and the poison functions use for writing.
  std::lock_guard lock(connections->mutex);
  // Two numbers were handed out, 0 for the failed attempt and 1 for the retry.
  EXPECT_EQ(connections->next, 2);
  // Number 0 was poisoned exactly once. The retry's number 1 must not appear at all.
  EXPECT_EQ(connections->poisoned, (std::map<int, int>{{0, 1}}));
}

// --- the default plugin set ----------------------------------------------------------------

TEST(DefaultPluginsTest, NamesAndOrderForEachBehaviourVersion) {
  using api::behavior_version::BehaviorVersion;
  using api::runtime_plugin::Order;
  using api::stalled_stream_protection::StalledStreamProtectionConfig;
  // The rows in the order given, each with its order; content-length enforcement keeps the
  // plugins' default order.
  const std::vector<std::pair<std::string, Order>> rows = {
      {"default_http_client_plugin", Order::Defaults},
      {"default_identity_cache_plugin", Order::Defaults},
      {"default_retry_config_plugin", Order::Defaults},
      {"default_sleep_impl_plugin", Order::Defaults},
      {"default_time_source_plugin", Order::Defaults},
      {"default_timeout_config_plugin", Order::Defaults},
      {"EnforceContentLength", Order::Overrides},
      {"default_stalled_stream_protection_config_plugin", Order::Defaults}};
  // A client's list, sorted by order and stable among equals, moves it after the last row.
  const std::vector<std::string> in_a_client = {"default_http_client_plugin",
                                                "default_identity_cache_plugin",
                                                "default_retry_config_plugin",
                                                "default_sleep_impl_plugin",
                                                "default_time_source_plugin",
                                                "default_timeout_config_plugin",
                                                "default_stalled_stream_protection_config_plugin",
                                                "EnforceContentLength"};
  // Identifies a plugin by the name on the components builder it returns; the "current" builder is
  // just the argument the call needs.
  const auto name_of = [](const api::runtime_plugin::SharedRuntimePlugin& p) -> std::string {
    return std::string(
        p->runtime_components(RuntimeComponentsBuilder("current")).get().builder_name());
  };
  // Covers no version as well as three explicit ones. The flag is the expected upload protection,
  // which is off only for v2023_11_09; no version at all behaves like the later ones.
  for (const auto& [version, uploads] :
       std::vector<std::pair<std::optional<BehaviorVersion>, bool>>{
           {std::nullopt, true},
           {BehaviorVersion::v2023_11_09(), false},
           {BehaviorVersion::v2024_03_28(), true},
           {BehaviorVersion::v2025_01_17(), true}}) {
    SCOPED_TRACE(version ? debug_render::to_debug(*version) : "none");
    const auto plugins =
        defaults::default_plugins(defaults::DefaultPluginSettings{"defaults-test", version});
    std::vector<std::pair<std::string, Order>> got;
    // Name and order are compared as pairs, in the order the plugins are returned.
    for (const auto& p : plugins) got.emplace_back(name_of(p), p->order());
    EXPECT_EQ(got, rows);
    // Position 6 is the content-length row in the list above, so the index has to change along
    // with the rows.
    EXPECT_EQ(debug_render::to_debug(*plugins[6]), "EnforceContentLengthRuntimePlugin");

    // Adding the plugins to a client's set applies the sorting, so this checks the order in which
    // they take effect.
    const auto client = api::runtime_plugin::RuntimePlugins().with_client_plugins(plugins);
    std::vector<std::string> placed;
    for (const auto& p : client.client_plugins()) placed.push_back(name_of(p));
    EXPECT_EQ(placed, in_a_client);

    // Relies on the stalled-stream plugin being the last row. The outer dereference opens the
    // optional configuration, and the arrow then reaches the layer inside.
    const auto* config = (*plugins.back()->config())->load<StalledStreamProtectionConfig>();
    ASSERT_NE(config, nullptr);
    // Only the upload side depends on the version; download protection is on for all four.
    EXPECT_EQ(config->upload_enabled, uploads);
    EXPECT_TRUE(config->download_enabled);
  }
}

// The retry and time-out validators of the default plugins: a bag that lost its
// configuration, and retries or time-outs without a sleep implementation, are refused
// with their texts; one attempt and switched-off time-outs need no sleep.
TEST(DefaultValidators, RetryAndTimeoutConfigurationsAndTheSleepTheyNeed) {
  using tazu_vorlin_types::config_bag::Layer;
  using tazu_vorlin_types::retry::RetryConfig;
  using tazu_vorlin_types::timeout::TimeoutConfig;
  const std::string kRetryRemoved =
      "The default retry config was removed, and no other config was put in its place.";
  const std::string kRetrySleep =
      "An async sleep implementation is required for retry to work. Please provide a "
      "`sleep_impl` on the config, or disable timeouts.";
  const std::string kTimeoutRemoved =
      "The default timeout config was removed, and no other config was put in its place.";
  const std::string kTimeoutSleep =
      "An async sleep implementation is required for timeouts to work. Please provide a "
      "`sleep_impl` on the config, or disable timeouts.";
  // Used only as a source for the sleep implementation; no time passes in this test.
  tazu_vorlin_runtime_testing::VirtualClock clock;
  RetryConfig three = RetryConfig::standard();
  // More than one attempt means there can be a wait between attempts, and that wait is what needs
  // the sleep implementation.
  three.max_attempts = 3;
  TimeoutConfig attempt_bound = TimeoutConfig::disabled();
  // All other time-outs stay disabled, so a single bound of 2 seconds must be enough to make the
  // sleep a requirement.
  attempt_bound.operation_attempt_timeout =
      tazu_vorlin_types::timeout::CanDisable<std::chrono::nanoseconds>::set(2s);
  struct Case {
    const char* what;
    // Without a value nothing is stored in the base layer, as if the default had never been there.
    std::optional<RetryConfig> retry;
    std::optional<TimeoutConfig> timeouts;
    // Unsets the value in a layer above the base, so the stored default is hidden and not deleted.
    bool unset_retry;
    bool unset_timeouts;
    bool sleep;
    std::string retry_error;    // empty: passes
    std::string timeout_error;  // empty: passes
  };
  // A configuration can be missing in two ways, never stored or stored and then unset, and both
  // must give the same text. The two cases with three attempts and a time-out differ only in the
  // sleep, which shows that its absence alone is refused.
  const Case cases[] = {
      {"defaults without sleep", RetryConfig::disabled(), TimeoutConfig::disabled(), false, false,
       false, "", ""},
      {"removed", std::nullopt, std::nullopt, false, false, true, kRetryRemoved, kTimeoutRemoved},
      {"explicitly unset", RetryConfig::disabled(), TimeoutConfig::disabled(), true, true, true,
       kRetryRemoved, kTimeoutRemoved},
      {"retries and a time-out without sleep", three, attempt_bound, false, false, false,
       kRetrySleep, kTimeoutSleep},
      {"retries and a time-out with sleep", three, attempt_bound, false, false, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigBag bag;
    Layer base("defaults");
    if (c.retry) base.store_put(*c.retry);
    if (c.timeouts) base.store_put(*c.timeouts);
    // The defaults are frozen into a shared layer before the interceptor state is touched, so an
    // unset there acts on top of them.
    bag.push_shared_layer(std::move(base).freeze());
    if (c.unset_retry) bag.interceptor_state().unset<RetryConfig>();
    if (c.unset_timeouts) bag.interceptor_state().unset<TimeoutConfig>();
    RuntimeComponentsBuilder builder("client");
    // Left out in the cases without sleep; the validators look at the builder, so components need
    // not be built first.
    if (c.sleep) builder.set_sleep_impl(clock.sleep_impl());
    auto retry = defaults::validate_retry_config(builder, bag);
    // A passing validator is mapped to an empty string, so success and the error texts go through
    // one comparison.
    EXPECT_EQ(retry ? std::string() : retry.error()->to_string(), c.retry_error);
    // Runs whatever the retry check returned, on the same builder and bag, so each case tests both
    // validators independently.
    auto timeouts = defaults::validate_timeout_config(builder, bag);
    EXPECT_EQ(timeouts ? std::string() : timeouts.error()->to_string(), c.timeout_error);
  }
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client
