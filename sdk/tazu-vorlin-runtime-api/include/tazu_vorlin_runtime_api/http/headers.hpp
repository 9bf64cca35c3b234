#pragma once

// The header map of the runtime's requests and responses. Every value it holds is valid
// UTF-8 text, so any reader can take a value as text without a check of its own; the rule
// is enforced at every way in. Names are stored lower-case and looked up with ASCII case
// ignored; one name can hold several values, kept in the order they were added.

#include <base_error/result.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/http/error.hpp"

namespace tazu_vorlin_runtime_api::http::headers {

using error::HttpError;

namespace header_value {

// One header value: UTF-8 text without control characters other than tab, optionally
// marked sensitive (its debug rendering then shows "Sensitive" instead of the text).
class HeaderValue {
 public:
  // Checks the bytes: a control character other than tab gives InvalidHeaderValue,
  // bytes that are not UTF-8 give NonUtf8Header (without a name).
  [[nodiscard]] static base_error::Result<HeaderValue, HttpError> from_bytes(std::string bytes);

  std::string_view as_str() const { return value_; }
  std::string into_string() && { return std::move(value_); }
  bool is_sensitive() const { return sensitive_; }
  void set_sensitive(bool sensitive) { sensitive_ = sensitive; }

  friend bool operator==(const HeaderValue& a, const HeaderValue& b) {
    return a.value_ == b.value_;
  }
  friend bool debug_fmt(debug_render::Formatter& f, const HeaderValue& v);

 private:
  friend base_error::Result<HeaderValue, HttpError> check_value(std::string text);
  explicit HeaderValue(std::string v) : value_(std::move(v)) {}
  std::string value_;
  bool sensitive_ = false;
};

// The value check behind make_header_value and from_bytes.
[[nodiscard]] base_error::Result<HeaderValue, HttpError> check_value(std::string text);

}  // namespace header_value

using header_value::HeaderValue;

// Turns text into a header value (named apart from the namespace header_value); refuses bytes
// 0x00-0x08, 0x0A-0x1F and 0x7F.
[[nodiscard]] base_error::Result<HeaderValue, HttpError> make_header_value(std::string text);

// Checks a header name and gives its lower-case form; InvalidHeaderName when the text is
// not an HTTP token.
[[nodiscard]] base_error::Result<std::string, HttpError> header_name(std::string_view text);

class Headers {
 public:
  Headers() = default;

  // Builds the map from raw name and value pairs as they came off the wire. The first
  // value that is not UTF-8 fails the whole conversion with NonUtf8Header.
  [[nodiscard]] static base_error::Result<Headers, HttpError> try_from_raw(
      std::vector<std::pair<std::string, std::string>> raw);

  // The first value of the name, borrowed; none for an absent or invalid name.
  std::optional<std::string_view> get(std::string_view name) const;
  // All values of the name, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Replaces every value of the name; gives the first former value. An invalid name or
  // value leaves the map unchanged and is reported.
  [[nodiscard]] base_error::Result<std::optional<std::string>, HttpError> insert(
      std::string_view name, std::string value);
  [[nodiscard]] base_error::Result<std::optional<std::string>, HttpError> insert(
      std::string_view name, HeaderValue value);
  // Adds a value after the name's values; true when the name held values before.
  [[nodiscard]] base_error::Result<bool, HttpError> append(std::string_view name,
                                                           std::string value);
  [[nodiscard]] base_error::Result<bool, HttpError> append(std::string_view name,
                                                           HeaderValue value);
  // Removes the name with all its values; gives the first of them.
  std::optional<std::string> remove(std::string_view name);

  // Every (name, value) pair: names in the map's order, each name once per value.
  std::vector<std::pair<std::string_view, std::string_view>> pairs() const;
  std::size_t size() const;  // number of values
  bool empty() const { return entries_.empty(); }

  // The service's request id: "x-olvex-requestid", else "x-zorv-request-id".
  std::optional<std::string_view> request_id() const;

  friend bool operator==(const Headers&, const Headers&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Headers& h);
  friend struct MaskedHeaders;

 private:
  struct Entry {
    std::string name;
    std::vector<HeaderValue> values;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  const Entry* find(std::string_view name) const;
  Entry* find(std::string_view name);

  std::vector<Entry> entries_;
};

// The headers as their debug form shows them, but with the values of credentials masked:
// "authorization", "proxy-authorization", "x-zorv-security-token" and every value marked
// sensitive render as "Sensitive". For logs.
struct MaskedHeaders {
  const Headers& headers;
  bool fmt(debug_render::Formatter& f) const;
  friend bool debug_fmt(debug_render::Formatter& f, const MaskedHeaders& m) { return m.fmt(f); }
};

}  // namespace tazu_vorlin_runtime_api::http::headers
