// The metrics client against a loopback server: the request it sends (path, headers, the
// body byte for byte, a signature checked by an independent script), the 2xx boundary, a
// failed post made once, and how the client and each call assemble their plugins.
#include "olvex_toolkit_telemetry_client/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "build_paths.hpp"
#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_runtime/auth/sigv4.hpp"
#include "tazu_types/signing.hpp"
#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "test_support/temp_dir.hpp"

namespace olvex_toolkit_telemetry_client {
namespace {

using namespace types;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using BehaviorVersion = tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;
namespace creds = tazu_credential_types::provider::credentials;

// The client's credentials provider and the signature script both get this pair; with different
// keys the recomputed signature could not match.
constexpr const char* kAccessKey = "AKIDMETRICSTEST0001";
constexpr const char* kSecret = "metrics/Secret+Key0123456789abcdefEXAMPLE";

// A fixed URL, whatever the parameters.
class FixedEndpoint final : public config::endpoint::ResolveEndpoint {
 public:
  explicit FixedEndpoint(std::string url) : url_(std::move(url)) {}
  // Ignoring the parameters keeps requests going to the loopback server even when a test overrides
  // the region, so such a test sees the change in the signature alone.
  config::endpoint::EndpointFuture resolve_endpoint(
      const config::endpoint::Params&) const override {
    return config::endpoint::EndpointFuture::ready(
        tazu_vorlin_types::endpoint::Endpoint::builder().url(url_).build());
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("FixedEndpoint").field(url_).finish();
  }

 private:
  std::string url_;
};

// Reduces a plugin to its type name by cutting its debug text at the first space, brace or
// parenthesis: "DefaultAuthOptionsPlugin { runtime_components: ..." becomes
// "DefaultAuthOptionsPlugin". Text with none of these, such as "PostMetrics", gives npos and stays
// whole.
std::string kind(const tazu_client_frame::SharedRuntimePlugin& p) {
  const std::string d = debug_render::to_debug(*p);
  return d.substr(0, d.find_first_of(" {("));
}
std::vector<std::string> kinds(const std::vector<tazu_client_frame::SharedRuntimePlugin>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(kind(p));
  return out;
}

// An interceptor that notes its name when a call starts.
class Recorder final : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  // The recorders of a test share one list and one mutex, so the list shows the order across
  // interceptors and not just within one.
  Recorder(std::string name, std::shared_ptr<std::vector<std::string>> seen,
           std::shared_ptr<std::mutex> mutex)
      : name_(std::move(name)), seen_(std::move(seen)), mutex_(std::move(mutex)) {}
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(name_); }
  std::string_view name() const override { return name_; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_execution(
      const tazu_vorlin_runtime_api::client::interceptors::
          BeforeSerializationInterceptorContextRef&,
      tazu_vorlin_types::config_bag::ConfigBag&) const override {
    // The hook is const but writes through the shared pointer, so the lock guards the list and not
    // the recorder's own state.
    std::lock_guard lock(*mutex_);
    seen_->push_back(name_);
    return {};
  }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> seen_;
  std::shared_ptr<std::mutex> mutex_;
};

class MetricsClientTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // The common configuration of these tests. Passing false for with_region leaves the region
  // unset, which the configuration test uses to see that no signing region appears.
  config::Builder builder(const std::string& url, bool with_region = true) {
    auto b = config::Builder()
                 .http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
                     tazu_vorlin_runtime_testing::LoopbackHttpClient{}))
                 .endpoint_resolver(std::make_shared<FixedEndpoint>(url))
                 .credentials_provider(creds::SharedCredentialsProvider::make(
                     creds::StaticProvider(tazu_credential_types::Credentials(
                         kAccessKey, kSecret, std::nullopt, std::nullopt, "test"))))
                 .app_name(*tazu_types::app_name::AppName::create("yelm-test"))
                 .behavior_version(BehaviorVersion::latest());
    if (with_region) b = std::move(b).region(tazu_types::region::Region("us-east-1"));
    // Time and sleep come from the same fixture clock, so the time the client reads and the waits
    // it asks for stay in step.
    b.inner().runtime_components().set_time_source(clock.time_source());
    b.inner().runtime_components().set_sleep_impl(clock.sleep_impl());
    return b;
  }
  client::Client make(const std::string& url) {
    auto made = client::Client::from_conf(builder(url).build());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
  }
};

