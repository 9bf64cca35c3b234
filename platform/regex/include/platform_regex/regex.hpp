// Regular expressions with Perl syntax over UTF-8 text (PCRE2, UTF + UCP).
//
//   auto re = platform_regex::Regex::compile("^127\\.0\\.0\\.1$");
//   if (re && re->is_match(host)) ...
//
// Semantics every caller relies on: \s, \w and \d are Unicode classes; without (?m) "$"
// matches only at the very end of the text (not before a final line feed); line feed is the
// only newline, and in (?m) mode "^" also matches after a line feed that ends the text.
//
// A compiled expression is immutable and may be used from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base_error/error.hpp"
#include "base_error/result.hpp"

namespace platform_regex {

// A pattern that does not compile: the engine's message and the offset it names.
struct Error : base_error::StdError {
  Error(std::string message, std::size_t offset) : message(std::move(message)), offset(offset) {}

  std::string message;
  std::size_t offset = 0;
  // "regex parse error at offset 3: missing closing parenthesis"
  std::string display() const override;
};

class Regex {
 public:
  static base_error::Result<Regex, Error> compile(std::string_view pattern);

  // Whether the expression matches anywhere in `text` (anchors decide otherwise). Text that
  // is not valid UTF-8 never matches.
  bool is_match(std::string_view text) const;
  // `text` with every non-overlapping match, from left to right, replaced by `replacement`
  // taken literally. Text that is not valid UTF-8 comes back unchanged.
  std::string replace_all(std::string_view text, std::string_view replacement = {}) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Code;
  std::string pattern_;
  std::shared_ptr<const Code> code_;
};

// `text` as a pattern that matches it literally: a backslash goes before each of
// \ . + * ? ( ) | [ ] { } ^ $ # & - ~ and every other character stays as it is.
std::string escape(std::string_view text);

// Several expressions compiled together: a match of any one is a match.
class RegexSet {
 public:
  static base_error::Result<RegexSet, Error> compile(const std::vector<std::string>& patterns);
  bool is_match(std::string_view text) const;

 private:
  std::vector<Regex> regexes_;
};

}  // namespace platform_regex
