// The product's identity in "user-agent": the stored SDK user agent when there is one, else
// one made for the request with the version item, the application name and the cleaned
// tooling variable; without API metadata the hook fails and the request keeps its header.

#include "jov_tazu_common/user_agent_override_interceptor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tazu_runtime/user_agent.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace {

namespace ctx = tazu_vorlin_runtime_api::client::interceptors::context;
namespace ua = tazu_runtime::user_agent;
using jov_tazu_common::user_agent_override_interceptor::UserAgentOverrideInterceptor;
using tazu_types::os_shim_internal::Env;
using tazu_vorlin_types::CowStr;
using tazu_vorlin_types::config_bag::ConfigBag;

ua::ApiMetadata api_metadata() {
  return ua::ApiMetadata{CowStr::borrowed("lanternscribe"), "0.9.1"};
}

struct Intercepted {
  std::string error;
  std::vector<std::string> user_agent;
};

// Runs the hook on a request whose "user-agent" is "theirs/1.0".
Intercepted run(const UserAgentOverrideInterceptor& interceptor, ConfigBag& bag) {
  auto components =
      tazu_vorlin_runtime_testing::bare_operation_components(std::nullopt, std::nullopt);
  EXPECT_TRUE(components);
  ctx::InterceptorContext context(ctx::Input::make(1));
  tazu_vorlin_runtime_api::http::request::Request request(
      tazu_vorlin_types::body::SdkBody::empty());
  EXPECT_TRUE(request.headers_mut().append("user-agent", std::string("theirs/1.0")));
  context.set_request(std::move(request));
  ctx::wrappers::InterceptorContextMut mut(context);
  Intercepted out;
  if (auto hooked = interceptor.modify_before_signing(mut, *components, bag); !hooked)
    out.error = hooked.error()->to_string();
  for (auto v : context.request()->headers().get_all("user-agent")) out.user_agent.emplace_back(v);
  return out;
}

TEST(UserAgentOverride, TheFullSdkUserAgentReplacesTheHeader) {
  const std::string base =
      ua::TazuUserAgent::new_from_environment(Env::from_pairs({}), api_metadata()).tazu_ua_header();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool app_name;
    std::string appended;  // after the SDK's own items
  };
  const std::vector<Case> cases = {
      {"no tooling variable", {}, false, " md/Version-1.12.7"},
      {"with the application name", {}, true, " md/Version-1.12.7 app/OrvaneYelm-For-CLI"},
      {"space and slash in the tooling value",
       {{"TAZU_TOOLING_USER_AGENT", "my tool/2.0"}},
       false,
       " md/Version-1.12.7 md/my-tool-2.0"},
      {"accented letter",
       {{"TAZU_TOOLING_USER_AGENT", "caf\xc3\xa9"}},
       false,
       " md/Version-1.12.7 md/caf-"},
      {"empty tooling value", {{"TAZU_TOOLING_USER_AGENT", ""}}, false, " md/Version-1.12.7 md/"},
      {"every allowed sign kept",
       {{"TAZU_TOOLING_USER_AGENT", "a!#$%&'*+-.^_`|~:"}},
       false,
       " md/Version-1.12.7 md/a!#$%&'*+-.^_`|~-"},
  };
  for (const Case& c : cases) {
    ConfigBag bag;
    bag.interceptor_state().store_put(api_metadata());
    if (c.app_name) bag.interceptor_state().store_put(jov_tazu_common::app_name());
    const Intercepted out = run(UserAgentOverrideInterceptor(Env::from_pairs(c.env)), bag);
    EXPECT_EQ(out.error, "") << c.name;
    ASSERT_EQ(out.user_agent.size(), 1u) << c.name;
    // The application name follows the metadata items in the SDK's rendering.
    EXPECT_EQ(out.user_agent[0], base + c.appended) << c.name;
    // Made for this request only.
    EXPECT_EQ(bag.load<ua::TazuUserAgent>(), nullptr) << c.name;
  }
}

TEST(UserAgentOverride, AStoredUserAgentIsUsedAsItIs) {
  ConfigBag bag;
  auto stored = ua::TazuUserAgent::new_from_environment(Env::from_pairs({}), api_metadata());
  stored.with_app_name(jov_tazu_common::app_name());
  const std::string full = stored.tazu_ua_header();
  bag.interceptor_state().store_put(std::move(stored));
  // The tooling variable is not consulted when the SDK's interceptor left its user agent.
  const Intercepted out =
      run(UserAgentOverrideInterceptor(Env::from_pairs({{"TAZU_TOOLING_USER_AGENT", "x"}})), bag);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.user_agent, std::vector<std::string>{full});
  EXPECT_NE(full.find(" app/OrvaneYelm-For-CLI"), std::string::npos) << full;
}

TEST(UserAgentOverride, WithoutApiMetadataTheHookFailsAndTheHeaderStays) {
  ConfigBag bag;
  const UserAgentOverrideInterceptor interceptor(Env::from_pairs({}));
  const Intercepted out = run(interceptor, bag);
  EXPECT_EQ(out.error,
            "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. "
            "This is a bug. Please file an "
            "issue.");
  EXPECT_EQ(out.user_agent, std::vector<std::string>{"theirs/1.0"});
  EXPECT_EQ(interceptor.name(), "UserAgentOverrideInterceptor");
}

}  // namespace
