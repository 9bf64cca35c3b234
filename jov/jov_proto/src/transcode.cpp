// JSON and MessagePack frame bodies: read into a dynamic message of the descriptor pool
// through the protobuf JSON mapping, then re-encoded as protobuf bytes for the generated
// decoder. Bodies from other programs are outside input: the readers run with nesting
// limits, and no exception leaves this file.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>

#include <base_error/result.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base_json/nlohmann.hpp"
#include "jov_proto/descriptor_pool.hpp"
#include "jov_proto/frame.hpp"

namespace jov_proto::detail {

namespace {

constexpr std::size_t kJsonNestingLimit = 128;
constexpr std::size_t kMessagePackNestingLimit = 1024;

using Json = nlohmann::json;

// Builds the document like nlohmann's own DOM reader, but stops at a nesting limit before
// the reader can recurse any deeper.
class LimitedDomReader {
 public:
  LimitedDomReader(Json& result, std::size_t limit) : dom_(result, false), limit_(limit) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ >= limit_) {
      error_ = "recursion limit exceeded: more than " + std::to_string(limit_ - 1) +
               " nested arrays and objects";
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t limit_;
  std::size_t depth_ = 0;
  std::string error_;
};

struct Factory {
  google::protobuf::DynamicMessageFactory factory{&descriptor_pool()};
};

Factory& factory() {
  static Factory f;
  return f;
}

}  // namespace

base_error::Result<std::vector<std::uint8_t>, JovMessageDecodeError> transcode_body(
    JovMessageKind kind, std::span<const std::uint8_t> body, std::string_view full_name) {
  const bool is_json = kind == JovMessageKind::Json;
  auto reader_error = [&](std::string text) {
    return std::unexpected(is_json ? JovMessageDecodeError::json(std::move(text))
                                   : JovMessageDecodeError::message_pack(std::move(text)));
  };

  const google::protobuf::Descriptor* descriptor =
      descriptor_pool().FindMessageTypeByName(std::string(full_name));
  if (descriptor == nullptr) {
    // Generated types and the pool come from one schema; no input can get here.
    std::fprintf(stderr, "descriptor for message type `%.*s` not found\n",
                 static_cast<int>(full_name.size()), full_name.data());
    std::abort();
  }

  std::string json_text;
  try {
    Json document;
    LimitedDomReader reader(document, is_json ? kJsonNestingLimit : kMessagePackNestingLimit);
    // Only the first value is read; whatever follows it is not examined.
    const bool read = Json::sax_parse(body.begin(), body.end(), &reader,
                                      is_json ? nlohmann::detail::input_format_t::json
                                              : nlohmann::detail::input_format_t::msgpack,
                                      false);
    if (!read) return reader_error(reader.error().empty() ? "invalid body" : reader.error());
    json_text = document.dump();
  } catch (const std::exception& e) {
    return reader_error(e.what());
  }

  std::unique_ptr<google::protobuf::Message> message(
      factory().factory.GetPrototype(descriptor)->New());
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  const auto status =
      google::protobuf::util::JsonStringToMessage(json_text, message.get(), options);
  if (!status.ok()) return reader_error(std::string(status.message()));

  std::string bytes;
  if (!message->SerializeToString(&bytes)) return reader_error("the message cannot be encoded");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace jov_proto::detail
