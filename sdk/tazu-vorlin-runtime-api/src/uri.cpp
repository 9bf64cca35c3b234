#include "tazu_vorlin_runtime_api/http/uri.hpp"

#include <base_error/result.hpp>
#include <charconv>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime_api::http::request {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  for (char c : s) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Visible ASCII except the characters that may never appear unescaped in a request target.
bool valid_target_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
      return false;
    default:
      return true;
  }
}

bool valid_reg_name_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
      return true;
    default:
      return false;
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Uri::Uri() : text_("/") { path_ = Span{0, 1, true}; }

std::optional<InvalidUri> Uri::check_authority(std::string_view authority) {
  if (authority.empty()) return InvalidUri("invalid authority");
  const auto at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) {
      if (!valid_reg_name_char(c) && c != ':') return InvalidUri("invalid authority");
    }
  }
  std::string_view port;
  if (!host_port.empty() && host_port.front() == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos || close < 2) return InvalidUri("invalid authority");
    for (char c : host_port.substr(1, close - 1)) {
      const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return InvalidUri("invalid authority");
    }
    const auto rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return InvalidUri("invalid authority");
      port = rest.substr(1);
    }
  } else {
    const auto colon = host_port.rfind(':');
    const auto host = colon == std::string_view::npos ? host_port : host_port.substr(0, colon);
    if (host.empty()) return InvalidUri("invalid authority");
    for (char c : host) {
      if (!valid_reg_name_char(c)) return InvalidUri("invalid authority");
    }
    if (colon != std::string_view::npos) port = host_port.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
      return InvalidUri("invalid port");
  }
  return std::nullopt;
}

base_error::Result<Uri, InvalidUri> Uri::from_parts(std::optional<std::string_view> scheme,
                                                    std::optional<std::string_view> authority,
                                                    std::string_view path_and_query) {
  if (scheme && !authority) return std::unexpected(InvalidUri("scheme without authority"));
  if (scheme && !valid_scheme(*scheme)) return std::unexpected(InvalidUri("invalid scheme"));
  if (authority) {
    if (auto bad = check_authority(*authority)) return std::unexpected(*bad);
  }
  if (!path_and_query.empty() && path_and_query.front() != '/' && path_and_query != "*") {
    return std::unexpected(InvalidUri("path must start with '/'"));
  }
  for (char c : path_and_query) {
    if (!valid_target_char(c) || c == '#')
      return std::unexpected(InvalidUri("invalid uri character"));
  }
  std::string text;
  if (scheme) text = lower(*scheme) + "://";
  if (authority) text += *authority;
  if (path_and_query.empty() && !authority) return std::unexpected(InvalidUri("empty string"));
  if (path_and_query.empty() && scheme) {
    text += "/";
  } else {
    text += path_and_query;
  }
  auto parsed = parse(text);
  if (parsed && !path_and_query.empty()) parsed->path_and_query_written_ = true;
  return parsed;
}

base_error::Result<Uri, InvalidUri> Uri::parse(std::string_view input) {
  if (input.empty()) return std::unexpected(InvalidUri("empty string"));
  // A fragment never reaches the server.
  input = input.substr(0, input.find('#'));
  if (input.empty()) return std::unexpected(InvalidUri("invalid uri character"));

  Uri uri;
  uri.text_.clear();
  uri.path_ = Span{};
  std::string_view rest = input;
  if (input == "*") {
    uri.text_ = "*";
    uri.path_ = Span{0, 1, true};
    uri.path_and_query_written_ = true;
    return uri;
  }
  if (input.front() != '/') {
    const auto sep = input.find("://");
    if (sep != std::string_view::npos) {
      const auto scheme = input.substr(0, sep);
      if (!valid_scheme(scheme)) return std::unexpected(InvalidUri("invalid scheme"));
      uri.text_ = lower(scheme) + "://";
      uri.scheme_ = Span{0, scheme.size(), true};
      rest = input.substr(sep + 3);
      const auto end = rest.find_first_of("/?");
      const auto authority = rest.substr(0, end);
      if (auto bad = check_authority(authority)) return std::unexpected(*bad);
      uri.authority_ = Span{uri.text_.size(), authority.size(), true};
      uri.text_ += authority;
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    } else {
      // Authority form: nothing but the authority.
      if (input.find_first_of("/?") != std::string_view::npos)
        return std::unexpected(InvalidUri("invalid format"));
      if (auto bad = check_authority(input)) return std::unexpected(*bad);
      uri.text_ = std::string(input);
      uri.authority_ = Span{0, input.size(), true};
      return uri;
    }
  }
  for (char c : rest) {
    if (!valid_target_char(c)) return std::unexpected(InvalidUri("invalid uri character"));
  }
  uri.path_and_query_written_ = !rest.empty();
  if (!rest.empty() && rest.front() == '?') {
    // "https://host?q" has the path "/".
    uri.path_ = Span{uri.text_.size(), 1, true};
    uri.text_ += "/";
  } else if (rest.empty()) {
    uri.path_ = Span{uri.text_.size(), 1, true};
    uri.text_ += "/";
    return uri;
  }
  const auto q = rest.find('?');
  const auto path = rest.substr(0, q);
  if (!path.empty()) {
    uri.path_ = Span{uri.text_.size(), path.size(), true};
    uri.text_ += path;
  }
  if (q != std::string_view::npos) {
    uri.text_ += "?";
    const auto query = rest.substr(q + 1);
    uri.query_ = Span{uri.text_.size(), query.size(), true};
    uri.text_ += query;
  }
  return uri;
}

