#pragma once

// The corporate sign-on cookies: the cookie file "~/.durnhold/cookie" (Netscape layout, one
// cookie per line: domain, include-subdomains, path, HTTPS-only, expiry, name, value,
// separated by tabs) read into cookies with the URL each belongs to.

#include <base_error/result.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "jov_os_shim/error.hpp"
#include "jov_request/request_client.hpp"
#include "jov_util/directories.hpp"

namespace jov_request::durnhold {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::optional<std::string> domain;  // the Domain attribute: set for "include subdomains"
  bool secure = false;
  bool http_only = false;
  std::optional<std::chrono::sys_seconds> expires;
  // The cookie as a Set-Cookie line carries it.
  std::string set_cookie_line() const;
  friend bool operator==(const Cookie&, const Cookie&) = default;
};

class DurnholdError : public jov_os_shim::StdError {
 public:
  enum class Kind {
    FailedToRead,
    HomeNotSet,
    DurnholdError,
    NoCookieFound,
    NoHostSet,
    ParseError,
    StreamingBodyUnsupported,
    Directories
  };
  static DurnholdError failed_to_read(std::string io_error) {
    return DurnholdError(Kind::FailedToRead, std::move(io_error));
  }
  static DurnholdError no_cookie_found() { return DurnholdError(Kind::NoCookieFound, {}); }
  static DurnholdError parse_error(std::string text) {
    return DurnholdError(Kind::ParseError, std::move(text));
  }
  static DurnholdError directories(const jov_util::directories::DirectoryError& e) {
    return DurnholdError(Kind::Directories, e.display());
  }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const override;
  std::string debug() const override;

 private:
  DurnholdError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The largest cookie file read: a real one holds a few cookies.
inline constexpr std::size_t kMaxCookieFileBytes = std::size_t{1} << 20;

// Cookies in file order, each with its URL ("https://" + host + path).
struct DurnholdCookies {
  std::vector<std::pair<std::string, Cookie>> cookies;

  // Parses a cookie file's text; cookies whose expiry is not later than `now` are dropped.
  static base_error::Result<DurnholdCookies, DurnholdError> parse(std::string_view text,
                                                                  std::chrono::sys_seconds now);
  // Reads "~/.durnhold/cookie", which must be a regular file of at most kMaxCookieFileBytes;
  // it blocks, so async callers run it on the blocking pool.
  static base_error::Result<DurnholdCookies, DurnholdError> load_default();
};

// Where the redirect-restricted client may be sent on: the corporate sign-on host and the
// content network's cookie-signing host, and the most redirects it follows in a row.
struct ClientSettings {
  std::string sign_on_host = "sso.durnhold.invalid";
  std::string cookie_signing_host = "cookie-signer.content.durnhold.invalid";
  int max_redirects = 10;
};

// A client with its own cookie jar that follows redirects only to the two hosts.
request_client::Client make_client(const ClientSettings& settings);
// The process-wide one with the default settings, built once on first use; its jar is JAR.
const request_client::Client& client();
// Adds a cookie to JAR under its URL.
void add_to_jar(const std::string& url, const Cookie& cookie);

// The process-wide cookie jar that CLIENT (below) sends from and stores into: a handle,
// built with CLIENT on first use. Adding and reading are serialised by the jar itself.
struct CookieJar {
  // Adds `cookie` under `url`, as its Set-Cookie line would for that URL.
  void add(const std::string& url, const Cookie& cookie) const { add_to_jar(url, cookie); }
  // The jar's cookies in Netscape layout.
  std::vector<std::string> cookie_lines() const { return client().cookie_lines(); }
};
inline constexpr CookieJar JAR{};

// The process-wide client under its own name: a handle over `client()`, which builds it (and
// its jar) once, under a one-time initialisation, on first use.
struct ClientHandle {
  const request_client::Client& operator*() const { return client(); }
  const request_client::Client* operator->() const { return &client(); }
  operator const request_client::Client&() const { return client(); }
};
inline constexpr ClientHandle CLIENT{};

}  // namespace jov_request::durnhold