TEST_F(MetricsClientTest, PostsOneSignedRequestWithTheExactBody) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    // The call has to succeed although the answer is no JSON: for a 2xx status the body doesn't
    // matter, and the output's request id comes from the header.
    return Reply{200, {{"x-olvex-requestid", "req-9"}}, "not JSON at all"};
  });
  const auto metrics = make(server.url());
  // The values probe the serializer: a timestamp too large for 32 bits, an empty metadata value,
  // and a quote and a backslash that need escaping in JSON.
  auto datum =
      *MetricDatumBuilder()
           .metric_name("lanternscribeterminal_userLoggedIn")
           .epoch_timestamp(1700000000123)
           .unit(Unit::none())
           .value(1.0)
           .metadata({MetadataEntry{"credentialStartUrl", ""}, MetadataEntry{"k\"", "v\\"}})
           .build();
  // The first byte, 0x0F, shows that a leading zero digit survives, and the last, 0xFF, that the
  // digits run to the end: the text starts with "0fa10000" and ends in "ff".
  const std::array<std::uint8_t, 16> id = {0x0F, 0xA1, 0, 0, 0xB2, 0, 0x4C, 0,
                                           0x80, 0,    0, 0, 0,    0, 0,    0xFF};
  // An empty os_version counts as set and must appear as "OSVersion":"", whereas the parent
  // product, never set here, must be absent from the body.
  auto sent = run(metrics.post_metrics()
                      .tazu_product(TazuProduct(TazuProduct::Kind::LanternScribeForTerminal))
                      .tazu_product_version("1.12.7")
                      .client_id(id)
                      .os("linux")
                      .os_architecture("x86_64")
                      .os_version("")
                      .metric_data(datum)
                      .send());
  ASSERT_TRUE(sent) << tazu_vorlin_types::error::DisplayErrorContext(sent.error()).to_string();
  // The id comes back exactly as the server's header carried it.
  EXPECT_EQ(sent->_request_id, std::optional<std::string>("req-9"));

  const auto requests = server.requests();
  // Fatal on a mismatch, because the next line indexes the list.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/metrics");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // Compared as text and not as parsed JSON, so key order, spacing and number form count too: the
  // value 1.0 must not shrink to 1. The unset passive flag defaults to false and leaves no
  // "Passive" key.
  EXPECT_EQ(
      r.body,
      R"({"TAZUProduct":"LanternScribe for Terminal","TAZUProductVersion":"1.12.7",)"
      R"("ClientID":"0fa10000-b200-4c00-8000-0000000000ff","MetricData":[{"MetricName":)"
      R"("lanternscribeterminal_userLoggedIn","EpochTimestamp":1700000000123,"Unit":"None","Value":1.0,)"
      R"("Metadata":[{"Key":"credentialStartUrl","Value":""},{"Key":"k\"","Value":"v\\"}]}],)"
      R"("OS":"linux","OSArchitecture":"x86_64","OSVersion":""})");
  // The length is in bytes of the body as received, so the header must agree with what was really
  // sent.
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  // The user agent has to name the service with its API version as well as the app name set in
  // builder().
  EXPECT_NE(r.header("x-zorv-user-agent").find("api/toolkittelemetry/1.0.0"), std::string::npos)
      << r.header("x-zorv-user-agent");
  EXPECT_NE(r.header("x-zorv-user-agent").find("app/yelm-test"), std::string::npos)
      << r.header("x-zorv-user-agent");

  // The signature, computed again by an independent script from what the server received.
  test_support::TempDir dir;
  {
    // The inner block closes the stream, and so flushes the file, before the script opens it.
    std::ofstream out(dir.path() / "request.json");
    std::string headers = "[";
    for (const auto& [name, value] : r.headers) {
      // The string starts as "[", of size 1, so the first header gets no comma and later ones do.
      if (headers.size() > 1) headers += ",";
      headers += "[\"" + name + "\",\"" + value + "\"]";
    }
    headers += "]";
    std::string body;
    // The body is itself JSON text and is now nested in a JSON string, so quotes and backslashes
    // get one more backslash: the two characters \" become \\\". Without this the script would
    // read a different body and compute another hash.
    for (char c : r.body)
      body += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    out << "{\"method\":\"POST\",\"path\":\"/metrics\",\"headers\":" << headers << ",\"body\":\""
        << body << "\"}";
  }
  // The single quotes around the secret make the shell pass it on literally. The region is given
  // separately, since the script needs it to derive the signing key.
  const std::string command = std::string("python3 ") + build_paths::kCheckSignatureScript + " " +
                              (dir.path() / "request.json").string() + " " + kAccessKey + " '" +
                              kSecret + "' us-east-1";
  // Zero means that the script ran and accepted the signature; on failure the header is printed to
  // compare.
  EXPECT_EQ(std::system(command.c_str()), 0) << r.header("authorization");
  EXPECT_TRUE(r.header("authorization")
                  .starts_with(std::string("TAZU4-HMAC-SHA256 Credential=") + kAccessKey + "/"));
  // The credential scope names the signing service, "execute-api", which differs from the
  // "toolkittelemetry" of the user agent and the metadata.
  EXPECT_NE(r.header("authorization").find("/us-east-1/execute-api/tazu4_request"),
            std::string::npos);
}

