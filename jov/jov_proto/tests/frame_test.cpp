// The 18-byte frame: cutting frames from a byte stream, writing them, and reading their
// protobuf, JSON and MessagePack bodies.

#include "jov_proto/frame.hpp"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <limits>
#include <string>
#include <thread>

#include "base_json/nlohmann.hpp"
#include "jov_proto/descriptor_pool.hpp"
#include "jov_proto/proto/jovterm.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_proto/proto/remote.hpp"
#include "test_support/hex.hpp"

namespace {

namespace P = jov_proto::proto;
using jov_proto::FrameCursor;
using jov_proto::JovFrameView;
using jov_proto::JovMessage;
using jov_proto::JovMessageDecodeError;
using jov_proto::JovMessageKind;
using jov_proto::JovMessageParseError;
using jov_proto::JovMessagePart;
using jov_proto::SharedBytes;
using test_support::from_hex;

// Builds the 18 bytes in front of a body: 1B 40, an eight-byte tag, and the body length in eight
// bytes. `length` is taken as given, so tests can announce more than they supply.
std::vector<std::uint8_t> head(const char* tag, std::uint64_t length) {
  std::vector<std::uint8_t> out;
  out.reserve(18);
  out.push_back(0x1B);
  out.push_back(0x40);
  // Copies exactly eight characters and does not stop at a zero byte, so `tag` must point to at
  // least eight.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
  // Highest byte first: a length of 5 becomes seven zero bytes and then 05.
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  return out;
}

// A whole frame with a matching length. The body is a std::string used as a byte container, so it
// may hold zero bytes.
std::vector<std::uint8_t> frame(const char* tag, const std::string& body) {
  auto out = head(tag, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct IncompleteCase {
  std::vector<std::uint8_t> input;
  // How many more bytes the part named in `part` needs, not the whole frame.
  std::size_t missing;
  JovMessagePart part;
  // A part that was read in full stays consumed after the failure: 0 while the header is short, 10
  // once header and tag are read, 18 once the length is read too.
  std::size_t cursor_after;
};

// The nine EE bytes could not begin a valid header, yet the result is Incomplete: the number of
// bytes is checked before their content.
TEST(FrameParse, IncompleteNamesThePartAndTheBytesItLacks) {
  auto five = head("jov-pbuf", 5);
  // Three of five announced bytes are there, so two are missing.
  five.insert(five.end(), {1, 2, 3});
  auto huge = head("jov-json", std::numeric_limits<std::uint64_t>::max());
  // One byte of 2^64-1 is present, which leaves 2^64-2 missing.
  huge.push_back(0x7B);
  const IncompleteCase cases[] = {
      {std::vector<std::uint8_t>(9, 0xEE), 1, JovMessagePart::Header, 0},
      {{}, 10, JovMessagePart::Header, 0},
      {from_hex("1B 40 6A 6F 76 2D 70 62 75 66"), 8, JovMessagePart::BodySize, 10},
      {from_hex("1B 40 6A 6F 76 2D 70 62 75 66 00 00 00"), 5, JovMessagePart::BodySize, 10},
      {five, 2, JovMessagePart::Body, 18},
      // A length near 2^64 is compared with what is there, not added to anything.
      {huge, std::numeric_limits<std::uint64_t>::max() - 1, JovMessagePart::Body, 18},
  };
  for (const auto& c : cases) {
    FrameCursor cursor{c.input};
    const auto result = JovMessage::parse(cursor);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), JovMessageParseError::Kind::Incomplete);
    EXPECT_EQ(result.error().missing(), c.missing);
    EXPECT_EQ(result.error().part(), c.part);
    EXPECT_EQ(cursor.position, c.cursor_after);
  }
  const std::vector<std::uint8_t> nine_bytes(9, 0);  // the cursor only views them
  FrameCursor cursor{nine_bytes};
  // The text names the part but not the byte count, which is available through missing().
  EXPECT_EQ(JovMessage::parse(cursor).error().to_string(), "incomplete message, missing Header");
}

TEST(FrameParse, InvalidHeaderAndType) {
  // The first two bytes are 41 42 instead of 1B 40. Just one byte of the length follows, so
  // InvalidHeader also shows that the header is checked before the length is read.
  auto bad_header = from_hex("41 42 6A 6F 76 2D 70 62 75 66 00");
  FrameCursor cursor{bad_header};
  auto result = JovMessage::parse(cursor);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), JovMessageParseError::Kind::InvalidHeader);
  EXPECT_EQ(result.error().to_string(), "invalid message header 4142 (raw type 6a6f762d70627566)");
  // The ten bytes of header and tag are consumed even though they were refused.
  EXPECT_EQ(cursor.position, 10u);

  // Three near misses: wrong letter case, an unknown tag, and a tag that differs only in its
  // eighth byte, which shows that the comparison covers the full eight bytes.
  for (const char* tag : {"JOV-PBUF", "jov-xml!", "jov-pbu\0"}) {
    auto bytes = head(tag, 0);
    FrameCursor c{bytes};
    auto r = JovMessage::parse(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), JovMessageParseError::Kind::InvalidType);
    EXPECT_EQ(r.error().to_string(), "invalid message type");
    EXPECT_EQ(c.position, 10u);
  }
}

