// The completion service client against the loopback test server on virtual time: the
// JSON 1.0 request (target, content type, bearer token), the paginators' stopping rules and
// on-demand requests, a fresh client token per call, retries of throttled answers, and the
// refused construction.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "olvex_lanternscribe_client/client.hpp"
#include "tazu_credential_types/provider/token.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace olvex_lanternscribe_client {
namespace {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
namespace id = tazu_vorlin_runtime_api::client::identity;

// Answers the bearer identity "tok-<n>", counting its calls.
class TestBearer final : public id::ResolveIdentity {
 public:
  // The counter is shared with the fixture, and holding it by pointer lets the const
  // resolve_identity advance it.
  explicit TestBearer(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
  id::IdentityFuture resolve_identity(const id::RuntimeComponents&,
                                      const id::ConfigBag&) const override {
    // Counts up before use, so the first identity is "tok-1", the value the header test expects.
    const int n = ++*calls_;
    return id::IdentityFuture::ready(id::Identity::make(
        id::http::Token("tok-" + std::to_string(n), std::nullopt), std::nullopt));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("TestBearer"); }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
};

class LanternscribeEndToEnd : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // Builds a client on the fixture's virtual clock that sends to the given loopback address. The
  // default of one attempt leaves no room for retries, so tests about retrying pass a higher
  // number.
  client::Client make_client(const std::string& url, int max_attempts = 1) {
    auto sdk = tazu_types::sdk_config::SdkConfig::builder();
    auto retry = tazu_vorlin_types::retry::RetryConfig::standard();
    retry.max_attempts = max_attempts;
    sdk.behavior_version(
           tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .sleep_impl(clock.sleep_impl())
        .time_source(clock.time_source())
        .retry_config(retry);
    // The shared configuration supplies time, sleep and retry settings; the HTTP client, the
    // bearer resolver and the address are then set on the service's own builder.
    auto builder = config::from_sdk_config(std::move(sdk).build());
    builder
        .http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}))
        .bearer_token_resolver(id::SharedIdentityResolver::make(TestBearer(bearer_calls)))
        .endpoint_url(url);
    auto made = client::Client::from_conf(std::move(builder).build());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
  }

  // Runs a page stream and turns each result into a short text that can be compared as a list. The
  // limit also keeps a paginator that never stops from looping forever. Stream and limit are
  // passed as parameters, which the coroutine frame owns, and not as captures, which would live in
  // the lambda object.
  template <class Stream>
  std::vector<std::string> drain(Stream stream, std::size_t at_most = 100) {
    return run([](Stream s, std::size_t limit) -> boost::asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> pages;
      // The limit is checked before the next page is requested, so a limit of 1 asks the stream
      // exactly once.
      while (pages.size() < limit) {
        auto page = co_await s.next();
        // An empty result is the end of the stream; a failed page is a present result that holds
        // an error.
        if (!page) break;
        if (*page) {
          // A missing token shows as "token=-" and an empty one as "token=", so the tests can tell
          // them apart.
          pages.push_back("token=" + (*page)->next_token.value_or("-"));
        } else {
          // The service's own error text is preferred; failures without one, such as a transport
          // error, fall back to the outer error. After an error the loop goes on, so a stream that
          // failed to end there would show further entries.
          const auto* service = page->error().as_service_error();
          pages.push_back("error=" + (service ? service->to_string() : page->error().to_string()));
        }
      }
      co_return pages;
    }(std::move(stream), at_most));
  }

  std::shared_ptr<std::atomic<int>> bearer_calls = std::make_shared<std::atomic<int>>(0);
};

// Finds the token by plain text search, without unescaping. The searched text is 13 characters
// long, so in {"nextToken":"a"} the match is at 1, the value starts at 14 and "a" is returned. A
// body without the member gives an empty string.
std::string body_token(const RecordedRequest& r) {
  const auto at = r.body.find("\"nextToken\":\"");
  if (at == std::string::npos) return "";
  const auto start = at + 13;
  return r.body.substr(start, r.body.find('"', start) - start);
}

