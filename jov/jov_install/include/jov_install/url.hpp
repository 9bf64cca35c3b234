// An absolute URL, parsed and rewritten by libcurl's URL API (the same parser that later
// sends the request), kept as its normalised text.
#pragma once

#include <base_error/result.hpp>
#include <string>
#include <string_view>

#include "jov_install/error.hpp"

namespace jov_install {

class Url {
 public:
  // An absolute URL of any scheme; anything else is the HTTP error "invalid release URL".
  [[nodiscard]] static base_error::Result<Url, HttpError> parse(std::string_view text);

  const std::string& text() const { return text_; }
  // The path, as written (no percent-decoding); "/" when the URL has none.
  std::string path() const;
  bool has_host() const;
  // The scheme in lower case.
  std::string scheme() const;
  // The URL a reference (a redirect's "Location", say) names when read against this one.
  [[nodiscard]] base_error::Result<Url, HttpError> resolve(std::string_view reference) const;
  // A copy whose whole path is `path` (scheme, user, host, port, query and fragment stay).
  [[nodiscard]] base_error::Result<Url, HttpError> with_path(std::string_view path) const;

  bool operator==(const Url&) const = default;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace jov_install