TEST_F(MetricsClientTest, TheSuccessBoundaryAndAFailedPostMadeOnce) {
  // The server's handler reads this while the test changes it between calls, hence the atomic. It
  // is declared before the server because the handler holds a reference to it, and locals are
  // destroyed in reverse order.
  std::atomic<unsigned> status{299};
  tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest&) {
    // The error header and body are the same for each status, so the status alone decides between
    // success and failure.
    return Reply{status.load(),
                 {{"x-olvex-errortype", "ns#ServiceUnavailable:x"}},
                 R"({"message":"later"})"};
  });
  const auto metrics = make(server.url());
  // 299 is the last status that counts as success, even with an error header present.
  EXPECT_TRUE(run(metrics.post_metrics().send()));
  // 300 is the first status past the boundary and must be an error, not a redirect that is
  // followed; a followed one would also raise the request count below.
  status = 300;
  auto redirected = run(metrics.post_metrics().send());
  ASSERT_FALSE(redirected);
  status = 503;
  auto failed = run(metrics.post_metrics().send());
  ASSERT_FALSE(failed);
  // Non-null means that an answer arrived and was turned into the operation's error, as opposed to
  // a failure to send or receive.
  const auto* service_error = failed.error().as_service_error();
  ASSERT_NE(service_error, nullptr);
  // The header "ns#ServiceUnavailable:x" loses what follows the colon and what precedes the hash,
  // which leaves "ServiceUnavailable".
  EXPECT_EQ(service_error->to_string(), "unhandled error (ServiceUnavailable)");
  EXPECT_EQ(service_error->meta().message(), std::optional<std::string>("later"));
  // One request each: a 503 is retryable, but the client makes one attempt.
  EXPECT_EQ(server.requests().size(), 3u);
  // None of these calls sets a field, and the body is then an empty object and not an empty text.
  EXPECT_EQ(server.requests()[0].body, "{}");
}

TEST_F(MetricsClientTest, ConfigurationLayerAndConstruction) {
  using tazu_types::region::SigningRegion;
  // Nothing is sent in this test, so the URL needs no server behind it.
  const auto with_region = builder("http://127.0.0.1:1").build();
  // Setting a region also stores a signing region in the configuration layer; the null check
  // guards the dereference that follows.
  ASSERT_NE(with_region.load<SigningRegion>(), nullptr);
  EXPECT_EQ(with_region.load<SigningRegion>()->region, "us-east-1");
  EXPECT_EQ(with_region.load<tazu_types::SigningName>()->name, "execute-api");
  EXPECT_EQ(with_region.config()->name(), "olvex_toolkit_telemetry_client::config::Config");
  // The retry partition is named after the service, without the region that this configuration has
  // set.
  EXPECT_EQ(tazu_client_frame::retry_partition_name(with_region), "toolkittelemetry");
  const auto without_region = builder("http://127.0.0.1:1", false).build();
  // Without a region there is no signing region at all, not an empty or default one.
  EXPECT_EQ(without_region.load<SigningRegion>(), nullptr);

  auto b = builder("http://127.0.0.1:1");
  // builder() has set a version, so it is taken out again to reach the check in from_conf.
  b.inner().behavior_version().reset();
  auto no_version = client::Client::from_conf(std::move(b).build());
  ASSERT_FALSE(no_version);
  // Building the configuration succeeds without a version; it is from_conf that refuses, with an
  // error value. Only the start of its text is fixed here.
  EXPECT_TRUE(no_version.error().to_string().starts_with(
      "Invalid client configuration: A behavior major version must be set when sending a request "
      "or constructing a "
      "client."));
  // The wrapper prints the resolver it holds inside its own name, so the inner debug text stays
  // visible.
  EXPECT_EQ(debug_render::to_debug(
                config::endpoint::DowncastParams(std::make_shared<FixedEndpoint>("u"))),
            "DowncastParams(FixedEndpoint(\"u\"))");
}

