#include "tazu_vorlin_runtime_api/http/headers.hpp"

#include <algorithm>
#include <base_error/result.hpp>

namespace tazu_vorlin_runtime_api::http::headers {

using tazu_vorlin_types::error::box_message;

namespace {

bool is_token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

}  // namespace

base_error::Result<std::string, HttpError> header_name(std::string_view text) {
  if (text.empty() || text.size() > 65535) {
    return std::unexpected(HttpError::invalid_header_name(box_message("invalid HTTP header name")));
  }
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (!is_token_char(c)) {
      return std::unexpected(
          HttpError::invalid_header_name(box_message("invalid HTTP header name")));
    }
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
  }
  return out;
}

namespace header_value {

base_error::Result<HeaderValue, HttpError> check_value(std::string text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return std::unexpected(
          HttpError::invalid_header_value(box_message("failed to parse header value")));
    }
  }
  return HeaderValue(std::move(text));
}

base_error::Result<HeaderValue, HttpError> HeaderValue::from_bytes(std::string bytes) {
  if (auto err = error::check_utf8(bytes)) {
    return std::unexpected(
        HttpError::non_utf8_header(error::NonUtf8Header{*err, std::move(bytes), std::nullopt}));
  }
  return check_value(std::move(bytes));
}

bool debug_fmt(debug_render::Formatter& f, const HeaderValue& v) {
  return f.debug_struct("HeaderValue")
      .field("_private", debug_render::With{[&v](debug_render::Formatter& inner) {
               if (v.sensitive_)
                 return inner.debug_tuple("H0").field(debug_render::Verbatim{"Sensitive"}).finish();
               return inner.debug_tuple("H0").field(v.value_).finish();
             }})
      .finish();
}

}  // namespace header_value

base_error::Result<HeaderValue, HttpError> make_header_value(std::string text) {
  // Text is UTF-8 by contract here; values from the wire come through from_bytes.
  if (auto err = error::check_utf8(text)) {
    return std::unexpected(
        HttpError::non_utf8_header(error::NonUtf8Header{*err, std::move(text), std::nullopt}));
  }
  return header_value::check_value(std::move(text));
}

base_error::Result<Headers, HttpError> Headers::try_from_raw(
    std::vector<std::pair<std::string, std::string>> raw) {
  for (auto& [name, value] : raw) {
    if (auto err = error::check_utf8(value)) {
      return std::unexpected(
          HttpError::non_utf8_header(error::NonUtf8Header{*err, std::move(value), name}));
    }
  }
  Headers out;
  for (auto& [name, value] : raw) {
    auto appended = out.append(name, std::move(value));
    if (!appended) return std::unexpected(std::move(appended.error()));
  }
  return out;
}

const Headers::Entry* Headers::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (equals_ignore_ascii_case(e.name, name)) return &e;
  }
  return nullptr;
}

Headers::Entry* Headers::find(std::string_view name) {
  return const_cast<Entry*>(static_cast<const Headers*>(this)->find(name));
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr) return std::nullopt;
  return e->values.front().as_str();
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  if (const Entry* e = find(name)) {
    for (const auto& v : e->values) out.push_back(v.as_str());
  }
  return out;
}

base_error::Result<std::optional<std::string>, HttpError> Headers::insert(std::string_view name,
                                                                          std::string value) {
  auto checked_name = header_name(name);
  if (!checked_name) return std::unexpected(std::move(checked_name.error()));
  auto checked_value = make_header_value(std::move(value));
  if (!checked_value) return std::unexpected(std::move(checked_value.error()));
  return insert(*checked_name, std::move(*checked_value));
}

base_error::Result<std::optional<std::string>, HttpError> Headers::insert(std::string_view name,
                                                                          HeaderValue value) {
  auto checked_name = header_name(name);
  if (!checked_name) return std::unexpected(std::move(checked_name.error()));
  if (Entry* e = find(*checked_name)) {
    std::optional<std::string> first = std::string(e->values.front().as_str());
    e->values.clear();
    e->values.push_back(std::move(value));
    return first;
  }
  entries_.push_back(Entry{std::move(*checked_name), {std::move(value)}});
  return std::optional<std::string>{};
}

base_error::Result<bool, HttpError> Headers::append(std::string_view name, std::string value) {
  auto checked_name = header_name(name);
  if (!checked_name) return std::unexpected(std::move(checked_name.error()));
  auto checked_value = make_header_value(std::move(value));
  if (!checked_value) return std::unexpected(std::move(checked_value.error()));
  return append(*checked_name, std::move(*checked_value));
}

base_error::Result<bool, HttpError> Headers::append(std::string_view name, HeaderValue value) {
  auto checked_name = header_name(name);
  if (!checked_name) return std::unexpected(std::move(checked_name.error()));
  if (Entry* e = find(*checked_name)) {
    e->values.push_back(std::move(value));
    return true;
  }
  entries_.push_back(Entry{std::move(*checked_name), {std::move(value)}});
  return false;
}

std::optional<std::string> Headers::remove(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (equals_ignore_ascii_case(it->name, name)) {
      std::string first(it->values.front().as_str());
      entries_.erase(it);
      return first;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>> Headers::pairs() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& e : entries_) {
    for (const auto& v : e.values) out.emplace_back(e.name, v.as_str());
  }
  return out;
}

std::size_t Headers::size() const {
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.values.size();
  return n;
}

std::optional<std::string_view> Headers::request_id() const {
  if (auto id = get("x-olvex-requestid")) return id;
  return get("x-zorv-request-id");
}

bool debug_fmt(debug_render::Formatter& f, const Headers& h) {
  return f.debug_struct("Headers")
      .field("headers", debug_render::With{[&h](debug_render::Formatter& inner) {
               auto map = inner.debug_map();
               for (const auto& e : h.entries_) {
                 for (const auto& v : e.values) map.entry(e.name, v);
               }
               return map.finish();
             }})
      .finish();
}

bool MaskedHeaders::fmt(debug_render::Formatter& f) const {
  return f.debug_struct("Headers")
      .field("headers", debug_render::With{[this](debug_render::Formatter& inner) {
               auto map = inner.debug_map();
               for (const auto& e : headers.entries_) {
                 const bool secret = e.name == "authorization" || e.name == "proxy-authorization" ||
                                     e.name == "x-zorv-security-token";
                 for (const auto& v : e.values) {
                   if (secret && !v.is_sensitive()) {
                     HeaderValue masked = v;
                     masked.set_sensitive(true);
                     map.entry(e.name, masked);
                   } else {
                     map.entry(e.name, v);
                   }
                 }
               }
               return map.finish();
             }})
      .finish();
}

}  // namespace tazu_vorlin_runtime_api::http::headers
