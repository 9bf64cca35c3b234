// Telemetry's road to anonymous credentials over the loopback test client on virtual time:
// GetId, then GetCredentialsForIdentity with the identity id, unsigned JSON 1.1 requests,
// the credentials with their secrets redacted; which error answers are retried; and a
// configuration the client refuses.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tazu_sdk_cindralidentity/client.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_sdk_cindralidentity {
namespace {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

// Each test pairs a LoopbackServer with a client from make_client. Sleeps and timestamps both come
// from the fixture's clock, so a retry delay passes on the same timeline that the client reads.
class CindralIdentityEndToEndTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // As telemetry builds it: region, app name and behaviour version; the test's transport,
  // clock and server address on top.
  client::Client make_client(const std::string& url) {
    // The counter goes into the region name: us-test-0, us-test-1 and so on. Made-up regions are
    // harmless here because the endpoint URL set below settles the endpoint before the rules look
    // at the region.
    static std::atomic<int> n{0};  // retry partitions live for the process: one per client
    config::Builder conf = config::builder();
    conf.set_region(tazu_types::region::Region("us-test-" + std::to_string(n++)))
        .set_app_name(*tazu_types::app_name::AppName::create("yelm-telemetry"))
        .set_behavior_version(
            tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .set_endpoint_url(url);
    // The sleep and the time source must come from the same clock. With only one of them replaced,
    // the client would wait on one timeline and measure on another.
    conf.runtime_components()
        .set_sleep_impl(clock.sleep_impl())
        .set_time_source(clock.time_source())
        .set_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
    // The throttling test needs a second attempt, so the retry mode is stored explicitly and does
    // not rest on a default.
    conf.config().store_put(tazu_vorlin_types::retry::RetryConfig::standard());
    auto made = client::Client::from_conf(std::move(conf).build());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
  }
};

TEST_F(CindralIdentityEndToEndTest, AnonymousCredentialsForTelemetry) {
  // The operation is told from the x-zorv-target header, since the path does not name it: the
  // GetId request goes to plain "/".
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest& r) {
    if (r.header("x-zorv-target") == "TAZUCindralIdentityService.GetId") {
      return Reply{
          200, {{"x-olvex-requestid", "get-id-1"}}, R"({"IdentityId":"us-east-1:identity-7"})"};
    }
    // Anything but GetId gets the credentials. The two raw strings join into one JSON body, and
    // Expiration is epoch seconds with a fraction: 1700003600.25 has to come out as 1700003600
    // seconds and 250000000 nanoseconds.
    return Reply{
        200,
        {},
        R"({"IdentityId":"us-east-1:identity-7","Credentials":{"AccessKeyId":"ASIA1","SecretKey":"secret-key-value",)"
        R"("SessionToken":"session-token-value","Expiration":1700003600.25}})"};
  });
  const client::Client cindral = make_client(server.url());

  auto id = run(cindral.get_id().identity_pool_id("us-east-1:pool-1").send());
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(id->identity_id, std::optional<std::string>("us-east-1:identity-7"));
  // The request id is not in the JSON body; it comes from the x-olvex-requestid response header.
  EXPECT_EQ(id->request_id(), std::optional<std::string>("get-id-1"));

  // The identity id of the first answer is fed into the second call, so the check of the second
  // request's body further down also covers the handover.
  auto credentials =
      run(cindral.get_credentials_for_identity().identity_id(*id->identity_id).send());
  ASSERT_TRUE(credentials) << credentials.error().to_string();
  ASSERT_TRUE(credentials->credentials);
  const types::Credentials& c = *credentials->credentials;
  EXPECT_EQ(c.access_key_id, std::optional<std::string>("ASIA1"));
  EXPECT_EQ(c.secret_key, std::optional<std::string>("secret-key-value"));
  EXPECT_EQ(c.session_token, std::optional<std::string>("session-token-value"));
  EXPECT_EQ(c.expiration,
            tazu_vorlin_types::date_time::DateTime::from_secs_and_nanos(1700003600, 250000000));
  // Both debug styles are searched, on the whole output and on the nested credentials, because
  // redaction has to hold wherever the secrets can be printed. The access key id must still show,
  // which proves that the fields were rendered at all and the search did not pass on empty text.
  for (const std::string& shown :
       {debug_render::to_debug(*credentials), debug_render::to_debug_alternate(*credentials),
        debug_render::to_debug(c), debug_render::to_debug_alternate(c)}) {
    EXPECT_EQ(shown.find("secret-key-value"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("session-token-value"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ASIA1"), std::string::npos) << shown;
  }

  const auto requests = server.requests();
  // This has to be an ASSERT, as the lines below index into the list. Exactly two requests also
  // means that neither call was repeated.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-zorv-json-1.1");
  EXPECT_EQ(requests[0].body, R"({"IdentityPoolId":"us-east-1:pool-1"})");
  EXPECT_EQ(requests[1].header("x-zorv-target"),
            "TAZUCindralIdentityService.GetCredentialsForIdentity");
  EXPECT_EQ(requests[1].body, R"({"IdentityId":"us-east-1:identity-7"})");
  // These hold for both operations. The content length is compared with the body that arrived, for
  // example 37 bytes for the GetId request.
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), "");  // no signature
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_NE(r.header("x-zorv-user-agent").find("app/yelm-telemetry"), std::string::npos)
        << r.header("x-zorv-user-agent");
  }
}