TEST_F(MetricsClientTest, ClientAndCallPluginOrder) {
  const auto metrics = make("http://127.0.0.1:1");
  const auto& plugins = metrics.handle()->runtime_plugins;
  // The shared handle holds client plugins alone; operation plugins join when a call assembles its
  // own list.
  EXPECT_TRUE(plugins.operation_plugins().empty());
  const auto client = kinds(plugins.client_plugins());
  // Four plugins are pinned by name below and at least one default must precede them. The bound
  // also keeps end() - 4 inside the list.
  ASSERT_GE(client.size(), 5u);
  const std::size_t n = client.size();
  // The defaults of the lowest order, the service plugin, the content-length default, the
  // client's own layer, no-auth; no call-metrics plugin and no auth options in the list.
  for (std::size_t i = 0; i + 4 < n; ++i) {
    // The loop condition i + 4 < n stops short of the last four plugins: with n = 10, indices 0 to
    // 5 are checked.
    EXPECT_EQ(plugins.client_plugins()[i]->order(), tazu_client_frame::Order::Defaults)
        << client[i];
  }
  EXPECT_EQ(std::vector<std::string>(client.end() - 4, client.end()),
            (std::vector<std::string>{"ServiceRuntimePlugin", "EnforceContentLengthRuntimePlugin",
                                      "StaticRuntimePlugin", "NoAuthRuntimePlugin"}));
  // The auth options belong to a call's list, as the loop below shows, and must not be in the
  // client's.
  EXPECT_EQ(std::count(client.begin(), client.end(), "DefaultAuthOptionsPlugin"), 0);

  using operation::post_metrics::PostMetrics;
  // Two rounds from the same handle: if assembling a call changed the shared list, the second
  // round would count two auth plugins.
  for (int call = 0; call < 2; ++call) {
    auto plugins_of_call =
        PostMetrics::operation_runtime_plugins(plugins, metrics.handle()->conf, std::nullopt);
    const auto listed = kinds(plugins_of_call.client_plugins());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "DefaultAuthOptionsPlugin"), 1);
    // Right after the service plugin, before every plugin of a higher order.
    EXPECT_EQ(std::vector<std::string>(listed.end() - 5, listed.end() - 2),
              (std::vector<std::string>{"ServiceRuntimePlugin", "DefaultAuthOptionsPlugin",
                                        "EnforceContentLengthRuntimePlugin"}));
    // No override was passed, so the operation itself is the one plugin here; DebugTexts shows the
    // second that an override adds.
    EXPECT_EQ(kinds(plugins_of_call.operation_plugins()), std::vector<std::string>{"PostMetrics"});
  }
  // The client's list is the same as before the two calls, so each call worked on its own copy.
  EXPECT_EQ(kinds(metrics.handle()->runtime_plugins.client_plugins()), client);

  // The operation's layer: signing settings, metadata.
  const auto layer = PostMetrics{}.config();
  ASSERT_TRUE(layer);
  EXPECT_EQ((*layer)->name(), "PostMetrics");
  // The signing settings travel in the operation's layer, so without this entry they would be
  // missing from a call.
  EXPECT_NE((*layer)->load<tazu_runtime::auth::SigV4OperationSigningConfig>(), nullptr);
  EXPECT_EQ(
      *(*layer)->load<tazu_vorlin_runtime_api::client::orchestrator::Metadata>(),
      (tazu_vorlin_runtime_api::client::orchestrator::Metadata{"PostMetrics", "toolkittelemetry"}));
}

