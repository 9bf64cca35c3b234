#pragma once

// Edits the query of an existing URI: drop all parameters, append percent-encoded pairs,
// then rebuild the URI or just its query. Request signing uses it for the canonical query
// and for signature parameters.
//
//   QueryWriter w(uri);            // "https://host/p?x=1"
//   w.insert("a b", "c/d");        // "/p?x=1&a%20b=c%2Fd"
//   Uri signed_uri = std::move(w).build_uri();

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_vorlin_runtime_api/http/uri.hpp"

namespace tazu_vorlin_http::query_writer {

using tazu_vorlin_runtime_api::http::request::InvalidUri;
using tazu_vorlin_runtime_api::http::request::Uri;

class QueryWriter {
 public:
  explicit QueryWriter(const Uri& uri);
  [[nodiscard]] static base_error::Result<QueryWriter, InvalidUri> new_from_string(
      std::string_view uri);

  // Drops every query parameter (the next pair starts a fresh query).
  void clear_params();
  // Appends "key=value", both percent-encoded with the query encode set.
  void insert(std::string_view key, std::string_view value);

  // The base URI with its path and query replaced; scheme and authority unchanged.
  Uri build_uri() &&;
  // The text after the "?" of the built URI, or empty when it has no query.
  std::string build_query() &&;

  const std::string& path_and_query() const { return new_path_and_query_; }

 private:
  Uri base_uri_;
  std::string new_path_and_query_;
  std::optional<char> separator_;
};

}  // namespace tazu_vorlin_http::query_writer