// Parsing twice with one cursor must yield both frames, since each call starts where the previous
// one stopped.
TEST(FrameParse, FramesBackToBack) {
  auto bytes = frame("jov-pbuf", "ab");
  const auto second = frame("jov-mpak", "");
  bytes.insert(bytes.end(), second.begin(), second.end());
  FrameCursor cursor{bytes};
  auto first = JovMessage::parse(cursor);
  ASSERT_TRUE(first.has_value());
  // The size of the frame: 18 bytes of head plus 2 of body.
  EXPECT_EQ(first->first, 20u);
  EXPECT_EQ(cursor.position, 20u);
  EXPECT_EQ(first->second.kind, JovMessageKind::Protobuf);
  EXPECT_EQ(first->second.body, SharedBytes({'a', 'b'}));
  auto next = JovMessage::parse(cursor);
  ASSERT_TRUE(next.has_value());
  // Counts this frame alone, while the cursor's position runs on to 38.
  EXPECT_EQ(next->first, 18u);
  EXPECT_EQ(next->second.kind, JovMessageKind::MessagePack);
  EXPECT_TRUE(next->second.body.empty());
  EXPECT_EQ(cursor.position, bytes.size());

  // The view of the same frames: each body lies in the caller's bytes, nothing copied.
  FrameCursor again{bytes};
  auto view = JovFrameView::parse(again);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->size, 20u);
  EXPECT_EQ(view->kind, JovMessageKind::Protobuf);
  // Compares addresses, not contents, so a copied body would fail here. The view is therefore
  // usable only as long as `bytes` lives.
  EXPECT_EQ(view->body.data(), bytes.data() + 18);
  EXPECT_EQ(view->body.size(), 2u);
  auto empty = JovFrameView::parse(again);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind, JovMessageKind::MessagePack);
  EXPECT_TRUE(empty->body.empty());
  EXPECT_EQ(again.position, bytes.size());
}

TEST(FrameEncode, RoundTripsEveryKind) {
  for (auto kind : {JovMessageKind::Protobuf, JovMessageKind::Json, JovMessageKind::MessagePack}) {
    // The zero at the end would be lost if the body were handled as a C string.
    const SharedBytes body(std::vector<std::uint8_t>{1, 2, 3, 0});
    const auto encoded = JovMessage::encode(kind, body);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->size(), 22u);
    // The cursor looks into `encoded`, which has to outlive it.
    FrameCursor cursor{encoded->span()};
    const auto parsed = JovMessage::parse(cursor);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->first, 22u);
    EXPECT_EQ(parsed->second.kind, kind);
    EXPECT_EQ(parsed->second.body, body);
  }
}

// Any message type, through the one operation the frame asks of it.
template <jov_proto::JovProtobufEncodable T>
std::size_t frame_size(const T& message) {
  const auto frame = jov_proto::encode_jov_protobuf(message);
  EXPECT_TRUE(frame.has_value());
  // The check above does not stop the function, so a failed encode returns 0 instead of reading an
  // empty result.
  return frame ? frame->span().size() : 0;
}

