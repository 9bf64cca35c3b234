#include "jov_request/durnhold.hpp"

#include <sys/stat.h>

#include <base_error/result.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "jov_os_shim/regular_file.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_request::durnhold {

namespace {

// The range of dates the cookie model takes: years -262143 to 262142.
constexpr std::int64_t kMinUnix = -8334601315200;  // -262143-01-01T00:00:00Z
constexpr std::int64_t kMaxUnix = 8210266876799;   // 262142-12-31T23:59:59Z

std::optional<std::int64_t> parse_expiry(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_http_date(std::chrono::sys_seconds t) {
  const auto days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(days);
  const std::chrono::hh_mm_ss hms(t - days);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[std::chrono::weekday(days).c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// A read that failed as the system says.
DurnholdError read_failure(int e) {
  return DurnholdError::failed_to_read(std::string(std::strerror(e)) + " (os error " +
                                       std::to_string(e) + ")");
}

}  // namespace

std::string Cookie::set_cookie_line() const {
  std::string line = name + "=" + value + "; Path=" + path;
  if (domain) line += "; Domain=" + *domain;
  if (secure) line += "; Secure";
  if (http_only) line += "; HttpOnly";
  if (expires) line += "; Expires=" + format_http_date(*expires);
  return line;
}

std::string DurnholdError::display() const {
  switch (kind_) {
    case Kind::FailedToRead:
      return "failed to read the Durnhold cookie (at ~/.durnhold/cookie): " + text_;
    case Kind::HomeNotSet:
      return "the HOME environment variable was not set. Can't locate the Durnhold cookie.";
    case Kind::DurnholdError:
      return text_;
    case Kind::NoCookieFound:
      return "no Durnhold cookie found: run `gorvash -s` to refresh the cookie";
    case Kind::NoHostSet:
      return "no Host header was set for the request; this is a defect of the SDK runtime";
    case Kind::ParseError:
      return "parse error (in ~/.durnhold/cookie): " + text_;
    case Kind::StreamingBodyUnsupported:
      return "Durnhold HTTP connector does not support streaming request bodies";
    case Kind::Directories:
      return text_;
  }
  return text_;
}

std::string DurnholdError::debug() const {
  static constexpr const char* kNames[] = {"FailedToRead",
                                           "HomeNotSet",
                                           "DurnholdError",
                                           "NoCookieFound",
                                           "NoHostSet",
                                           "ParseError",
                                           "StreamingBodyUnsupported",
                                           "Directories"};
  const char* name = kNames[static_cast<int>(kind_)];
  return text_.empty() ? std::string(name) : std::string(name) + "(" + text_ + ")";
}

base_error::Result<DurnholdCookies, DurnholdError> DurnholdCookies::parse(
    std::string_view text, std::chrono::sys_seconds now) {
  DurnholdCookies out;
  auto fail = [](std::string t) {
    return std::unexpected(DurnholdError::parse_error(std::move(t)));
  };
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() &&
           (line.front() == ' ' || line.front() == '\t' || line.front() == '\r' ||
            line.front() == '\n' || line.front() == '\f' || line.front() == '\v')) {
      line.remove_prefix(1);
    }
    if (line.empty()) continue;
    if (line.front() == '#' && !line.starts_with("#HttpOnly_")) continue;
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(
          line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 2) return fail("cookie domain not set");
    if (fields.size() < 3) return fail("https only not set");
    if (fields.size() < 4) return fail("durnhold cookie HTTPS only field not set");
    if (fields.size() < 5) return fail("expiry was not set");
    if (fields.size() < 6) return fail("cookie name not set");
    if (fields.size() < 7) return fail("cookie value not set");
    Cookie cookie;
    std::string_view domain = fields[0];
    if (domain.starts_with("#HttpOnly_")) {
      domain.remove_prefix(10);
      cookie.http_only = true;
    }
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (fields[1] == "TRUE") {
      cookie.domain = std::string(domain);
    } else if (fields[1] != "FALSE") {
      return fail("include subdomains field in durnhold cookie not TRUE or FALSE");
    }
    cookie.path = std::string(fields[2]);
    if (fields[3] == "TRUE") {
      cookie.secure = true;
    } else if (fields[3] != "FALSE") {
      return fail("HTTPS only field in durnhold cookie not TRUE or FALSE");
    }
    auto expiry = parse_expiry(fields[4]);
    if (!expiry) return fail("expiry was not a number");
    if (*expiry != 0) {
      if (*expiry < kMinUnix || *expiry > kMaxUnix)
        return fail("expiry was not a valid Unix timestamp");
      cookie.expires = std::chrono::sys_seconds(std::chrono::seconds(*expiry));
    }
    cookie.name = std::string(fields[5]);
    cookie.value = std::string(fields[6]);
    const std::string url = "https://" + std::string(domain) + cookie.path;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
      return fail("failed to construct URL for cookie domain: " + parsed.error().message());
    if (cookie.expires && *cookie.expires <= now) continue;
    out.cookies.emplace_back(url, std::move(cookie));
  }
  return out;
}

base_error::Result<DurnholdCookies, DurnholdError> DurnholdCookies::load_default() {
  auto path = jov_util::directories::durnhold_cookie_path();
  if (!path) return std::unexpected(DurnholdError::directories(path.error()));
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::unexpected(DurnholdError::no_cookie_found());
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_failure(EISDIR));
  // The file is the user's to replace: a FIFO in its place must not hold the read, nor a link
  // to a device feed it without end.
  auto read = jov_os_shim::regular_file::read_regular(*path, kMaxCookieFileBytes);
  if (!read) return std::unexpected(DurnholdError::failed_to_read(read.error().display()));
  const std::string& content = *read;
  if (!platform_utf8::is_valid(content)) {
    return std::unexpected(DurnholdError::failed_to_read("stream did not contain valid UTF-8"));
  }
  return parse(content, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

request_client::Client make_client(const ClientSettings& settings) {
  request_client::ClientOptions options;
  options.cookies = true;
  options.redirect_hosts = {settings.sign_on_host, settings.cookie_signing_host};
  options.max_redirects = settings.max_redirects;
  return request_client::Client(std::move(options));
}

const request_client::Client& client() {
  static const request_client::Client c = make_client(ClientSettings{});
  return c;
}

void add_to_jar(const std::string& url, const Cookie& cookie) {
  // In the jar's own line form, so that a cookie without a Domain attribute stays host-only
  // for the URL's host.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return;
  const std::string host(parsed->host());
  std::string line = cookie.http_only ? "#HttpOnly_" : "";
  line += cookie.domain ? "." + *cookie.domain : host;
  line += cookie.domain ? "\tTRUE\t" : "\tFALSE\t";
  line += cookie.path + (cookie.secure ? "\tTRUE\t" : "\tFALSE\t");
  line += std::to_string(cookie.expires ? cookie.expires->time_since_epoch().count() : 0);
  line += "\t" + cookie.name + "\t" + cookie.value;
  client().add_cookie_line(line);
}

}  // namespace jov_request::durnhold
