/*
 * Builds the error text: the context pairs in stored order, as message.field and a colon, then the
 * description.
 */
#include "jov_proto/decode_error.hpp"

namespace jov_proto {

std::string ProtoDecodeError::to_string() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& pair : context_) {
    out += pair.message;
    out += '.';
    out += pair.field;
    out += ": ";
  }
  out += description_;
  return out;
}

}  // namespace jov_proto
