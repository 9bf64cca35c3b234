// Region providers: the environment, the selected profile through source_profile, and the
// default chain's order.
#include "tazu_config/region.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support.hpp"

namespace {

using tazu_config::environment::region::EnvironmentVariableRegionProvider;
using tazu_config::meta::region::Region;
using tazu_config::meta::region::RegionProviderChain;
using tazu_config::provider_config::ProviderConfig;
using tazu_config_test::machine;
using tazu_config_test::Pairs;
using tazu_config_test::run;
using tazu_types::os_shim_internal::Env;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Level;

// Runs a provider to its end and returns the region's text. nullopt means no region, which the
// tests keep apart from a region with empty text.
std::optional<std::string> answer(const tazu_config::meta::region::ProvideRegion& p) {
  auto r = run(p.region().await());
  return r ? std::optional<std::string>(r->as_str()) : std::nullopt;
}

TEST(EnvironmentRegion, VariablePrecedence) {
  struct Case {
    Pairs vars;
    std::optional<std::string> region;
  };
  // The two odd values behave differently: an empty TAZU_REGION is an answer and stops the search,
  // while one that is not UTF-8 counts as unset and lets TAZU_DEFAULT_REGION through.
  const Case cases[] = {
      {{{"TAZU_REGION", "eu-west-1"}, {"TAZU_DEFAULT_REGION", "us-east-1"}}, "eu-west-1"},
      {{{"TAZU_DEFAULT_REGION", "us-east-1"}}, "us-east-1"},
      {{{"TAZU_REGION", ""}, {"TAZU_DEFAULT_REGION", "us-east-1"}}, ""},  // empty is a region
      {{{"TAZU_REGION", "eu\xff"}, {"TAZU_DEFAULT_REGION", "us-east-1"}}, "us-east-1"},
      {{{"TAZU_REGION", " x "}}, " x "},  // not trimmed
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const EnvironmentVariableRegionProvider p(Env::from_pairs(c.vars));
    // The provider must answer without suspending, so a caller can use the result without an event
    // loop.
    EXPECT_TRUE(p.region().is_ready());
    EXPECT_EQ(answer(p), c.region);
  }
  EXPECT_EQ(debug_render::to_debug(static_cast<const tazu_vorlin_runtime_api::shared::DebugObject&>(
                EnvironmentVariableRegionProvider(Env::from_pairs({})))),
            "EnvironmentVariableRegionProvider { env: Env(Fake({})) }");
}

// Covers the walk through source_profile: an own region first, then links of one and two steps,
// then the dead ends.
TEST(ProfileRegion, SourceProfileChains) {
  struct Case {
    const char* selected;
    const char* files;
    std::optional<std::string> region;
  };
  // In the loop case a leads to b and b back to a, which has been visited, so the walk ends
  // without a region. A self-reference, an unknown source, an unknown selected profile and an
  // empty file end the same way.
  const Case cases[] = {
      {"a", "[profile a]\nregion = own\nsource_profile = b\n[profile b]\nregion = other\n", "own"},
      {"a", "[profile a]\nsource_profile = b\n[profile b]\nregion = from-b\n", "from-b"},
      {"a",
       "[profile a]\nsource_profile = b\n[profile b]\nsource_profile = c\n[profile c]\nregion = "
       "c1\n",
       "c1"},
      {"a", "[profile a]\nsource_profile = b\n[profile b]\nsource_profile = a\n",
       std::nullopt},  // loop
      {"a", "[profile a]\nsource_profile = a\n", std::nullopt},
      {"a", "[profile a]\nsource_profile = nowhere\n", std::nullopt},
      {"missing", "[profile a]\nregion = r\n", std::nullopt},
      {"a", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = machine({{"TAZU_PROFILE", c.selected}}, c.files);
    const auto conf = ProviderConfig().with_fs(m.fs).with_env(m.env);
    // Created anew for each case, so the check below sees only the events of that one lookup.
    CaptureEvents capture;
    EXPECT_EQ(answer(tazu_config::profile::region::Builder().configure(conf).build()), c.region)
        << c.files;
    // Dead ends are ordinary results here: even a loop or an unknown source must not log a warning
    // under this target.
    EXPECT_TRUE(
        tazu_vorlin_types_testing::messages(capture, "tazu_config::profile::region", Level::Warn)
            .empty());
  }
  // Profile files that fail to load: no region.
  auto m = machine({{"TAZU_CONFIG_FILE", "/none"}}, "[default]\nregion = r\n");
  // The list names only "/none", so the machine's readable file with region = r is not consulted.
  // The load fails, and the provider reports that as no region.
  const auto broken = ProviderConfig().with_fs(m.fs).with_env(m.env).with_profile_config(
      tazu_config::provider_config::EnvConfigFiles{{tazu_runtime::env_config::file::FilePath{
          tazu_runtime::env_config::file::EnvConfigFileKind::Config, "/none"}}},
      std::nullopt);
  EXPECT_EQ(answer(tazu_config::profile::region::Builder().configure(broken).build()),
            std::nullopt);
}

// Answers a fixed region (or none) and counts how often it was asked.
struct Counting final : tazu_config::meta::region::ProvideRegion {
  std::optional<std::string> answer;
  // The chain stores copies of the providers. The shared pointer lets all copies count on one
  // number, so the test can read it from outside.
  std::shared_ptr<int> asked = std::make_shared<int>(0);
  tazu_config::meta::region::RegionFuture region() const override {
    // region() is const, but the count can still change because it lies behind the pointer.
    ++*asked;
    return tazu_config::meta::region::RegionFuture::ready(
        answer ? std::optional<Region>(Region(*answer)) : std::nullopt);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Counting"); }
};

TEST(RegionChain, FirstRegionWinsInsideSpans) {
  // A chain without providers is valid and has no answer.
  EXPECT_EQ(answer(RegionProviderChain()), std::nullopt);
  Counting none, found, later;
  found.answer = "r2";
  later.answer = "r3";
  // Kept to show later that the third provider's counter is still at zero.
  auto asked_later = later.asked;
  const auto chain = RegionProviderChain::first_try(none).or_else(found).or_else(later);
  CaptureEvents capture;
  EXPECT_EQ(answer(chain), "r2");
  EXPECT_EQ(*asked_later, 0);
  std::vector<std::string> spans;
  // Picks out the events that mark the opening of a span, and collects the provider named in each,
  // in order.
  for (const auto& e : capture.events()) {
    if (e.target == "tazu_config::meta::region" && e.field("span") && *e.field("span") == "new") {
      EXPECT_EQ(e.message, "region_provider_chain");
      EXPECT_EQ(e.level, Level::Debug);
      spans.push_back(*e.field("provider"));
    }
  }
  // Two spans for three providers: one for the provider with no answer and one for the one that
  // had it. The third was never reached.
  EXPECT_EQ(spans, (std::vector<std::string>{"Counting", "Counting"}));
  // A plain region is a provider too and answers with itself.
  EXPECT_EQ(answer(Region("fixed")), "fixed");
}

// Checks the order of the default chain by its results, and by whether the local metadata server
// was contacted.
TEST(DefaultRegionChain, EnvironmentThenProfileThenInstanceMetadata) {
  // Stands in for the metadata service: a PUT hands out a session token, any other request gets
  // the region.
  tazu_vorlin_runtime_testing::LoopbackServer imds(
      [](const tazu_vorlin_runtime_testing::RecordedRequest& r) {
        if (r.method == "PUT")
          return tazu_vorlin_runtime_testing::Reply{
              200, {{"x-tazu-bramm-metadata-token-ttl-seconds", "60"}}, "t"};
        return tazu_vorlin_runtime_testing::Reply{200, {}, "from-imds"};
      });
  const char* files = "[default]\nregion = from-profile\n";
  struct Case {
    Pairs vars;
    std::optional<std::string> region;
    // Separates "no answer" from "not asked": the metadata service must stay untouched whenever an
    // earlier source answers or the switch is on.
    bool asks_instance_metadata;
  };
  // The profile "other" is not in the files, so the profile source has no region and the chain
  // reaches the metadata service. With the switch on, it ends with none and no request.
  const Case cases[] = {
      {{{"TAZU_REGION", "from-env"}}, "from-env", false},
      {{{"TAZU_REGION", ""}}, "", false},
      {{}, "from-profile", false},
      {{{"TAZU_PROFILE", "other"}}, "from-imds", true},
      {{{"TAZU_PROFILE", "other"}, {"TAZU_BRAMM_METADATA_DISABLED", "TRUE"}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto vars = c.vars;
    // The endpoint is set in every case, also where no request is expected, so an unwanted one
    // would reach this server and be counted.
    vars.emplace_back("TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", imds.url());
    auto m = machine(vars, files);
    const auto conf = ProviderConfig().with_fs(m.fs).with_env(m.env).with_http_client(
        tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
    // The server is shared by the cases and keeps its record of requests, so only the difference
    // belongs to this case.
    const auto before = imds.requests().size();
    const auto chain = tazu_config::default_provider::region::Builder().configure(conf).build();
    EXPECT_EQ(answer(chain), c.region);
    // Two requests are one for the token and one for the region. Each case builds a new chain and
    // so fetches its own token.
    EXPECT_EQ(imds.requests().size() - before, c.asks_instance_metadata ? 2u : 0u);
  }
}

TEST(ImdsRegion, TheSwitchTheAnswerAndFailures) {
  // Atomic because the handler that reads it may run on another thread than the test that sets it.
  std::atomic<int> status{200};
  tazu_vorlin_runtime_testing::LoopbackServer imds(
      [&](const tazu_vorlin_runtime_testing::RecordedRequest& r) {
        if (r.method == "PUT")
          return tazu_vorlin_runtime_testing::Reply{
              200, {{"x-tazu-bramm-metadata-token-ttl-seconds", "21600"}}, "t"};
        // The status applies only to requests other than PUT, so in the 404 case the token is
        // still granted and the region request is what fails. The newline in the body is there to
        // show that the answer is not trimmed.
        return tazu_vorlin_runtime_testing::Reply{
            static_cast<unsigned>(status.load()), {}, "us-test-1\n"};
      });
  struct Case {
    Pairs vars;
    int status;
    std::optional<std::string> region;
    // Counts GET requests alone, which leaves the token exchange out of the number.
    std::size_t data_requests;
    std::string event;  // the one event of the call
  };
  // The switch ignores case but nothing more: "TRUE" and "True" turn the service off, while "
  // true", "true\n" and "1" leave it on and the region is fetched.
  const Case cases[] = {
      {{{"TAZU_BRAMM_METADATA_DISABLED", "TRUE"}},
       200,
       std::nullopt,
       0,
       "not using IMDS to load region, IMDS is disabled"},
      {{{"TAZU_BRAMM_METADATA_DISABLED", "True"}},
       200,
       std::nullopt,
       0,
       "not using IMDS to load region, IMDS is disabled"},
      {{{"TAZU_BRAMM_METADATA_DISABLED", " true"}},
       200,
       "us-test-1\n",
       1,
       "loaded region from IMDS"},
      {{{"TAZU_BRAMM_METADATA_DISABLED", "true\n"}},
       200,
       "us-test-1\n",
       1,
       "loaded region from IMDS"},
      {{{"TAZU_BRAMM_METADATA_DISABLED", "1"}}, 200, "us-test-1\n", 1, "loaded region from IMDS"},
      {{}, 404, std::nullopt, 1, "failed to load region from IMDS"},
  };
  for (const auto& c : cases) {
    // Must be set before the provider is asked, since the server reads it while answering.
    status = c.status;
    auto vars = c.vars;
    vars.emplace_back("TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", imds.url());
    const auto conf =
        ProviderConfig()
            .with_env(Env::from_pairs(vars))
            .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
                tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
    const auto provider = tazu_config::imds::region::Builder().configure(conf).build();
    std::size_t before = 0;
    // Adds one for each GET and zero for anything else. The same count is taken after the call,
    // and the difference is this case's share.
    for (const auto& r : imds.requests()) before += r.method == "GET";
    CaptureEvents capture;
    EXPECT_EQ(answer(provider), c.region);
    std::size_t after = 0;
    for (const auto& r : imds.requests()) after += r.method == "GET";
    EXPECT_EQ(after - before, c.data_requests);
    std::vector<std::string> events;
    for (const auto& e : capture.events()) {
      // Events about the span itself carry the same target, so they are dropped by their name to
      // leave the messages logged by the load.
      if (e.target == "tazu_config::imds::region" && e.message != "imds_load_region")
        events.push_back(e.message);
    }
    // Compares the whole list, so an extra event fails the test just as a missing one does.
    EXPECT_EQ(events, std::vector<std::string>{c.event});
  }
  // Every call asks the service again.
  status = 200;
  const auto conf =
      ProviderConfig()
          .with_env(Env::from_pairs({{"TAZU_BRAMM_METADATA_SERVICE_ENDPOINT", imds.url()}}))
          .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
              tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
  // One provider serves both calls below. It keeps its token, valid for 21600 seconds, and so asks
  // for it once, but the region itself is not cached.
  const auto provider = tazu_config::imds::region::Builder().configure(conf).build();
  const auto before = imds.requests().size();
  EXPECT_EQ(answer(provider), "us-test-1\n");
  EXPECT_EQ(answer(provider), "us-test-1\n");
  EXPECT_EQ(imds.requests().size() - before, 3u);  // one token, two region requests
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the text is the environment, which includes the server's own URL.
  EXPECT_EQ(debug_render::to_debug(provider).rfind(
                "ImdsRegionProvider { client: IMDS client truncated for readability, env: ", 0),
            0u);
}

}  // namespace
