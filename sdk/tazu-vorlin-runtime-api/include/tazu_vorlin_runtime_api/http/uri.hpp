#pragma once

// Request-target URIs: absolute ("https://host:443/path?query"), origin form
// ("/path?query"), authority form ("host:port") and "*". The text is kept beside its parsed
// parts, and every change sets both.

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/http/error.hpp"

namespace tazu_vorlin_runtime_api::http::request {

using error::HttpError;

// Why a text is not a URI (or not a URI part).
class InvalidUri final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit InvalidUri(std::string_view reason) : reason_(reason) {}
  std::string_view reason() const { return reason_; }
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(reason_); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("InvalidUri").field(debug_render::Verbatim{reason_}).finish();
  }

 private:
  std::string_view reason_;  // static text
};

class Uri {
 public:
  // "/".
  Uri();
  [[nodiscard]] static base_error::Result<Uri, InvalidUri> parse(std::string_view text);
  // Builds a URI from its parts; an empty path-and-query becomes "/" when there is an
  // authority.
  [[nodiscard]] static base_error::Result<Uri, InvalidUri> from_parts(
      std::optional<std::string_view> scheme, std::optional<std::string_view> authority,
      std::string_view path_and_query);
  // Checks an authority ("host", "host:port", "user@host", "[::1]:8080").
  static std::optional<InvalidUri> check_authority(std::string_view authority);

  const std::string& as_string() const { return text_; }
  std::optional<std::string_view> scheme() const;
  std::optional<std::string_view> authority() const;
  std::optional<std::string_view> host() const;
  std::optional<std::uint16_t> port() const;
  // The path; "/" for a URI with a scheme and an empty path.
  std::string_view path() const;
  std::optional<std::string_view> query() const;
  // The path and query as written; "/" when both are empty and the URI has a scheme.
  std::string path_and_query() const;

  // Points the URI at an endpoint: the endpoint's scheme and authority replace this URI's,
  // the endpoint's path goes in front of this URI's path and query, and a query of the
  // endpoint is dropped (with a warning). On failure the URI is left as it was.
  [[nodiscard]] base_error::Result<void, HttpError> set_endpoint(std::string_view endpoint);

  friend bool operator==(const Uri& a, const Uri& b) { return a.text_ == b.text_; }
  friend bool debug_fmt(debug_render::Formatter& f, const Uri& u);

 private:
  struct Span {
    std::size_t pos = 0;
    std::size_t len = 0;
    bool present = false;
  };
  std::string_view view(const Span& s) const {
    return std::string_view(text_).substr(s.pos, s.len);
  }

  std::string text_;
  bool path_and_query_written_ = false;
  Span scheme_;
  Span authority_;
  Span path_;
  Span query_;
};

}  // namespace tazu_vorlin_runtime_api::http::request
