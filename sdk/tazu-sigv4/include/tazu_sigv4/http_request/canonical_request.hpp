#pragma once

// The canonical request (method, path, query, signed headers, payload hash as one fixed
// text), the credential scope and the string to sign. Every byte counts: a single changed
// byte changes the signature and the service refuses the request.

#include <base_error/result.hpp>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tazu_sigv4/http_request/error.hpp"
#include "tazu_sigv4/http_request/sign.hpp"

namespace tazu_sigv4::http_request::canonical_request {

// One lower-case header name to zero or more values in insertion order, names in order of
// first insertion; a value may be marked sensitive.
class HeaderMap {
 public:
  struct Value {
    std::string text;
    bool sensitive = false;
  };
  struct Entry {
    std::string name;
    std::vector<Value> values;
  };
  void reserve(std::size_t n) { entries_.reserve(n); }
  void append(std::string_view name, Value value);
  // Replaces every value of the name.
  void insert(std::string_view name, Value value);
  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// One lower-case header name; names order by their text, byte by byte (a name that is a
// prefix of a longer one sorts first).
class CanonicalHeaderName {
 public:
  explicit CanonicalHeaderName(std::string name) : name_(std::move(name)) {}
  const std::string& as_str() const { return name_; }
  friend auto operator<=>(const CanonicalHeaderName&, const CanonicalHeaderName&) = default;
  friend bool operator==(const CanonicalHeaderName&, const CanonicalHeaderName&) = default;

 private:
  std::string name_;
};

struct SignedHeaders {
  std::vector<CanonicalHeaderName> headers;  // sorted
  std::string formatted;                     // joined by ";"
};

struct HeaderValues {
  std::string content_sha256;
  std::string date_time;
  std::optional<std::string> security_token;
  SignedHeaders signed_headers;
};

struct QueryParamValues {
  std::string_view algorithm;  // "TAZU4-HMAC-SHA256"
  std::string content_sha256;
  std::string credential;
  std::string date_time;
  std::string expires;
  std::optional<std::string> security_token;
  SignedHeaders signed_headers;
};

using SignatureValues = std::variant<HeaderValues, QueryParamValues>;

struct CanonicalRequest {
  std::string_view method;
  std::string path;
  std::optional<std::string> params;
  HeaderMap headers;
  SignatureValues values;

  [[nodiscard]] static base_error::Result<CanonicalRequest, error::CanonicalRequestError> from(
      const sign::SignableRequest& request, const ::tazu_sigv4::sign::v4::SigningParams& params);

  const SignedHeaders& signed_headers() const;
  const std::string& content_sha256() const;
  const std::string& date_time() const;

  // The text that is hashed: eight or more lines joined by "\n", no final line feed.
  std::string to_string() const;
  // The same with the session token's value shown as "** redacted **", for logs.
  std::string to_redacted_string(std::string_view token_header, std::string_view token_param) const;
};

struct SigningScope {
  std::chrono::system_clock::time_point time;
  std::string_view region;
  std::string_view service;
  // "20240102/region/service/tazu4_request"
  std::string to_string() const;
};

struct StringToSign {
  SigningScope scope;
  std::string_view hashed_creq;
  // algorithm, date-time, scope and the hash on four lines.
  std::string to_string() const;
};

// Path percent-encoding of the canonical path (keeps unreserved characters and "/").
std::string encode_path(std::string_view path);

}  // namespace tazu_sigv4::http_request::canonical_request
