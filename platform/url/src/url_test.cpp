// The parser against the standard's answers: what parses and how it serializes, and what
// fails and why. Cases are taken from the standard's own examples and its rules.

#include "platform_url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform_url {
namespace {

TEST(Url, WhatParsesAndHowItSerializes) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      // A special scheme needs no slashes; case folds in the scheme and the host only.
      {"http:example.com", "http://example.com/"},
      {"HTTP://Example.COM:8080/A", "http://example.com:8080/A"},
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:0080", "http://example.com/"},
      {"file:///x", "file:///x"},
      {"file://localhost/etc", "file:///etc"},
      {"file:c|/x", "file:///c:/x"},
      // Spaces and other code points are percent-encoded, each part by its own set.
      {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
      {"http://example.com/'?'", "http://example.com/'?%27"},
      {"foo://example.com/?'", "foo://example.com/?'"},
      {"http://example.com/\xC3\xA9", "http://example.com/%C3%A9"},
      // Tabs and newlines go, and leading and trailing controls and spaces.
      {" \t https://exa\nmple.com/x\r\n ", "https://example.com/x"},
      // Dot segments, and backslashes as slashes in special URLs.
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
      {"http:\\\\example.com\\a", "http://example.com/a"},
      // Credentials.
      {"http://user:p@ss@example.com/", "http://user:p%40ss@example.com/"},
      {"http://:secret@example.com", "http://:secret@example.com/"},
      // Hosts: percent-decoded, IDNA, IPv4 in its number forms, IPv6.
      {"http://%41.com", "http://a.com/"},
      {"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://192.168.257.", "http://192.168.1.1/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://1.2.0x1g/x", "http://1.2.0x1g/x"},  // the last label is no number
      {"http://[::1]:3000", "http://[::1]:3000/"},
      {"http://[1:0:0:0:0:0:0:2]", "http://[1::2]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      // Other schemes: opaque paths, opaque hosts.
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"foo://user@h%C3%A9st:99/p?q#f", "foo://user@h%C3%A9st:99/p?q#f"},
      {"foo:/.//x", "foo:/.//x"},
      {"foo://", "foo://"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().display();
    EXPECT_EQ(url->href(), c.href) << c.input;
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << c.href;
    EXPECT_EQ(again->href(), c.href);
  }
}

TEST(Url, PartsOfAUrl) {
  auto url = Url::parse("https://u:p@Example.com:8443/a/b?q=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), std::optional<std::string>("example.com"));
  EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query(), std::optional<std::string>("q=1"));
  EXPECT_EQ(url->fragment(), std::optional<std::string>("top"));
  EXPECT_TRUE(url->is_special());
  auto opaque = Url::parse("mailto:x");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host());
  EXPECT_EQ(opaque->pathname(), "x");
}

TEST(Url, WhatFailsAndWhy) {
  struct Case {
    const char* input;
    const char* reason;
  };
  const Case cases[] = {
      {"", "missing-scheme-non-relative-URL"},
      {"not a url", "missing-scheme-non-relative-URL"},
      {"//example.com/x", "missing-scheme-non-relative-URL"},
      {"1http://example.com", "missing-scheme-non-relative-URL"},
      {"http://", "host-missing"},
      {"http:", "host-missing"},
      {"http://user@/x", "host-missing"},
      {"http://:80/", "host-missing"},
      {"http://exa mple.com/", "domain-invalid-code-point"},
      {"http://exa%20mple.com/", "domain-invalid-code-point"},
      {"http://a<b/", "domain-invalid-code-point"},
      {"http://1.2.3.256/", "IPv4-out-of-range-part"},
      {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
      {"http://1.0x1g.3/", "IPv4-non-numeric-part"},
      {"http://4294967296/", "IPv4-out-of-range-part"},
      {"http://[::1/", "IPv6-unclosed"},
      {"http://[1::2::3]/", "IPv6-multiple-compression"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "IPv6-too-many-pieces"},
      {"http://[1:2]/", "IPv6-too-few-pieces"},
      {"http://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part"},
      {"http://example.com:65536/", "port-out-of-range"},
      {"http://example.com:8o/", "port-invalid"},
      {"foo://host with space/", "host-invalid-code-point"},
      {"foo://a^b/", "host-invalid-code-point"},
      {"http://xn--a.com/", "domain-to-ASCII"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().reason(), c.reason) << c.input;
    EXPECT_EQ(url.error().display(), "invalid URL: " + std::string(c.reason));
  }
}

}  // namespace
}  // namespace platform_url