std::optional<std::string_view> Uri::scheme() const {
  if (!scheme_.present) return std::nullopt;
  return view(scheme_);
}

std::optional<std::string_view> Uri::authority() const {
  if (!authority_.present) return std::nullopt;
  return view(authority_);
}

std::optional<std::string_view> Uri::host() const {
  auto a = authority();
  if (!a) return std::nullopt;
  auto hp = a->substr(a->rfind('@') == std::string_view::npos ? 0 : a->rfind('@') + 1);
  if (!hp.empty() && hp.front() == '[') return hp.substr(0, hp.find(']') + 1);
  return hp.substr(0, hp.rfind(':'));
}

std::optional<std::uint16_t> Uri::port() const {
  auto a = authority();
  if (!a) return std::nullopt;
  const auto colon = a->rfind(':');
  const auto bracket = a->rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket))
    return std::nullopt;
  unsigned value = 0;
  auto digits = a->substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || digits.empty()) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string_view Uri::path() const {
  if (!path_.present) return std::string_view{};
  return view(path_);
}

std::optional<std::string_view> Uri::query() const {
  if (!query_.present) return std::nullopt;
  return view(query_);
}

std::string Uri::path_and_query() const {
  std::string out(path());
  if (query_.present) {
    out += "?";
    out += view(query_);
  }
  return out;
}

base_error::Result<void, HttpError> Uri::set_endpoint(std::string_view endpoint) {
  auto parsed = parse(endpoint);
  if (!parsed)
    return std::unexpected(
        HttpError::invalid_uri(tazu_vorlin_types::error::box_error(parsed.error())));
  const Uri& ep = *parsed;
  if (!ep.authority()) return std::unexpected(HttpError::missing_authority());
  if (!ep.scheme()) return std::unexpected(HttpError::missing_scheme());

  // A URI with an authority but no scheme has no path of its own to keep.
  std::string current = (!scheme_.present && authority_.present) ? std::string() : path_and_query();
  if (current.empty() && !(!scheme_.present && authority_.present)) current = "/";

  std::string joined;
  if (!ep.path_and_query_written_) {
    joined = current;
  } else {
    if (auto q = ep.query()) {
      tazu_vorlin_types::tracing::emit(
          {tazu_vorlin_types::tracing::Level::Warn,
           "tazu_vorlin_runtime_api::http::request",
           "query specified in endpoint will be ignored during endpoint resolution",
           {{"query", std::string(*q)}}});
    }
    std::string_view ep_path = ep.path().empty() ? "/" : ep.path();
    if (ep_path.ends_with('/')) ep_path.remove_suffix(1);
    std::string_view rest = current;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    joined = std::string(ep_path) + "/" + std::string(rest);
  }
  auto built = from_parts(ep.scheme(), ep.authority(), joined);
  if (!built)
    return std::unexpected(
        HttpError::invalid_uri_parts(tazu_vorlin_types::error::box_error(built.error())));
  *this = std::move(*built);
  return {};
}

bool debug_fmt(debug_render::Formatter& f, const Uri& u) {
  return f.debug_struct("Uri")
      .field("as_string", u.text_)
      .field("parsed", debug_render::With{[&u](debug_render::Formatter& inner) {
               return inner.debug_tuple("H0").field(debug_render::Verbatim{u.text_}).finish();
             }})
      .finish();
}

}  // namespace tazu_vorlin_runtime_api::http::request
