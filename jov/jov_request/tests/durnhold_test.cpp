// The corporate sign-on cookie file: one table of lines and what each yields.

#include "jov_request/durnhold.hpp"

#include <gtest/gtest.h>

namespace {

using jov_request::durnhold::Cookie;
using jov_request::durnhold::DurnholdCookies;
using namespace std::chrono_literals;

const std::chrono::sys_seconds kNow{std::chrono::seconds(1'700'000'000)};

TEST(DurnholdCookies, FileTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> cookies;  // URL, Set-Cookie line
    const char* error;                                         // display, when the load fails
  } cases[] = {
      {"HttpOnly line with subdomains",
       "#HttpOnly_.sso.example.invalid\tTRUE\t/\tTRUE\t0\tsid\tv1\n",
       {{"https://sso.example.invalid/",
         "sid=v1; Path=/; Domain=sso.example.invalid; Secure; HttpOnly"}},
       nullptr},
      {"host-only",
       "sso.example.invalid\tFALSE\t/p\tFALSE\t0\tsid\tv1\n",
       {{"https://sso.example.invalid/p", "sid=v1; Path=/p"}},
       nullptr},
      {"comments, blank and indented lines, CRLF, an eighth field",
       "# a remark\r\n   \r\n  a.invalid\tFALSE\t/\tFALSE\t+4000000000\tn\tv\textra\r\n",
       {{"https://a.invalid/", "n=v; Path=/; Expires=Tue, 02 Oct 2096 07:06:40 GMT"}},
       nullptr},
      {"expired and negative expiries are dropped",
       "a.invalid\tFALSE\t/\tFALSE\t1\tn\tv\na.invalid\tFALSE\t/\tFALSE\t-5\tn\tv\n",
       {},
       nullptr},
      {"domain only",
       "a.invalid\n",
       {},
       "parse error (in ~/.durnhold/cookie): cookie domain not set"},
      {"no path",
       "a.invalid\tTRUE\n",
       {},
       "parse error (in ~/.durnhold/cookie): https only not set"},
      {"no HTTPS flag",
       "a.invalid\tTRUE\t/\n",
       {},
       "parse error (in ~/.durnhold/cookie): durnhold cookie HTTPS only field not set"},
      {"no expiry",
       "a.invalid\tTRUE\t/\tTRUE\n",
       {},
       "parse error (in ~/.durnhold/cookie): expiry was not set"},
      {"no name",
       "a.invalid\tTRUE\t/\tTRUE\t0\n",
       {},
       "parse error (in ~/.durnhold/cookie): cookie name not set"},
      {"no value",
       "a.invalid\tTRUE\t/\tTRUE\t0\tn\n",
       {},
       "parse error (in ~/.durnhold/cookie): cookie value not set"},
      {"bad subdomain flag",
       "a.invalid\ttrue\t/\tTRUE\t0\tn\tv\n",
       {},
       "parse error (in ~/.durnhold/cookie): include subdomains field in durnhold cookie not TRUE "
       "or FALSE"},
      {"bad HTTPS flag",
       "a.invalid\tTRUE\t/\tyes\t0\tn\tv\n",
       {},
       "parse error (in ~/.durnhold/cookie): HTTPS only field in durnhold cookie not TRUE or "
       "FALSE"},
      {"digits and a letter",
       "a.invalid\tTRUE\t/\tTRUE\t12a\tn\tv\n",
       {},
       "parse error (in ~/.durnhold/cookie): expiry was not a number"},
      {"a lone sign",
       "a.invalid\tTRUE\t/\tTRUE\t+\tn\tv\n",
       {},
       "parse error (in ~/.durnhold/cookie): expiry was not a number"},
      {"beyond the dates",
       "a.invalid\tTRUE\t/\tTRUE\t9000000000000\tn\tv\n",
       {},
       "parse error (in ~/.durnhold/cookie): expiry was not a valid Unix timestamp"},
      {"one bad line spoils the file",
       "a.invalid\tFALSE\t/\tFALSE\t0\tn\tv\nbad\n",
       {},
       "parse error (in ~/.durnhold/cookie): cookie domain not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = DurnholdCookies::parse(c.text, kNow);
    if (c.error) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [url, cookie] : parsed->cookies)
      got.emplace_back(url, cookie.set_cookie_line());
    EXPECT_EQ(got, c.cookies);
  }
}

}  // namespace
