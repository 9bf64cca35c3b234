#include "platform_url/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <base_error/result.hpp>
#include <cstdio>

#include "platform_utf8/utf8.hpp"

namespace platform_url {

std::string UrlError::display() const { return "invalid URL: " + std::string(reason_); }

std::string UrlError::debug() const { return "UrlError(\"" + std::string(reason_) + "\")"; }

namespace {

using Text = std::u32string;
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// ---- percent-encoding ------------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any = [c](std::u32string_view chars) { return chars.find(c) != chars.npos; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any(U" \"<>`");
    case EncodeSet::Query:
      return any(U" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(U" \"#<>'");
    case EncodeSet::Path:
      return any(U" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return any(U" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  platform_utf8::append(bytes, c);
  for (unsigned char b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    out += hex;
  }
}

std::string encode(const Text& text, EncodeSet set) {
  std::string out;
  for (char32_t c : text) append_encoded(out, c, set);
  return out;
}

std::string utf8(const Text& text) {
  std::string out;
  for (char32_t c : text) platform_utf8::append(out, c);
  return out;
}

Text code_points(std::string_view bytes) {
  const std::string valid = platform_utf8::lossy(bytes);
  Text out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto d = platform_utf8::decode(valid, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

// ---- hosts -------------------------------------------------------------------------------

bool forbidden_host_code_point(char32_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_code_point(char32_t c) {
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number in decimal, octal ("0" first) or hexadecimal ("0x" first); none when it
// is not one. Values past 2^32 are capped (they fail as too large either way).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == text.npos ? text.npos : dot - start));
    if (dot == text.npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == last.npos) return true;
  return ipv4_number(last).has_value();
}

base_error::Result<std::string, UrlError> ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError("IPv4-too-many-parts"));
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(UrlError("IPv4-non-numeric-part"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(UrlError("IPv4-out-of-range-part"));
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(UrlError("IPv4-out-of-range-part"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

base_error::Result<std::string, UrlError> ipv6(const Text& input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&input](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::unexpected(UrlError("IPv6-invalid-compression"));
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::unexpected(UrlError("IPv6-too-many-pieces"));
    if (at(p) == ':') {
      if (compress != -1) return std::unexpected(UrlError("IPv6-multiple-compression"));
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::unexpected(UrlError("IPv4-in-IPv6-invalid-code-point"));
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::unexpected(UrlError("IPv4-in-IPv6-too-many-pieces"));
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::unexpected(UrlError("IPv4-in-IPv6-invalid-code-point"));
        }
        if (!is_ascii_digit(at(p)))
          return std::unexpected(UrlError("IPv4-in-IPv6-invalid-code-point"));
        while (is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::unexpected(UrlError("IPv4-in-IPv6-invalid-code-point"));
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::unexpected(UrlError("IPv4-in-IPv6-out-of-range-part"));
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::unexpected(UrlError("IPv4-in-IPv6-too-few-parts"));
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::unexpected(UrlError("IPv6-invalid-code-point"));
    } else if (at(p) != kEof) {
      return std::unexpected(UrlError("IPv6-invalid-code-point"));
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(UrlError("IPv6-too-few-pieces"));
  }
  // Serialized with the first longest run of two or more zero pieces compressed.
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", address[i]);
    out += hex;
    if (i != 7) out += ":";
  }
  return out + "]";
}

// Domain to ASCII: lowercased when plain ASCII without punycode labels, otherwise through
// IDNA (nontransitional, bidi and joiner checks, hyphens and lengths not checked).
base_error::Result<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (unsigned char c : domain)
    if (c >= 0x80) plain = false;
  std::string lowered;
  for (char c : domain)
    lowered.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
  if (plain) {
    for (std::string_view label : split_dots(lowered))
      if (label.starts_with("xn--")) plain = false;
  }
  std::string result;
  if (plain) {
    result = lowered;
  } else {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return std::unexpected(UrlError("domain-to-ASCII"));
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string out(domain.size() * 4 + 64, '\0');
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (static_cast<std::uint32_t>(info.errors) & ~kIgnored) != 0)
      return std::unexpected(UrlError("domain-to-ASCII"));
    out.resize(static_cast<std::size_t>(length));
    result = std::move(out);
  }
  if (result.empty()) return std::unexpected(UrlError("domain-to-ASCII"));
  for (unsigned char c : result)
    if (forbidden_domain_code_point(c))
      return std::unexpected(UrlError("domain-invalid-code-point"));
  return result;
}

base_error::Result<std::string, UrlError> parse_host(const Text& input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::unexpected(UrlError("IPv6-unclosed"));
    return ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    for (char32_t c : input)
      if (forbidden_host_code_point(c)) return std::unexpected(UrlError("host-invalid-code-point"));
    return encode(input, EncodeSet::C0Control);
  }
  const std::string domain = platform_utf8::lossy(percent_decode(utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return ipv4(*ascii);
  return ascii;
}

// Two code points: an ASCII letter, then ':' or '|'.
bool windows_drive_letter(const Text& t) {
  return t.size() == 2 && is_ascii_alpha(t[0]) && (t[1] == ':' || t[1] == '|');
}

bool single_dot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(const std::string& s) {
  std::string l;
  for (char c : s) l.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

class Parser {
 public:
  static base_error::Result<Url, UrlError> run(std::string_view bytes);
};

base_error::Result<Url, UrlError> Parser::run(std::string_view bytes) {
  Text input = code_points(bytes);
  // Leading and trailing C0 controls and spaces go, and every tab and newline.
  std::size_t begin = 0, end = input.size();
  while (begin < end && input[begin] <= 0x20) ++begin;
  while (end > begin && input[end - 1] <= 0x20) --end;
  Text text;
  for (std::size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') text.push_back(input[i]);

  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment
  };
  Url url;
  State state = State::SchemeStart;
  Text buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Positions are signed: a state may step back before the first code point it reread.
  const auto size = static_cast<std::ptrdiff_t>(text.size());
  const auto at = [&text, size](std::ptrdiff_t i) {
    return i >= 0 && i < size ? text[static_cast<std::size_t>(i)] : kEof;
  };
  const auto special = [&url] { return special_scheme(url.scheme_); };
  const auto shorten_path = [&url] {
    if (url.scheme_ == "file" && url.path_.size() == 1 && url.path_[0].size() == 2 &&
        is_ascii_alpha(static_cast<unsigned char>(url.path_[0][0])) && url.path_[0][1] == ':')
      return;
    if (!url.path_.empty()) url.path_.pop_back();
  };
  std::string segment;  // the path segment being read, percent-encoded

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          return std::unexpected(UrlError("missing-scheme-non-relative-URL"));
        }
        break;
      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme_ = utf8(buffer);
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // No scheme, and no base URL to resolve against.
          return std::unexpected(UrlError("missing-scheme-non-relative-URL"));
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/')
          ++p;
        else
          --p;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, b,
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError("host-missing"));
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(UrlError("host-missing"));
          auto host = parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return std::unexpected(UrlError("host-missing"));
          auto host = parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::unexpected(UrlError("port-out-of-range"));
            }
            if (default_port(url.scheme_) == port)
              url.port_.reset();
            else
              url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::unexpected(UrlError("port-invalid"));
        }
        break;
      case State::File:
        url.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            // The drive letter is the path's first segment, not a host.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_ = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            url.host_ = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (!buffer.empty()) {
          // The drive letter handed over by the file host state.
          segment = utf8(buffer);
          buffer.clear();
        }
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (double_dot(segment)) {
            shorten_path();
            if (!slash) url.path_.emplace_back();
          } else if (single_dot(segment) && !slash) {
            url.path_.emplace_back();
          } else if (!single_dot(segment)) {
            if (url.scheme_ == "file" && url.path_.empty() && segment.size() == 2 &&
                is_ascii_alpha(static_cast<unsigned char>(segment[0])) && segment[1] == '|')
              segment[1] = ':';
            url.path_.push_back(segment);
          }
          segment.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(segment, c, EncodeSet::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c == ' ') {
          url.opaque_path_text_ += (at(p + 1) == '?' || at(p + 1) == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.opaque_path_text_, c, EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == kEof || c == '#') {
          *url.query_ += encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment_, c, EncodeSet::Fragment);
        break;
    }
    if (p >= size) break;
  }
  return url;
}

base_error::Result<Url, UrlError> Url::parse(std::string_view input) { return Parser::run(input); }

bool Url::is_special() const { return special_scheme(scheme_); }

std::string Url::pathname() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

}  // namespace platform_url
