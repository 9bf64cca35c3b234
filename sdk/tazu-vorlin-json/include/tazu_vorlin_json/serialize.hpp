#pragma once

// Streaming JSON writers: an object writer, an array writer and a value writer that hand
// one output text to each other, so a serializer writes a document front to back
// without building a tree.
//
//   std::string out;
//   JsonObjectWriter obj(out);
//   obj.key("a").string("x");
//   obj.key("b").number(Number::pos_int(1));
//   obj.finish();                        // {"a":"x","b":1}
//
// Nothing checks the calling order: every key needs its value and every writer its
// `finish`, or the JSON is incomplete.

#include <string>
#include <string_view>

#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/number.hpp"

namespace tazu_vorlin_json::serialize {

using tazu_vorlin_types::Number;

class JsonObjectWriter;
class JsonArrayWriter;

// Writes exactly one value.
class JsonValueWriter {
 public:
  explicit JsonValueWriter(std::string& output) : output_(&output) {}

  JsonObjectWriter start_object();
  JsonArrayWriter start_array();
  void string(std::string_view text);
  void boolean(bool value);
  // Integers bare; finite floats in the shortest round-trip form; NaN and infinities as
  // the quoted strings "NaN", "Infinity" and "-Infinity".
  void number(Number value);
  // The instant as a bare epoch-seconds number.
  void date_time(const tazu_vorlin_types::date_time::DateTime& value);

 private:
  std::string* output_;
};

class JsonObjectWriter {
 public:
  // Writes "{".
  explicit JsonObjectWriter(std::string& output);
  JsonValueWriter key(std::string_view name);
  // Writes "}".
  void finish();
  // Whether a member has been started.
  bool has_items() const { return has_items_; }

 private:
  std::string* output_;
  bool has_items_ = false;
};

class JsonArrayWriter {
 public:
  // Writes "[".
  explicit JsonArrayWriter(std::string& output);
  JsonValueWriter value();
  // Writes "]".
  void finish();
  // Whether an element has been started.
  bool has_items() const { return has_items_; }

 private:
  std::string* output_;
  bool has_items_ = false;
};

}  // namespace tazu_vorlin_json::serialize