TEST_F(MetricsClientTest, OwnPluginsByOrderAndTheInterceptorsOfACallInTheirRunOrder) {
  using tazu_client_frame::Order;
  using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
  using tazu_vorlin_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{200, {}, "{}"};
  });
  // The list keeps running order across the three recorders, which is compared after the real
  // call.
  auto seen = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  auto b = builder(server.url());
  // Added in the reverse of their orders: the list places each by its order.
  for (const auto& [name, order] :
       {std::pair{"own-nested", Order::NestedComponents},
        std::pair{"own-overrides", Order::Overrides}, std::pair{"own-defaults", Order::Defaults}}) {
    // The recorder carries its name into the interceptor list, where three plugins of the same
    // type can be told apart.
    b.inner().runtime_plugins().push_back(tazu_client_frame::SharedRuntimePlugin::make(
        StaticRuntimePlugin().with_order(order).with_runtime_components(
            RuntimeComponentsBuilder("own").with_interceptor(Recorder(name, seen, mutex)))));
  }
  auto made = client::Client::from_conf(std::move(b).build());
  ASSERT_TRUE(made) << made.error().to_string();
  const auto& plugins = made->handle()->runtime_plugins;
  const auto client = kinds(plugins.client_plugins());
  // The four fixed plugins and the three added here.
  ASSERT_GE(client.size(), 7u);
  // The own plugin of order Defaults right after the service plugin, that of Overrides after
  // no-auth, that of NestedComponents last.
  EXPECT_EQ(std::vector<std::string>(client.end() - 7, client.end()),
            (std::vector<std::string>{"ServiceRuntimePlugin", "StaticRuntimePlugin",
                                      "EnforceContentLengthRuntimePlugin", "StaticRuntimePlugin",
                                      "NoAuthRuntimePlugin", "StaticRuntimePlugin",
                                      "StaticRuntimePlugin"}));
  // The added plugins and the client's own layer all print as StaticRuntimePlugin, so the names
  // above can't tell them apart; the orders at these positions do.
  EXPECT_EQ(plugins.client_plugins()[client.size() - 6]->order(), Order::Defaults);
  EXPECT_EQ(plugins.client_plugins()[client.size() - 2]->order(), Order::Overrides);
  EXPECT_EQ(plugins.client_plugins()[client.size() - 1]->order(), Order::NestedComponents);

  // The interceptors of one call, in the order the orchestrator runs them.
  auto call = operation::post_metrics::PostMetrics::operation_runtime_plugins(
      plugins, made->handle()->conf, std::nullopt);
  // Client configuration is applied to the bag before the operation's, whose components are then
  // merged in. Swapping the two would change the interceptor order compared below.
  tazu_vorlin_types::config_bag::ConfigBag bag;
  auto components = call.apply_client_configuration(bag);
  components.merge_from(call.apply_operation_configuration(bag));
  std::vector<std::string> names;
  for (const auto& i : components.interceptors()) names.emplace_back(i.value.name());
  // The comparison starts at this interceptor and runs to the end, so whatever precedes it is left
  // open, but nothing may slip in between or after.
  const auto first = std::find(names.begin(), names.end(), "ConnectionPoisoningInterceptor");
  ASSERT_NE(first, names.end());
  EXPECT_EQ(
      std::vector<std::string>(first, names.end()),
      (std::vector<std::string>{
          "ConnectionPoisoningInterceptor", "ServiceClockSkewInterceptor", "RequestInfoInterceptor",
          "UserAgentInterceptor", "InvocationIdInterceptor", "RecursionDetectionInterceptor",
          "own-defaults", "EnforceContentLength", "own-overrides", "own-nested",
          "StalledStreamProtectionInterceptor", "PostMetricsEndpointParamsInterceptor"}));

  // A real call runs the three in that order.
  ASSERT_TRUE(run(made->post_metrics().send()));
  // Three entries, not six: assembling the plugins above ran no hook, and the one real call ran
  // each recorder once.
  EXPECT_EQ(*seen, (std::vector<std::string>{"own-defaults", "own-overrides", "own-nested"}));
}

