/*
 * Builds a URI's path and query as one string while the base URI is kept for its scheme and
 * authority. The constructor normalises the starting text and works out which separator the next
 * pair needs; insert and clear_params keep the two in step. build_uri joins the string to the base
 * again, and build_query takes its result from that URI.
 */
#include "tazu_vorlin_http/query_writer.hpp"

#include <base_error/result.hpp>

#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/percent_encoding.hpp"

namespace tazu_vorlin_http::query_writer {

namespace pe = tazu_vorlin_types::percent_encoding;

QueryWriter::QueryWriter(const Uri& uri) : base_uri_(uri) {
  if (!uri.scheme() && uri.authority()) {
    // Authority form ("host:port") has no path-and-query part at all.
    new_path_and_query_.clear();
  } else {
    const std::string pq = uri.path_and_query();
    if (pq.empty()) {
      new_path_and_query_.push_back('/');
    } else if (pq.front() == '/' || pq.front() == '*') {
      new_path_and_query_ = pq;
    } else {
      // A part that starts with neither '/' nor '*' gets a root path: "?x=1" becomes "/?x=1".
      new_path_and_query_.push_back('/');
      new_path_and_query_.append(pq);
    }
  }
  const auto query = uri.query();
  if (!query) {
    separator_ = '?';
  } else if (!query->empty()) {
    separator_ = '&';
  }  // a present but empty query ("/p?") takes the first pair without a separator
}

base_error::Result<QueryWriter, InvalidUri> QueryWriter::new_from_string(std::string_view uri) {
  auto parsed = Uri::parse(uri);
  if (!parsed) return std::unexpected(parsed.error());
  return QueryWriter(*parsed);
}

void QueryWriter::clear_params() {
  const auto q = new_path_and_query_.find('?');
  if (q == std::string::npos) return;
  // The cut removes the '?' as well, so the separator must go back to '?' for the next pair to
  // open a query again.
  new_path_and_query_.resize(q);
  separator_ = '?';
}

void QueryWriter::insert(std::string_view key, std::string_view value) {
  if (separator_) new_path_and_query_.push_back(*separator_);
  // Set even when no separator was written, so that the second pair after "/p?" still gets its
  // '&'.
  separator_ = '&';
  pe::encode_into(new_path_and_query_, key);
  new_path_and_query_.push_back('=');
  pe::encode_into(new_path_and_query_, value);
}

Uri QueryWriter::build_uri() && {
  // Percent-encoding only ever adds characters that a path and query may hold.
  if (!new_path_and_query_.empty() && !Uri::parse(new_path_and_query_)) {
    tazu_vorlin_types::fatal_assertion("adding query should not invalidate URI");
  }
  auto built = Uri::from_parts(base_uri_.scheme(), base_uri_.authority(), new_path_and_query_);
  if (!built)
    tazu_vorlin_types::fatal_assertion("a valid URL in should always produce a valid URL out");
  return std::move(*built);
}

std::string QueryWriter::build_query() && {
  const Uri uri = std::move(*this).build_uri();
  const auto query = uri.query();
  return query ? std::string(*query) : std::string();
}

}  // namespace tazu_vorlin_http::query_writer