// Answers with the scripted next tokens in turn ("" = an empty token, "<none>" = no token,
// "<error>" = a validation error).
std::function<Reply(const RecordedRequest&)> pages(std::vector<std::string> tokens) {
  // std::function needs a copyable callable and an atomic cannot be copied, so the counter sits
  // behind a shared pointer and copies of the handler continue one sequence.
  auto counter = std::make_shared<std::atomic<std::size_t>>(0);
  return [tokens = std::move(tokens), counter](const RecordedRequest&) {
    const std::size_t n = (*counter)++;
    // Requests beyond the script get a page without a token, so a paginator that asks too often
    // still ends and is caught by the request count.
    const std::string t = n < tokens.size() ? tokens[n] : "<none>";
    if (t == "<error>")
      return Reply{400, {{"x-olvex-errortype", "ValidationException"}}, R"({"message":"no"})"};
    const std::string token = t == "<none>" ? "" : R"(,"nextToken":")" + t + "\"";
    // The first request with token "a" is answered by
    // {"profiles":[{"ressik":"p0","profileName":"n"}],"nextToken":"a"}.
    return Reply{200,
                 {},
                 R"({"profiles":[{"ressik":"p)" + std::to_string(n) + R"(","profileName":"n"}])" +
                     token + "}"};
  };
}

// Paging ends on a missing or empty token, on a token equal to the one just sent, and on an error.
// The page that ends it is still delivered.
TEST_F(LanternscribeEndToEnd, PaginatorStoppingRules) {
  struct Case {
    const char* name;
    std::optional<std::string> first_token;
    std::vector<std::string> answers;
    std::vector<std::string> pages;
    std::size_t requests;
  };
  // In the repeated-token case the third request sends "b" and gets "b" back, so three pages
  // arrive and no fourth request is made. In the error case "c" is scripted but must never be
  // asked for.
  const std::vector<Case> cases = {
      {"no token on the first page", std::nullopt, {"<none>"}, {"token=-"}, 1},
      {"empty token ends", std::nullopt, {"a", ""}, {"token=a", "token="}, 2},
      {"a token repeated twice in a row ends",
       std::nullopt,
       {"a", "b", "b"},
       {"token=a", "token=b", "token=b"},
       3},
      {"the first page repeats the starting token", "T", {"T"}, {"token=T"}, 1},
      {"an error after two pages",
       std::nullopt,
       {"a", "b", "<error>", "c"},
       {"token=a", "token=b", "error=ValidationError [ValidationException]: no"},
       3},
  };
  // A new server and client per case restart the script and the list of recorded requests.
  for (const Case& c : cases) {
    tazu_vorlin_runtime_testing::LoopbackServer server(pages(c.answers));
    const client::Client lanternscribe = make_client(server.url());
    auto builder = lanternscribe.list_available_profiles();
    if (c.first_token) builder = std::move(builder).next_token(*c.first_token);
    EXPECT_EQ(drain(std::move(builder).into_paginator().send()), c.pages) << c.name;
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), c.requests) << c.name;
    // Each request sends the token the page before it gave.
    for (std::size_t i = 1; i < requests.size(); ++i)
      EXPECT_EQ(body_token(requests[i]), c.answers[i - 1]) << c.name;
  }
}

// The script holds two more pages, so a paginator that fetched ahead would find an answer and show
// up as a second request.
TEST_F(LanternscribeEndToEnd, PagesAreFetchedOnlyWhenAskedFor) {
  tazu_vorlin_runtime_testing::LoopbackServer server(pages({"a", "b", "c"}));
  const client::Client lanternscribe = make_client(server.url());
  EXPECT_EQ(drain(lanternscribe.list_available_profiles().into_paginator().send(), 1),
            std::vector<std::string>{"token=a"});
  // The stream was dropped after its first page: no second request follows.
  EXPECT_FALSE(server.wait_for_requests(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(server.requests().size(), 1u);
}

// Sends one plain and one paginated request to the same server, so that their headers can be
// compared.
TEST_F(LanternscribeEndToEnd, ListRequestsCarryTheProtocolHeadersAndTheBearer) {
  // The reply has no next token, which ends the paginated call after one page.
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{200, {{"x-olvex-requestid", "rq"}}, R"({"customizations":[{"ressik":"c"}]})"};
  });
  const client::Client lanternscribe = make_client(server.url());
  auto listed = run(lanternscribe.list_available_customizations().profile_ressik("p").send());
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->customizations.size(), 1u);
  EXPECT_EQ(listed->request_id(), std::optional<std::string>("rq"));
  auto paged = drain(lanternscribe.list_available_customizations().into_paginator().send());
  EXPECT_EQ(paged, std::vector<std::string>{"token=-"});
  const auto requests = server.requests();
  // Stops the test here on a wrong count, because the checks below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-zorv-json-1.0");
  EXPECT_EQ(requests[0].header("x-zorv-target"),
            "OrvaneLanternScribeService.ListAvailableCustomizations");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].body, R"({"profileRessik":"p"})");
  // The body {"profileRessik":"p"} is 21 bytes long.
  EXPECT_EQ(requests[0].header("content-length"), "21");
  // Only the paginated request reports the paginator feature ("C") after the retry mode ("E").
  EXPECT_EQ(requests[0].header("x-zorv-user-agent").find(" m/C"), std::string::npos)
      << requests[0].header("x-zorv-user-agent");
  EXPECT_NE(requests[1].header("x-zorv-user-agent").find(" m/E,C"), std::string::npos)
      << requests[1].header("x-zorv-user-agent");
  // The service id and version come from the constants in service.cpp, so a new version there must
  // be repeated here.
  EXPECT_NE(requests[0].header("x-zorv-user-agent").find("api/lanternscriberuntime/0.1.9858"),
            std::string::npos)
      << requests[0].header("x-zorv-user-agent");
}

