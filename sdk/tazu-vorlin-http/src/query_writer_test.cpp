/*
 * Checks QueryWriter through its running text and its built URI and query: encoding, separators,
 * clearing and the starting forms of the path. The last test covers the separate query::Writer,
 * which appends to a string the caller owns.
 */
#include "tazu_vorlin_http/query_writer.hpp"

#include <gtest/gtest.h>

#include "tazu_vorlin_http/query.hpp"

using tazu_vorlin_http::query_writer::QueryWriter;
using tazu_vorlin_http::query_writer::Uri;

namespace {

QueryWriter writer(std::string_view uri) { return QueryWriter::new_from_string(uri).value(); }

TEST(UriQueryWriter, AppendsEncodedPairs) {
  auto w = writer("https://example.com/p");
  w.insert("a b", "c");
  w.insert("d", "e/f");
  EXPECT_EQ(w.path_and_query(), "/p?a%20b=c&d=e%2Ff");
  // build_uri and build_query can be called only on an rvalue, so a copy is given up to the first
  // and the original to the second.
  auto copy = w;
  EXPECT_EQ(std::move(copy).build_uri().as_string(), "https://example.com/p?a%20b=c&d=e%2Ff");
  EXPECT_EQ(std::move(w).build_query(), "a%20b=c&d=e%2Ff");
}

TEST(UriQueryWriter, ExistingQueryAndClearParams) {
  auto w = writer("https://example.com/p?x=1");
  w.insert("k", "v");
  EXPECT_EQ(w.path_and_query(), "/p?x=1&k=v");

  auto cleared = writer("https://example.com/p?x=1");
  cleared.clear_params();
  cleared.insert("k", "v");
  EXPECT_EQ(cleared.path_and_query(), "/p?k=v");

  auto no_query = writer("https://example.com/p");
  no_query.clear_params();  // nothing to clear
  EXPECT_EQ(no_query.path_and_query(), "/p");
}

TEST(UriQueryWriter, EmptyQueryTakesNoSecondSeparator) {
  auto w = writer("https://example.com/p?");
  w.insert("k", "v");
  EXPECT_EQ(w.path_and_query(), "/p?k=v");
}

TEST(UriQueryWriter, PathForms) {
  EXPECT_EQ(writer("https://example.com").path_and_query(), "/");
  EXPECT_EQ(writer("/just/path").path_and_query(), "/just/path");
  EXPECT_EQ(std::move(writer("https://example.com/p")).build_query(), "");
  auto host = writer("https://example.com");
  // The '=' inside the value is encoded as %3D, while the one between key and value is written as
  // it is.
  host.insert("X-Sig", "a+b=");
  EXPECT_EQ(std::move(host).build_uri().as_string(), "https://example.com/?X-Sig=a%2Bb%3D");
  EXPECT_FALSE(QueryWriter::new_from_string("ht tp://bad").has_value());
}

TEST(QueryPairWriter, FirstPairGetsQuestionMark) {
  std::string out = "/role";
  tazu_vorlin_http::query::Writer w(out);
  w.push_kv("a", "1");
  w.push_kv("b", "2");
  EXPECT_EQ(out, "/role?a=1&b=2");
}

}  // namespace