TEST_F(MetricsClientTest, ARegionOverriddenForOneCallSignsThatCallOnly) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{200, {}, "{}"};
  });
  const auto metrics = make(server.url());
  // The override holds nothing but a region; endpoint, credentials and the rest still come from
  // the client.
  auto override_config = config::Builder().inner();
  override_config.set_region(tazu_types::region::Region("eu-west-1"));
  ASSERT_TRUE(run(metrics.post_metrics().config_override(std::move(override_config)).send()));
  // An override without a region leaves the client's.
  ASSERT_TRUE(run(metrics.post_metrics().config_override(config::Builder().inner()).send()));
  // A call with no override at all, after the other two, shows that the first call's region did
  // not stick to the client.
  ASSERT_TRUE(run(metrics.post_metrics().send()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The slashes make the search match a whole part of the credential scope, region followed by
  // service. Each call finishes before the next starts, so requests line up with this list.
  const std::vector<std::string> regions = {"/eu-west-1/execute-api/", "/us-east-1/execute-api/",
                                            "/us-east-1/execute-api/"};
  for (std::size_t i = 0; i < regions.size(); ++i) {
    EXPECT_NE(requests[i].header("authorization").find(regions[i]), std::string::npos)
        << i << ": " << requests[i].header("authorization");
  }
}

TEST_F(MetricsClientTest, DebugTexts) {
  using namespace operation::post_metrics;
  const auto metrics = make("http://127.0.0.1:1");
  const auto& client = metrics.handle()->runtime_plugins.client_plugins();
  // Found by type name because the number of default plugins before it is not fixed.
  const auto service = std::find_if(client.begin(), client.end(), [](const auto& p) {
    return kind(p) == "ServiceRuntimePlugin";
  });
  ASSERT_NE(service, client.end());
  // Even an override that sets nothing adds its plugin, which gives two operation plugins: the
  // operation at index 0 and the override at index 1. The iterator found next points into this
  // object, so it has to stay alive.
  auto call = PostMetrics::operation_runtime_plugins(
      metrics.handle()->runtime_plugins, metrics.handle()->conf, config::Builder().inner());
  const auto auth =
      std::find_if(call.client_plugins().begin(), call.client_plugins().end(),
                   [](const auto& p) { return kind(p) == "DefaultAuthOptionsPlugin"; });
  ASSERT_NE(auth, call.client_plugins().end());
  ASSERT_EQ(call.operation_plugins().size(), 2u);
  // Whole texts where the type has no fields; the start where it shows its components.
  const struct {
    std::string text;
    std::string expected;
    // True compares the whole text; false compares the beginning, for types whose output goes on
    // with component details that this test leaves open.
    bool whole;
  } cases[] = {
      {debug_render::to_debug(**service),
       "ServiceRuntimePlugin { config: None, runtime_components: RuntimeComponentsBuilder", false},
      {debug_render::to_debug(*call.operation_plugins()[1]),
       "ConfigOverrideRuntimePlugin { config: FrozenLayer(Layer { name: "
       "\"olvex_toolkit_telemetry_client::config::"
       "ConfigOverrideRuntimePlugin\"",
       false},
      {debug_render::to_debug(**auth),
       "DefaultAuthOptionsPlugin { runtime_components: RuntimeComponentsBuilder", false},
      {debug_render::to_debug(PostMetrics{}), "PostMetrics", true},
      {debug_render::to_debug(tazu_client_frame::RequestSerializer<PostMetrics>{}),
       "PostMetricsRequestSerializer", true},
      {debug_render::to_debug(tazu_client_frame::ResponseDeserializer<PostMetrics>{}),
       "PostMetricsResponseDeserializer", true},
      {debug_render::to_debug(PostMetricsEndpointParamsInterceptor{}),
       "PostMetricsEndpointParamsInterceptor", true},
      {debug_render::to_debug(config::endpoint::Params{}), "Params", true},
  };
  for (const auto& c : cases) {
    if (c.whole) {
      EXPECT_EQ(c.text, c.expected);
    } else {
      // A prefix test yields just true or false, so the text is added to the failure message.
      EXPECT_TRUE(c.text.starts_with(c.expected)) << c.text;
    }
  }
}

}  // namespace
}  // namespace olvex_toolkit_telemetry_client