// Three calls with one throttled attempt apiece make six requests: 0 and 1, 2 and 3, 4 and 5
// belong together.
TEST_F(LanternscribeEndToEnd, EveryTelemetryCallGetsAFreshClientTokenKeptAcrossRetries) {
  // Declared before the server, whose handler refers to it, so it is destroyed after the server.
  std::atomic<int> calls{0};
  tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest&) {
    // The first attempt of every call is throttled once.
    if (calls++ % 2 == 0)
      return Reply{400, {}, R"({"__type":"ThrottlingException","message":"slow down"})"};
    // The body is not JSON, yet the calls must succeed: this operation's success does not depend
    // on what the body holds.
    return Reply{200, {}, "ignored"};
  });
  const client::Client lanternscribe = make_client(server.url(), 3);
  for (int i = 0; i < 2; ++i) {
    auto sent = run(lanternscribe.send_telemetry_event()
                        .telemetry_event(types::FeatureDevEvent{.conversation_id = "c"})
                        .send());
    ASSERT_TRUE(sent) << sent.error().to_string();
  }
  // A token set by the caller must be sent as given, with no generated one in its place.
  auto given = run(lanternscribe.send_telemetry_event().client_token("mine").send());
  ASSERT_TRUE(given) << given.error().to_string();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  std::vector<std::string> tokens;
  for (const auto& r : requests) {
    const auto at = r.body.find(R"("clientToken":")");
    ASSERT_NE(at, std::string::npos) << r.body;
    // The searched text is 15 characters long and a generated token is a 36-character UUID. For
    // "mine" the cut runs to the end of the body, but that entry is not compared.
    tokens.push_back(r.body.substr(at + 15, 36));
    EXPECT_EQ(r.header("x-zorv-target"), "OrvaneLanternScribeService.SendTelemetryEvent");
  }
  EXPECT_EQ(tokens[0], tokens[1]);  // a retry sends the same token
  EXPECT_EQ(tokens[2], tokens[3]);
  EXPECT_NE(tokens[0], tokens[2]);  // another call, another token
  EXPECT_EQ(requests[4].body, R"({"clientToken":"mine"})");
}

// Three attempts are allowed, so a single recorded request shows that the error kind, not the
// attempt limit, prevented the retry.
TEST_F(LanternscribeEndToEnd, ValidationAndAccessErrorsAreNotRetried) {
  for (const char* code : {"ValidationException", "AccessDeniedException"}) {
    tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest&) {
      return Reply{400, {{"x-olvex-errortype", code}}, R"({"message":"m"})"};
    });
    const client::Client lanternscribe = make_client(server.url(), 3);
    auto listed = run(lanternscribe.list_available_profiles().send());
    ASSERT_FALSE(listed);
    const auto* service_error = listed.error().as_service_error();
    ASSERT_NE(service_error, nullptr) << listed.error().to_string();
    EXPECT_EQ(service_error->error_code(), std::optional<std::string>(code));
    EXPECT_EQ(server.requests().size(), 1u) << code;
  }
}

// An unknown event has no form that can be written to the request, so the call fails while the
// request is being built and the server records nothing.
TEST_F(LanternscribeEndToEnd, AnUnknownTelemetryMemberFailsBeforeSending) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{200, {}, "{}"};
  });
  const client::Client lanternscribe = make_client(server.url());
  auto sent = run(lanternscribe.send_telemetry_event()
                      .telemetry_event(types::TelemetryEvent::unknown())
                      .send());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "failed to construct request");
  EXPECT_TRUE(server.requests().empty());
}

// Needs neither clock nor server, hence no fixture. Unlike make_client, this builder never sets a
// behaviour version, and from_conf reports that as an error value.
TEST(LanternscribeConstruction, WithoutABehaviorVersionTheClientIsRefused) {
  auto made = client::Client::from_conf(config::builder().build());
  ASSERT_FALSE(made);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(made.error().to_string().rfind(
                "Invalid client configuration: A behavior major version must be set", 0),
            0u)
      << made.error().to_string();
}

}  // namespace
}  // namespace olvex_lanternscribe_client