TEST_F(CindralIdentityEndToEndTest, ThrottlingIsRetriedOtherErrorsAreNot) {
  // The handler captures this counter by reference, so it is declared before the server and
  // therefore destroyed after it.
  std::atomic<int> calls{0};
  tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest& r) {
    if (r.header("x-zorv-target") == "TAZUCindralIdentityService.GetId") {
      // The post-increment yields 0 for the first GetId, which is throttled, and 1 for the second,
      // which succeeds.
      if (calls++ == 0)
        return Reply{
            400, {{"x-olvex-errortype", "TooManyRequestsException"}}, R"({"message":"slow down"})"};
      return Reply{200, {}, R"({"IdentityId":"i"})"};
    }
    // The status is 400 here just as in the throttled reply, so only the error type in the header
    // can make the client treat the two differently.
    return Reply{400,
                 {{"x-olvex-errortype", "InternalErrorException"}, {"x-olvex-requestid", "rid-9"}},
                 R"({"message":"broken"})"};
  });
  const client::Client cindral = make_client(server.url());
  auto id = run(cindral.get_id().identity_pool_id("p").send());
  ASSERT_TRUE(id) << id.error().to_string();
  // One throttled request and one successful retry. The caller sees only the success.
  EXPECT_EQ(server.requests().size(), 2u);

  auto failed = run(cindral.get_credentials_for_identity().identity_id("i").send());
  ASSERT_FALSE(failed);
  // The two GetId requests plus a single credentials request: InternalErrorException was not
  // retried. A retry would make this 4 or more.
  EXPECT_EQ(server.requests().size(), 3u);
  // A null pointer would mean that the call failed in some other way than by an error answer of
  // the service, for instance in transport.
  const auto* error = failed.error().as_service_error();
  ASSERT_NE(error, nullptr) << failed.error().to_string();
  ASSERT_NE(error->as<types::error::InternalErrorException>(), nullptr);
  // The text joins the type name from the header with the message from the JSON body.
  EXPECT_EQ(error->to_string(), "InternalErrorException: broken");
  // On a failed call the request id travels in the error metadata's extras, so it is looked up by
  // key.
  EXPECT_EQ(error->meta().extras()->at("tazu_request_id"), "rid-9");
}

// Building a configuration without a behaviour version succeeds. The refusal comes as an error
// value from from_conf, before any client exists.
TEST_F(CindralIdentityEndToEndTest, NoBehaviourVersionIsRefused) {
  config::Builder conf = config::builder();
  conf.set_region(tazu_types::region::Region("us-east-1"));
  auto made = client::Client::from_conf(std::move(conf).build());
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().to_string().starts_with(
      "Invalid client configuration: A behavior major version must be set"));
}

// A deserializer that answers records of another operation. None of ours does; the call
// stops with the text that names what it expected.
class OtherOperationsRecords final
    : public tazu_vorlin_runtime_api::client::ser_de::DeserializeResponse {
 public:
  // The flag picks which half of the result has the wrong type: true gives a foreign error, false
  // a foreign output.
  explicit OtherOperationsRecords(bool as_error) : as_error_(as_error) {}
  tazu_vorlin_runtime_api::client::interceptors::context::OutputOrError deserialize_nonstreaming(
      const tazu_vorlin_runtime_api::http::response::Response&) const override {
    namespace context = tazu_vorlin_runtime_api::client::interceptors::context;
    using operation::get_credentials_for_identity::GetCredentialsForIdentityError;
    // The foreign error is wrapped as an operation error, the form in which a genuine service
    // error would arrive, so only its concrete type is wrong.
    if (as_error_) {
      return std::unexpected(context::OrchestratorError::operation(
          context::Error::make(GetCredentialsForIdentityError::generic(
              tazu_vorlin_types::error::metadata::ErrorMetadata()))));
    }
    // Output is type-erased, so handing GetId another operation's output compiles. The mismatch
    // can only come to light when the call casts it back.
    return context::Output::make(
        operation::get_credentials_for_identity::GetCredentialsForIdentityOutput{});
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("OtherOperationsRecords");
  }

 private:
  bool as_error_;
};

