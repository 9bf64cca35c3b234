// Page addresses and the navigation policy of each window.
#include "jov_desktop/webview/navigation.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "jov_log/testing.hpp"

namespace jov_desktop::webview {
namespace {

using window_id::AUTOCOMPLETE_ID;
using window_id::DASHBOARD_ID;

TEST(NavigationPolicy, EachWindowAllowsItsHostsAndRefusesTheRestWithAWarning) {
  auto dashboard = navigation_handler(DASHBOARD_ID, dashboard::allowed_hosts());
  auto autocomplete = navigation_handler(AUTOCOMPLETE_ID, autocomplete::allowed_hosts());
  struct Case {
    const char* url;
    bool dashboard;
    bool autocomplete;
  } cases[] = {
      {"yelmcliresource://localhost", true, true},
      {"yelmcliresource://localhost/settings/general?x=1", true, true},
      {"http://localhost:3000/", true, true},
      {"http://127.0.0.1:8080/page", true, true},
      {"http://LOCALHOST/", true, true},  // web hosts are lower-cased before matching
      {"http://app.localhost/", false, true},
      {"http://evillocalhost/", false, false},
      {"http://localhost.evil.com/", false, false},
      {"http://127.0.0.10/", false, false},
      {"https://example.com/", false, false},
      {"about:blank", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh capture for each address keeps the warnings of earlier rows out of this row's
    // comparison.
    jov_log::testing::Capture capture;
    EXPECT_EQ(dashboard(c.url), c.dashboard);
    EXPECT_EQ(autocomplete(c.url), c.autocomplete);
    auto warnings = capture.find("denied url", jov_log::Level::Warn);
    std::vector<std::string> texts;
    for (const auto& w : warnings) texts.push_back(w.message);
    // Built in the order of the two calls above, because the vectors are compared element by
    // element. about:blank expects both lines, app.localhost just the dashboard's, and an address
    // open to both expects an empty list, so a stray warning fails as well.
    std::vector<std::string> expected;
    if (!c.dashboard) expected.push_back(std::string("dashboard denied url: ") + c.url);
    if (!c.autocomplete) expected.push_back(std::string("autocomplete denied url: ") + c.url);
    EXPECT_EQ(texts, expected);
    if (c.dashboard) {
      EXPECT_TRUE(
          capture.contains(jov_log::Level::Trace, std::string("dashboard allowed url: ") + c.url));
    }
  }
}

TEST(NavigationPolicy, PatternsThatDoNotCompileRefuseEverything) {
  jov_log::testing::Capture capture;
  // The pattern is ten characters long, so the offset 10 in the message is its end, where the
  // group is still open.
  auto handler = navigation_handler(DASHBOARD_ID, {"(localhost"});
  EXPECT_TRUE(capture.contains(
      jov_log::Level::Error,
      "Failed to compile regex: regex parse error at offset 10: missing closing parenthesis"));
  EXPECT_FALSE(handler("http://localhost/"));
}

TEST(PageAddresses, EnvironmentThenDeveloperSettingThenTheBuiltInOrigin) {
  testing::TempHome home;
  EXPECT_EQ(autocomplete::url().as_str(), "yelmcliresource://localhost");
  EXPECT_EQ(dashboard::url().as_str(), "yelmcliresource://localhost");

  home.write_settings({{"developer.dashboard.host", "not a url"},
                       {"developer.autocomplete.host", "http://localhost:3001"}});
  jov_log::testing::Capture capture;
  // A setting that does not parse is logged and passed over for the built-in origin, without
  // affecting the other window's setting.
  EXPECT_EQ(dashboard::url().as_str(), "yelmcliresource://localhost");
  EXPECT_TRUE(capture.contains(jov_log::Level::Error, "Failed to parse developer.dashboard.host"));
  EXPECT_EQ(autocomplete::url().as_str(), "http://localhost:3001/");

  // The settings written above stay in place, so these checks show the environment winning over
  // them, and the last one shows the fallback going to the setting rather than to the built-in
  // origin.
  test_support::ScopedEnv env;
  env.set("AUTOCOMPLETE_URL", "http://127.0.0.1:9000/ac")
      .set("DASHBOARD_URL", "http://127.0.0.1:9000/dash");
  EXPECT_EQ(autocomplete::url().as_str(), "http://127.0.0.1:9000/ac");
  EXPECT_EQ(dashboard::url().as_str(), "http://127.0.0.1:9000/dash");
  env.set("AUTOCOMPLETE_URL", "\xff\xfe");  // not UTF-8: as if unset
  EXPECT_EQ(autocomplete::url().as_str(), "http://localhost:3001/");
}

}  // namespace
}  // namespace jov_desktop::webview
