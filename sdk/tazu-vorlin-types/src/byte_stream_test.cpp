/*
 * Tests how a byte stream is collected and how the gathered chunks are joined. Script replays a
 * list of steps, so a case can place a wait or an error at an exact point, and stream_of wraps it
 * in a ByteStream. The cases poll by hand and look at alternative 1 of the answer, which holds the
 * finished result.
 */
#include "tazu_vorlin_types/byte_stream.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <variant>

namespace {
namespace collect_test {

using namespace tazu_vorlin_types::body;
using tazu_vorlin_types::byte_stream::AggregatedBytes;
using tazu_vorlin_types::byte_stream::ByteStream;

// One answer of a scripted stream: a chunk, Pending, or an error with this text.
struct Chunk {
  std::string text;
};
struct Wait {};
struct Fail {
  std::string text;
};
using Step = std::variant<Chunk, Wait, Fail>;

class Script final : public BodyStream {
 public:
  explicit Script(std::deque<Step> steps) : steps_(std::move(steps)) {}
  PollData poll_data(PollContext&) override {
    if (steps_.empty()) return End{};
    Step step = std::move(steps_.front());
    // The step is removed before it is answered, so a Wait holds up one poll and the next goes on
    // behind it.
    steps_.pop_front();
    if (auto* chunk = std::get_if<Chunk>(&step)) return Bytes(std::move(chunk->text));
    if (auto* fail = std::get_if<Fail>(&step))
      return tazu_vorlin_types::error::box_message(fail->text);
    return Pending{};
  }
  PollTrailers poll_trailers(PollContext&) override { return std::nullopt; }
  bool is_end_stream() const override { return steps_.empty(); }
  SizeHint size_hint() const override { return SizeHint{}; }

 private:
  std::deque<Step> steps_;
};

ByteStream stream_of(std::deque<Step> steps) {
  return ByteStream(SdkBody::from_stream(std::make_unique<Script>(std::move(steps))));
}

TEST(ByteStream, CollectKeepsTheChunksInOrderAndGoesOnAfterPending) {
  auto collecting =
      stream_of({Chunk{"ab"}, Chunk{""}, Wait{}, Chunk{"cd"}, Wait{}, Chunk{"e"}}).collect();
  PollContext cx;
  // The first poll takes "ab" and the empty chunk and stops at the first Wait, the second takes
  // "cd", and the third takes "e" and meets the end: 2 + 2 + 1 = 5 bytes.
  EXPECT_TRUE(std::holds_alternative<Pending>(collecting.poll(cx)));
  EXPECT_TRUE(std::holds_alternative<Pending>(collecting.poll(cx)));
  auto polled = collecting.poll(cx);
  auto* done = std::get_if<1>(&polled);
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->remaining(), 5u);
  EXPECT_EQ((*done)->chunks().size(), 3u);  // the empty chunk adds nothing
  EXPECT_EQ(std::move(**done).into_bytes().view(), "abcde");
}

TEST(ByteStream, TheFirstErrorEndsTheCollectionAndDropsWhatWasRead) {
  struct Case {
    const char* name;
    ByteStream stream;
    const char* source;
  };
  Case cases[] = {
      {"failing stream", stream_of({Chunk{"ab"}, Fail{"connection reset"}, Chunk{"cd"}}),
       "connection reset"},
      {"taken body", ByteStream(SdkBody::taken()), nullptr},
  };
  // The reference is not const because collect() consumes the stream of the case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto collecting = std::move(c.stream).collect();
    PollContext cx;
    auto polled = collecting.poll(cx);
    auto* done = std::get_if<1>(&polled);
    ASSERT_NE(done, nullptr);
    ASSERT_FALSE(done->has_value());
    const auto& error = done->error();
    const tazu_vorlin_types::byte_stream::error::ByteStreamErrorKind& kind = error.kind();
    EXPECT_TRUE(
        std::holds_alternative<tazu_vorlin_types::byte_stream::error::Error::StreamingError>(kind));
    EXPECT_EQ(error.to_string(), "streaming error");
    ASSERT_NE(error.source(), nullptr);
    // A null text means that the case checks just that there is a cause, not its wording.
    if (c.source != nullptr) {
      EXPECT_EQ(error.source()->to_string(), c.source);
    }
    // This moves the cause out of the error, so it comes after the checks that read source().
    auto source = std::move(done->error()).into_source();
    ASSERT_NE(source, nullptr);
  }
}

TEST(ByteStream, AnInMemoryBodyIsCollectedWithoutACopy) {
  const Bytes original("payload");
  auto collecting = ByteStream(SdkBody::from_bytes(original)).collect();
  PollContext cx;
  auto polled = collecting.poll(cx);
  auto* done = std::get_if<1>(&polled);
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->has_value());
  // The body yields a single chunk, which into_bytes moves out instead of joining, so the storage
  // is still that of the original.
  const Bytes bytes = std::move(**done).into_bytes();
  EXPECT_TRUE(bytes.same_storage(original));
}

TEST(AggregatedBytes, IntoBytesJoinsTheChunks) {
  EXPECT_TRUE(AggregatedBytes().into_bytes().empty());

  AggregatedBytes one;
  const Bytes chunk("only");
  one.push(chunk);
  // The empty chunk is dropped on push. Were it kept, there would be two chunks and into_bytes
  // would copy them into a new block.
  one.push(Bytes());
  EXPECT_EQ(one.remaining(), 4u);
  EXPECT_TRUE(std::move(one).into_bytes().same_storage(chunk));

  AggregatedBytes several;
  for (const char* part : {"al", "", "pha", "-", "beta"}) several.push(Bytes(part));
  // The parts have 2 + 3 + 1 + 4 = 10 bytes, and four of the five are not empty.
  EXPECT_EQ(several.remaining(), 10u);
  EXPECT_EQ(several.chunks().size(), 4u);
  EXPECT_EQ(std::move(several).into_bytes().view(), "alpha-beta");
}

}  // namespace collect_test
}  // namespace
