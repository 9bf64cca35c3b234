#include "jov_desktop/url.hpp"

#include <algorithm>
#include <array>
#include <base_error/result.hpp>
#include <charconv>
#include <vector>

#include "base_encoding/hex.hpp"

namespace jov_desktop::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

enum class Set { Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c >= 0x7F) return true;
  switch (set) {
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Set::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

std::string encode(std::string_view text, Set set) {
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      base_encoding::hex::append_byte(out, c, base_encoding::hex::Case::Upper);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Dot segments out, as the URL Standard's path state does.
std::string normalise_path(std::string_view path, bool special) {
  if (path.empty()) return special ? "/" : "";
  std::vector<std::string> out;
  std::size_t i = path[0] == '/' ? 1 : 0;
  bool leading = path[0] == '/';
  for (;;) {
    std::size_t end = path.find('/', i);
    std::string_view seg =
        path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    std::string s(seg);
    std::string low = s;
    std::transform(low.begin(), low.end(), low.begin(), lower);
    bool last = end == std::string_view::npos;
    if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (low == "." || low == "%2e") {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(s, Set::Path));
    }
    if (last) break;
    i = end + 1;
  }
  std::string result = leading ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  return result;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]);
      int l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

base_error::Result<std::string, ParseError> parse_ipv4(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t n = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || n == 4)
      return std::unexpected(ParseError{ParseError::Kind::InvalidIpv4Address});
    int v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || p != part.data() + part.size() || v > 255)
      return std::unexpected(ParseError{ParseError::Kind::InvalidIpv4Address});
    parts[n++] = v;
    i = end + 1;
    if (end == host.size()) break;
  }
  if (n != 4) return std::unexpected(ParseError{ParseError::Kind::InvalidIpv4Address});
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

base_error::Result<std::string, ParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 3)
      return std::unexpected(ParseError{ParseError::Kind::InvalidIpv6Address});
    std::string out = "[";
    for (char c : input.substr(1, input.size() - 2)) {
      char l = lower(c);
      if (!(is_digit(l) || (l >= 'a' && l <= 'f') || l == ':' || l == '.'))
        return std::unexpected(ParseError{ParseError::Kind::InvalidIpv6Address});
      out += l;
    }
    return out + "]";
  }
  if (!special) {
    for (unsigned char c : input) {
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
          c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
          c == ']' || c == '^' || c == '|')
        return std::unexpected(ParseError{ParseError::Kind::InvalidDomainCharacter});
    }
    return encode(input, Set::Fragment);  // C0 controls and non-ASCII percent-encoded
  }
  if (input.empty()) return std::unexpected(ParseError{ParseError::Kind::EmptyHost});
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::unexpected(ParseError{ParseError::Kind::IdnaError});
    if (u <= 0x20 || u == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' ||
        c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
        c == '|')
      return std::unexpected(ParseError{ParseError::Kind::InvalidDomainCharacter});
    c = lower(c);
  }
  // A last label of digits makes the host an IPv4 address.
  std::string_view d = domain;
  if (d.ends_with('.')) d.remove_suffix(1);
  std::string_view last = d.substr(d.rfind('.') == std::string_view::npos ? 0 : d.rfind('.') + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return parse_ipv4(domain);
  return domain;
}

}  // namespace

std::string_view ParseError::display() const {
  switch (kind) {
    case Kind::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case Kind::EmptyHost:
      return "empty host";
    case Kind::InvalidPort:
      return "invalid port number";
    case Kind::InvalidIpv4Address:
      return "invalid IPv4 address";
    case Kind::InvalidIpv6Address:
      return "invalid IPv6 address";
    case Kind::InvalidDomainCharacter:
      return "invalid domain character";
    case Kind::IdnaError:
      return "invalid international domain name";
  }
  return "invalid URL";
}

base_error::Result<Url, ParseError> Url::parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  std::string_view in = input;

  std::size_t colon = in.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(in[0]))
    return std::unexpected(ParseError{ParseError::Kind::RelativeUrlWithoutBase});
  for (std::size_t i = 1; i < colon; ++i) {
    char c = in[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'))
      return std::unexpected(ParseError{ParseError::Kind::RelativeUrlWithoutBase});
  }
  Url url;
  for (char c : in.substr(0, colon)) url.scheme_ += lower(c);
  url.special_ = is_special(url.scheme_);
  std::string_view rest = in.substr(colon + 1);

  auto is_sep = [&](char c) { return c == '/' || (url.special_ && c == '\\'); };
  bool has_authority = false;
  if (url.special_) {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo_ = encode(authority.substr(0, at), Set::Userinfo);
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    std::size_t port_colon = std::string_view::npos;
    if (!authority.empty() && authority.front() == '[') {
      std::size_t close = authority.find(']');
      if (close != std::string_view::npos && close + 1 < authority.size() &&
          authority[close + 1] == ':')
        port_colon = close + 1;
    } else {
      port_colon = authority.rfind(':');
    }
    if (port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    auto parsed = parse_host(host, url.special_);
    if (!parsed) return std::unexpected(parsed.error());
    url.host_ = std::move(*parsed);
    if (port && !port->empty()) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(port->data(), port->data() + port->size(), v);
      if (ec != std::errc() || p != port->data() + port->size() || v > 65535)
        return std::unexpected(ParseError{ParseError::Kind::InvalidPort});
      if (default_port(url.scheme_) != v) url.port_ = static_cast<std::uint16_t>(v);
    }
  }

  std::size_t q = rest.find('?');
  std::size_t h = rest.find('#');
  if (q != std::string_view::npos && h != std::string_view::npos && h < q)
    q = std::string_view::npos;
  std::string_view path = rest.substr(0, std::min(q, h));
  std::string path_text(path);
  if (url.special_) std::replace(path_text.begin(), path_text.end(), '\\', '/');
  if (has_authority || path_text.starts_with('/')) {
    url.path_ = normalise_path(path_text, url.special_);
  } else {
    url.path_ = encode(path_text, Set::Fragment);  // an opaque path: only controls are encoded
  }
  if (q != std::string_view::npos) {
    std::string_view query =
        rest.substr(q + 1, h == std::string_view::npos ? std::string_view::npos : h - q - 1);
    url.query_ = encode(query, url.special_ ? Set::SpecialQuery : Set::Query);
  }
  if (h != std::string_view::npos) url.fragment_ = encode(rest.substr(h + 1), Set::Fragment);
  url.serialise();
  return url;
}

void Url::set_path(std::string_view path) {
  std::string p(path);
  if (special_) std::replace(p.begin(), p.end(), '\\', '/');
  if (host_ && !p.starts_with('/') && (special_ || !p.empty())) p.insert(p.begin(), '/');
  path_ = normalise_path(p, special_);
  serialise();
}

void Url::serialise() {
  text_ = scheme_ + ":";
  if (host_) {
    text_ += "//";
    if (!userinfo_.empty()) text_ += userinfo_ + "@";
    text_ += *host_;
    if (port_) text_ += ":" + std::to_string(*port_);
  }
  text_ += path_;
  if (query_) text_ += "?" + *query_;
  if (fragment_) text_ += "#" + *fragment_;
}

}  // namespace jov_desktop::url