TEST(FrameEncode, EveryMessageTypeIsEncodableAndItsBodyFollowsTheHead) {
  // Checked at compile time: a type that breaks either rule stops the build, not the test run.
  static_assert(jov_proto::JovProtobufEncodable<P::remote::Clientbound>);
  static_assert(!jov_proto::JovProtobufEncodable<std::string>);
  P::remote::Clientbound ping;
  ping.packet = P::remote::clientbound::Packet::Ping{};
  EXPECT_EQ(frame_size(P::jovterm::JovtermRequestMessage{}), head("jov-pbuf", 0).size());
  // The second term comes from encoded_size(), so this holds the frame to the size the message
  // reports for itself.
  EXPECT_EQ(frame_size(ping), head("jov-pbuf", 0).size() + ping.encoded_size());
}

TEST(FrameEncode, EmptyMessageIsTheHeadAlone) {
  const auto frame = jov_proto::encode_jov_protobuf(P::jovterm::JovtermRequestMessage{});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(frame->span().begin(), frame->span().end()),
            head("jov-pbuf", 0));

  P::remote::Clientbound ping;
  ping.packet = P::remote::clientbound::Packet::Ping{};
  const auto ping_frame = jov_proto::encode_jov_protobuf(ping);
  ASSERT_TRUE(ping_frame.has_value());
  auto expected = head("jov-pbuf", 3);
  // The body of a ping: field 101 with an empty submessage, three bytes, which is the length given
  // to head.
  expected.insert(expected.end(), {0xAA, 0x06, 0x00});
  EXPECT_EQ(std::vector<std::uint8_t>(ping_frame->span().begin(), ping_frame->span().end()),
            expected);
}

// Runs the path a receiver takes: cut one frame from the bytes, then decode its body by the kind
// in the tag. `bytes` must hold a complete valid frame, because the parsed message is used right
// after the check; errors in the body come back in the result.
template <class T>
base_error::Result<T, JovMessageDecodeError> decode_frame(const std::vector<std::uint8_t>& bytes) {
  FrameCursor cursor{bytes};
  auto parsed = JovMessage::parse(cursor);
  EXPECT_TRUE(parsed.has_value());
  return std::move(parsed->second).template decode<T>();
}

// The reference value that the three body kinds are compared with.
P::remote::Hostbound handshake() {
  P::remote::Hostbound m;
  m.packet =
      P::remote::hostbound::Packet::Handshake{{.id = "0b9c", .secret = "s3", .parent_id = "p"}};
  return m;
}

TEST(FrameDecode, HandshakeReadsAlikeFromEveryBodyKind) {
  const auto expected = handshake();
  // `parent_id` is written as parentId here, the lowerCamelCase name that protobuf's JSON form
  // uses.
  const nlohmann::json json = {
      {"handshake", {{"id", "0b9c"}, {"secret", "s3"}, {"parentId", "p"}}}};
  // Made from the same JSON value, so the two bodies differ in encoding but not in content.
  const auto msgpack = nlohmann::json::to_msgpack(json);

  auto from_pb = expected.encode_to_vec();
  auto pb = decode_frame<P::remote::Hostbound>(
      frame("jov-pbuf", std::string(from_pb.begin(), from_pb.end())));
  auto js = decode_frame<P::remote::Hostbound>(frame("jov-json", json.dump()));
  auto mp = decode_frame<P::remote::Hostbound>(
      frame("jov-mpak", std::string(msgpack.begin(), msgpack.end())));
  // Stops with the decoder's own text, before the results are dereferenced below.
  ASSERT_TRUE(pb.has_value()) << pb.error().to_string();
  ASSERT_TRUE(js.has_value()) << js.error().to_string();
  ASSERT_TRUE(mp.has_value()) << mp.error().to_string();
  EXPECT_EQ(*pb, expected);
  EXPECT_EQ(*js, expected);
  EXPECT_EQ(*mp, expected);
}

