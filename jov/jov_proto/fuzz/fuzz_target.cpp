// Fuzz target for outside input: the frame parser over a byte stream, the frame decoder
// for the two socket envelopes (protobuf, JSON and MessagePack bodies), and the three
// envelope decoders on raw bytes. Whatever decodes must encode, decode again and render.

#include <cstddef>
#include <cstdint>
#include <span>

#include "jov_proto/frame.hpp"
#include "jov_proto/proto/jov.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_proto/proto/remote.hpp"

namespace {

namespace P = jov_proto::proto;

template <class M>
void check_round_trip(const M& message) {
  const auto bytes = message.encode_to_vec();
  if (bytes.size() != message.encoded_size()) __builtin_trap();
  auto again = M::decode(bytes);
  if (!again) __builtin_trap();
  if (again->encoded_size() != bytes.size()) __builtin_trap();
  (void)jov_proto::debug_string(message);
}

template <class M>
void decode_raw(std::span<const std::uint8_t> bytes) {
  auto message = M::decode(bytes);
  if (message) {
    check_round_trip(*message);
  } else {
    (void)message.error().to_string();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  decode_raw<P::jov::ClientOriginatedMessage>(input);
  decode_raw<P::remote::Hostbound>(input);
  decode_raw<P::local::LocalMessage>(input);

  jov_proto::FrameCursor cursor{input};
  while (cursor.remaining() > 0) {
    const std::size_t before = cursor.position;
    auto parsed = jov_proto::JovMessage::parse(cursor);
    if (!parsed) {
      (void)parsed.error().to_string();
      if (parsed.error().kind() == jov_proto::JovMessageParseError::Kind::Incomplete) break;
      if (cursor.position == before) __builtin_trap();
      continue;
    }
    if (parsed->first != cursor.position - before) __builtin_trap();
    jov_proto::JovMessage copy = parsed->second;
    auto local = std::move(parsed->second).decode<P::local::LocalMessage>();
    if (local) check_round_trip(*local);
    auto remote = std::move(copy).decode<P::remote::Hostbound>();
    if (remote) check_round_trip(*remote);
  }
  return 0;
}