// Carries the wrong deserializer into a single call. It sits in the plugin's config layer, and the
// test adds the plugin through config_override, so the client itself keeps its normal
// deserializer.
class WithDeserializer final
    : public tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  explicit WithDeserializer(bool as_error) : layer_(layer(as_error)) {}
  std::optional<tazu_vorlin_types::config_bag::FrozenLayer> config() const override {
    return layer_;
  }
  tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder&)
      const override {
    // The builder holds no components, as this plugin contributes configuration only. It is a
    // member and not a local because it is handed out as borrowed and must outlive this function.
    return tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution::borrowed(
        components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("WithDeserializer"); }

 private:
  static tazu_vorlin_types::config_bag::FrozenLayer layer(bool as_error) {
    tazu_vorlin_types::config_bag::Layer layer("wrong records");
    layer.store_put(tazu_vorlin_runtime_api::client::ser_de::SharedResponseDeserializer::make(
        OtherOperationsRecords(as_error)));
    return std::move(layer).freeze();
  }
  tazu_vorlin_types::config_bag::FrozenLayer layer_;
  tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder components_{
      "wrong records"};
};

TEST_F(CindralIdentityEndToEndTest, RecordsOfAnotherTypeStopTheCall) {
  // The threadsafe style starts the test binary afresh for the child process and does not carry on
  // in a bare fork, which matters when other threads may be running. The child runs this test
  // again from its top, with a server and client of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    // A well-formed GetId answer, so the death can be blamed on the deserializer and not on the
    // response.
    return Reply{200, {}, R"({"IdentityId":"us-east-1:identity-7"})"};
  });
  const client::Client cindral = make_client(server.url());
  for (const bool as_error : {false, true}) {
    // The override is made anew in each round because it carries that round's plugin and is moved
    // into the call.
    config::Builder override_conf = config::builder();
    override_conf.runtime_plugins().push_back(
        tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin::make(
            WithDeserializer(as_error)));
    // The statement runs in the child only, and its stderr must match the pattern. The text
    // differs by round, so a wrong output cannot pass for a wrong error.
    EXPECT_DEATH((void)run(cindral.get_id()
                               .identity_pool_id("us-east-1:pool-1")
                               .config_override(std::move(override_conf))
                               .send()),
                 as_error ? "correct error type" : "correct output type");
  }
}

// The builder's endpoint URL is a setting the endpoint rules read, not a resolver of its own:
// the request goes to it, and with FIPS on the rules refuse it before anything is sent.
TEST_F(CindralIdentityEndToEndTest, TheEndpointUrlGoesThroughTheEndpointRules) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{200, {}, R"({"IdentityId":"id-1"})"};
  });
  // As in make_client, each client gets its own region and so its own retry partition: us-url-0
  // without FIPS, us-url-1 with it.
  static std::atomic<int> n{0};
  for (const bool fips : {false, true}) {
    config::Builder conf = config::builder();
    conf.region(tazu_types::region::Region("us-url-" + std::to_string(n++)))
        .behavior_version(
            tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .endpoint_url(server.url())
        .use_fips(fips);
    conf.runtime_components()
        .set_sleep_impl(clock.sleep_impl())
        .set_time_source(clock.time_source())
        .set_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
    // Had the URL installed a resolver, requests would go straight to it and the FIPS refusal
    // below could not happen.
    EXPECT_FALSE(conf.runtime_components().endpoint_resolver());
    const config::Config built = std::move(conf).build();
    const auto* stored = built.load<tazu_types::endpoint_config::EndpointUrl>();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->url, server.url());
    auto made = client::Client::from_conf(built);
    ASSERT_TRUE(made) << made.error().to_string();

    // Both rounds share one server, so the count is relative: 0 before the first round, 1 before
    // the second.
    const std::size_t sent_before = server.requests().size();
    auto id = run(made->get_id().identity_pool_id("us-east-1:pool-1").send());
    if (!fips) {
      ASSERT_TRUE(id) << id.error().to_string();
      EXPECT_EQ(id->identity_id, std::optional<std::string>("id-1"));
      EXPECT_EQ(server.requests().size(), sent_before + 1);
      continue;
    }
    ASSERT_FALSE(id);
    // The rule's message is looked for along the whole chain of causes, since the outermost error
    // need not carry it.
    const std::vector<std::string> chain = tazu_vorlin_runtime_testing::error_chain(id.error());
    EXPECT_NE(std::find(chain.begin(), chain.end(),
                        "Invalid Configuration: FIPS and custom endpoint are not supported"),
              chain.end())
        << ::testing::PrintToString(chain);
    // The unchanged count shows that the refusal came before the transport was used.
    EXPECT_EQ(server.requests().size(), sent_before);
  }
}

}  // namespace
}  // namespace tazu_sdk_cindralidentity
