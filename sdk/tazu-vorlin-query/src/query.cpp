/*
 * Builds the request body by appending straight to the caller's string. Writers hold a pointer to
 * that string and their own full key, so descending into a structure or list only extends a key,
 * and pairs come out in call order. The string must outlive the writers.
 */
#include "tazu_vorlin_query/query.hpp"

#include "tazu_vorlin_types/percent_encoding.hpp"
#include "tazu_vorlin_types/primitive.hpp"

namespace tazu_vorlin_query {

namespace pe = tazu_vorlin_types::percent_encoding;
using tazu_vorlin_types::primitive::Encoder;

QueryWriter::QueryWriter(std::string& output, std::string_view action, std::string_view version)
    : output_(&output) {
  output_->append("Action=");
  pe::encode_into(*output_, action);
  output_->append("&Version=");
  pe::encode_into(*output_, version);
}

// Writes nothing itself; a member that is never given a value leaves no trace in the body.
QueryValueWriter QueryValueWriter::nested(std::string_view member) const {
  std::string key;
  key.reserve(key_prefix_.size() + 1 + member.size());
  key.append(key_prefix_).append(".").append(member);
  return QueryValueWriter(*output_, std::move(key));
}

void QueryValueWriter::string(std::string_view value) {
  output_->push_back('&');
  output_->append(key_prefix_);
  output_->push_back('=');
  pe::encode_into(*output_, value);
}

void QueryValueWriter::number(Number value) {
  switch (value.kind()) {
    case Number::Kind::PosInt: {
      Encoder e(value.pos_int_value());
      string(e.encode());
      return;
    }
    case Number::Kind::NegInt: {
      Encoder e(value.neg_int_value());
      string(e.encode());
      return;
    }
    // Leaves the switch for the float path below it; the integer kinds have returned by then.
    case Number::Kind::Float:
      break;
  }
  Encoder e(value.float_value());
  string(e.encode());
}

// The key is copied, so the list writer may outlive this one. The override is only a view, and its
// text must last until the final entry.
QueryListWriter QueryValueWriter::start_list(bool flat,
                                             std::optional<std::string_view> member_override) {
  return QueryListWriter(*output_, key_prefix_, flat, member_override);
}

// With the key "Tags" the first call gives "Tags.member.1", "Tags.item.1" for the override "item",
// or "Tags.1" when flat. The number advances even if nothing is written to the entry.
QueryValueWriter QueryListWriter::entry() {
  std::string key = key_prefix_;
  key.push_back('.');
  if (!flat_) {
    key.append(member_override_ ? *member_override_ : std::string_view("member"));
    key.push_back('.');
  }
  key.append(std::to_string(next_index_));
  ++next_index_;
  return QueryValueWriter(*output_, std::move(key));
}

void QueryListWriter::finish() {
  // An index still at 1 means entry was not called. Call this once, after the last entry: a second
  // call on an empty list would write the pair again.
  if (next_index_ != 1) return;
  output_->push_back('&');
  output_->append(key_prefix_);
  output_->push_back('=');
}

}  // namespace tazu_vorlin_query
