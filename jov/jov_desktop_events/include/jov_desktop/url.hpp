// Absolute URLs as web pages see them: the URL Standard's parsing for the forms the desktop
// meets (deep links, page addresses, navigations), and its serialisation.
//
// The scheme is lower-cased. For the web schemes (http, https, ws, wss, ftp, file) the host
// is a domain lower-cased, an IPv4 address or a bracketed IPv6 address, the default port is
// dropped and an empty path becomes "/"; for every other scheme the host is kept as written
// ("yelm://Dashboard" keeps "Dashboard") and the path may be empty. A URL without "//" after
// its scheme ("about:blank") has no host. International domain names are refused.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jov_desktop::url {

// Why a text is not an absolute URL; `display` is the parser's message.
struct ParseError {
  enum class Kind {
    RelativeUrlWithoutBase,
    EmptyHost,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    IdnaError,
  };
  Kind kind;
  // "relative URL without a base", "empty host", "invalid port number", ...
  std::string_view display() const;
};

class Url {
 public:
  [[nodiscard]] static base_error::Result<Url, ParseError> parse(std::string_view text);

  // The serialisation, e.g. "yelmcliresource://localhost", "https://example.com/".
  const std::string& as_str() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::optional<std::string>& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Replaces the path (percent-encoding what a path cannot hold; a URL with a host gets a
  // leading "/").
  void set_path(std::string_view path);

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  void serialise();

  std::string text_;
  std::string scheme_;
  std::string userinfo_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool special_ = false;
};

}  // namespace jov_desktop::url
