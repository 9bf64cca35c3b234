/*
 * Builds JSON text by appending straight to one string that the caller owns. The object, array and
 * value writers share a pointer to that string, so the order of calls is the order of the output:
 * a nested object or array must be finished before its parent writes again.
 */
#include "tazu_vorlin_json/serialize.hpp"

#include <cmath>

#include "tazu_vorlin_json/escape.hpp"
#include "tazu_vorlin_types/primitive.hpp"

namespace tazu_vorlin_json::serialize {

using tazu_vorlin_types::primitive::Encoder;

JsonObjectWriter JsonValueWriter::start_object() { return JsonObjectWriter(*output_); }
JsonArrayWriter JsonValueWriter::start_array() { return JsonArrayWriter(*output_); }

void JsonValueWriter::string(std::string_view text) {
  output_->push_back('"');
  escape::escape_string_into(*output_, text);
  output_->push_back('"');
}

void JsonValueWriter::boolean(bool value) { output_->append(value ? "true" : "false"); }

// The two integer kinds return early; a float leaves the switch because its text may need quotes:
// infinity becomes "Infinity" in quotes, while 1.0 stays bare.
void JsonValueWriter::number(Number value) {
  switch (value.kind()) {
    case Number::Kind::PosInt: {
      Encoder e(value.pos_int_value());
      output_->append(e.encode());
      return;
    }
    case Number::Kind::NegInt: {
      Encoder e(value.neg_int_value());
      output_->append(e.encode());
      return;
    }
    case Number::Kind::Float:
      break;
  }
  Encoder e(value.float_value());
  if (std::isfinite(value.float_value())) {
    output_->append(e.encode());
  } else {
    // JSON has no literal for these; peers read the quoted names.
    output_->push_back('"');
    output_->append(e.encode());
    output_->push_back('"');
  }
}

void JsonValueWriter::date_time(const tazu_vorlin_types::date_time::DateTime& value) {
  output_->append(tazu_vorlin_types::date_time::format::epoch_seconds::format(value));
}

JsonObjectWriter::JsonObjectWriter(std::string& output) : output_(&output) {
  output_->push_back('{');
}

// The flag is set before the value exists, so exactly one value must be written through the
// returned writer before the next key. Names are not checked for duplicates.
JsonValueWriter JsonObjectWriter::key(std::string_view name) {
  if (has_items_) output_->push_back(',');
  output_->push_back('"');
  escape::escape_string_into(*output_, name);
  output_->append("\":");
  has_items_ = true;
  return JsonValueWriter(*output_);
}

void JsonObjectWriter::finish() { output_->push_back('}'); }

JsonArrayWriter::JsonArrayWriter(std::string& output) : output_(&output) {
  output_->push_back('[');
}

// The comma goes in here, so each call must be followed by one value: two calls in a row would
// leave `[,`.
JsonValueWriter JsonArrayWriter::value() {
  if (has_items_) output_->push_back(',');
  has_items_ = true;
  return JsonValueWriter(*output_);
}

void JsonArrayWriter::finish() { output_->push_back(']'); }

}  // namespace tazu_vorlin_json::serialize
