/*
 * Exercises SdkBody, Bytes and the byte stream errors. ScriptedStream plays back fixed chunks and
 * trailers, so a streaming body answers the same way on each run, and read_all folds the polls of
 * a body into one string that the cases compare. In-memory bodies, which can be cloned and read
 * again, are set against streaming and taken ones, which cannot. The later cases check the order
 * of frames, the mapping of a body, and that parts of one block share it.
 */
#include "tazu_vorlin_types/body.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "debug_render/debug_render.hpp"

namespace {

using namespace tazu_vorlin_types::body;
using tazu_vorlin_types::error::BoxError;

// A stream that hands out scripted chunks, then its trailers (if any).
class ScriptedStream final : public BodyStream {
 public:
  // When made is not null it is raised once per construction, so a test can count how many streams
  // were built; the pointer itself is not kept.
  ScriptedStream(std::deque<std::string> chunks, std::optional<Trailers> trailers,
                 int* made = nullptr)
      : chunks_(std::move(chunks)), trailers_(std::move(trailers)) {
    if (made) ++*made;
  }
  PollData poll_data(PollContext&) override {
    if (chunks_.empty()) return End{};
    // The text has to be moved out before pop_front destroys the element that holds it.
    Bytes b(std::move(chunks_.front()));
    chunks_.pop_front();
    return b;
  }
  PollTrailers poll_trailers(PollContext&) override {
    // The exchange leaves nullopt behind, so the trailers are handed out once and a later poll
    // gives none.
    return std::exchange(trailers_, std::nullopt);
  }
  // Waiting trailers keep the stream open after the last chunk; otherwise a reader that stops at
  // this flag would miss them.
  bool is_end_stream() const override { return chunks_.empty() && !trailers_; }
  SizeHint size_hint() const override { return SizeHint{0, std::nullopt}; }

 private:
  std::deque<std::string> chunks_;
  std::optional<Trailers> trailers_;
};

// Reads the data of a body to its end; "!" marks an error.
std::string read_all(SdkBody& body) {
  PollContext cx;
  std::string out;
  while (true) {
    PollData d = body.poll_next(cx);
    if (auto* b = std::get_if<Bytes>(&d)) {
      // Each chunk gets its own brackets, so chunk borders stay visible: "a" then "b" reads as
      // "[a][b]", not "[ab]".
      out += "[" + std::string(b->view()) + "]";
    } else if (auto* e = std::get_if<BoxError>(&d)) {
      return out + "!" + (*e)->to_string();
    } else {
      // End arrives here, and Pending would too, so this helper fits bodies that do not wait, such
      // as those built on ScriptedStream.
      return out;
    }
  }
}

TEST(SdkBodyTest, InMemoryBodyYieldsOneChunkAndRebuildsFromTheStart) {
  auto body = SdkBody::from_text("hello");
  EXPECT_FALSE(body.is_end_stream());
  EXPECT_EQ(body.size_hint(), SizeHint::exact(5));
  EXPECT_EQ(read_all(body), "[hello]");
  EXPECT_TRUE(body.is_end_stream());
  PollContext cx;
  EXPECT_FALSE(std::get<std::optional<Trailers>>(body.poll_next_trailers(cx)).has_value());

  // The clone is made after the body was read to its end and still yields the whole text, so it
  // starts from the kept contents and not from the read position.
  auto copy = body.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(read_all(*copy), "[hello]");
  EXPECT_TRUE(copy->contents()->same_storage(*body.contents()));

  // Empty text must act like the empty body: ended before the first poll, and without an empty
  // chunk, which read_all would show as "[]".
  for (bool from_empty_text : {true, false}) {
    auto empty = from_empty_text ? SdkBody::from_text("") : SdkBody::empty();
    EXPECT_TRUE(empty.is_end_stream());
    EXPECT_EQ(empty.size_hint(), SizeHint::exact(0));
    EXPECT_EQ(read_all(empty), "");
    EXPECT_TRUE(empty.is_retryable());
  }
}

TEST(SdkBodyTest, TakenAndStreamingBodies) {
  auto taken = SdkBody::taken();
  EXPECT_TRUE(taken.is_end_stream());
  EXPECT_EQ(taken.size_hint(), SizeHint::exact(0));
  EXPECT_FALSE(taken.try_clone().has_value());
  // A taken body reports that it has ended, yet polling it gives an error instead of End. Nothing
  // stands before the "!" because no chunk came first.
  EXPECT_EQ(read_all(taken), "!A `Taken` body should never be polled");
  PollContext cx;
  auto trailers = taken.poll_next_trailers(cx);
  ASSERT_TRUE(std::holds_alternative<BoxError>(trailers));
  EXPECT_EQ(std::get<BoxError>(trailers)->to_string(),
            "A `Taken` body should never be polled for trailers");

  auto streaming = SdkBody::from_stream(
      std::make_unique<ScriptedStream>(std::deque<std::string>{"a"}, std::nullopt));
  // A stream can be read just once and its data is not held in memory, so there is neither a clone
  // nor contents to return.
  EXPECT_FALSE(streaming.try_clone().has_value());
  EXPECT_FALSE(streaming.contents().has_value());
  EXPECT_EQ(debug_render::to_debug(streaming), "SdkBody { inner: BoxBody, retryable: false }");
  EXPECT_EQ(debug_render::to_debug(SdkBody::from_text("hi\n")),
            "SdkBody { inner: Once(Some(b\"hi\\n\")), retryable: true }");
  EXPECT_EQ(debug_render::to_debug(taken), "SdkBody { inner: Taken, retryable: false }");
}

TEST(SdkBodyTest, FramesEndWithTrailersInOrder) {
  // The repeated name makes the comparison below fail if one of the two values were dropped or
  // merged.
  Trailers trailers{{"x-checksum", "abc"}, {"x-multi", "1"}, {"x-multi", "2"}};
  auto body = SdkBody::from_stream(
      std::make_unique<ScriptedStream>(std::deque<std::string>{"a", "b"}, trailers));
  PollContext cx;
  std::vector<std::string> seen;
  while (true) {
    PollFrame frame = body.poll_frame(cx);
    if (auto* d = std::get_if<DataFrame>(&frame)) {
      seen.push_back("data:" + std::string(d->data.view()));
    } else if (auto* t = std::get_if<TrailersFrame>(&frame)) {
      EXPECT_EQ(t->trailers, trailers);
      seen.push_back("trailers");
    } else {
      // Pending or an error would also reach this branch; the assertion then leaves the test
      // instead of looping on.
      ASSERT_TRUE(std::holds_alternative<End>(frame));
      break;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"data:a", "data:b", "trailers"}));
}

