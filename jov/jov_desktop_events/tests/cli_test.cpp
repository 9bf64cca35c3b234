// The command line, deep links and the URL forms they rely on.
#include "jov_desktop/cli.hpp"

#include <gtest/gtest.h>

#include "jov_log/testing.hpp"

namespace jov_desktop {
namespace {

TEST(ParseUrlPage, DeepLinksGiveTheirRouteNoPageOrExitStatusOneWithTheirErrorLog) {
  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> page;  // when the start goes on
    bool exits = false;
    std::string log;  // the ERROR message, or empty for none
    std::vector<jov_log::Field> fields = {};
  } cases[] = {
      {std::nullopt, std::nullopt, false, ""},
      {"yelm://dashboard/settings/general", "/settings/general", false, ""},
      {"yelm://dashboard/settings/general?tab=1#top", "/settings/general", false, ""},
      {"yelm://dashboard", "", false, ""},
      {"yelm://dashboard/", "/", false, ""},
      {"YELM://dashboard/x", "/x", false, ""},  // the scheme is lower-cased
      {"yelm://Dashboard/x", std::nullopt, false, "Invalid deep link"},
      {"yelm://autocomplete/x", std::nullopt, false, "Invalid deep link"},
      {"yelm:dashboard", std::nullopt, false, "Invalid deep link"},
      {"https://example.com/x",
       std::nullopt,
       true,
       "Invalid scheme",
       {{"scheme", "https"}, {"url", "https://example.com/x"}}},
      {"https://EXAMPLE.com",
       std::nullopt,
       true,
       "Invalid scheme",
       {{"scheme", "https"}, {"url", "https://example.com/"}}},
      {"/settings/general",
       std::nullopt,
       true,
       "Failed to parse url",
       {{"err", "relative URL without a base"}, {"url", "/settings/general"}}},
      {"",
       std::nullopt,
       true,
       "Failed to parse url",
       {{"err", "relative URL without a base"}, {"url", ""}}},
      {"http://exa mple.com",
       std::nullopt,
       true,
       "Failed to parse url",
       {{"err", "invalid domain character"}, {"url", "http://exa mple.com"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.value_or("(none)"));
    jov_log::testing::Capture capture;
    auto result = parse_url_page(c.link);
    if (c.exits) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), 1);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, c.page);
    }
    auto events = capture.events();
    if (c.log.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, jov_log::Level::Error);
      EXPECT_EQ(events[0].message, c.log);
      EXPECT_EQ(events[0].fields, c.fields);
    }
  }
}

TEST(Url, ParsesTheFormsTheDesktopMeets) {
  struct Case {
    const char* text;
    const char* serialised;
    std::optional<std::string> host;
    const char* path;
  } cases[] = {
      {"yelmcliresource://localhost", "yelmcliresource://localhost", "localhost", ""},
      {"http://127.0.0.1:3000/x", "http://127.0.0.1:3000/x", "127.0.0.1", "/x"},
      {"http://LocalHost:80", "http://localhost/", "localhost", "/"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]", "/"},
      {"about:blank", "about:blank", std::nullopt, "blank"},
      {"https://a.localhost/a/../b/./c", "https://a.localhost/b/c", "a.localhost", "/b/c"},
      {"yelm://dashboard/a b", "yelm://dashboard/a%20b", "dashboard", "/a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = url::Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->as_str(), c.serialised);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->path(), c.path);
  }
  for (const char* bad : {"http://:80", "http://x:99999", "http://256.1.1.1", "http://[zz]/"}) {
    EXPECT_FALSE(url::Url::parse(bad)) << bad;
  }
  auto base = *url::Url::parse("yelmcliresource://localhost");
  base.set_path("settings");
  EXPECT_EQ(base.as_str(), "yelmcliresource://localhost/settings");
}

TEST(CommandLine, SwitchesAndOneLinkParseAndAnythingElseEndsTheProcess) {
  const char* ok[] = {"yelm_desktop", "--no-dashboard", "--kill-old", "yelm://dashboard/x"};
  auto parsed = cli::parse(4, ok);
  EXPECT_FALSE(parsed.exit_status);
  EXPECT_TRUE(parsed.cli.no_dashboard);
  EXPECT_TRUE(parsed.cli.kill_old);
  EXPECT_FALSE(parsed.cli.allow_multiple);
  EXPECT_EQ(parsed.cli.url_link, "yelm://dashboard/x");

  const char* two_links[] = {"yelm_desktop", "a", "b"};
  EXPECT_NE(cli::parse(3, two_links).exit_status.value_or(0), 0);
  const char* switch_value[] = {"yelm_desktop", "--kill-old=yes"};
  EXPECT_NE(cli::parse(2, switch_value).exit_status.value_or(0), 0);
  const char* unknown[] = {"yelm_desktop", "--frobnicate"};
  EXPECT_NE(cli::parse(2, unknown).exit_status.value_or(0), 0);
}

}  // namespace
}  // namespace jov_desktop
