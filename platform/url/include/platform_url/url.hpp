#pragma once

// URLs as browsers parse them: the basic URL parser of the WHATWG URL Standard for an
// absolute URL (no base URL), with its host parsing (domains through IDNA, IPv4 in all
// its number forms, IPv6, opaque hosts of other schemes) and its serialization.
//
//   auto url = platform_url::Url::parse("HTTP://Example.COM:80/a b");
//   url->href();   // "http://example.com/a%20b"
//
// Parsing fails where the standard's parser returns failure (no scheme, a special URL
// without a host, a forbidden code point in a host, a bad IPv4 or IPv6 address, a port
// above 65535, ...); validation errors that the standard lets pass do not fail it.

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base_error/error.hpp"

namespace platform_url {

// Why a text is not a URL: the standard's name of the failing check.
class UrlError final : public base_error::StdError {
 public:
  explicit UrlError(std::string_view reason) : reason_(reason) {}
  // "missing-scheme-non-relative-URL", "host-missing", "port-out-of-range", ...
  std::string_view reason() const { return reason_; }
  std::string display() const override;
  std::string debug() const override;

 private:
  std::string_view reason_;  // static text
};

class Url {
 public:
  [[nodiscard]] static base_error::Result<Url, UrlError> parse(std::string_view input);

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialized host ("example.com", "127.0.0.1", "[::1]", or "" for an empty host), or
  // none for a URL without one ("mailto:x").
  const std::optional<std::string>& host() const { return host_; }
  // None when absent or the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The path as serialized ("/a/b", or the opaque path of "mailto:x").
  std::string pathname() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // The whole URL, serialized.
  std::string href() const;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_path_text_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform_url
