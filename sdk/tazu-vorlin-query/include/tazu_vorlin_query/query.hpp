#pragma once

// Writers for the body of query-protocol requests: "Action=...&Version=..." followed by
// one "&key=value" pair per member, in the order the serializer writes them. Keys are
// written as given; values, Action and Version are percent-encoded.
//
//   std::string body;
//   QueryWriter writer(body, "AssumeRole", "2011-06-15");
//   writer.key("RoleSessionName").string("a b/c");   // &RoleSessionName=a%20b%2Fc
//   auto tags = writer.key("Tags").start_list(false, std::nullopt);
//   auto tag = tags.entry();                          // Tags.member.1
//   tag.nested("Key").string("k");                    // &Tags.member.1.Key=k
//   tags.finish();

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_vorlin_types/number.hpp"

namespace tazu_vorlin_query {

using tazu_vorlin_types::Number;

class QueryListWriter;

// Writes one pair (or the pairs of one structure or list) under its full key.
class QueryValueWriter {
 public:
  QueryValueWriter(std::string& output, std::string key_prefix)
      : output_(&output), key_prefix_(std::move(key_prefix)) {}

  // The writer of a structure member: key "prefix.member".
  QueryValueWriter nested(std::string_view member) const;
  // "&key=value", the value percent-encoded.
  void string(std::string_view value);
  // The number's wire text, written as a string.
  void number(Number value);
  // A list under this key: entries "key.N" when flat, else "key.member.N" or
  // "key.<member_override>.N", numbered from 1.
  QueryListWriter start_list(bool flat, std::optional<std::string_view> member_override);

  const std::string& key_prefix() const { return key_prefix_; }

 private:
  std::string* output_;
  std::string key_prefix_;
};

class QueryListWriter {
 public:
  QueryListWriter(std::string& output, std::string key_prefix, bool flat,
                  std::optional<std::string_view> member_override)
      : output_(&output),
        key_prefix_(std::move(key_prefix)),
        flat_(flat),
        member_override_(member_override) {}

  QueryValueWriter entry();
  // An empty list travels as "&key=" so that the service sees it.
  void finish();

 private:
  std::string* output_;
  std::string key_prefix_;
  bool flat_;
  std::optional<std::string_view> member_override_;
  std::size_t next_index_ = 1;
};

class QueryWriter {
 public:
  // Appends "Action=<action>&Version=<version>" to whatever `output` holds.
  QueryWriter(std::string& output, std::string_view action, std::string_view version);

  QueryValueWriter key(std::string_view key) {
    return QueryValueWriter(*output_, std::string(key));
  }

 private:
  std::string* output_;
};

}  // namespace tazu_vorlin_query