TEST(SdkBodyTest, MapPreserveContentsKeepsRetryAndContents) {
  // The lambda holds this counter by reference, so it must outlive the bodies that can still run
  // the map.
  int wrapped = 0;
  auto wrap = std::make_shared<const SdkBody::MapBody>([&wrapped](SdkBody source) {
    std::deque<std::string> chunks;
    // A source that gives no bytes leads to a stream without chunks.
    if (auto b = source.bytes()) chunks.push_back("<" + std::string(*b) + ">");
    return SdkBody::from_stream(
        std::make_unique<ScriptedStream>(std::move(chunks), std::nullopt, &wrapped));
  });

  auto source = SdkBody::from_text("payload");
  // Taken before source is moved from, to compare storage afterwards.
  const Bytes original = *source.contents();
  auto mapped = std::move(source).map_preserve_contents(wrap);
  EXPECT_TRUE(mapped.is_retryable());
  EXPECT_TRUE(mapped.is_streaming());
  EXPECT_TRUE(mapped.contents()->same_storage(original));
  EXPECT_EQ(wrapped, 1);
  EXPECT_EQ(read_all(mapped), "[<payload>]");
  auto again = mapped.try_clone();
  ASSERT_TRUE(again.has_value());
  // Cloning runs the map again, on the original contents: the counter goes from 1 to 2, and the
  // text reads "<payload>" rather than "<<payload>>".
  EXPECT_EQ(wrapped, 2);
  EXPECT_EQ(read_all(*again), "[<payload>]");
  EXPECT_TRUE(again->contents()->same_storage(original));

  auto streamed = SdkBody::from_stream(
      std::make_unique<ScriptedStream>(std::deque<std::string>{"s"}, std::nullopt));
  auto mapped_stream = std::move(streamed).map_preserve_contents(wrap);
  EXPECT_FALSE(mapped_stream.is_retryable());
  EXPECT_FALSE(mapped_stream.contents().has_value());
}

TEST(BytesTest, PartsOfOneBlockShareItAndKeepItAlive) {
  // A weak pointer does not keep the block alive, so expired() shows when the last owner has let
  // go.
  std::weak_ptr<char[]> watch;
  Bytes head;
  Bytes tail;
  {
    auto block = std::make_shared<char[]>(8);
    std::memcpy(block.get(), "headtail", 8);
    watch = block;
    // Each part pairs shared ownership of the whole block with a view of its own four bytes, so
    // both stay valid after the local pointer goes out of scope.
    head = Bytes(block, std::string_view(block.get(), 4));
    tail = Bytes(block, std::string_view(block.get() + 4, 4));
  }
  EXPECT_EQ(head.view(), "head");
  EXPECT_EQ(tail.view(), "tail");
  EXPECT_TRUE(head.same_storage(tail));
  EXPECT_FALSE(watch.expired());
  head = Bytes();
  EXPECT_FALSE(watch.expired()) << "the other part still holds the block";
  Bytes moved = std::move(tail);
  EXPECT_TRUE(tail.empty())
      << "a moved-from value reads as empty";  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.view(), "tail");
  // Overwriting the last part that refers to the block releases it.
  moved = Bytes::copy_from("x");
  EXPECT_TRUE(watch.expired());
}

TEST(ByteStreamErrorTest, DisplayTexts) {
  using tazu_vorlin_types::byte_stream::error::Error;
  EXPECT_EQ(Error::offset_larger_than_file_size().to_string(),
            "offset must be less than or equal to file size but was greater than");
  EXPECT_EQ(Error::length_larger_than_file_size_minus_read_offset().to_string(),
            "`Length::Exact` was larger than file size minus read offset");
  // The display text names just the kind of failure; the cause is reached through source().
  const auto io = Error::io_error(tazu_vorlin_types::error::box_message("disk gone"));
  EXPECT_EQ(io.to_string(), "IO error");
  EXPECT_EQ(io.source()->to_string(), "disk gone");
  const auto streaming = Error::streaming(tazu_vorlin_types::error::box_message("reset"));
  EXPECT_EQ(streaming.to_string(), "streaming error");
  EXPECT_EQ(
      debug_render::to_debug(static_cast<const tazu_vorlin_types::error::ErrorObject&>(streaming)),
      "Error { kind: StreamingError(\"reset\") }");
}

}  // namespace