TEST(FrameDecode, JsonBodies) {
  // Field names in either form; int64 as text or number; bytes after the first value are
  // not examined.
  auto local = decode_frame<P::local::LocalMessage>(frame(
      "jov-json", R"({"command": {"id": "5", "no_response": true, "quit": {}}}  trailing {)"));
  ASSERT_TRUE(local.has_value()) << local.error().to_string();
  P::local::Command command;
  // The id was sent as the text "5" and must arrive as the number 5.
  command.id = 5;
  command.no_response = true;
  command.command = P::local::command::Command::Quit{};
  P::local::LocalMessage expected;
  expected.type = P::local::local_message::Type::Command{command};
  EXPECT_EQ(*local, expected);

  // In order: an unknown field, an empty body, an array cut short, and a number where a text
  // belongs. They end in the same kind of error.
  const std::pair<const char*, JovMessageDecodeError::Kind> failures[] = {
      {R"({"command": {"nosuchfield": 1}})", JovMessageDecodeError::Kind::JsonDecode},
      {"", JovMessageDecodeError::Kind::JsonDecode},
      {"[1, 2", JovMessageDecodeError::Kind::JsonDecode},
      {R"({"hook": {"prompt": {"context": {"ttys": 5}}}})",
       JovMessageDecodeError::Kind::JsonDecode},
  };
  for (const auto& [body, kind] : failures) {
    auto r = decode_frame<P::local::LocalMessage>(frame("jov-json", body));
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error().kind(), kind) << body;
  }
}

TEST(FrameDecode, NestingLimitsStopDeepBodies) {
  // Balanced brackets, so the text is valid JSON and depth is what is wrong with it.
  const std::string deep_json = std::string(200, '[') + std::string(200, ']');
  auto js = decode_frame<P::local::LocalMessage>(frame("jov-json", deep_json));
  ASSERT_FALSE(js.has_value());
  EXPECT_EQ(js.error().kind(), JovMessageDecodeError::Kind::JsonDecode);
  // An array is no LocalMessage at any depth, so the kind alone would prove little; the text shows
  // that the depth limit stopped it.
  EXPECT_NE(js.error().to_string().find("recursion limit"), std::string::npos);

  // One-element arrays nested far deeper than any reader's stack would allow.
  const std::string deep_msgpack(1'000'000, '\x91');
  auto mp = decode_frame<P::local::LocalMessage>(frame("jov-mpak", deep_msgpack));
  ASSERT_FALSE(mp.has_value());
  EXPECT_EQ(mp.error().kind(), JovMessageDecodeError::Kind::MessagePackDecode);
}

// Zero bytes are a valid protobuf message with its fields at their defaults, but they are not a
// JSON value, so the two kinds differ.
TEST(FrameDecode, EmptyBodies) {
  auto pb = decode_frame<P::local::LocalMessage>(head("jov-pbuf", 0));
  ASSERT_TRUE(pb.has_value());
  EXPECT_EQ(*pb, P::local::LocalMessage{});
  auto js = decode_frame<P::local::LocalMessage>(head("jov-json", 0));
  ASSERT_FALSE(js.has_value());
  EXPECT_EQ(js.error().kind(), JovMessageDecodeError::Kind::JsonDecode);
}

TEST(FrameDecode, ProtobufErrorsKeepTheirContext) {
  auto r =
      decode_frame<P::local::LocalMessage>(frame("jov-pbuf", std::string("\x12\x05\xC2\x06", 4)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), JovMessageDecodeError::Kind::ProtobufDecode);
  EXPECT_EQ(r.error().to_string(),
            "failed to decode Protobuf message: LocalMessage.r#type: buffer underflow");
}

// Eight threads ask for the pool at about the same time and must get one address.
TEST(DescriptorPool, IsBuiltOnceUnderConcurrentFirstUse) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own slot of a vector that does not grow, so the writes need no lock.
    threads.emplace_back([&seen, i] { seen[i] = &jov_proto::descriptor_pool(); });
  }
  // Joining comes before any read of `seen`; it makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen.front());
  // The global is another way to the same pool: dereferencing it, converting it to a reference and
  // using its arrow must not create a second one.
  EXPECT_EQ(&*jov_proto::DESCRIPTOR_POOL, seen.front());
  const google::protobuf::DescriptorPool& pool = jov_proto::DESCRIPTOR_POOL;
  EXPECT_EQ(&pool, seen.front());
  const auto* ping = jov_proto::DESCRIPTOR_POOL->FindMessageTypeByName("remote.Clientbound");
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->full_name(), "remote.Clientbound");
}

}  // namespace
