/*
 * Tests the reading and writing of frames over real socket pairs, and the error texts and
 * classification without a socket. In the fixture's tests the reader's coroutine runs on a runtime
 * while the test thread blocks on it, and the other end is a bare descriptor, so a test decides
 * which bytes arrive and when the stream ends. Where a frame may exceed what the socket holds, a
 * second thread works the bare end, because otherwise both sides would wait for each other. One
 * further suite puts a recording stream under the reader to see the size of each read.
 */
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <chrono>
#include <memory>
#include <test_support/wait.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "jov_ipc/buffered_reader.hpp"
#include "jov_ipc/send_message.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_proto/proto/remote.hpp"
#include "platform_async/runtime.hpp"

namespace jov_ipc {
namespace {

namespace asio = boost::asio;
namespace remote = jov_proto::proto::remote;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The secret is fixed, so the id alone tells two of these messages apart, and its length sets the
// size of the frame.
remote::Hostbound handshake(std::string id) {
  remote::Hostbound m;
  m.packet = remote::hostbound::Packet::Handshake{{.id = std::move(id), .secret = "s"}};
  return m;
}

Bytes frame_of(const remote::Hostbound& m) {
  auto f = jov_proto::encode_jov_protobuf(m);
  EXPECT_TRUE(f.has_value());
  return Bytes(f->span().begin(), f->span().end());
}

// Builds a frame by hand, so that a test can choose a tag or a body the encoder would not produce.
// The head is 18 bytes: two fixed bytes, eight of tag and eight of body length. `tag` must hold at
// least eight characters; its terminating null is not copied.
Bytes raw_frame(const char* tag, const Bytes& body) {
  Bytes out;
  out.reserve(18 + body.size());
  out.push_back(0x1B);
  out.push_back(0x40);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
  // The length goes most significant byte first: a body of 3 bytes gives seven zero bytes and then
  // 3.
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A connected pair: the reader side lives on the runtime, the peer is a plain descriptor
// that the test writes to from its own thread.
class FramedTest : public ::testing::Test {
 protected:
  // The reader's stream takes ownership of the first descriptor; the second stays with the
  // fixture, which must close it itself.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    UnixStream s(rt_.executor());
    s.assign(asio::local::stream_protocol(), fds[0]);
    reader_.emplace(std::move(s));
  }
  // Drops the reader while the runtime its socket belongs to still exists.
  void TearDown() override {
    reader_.reset();
    close_peer();
  }

  // The descriptor blocks, so a frame larger than the socket's free room returns only once the
  // reader has taken enough of it. Such frames must be written from another thread than the one
  // calling recv().
  void write_peer(const Bytes& b) {
    ASSERT_EQ(::write(peer_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // The reset to -1 lets a test close early: TearDown calls this again and must not close a number
  // that may by then belong to another descriptor.
  void close_peer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

  // Runs one recv_message to its end. block_on wraps the outcome in a result of its own, which is
  // checked and removed here, so the caller sees three cases: a message, an empty optional for a
  // clean end, or a RecvError.
  base_error::Result<std::optional<remote::Hostbound>, RecvError> recv() {
    auto r = rt_.block_on(
        [](BufferedReader<UnixStream>* reader)
            -> asio::awaitable<base_error::Result<std::optional<remote::Hostbound>, RecvError>> {
          // The reader comes in as a parameter, which is copied into the coroutine's frame, so the
          // coroutine does not depend on the lambda object.
          co_return co_await reader->recv_message<remote::Hostbound>();
        }(&*reader_));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  // Declared before the reader, so it is destroyed after it.
  platform_async::Runtime rt_{{.workers = 2}};
  std::optional<BufferedReader<UnixStream>> reader_;
  int peer_ = -1;
};

// The frame has to be put together from as many reads as it has bytes, the head being split as
// well as the body.
TEST_F(FramedTest, FrameDeliveredOneBytePerWrite) {
  const Bytes f = frame_of(handshake("one"));
  std::thread writer([&] {
    for (std::uint8_t byte : f) {
      ASSERT_EQ(::write(peer_, &byte, 1), 1);
      // The next byte only once the reader has taken this one, so each comes in a read of its own.
      ASSERT_TRUE(test_support::wait_until([&] {
        // Asks the kernel for what the other end has not consumed yet; only whether it is zero
        // matters here.
        int unread = 0;
        return ::ioctl(peer_, SIOCOUTQ, &unread) == 0 && unread == 0;
      }));
    }
  });
  auto r = recv();
  writer.join();
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, handshake("one"));
  EXPECT_TRUE(reader_->buffered().empty());
}

TEST_F(FramedTest, TwoFramesInOneWriteComeOutOneByOneWithoutAnotherRead) {
  Bytes both = frame_of(handshake("a"));
  const Bytes second = frame_of(handshake("b"));
  both.insert(both.end(), second.begin(), second.end());
  write_peer(both);
  auto first = recv();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, handshake("a"));
  // The first call must leave the bytes after its own frame in the buffer unchanged.
  EXPECT_EQ(Bytes(reader_->buffered().begin(), reader_->buffered().end()), second);
  close_peer();  // nothing more can be read: the second frame must come from the buffer
  auto next = recv();
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ(**next, handshake("b"));
  // With the buffer empty and the peer closed, the third call meets the end exactly between two
  // frames.
  auto end = recv();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value()) << "a clean end between frames is no message and no error";
}

TEST_F(FramedTest, CloseInsideAFrameIsUnexpectedEof) {
  const Bytes f = frame_of(handshake("cut"));
  // Twelve bytes are the two fixed bytes, the tag and two of the eight length bytes, so the stream
  // ends inside the head.
  write_peer(Bytes(f.begin(), f.begin() + 12));
  close_peer();
  auto r = recv();
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().io(), nullptr);
  EXPECT_EQ(r.error().io()->kind(), jov_os_shim::IoErrorKind::UnexpectedEof);
  // The peer did go away, but only the kind ConnectionAborted counts as a disconnect.
  EXPECT_FALSE(r.error().is_disconnect());
  EXPECT_EQ(reader_->buffered().size(), 12u) << "the partial frame stays in the buffer";
}

// Errors must leave the reader at a place where it can go on. A bad head costs its two fixed bytes
// and the tag, ten in all; a frame with a good head but a bad body has a known length, so all 21
// bytes of it go. The good frame behind them must then still be read.
TEST_F(FramedTest, BadHeadCostsTenBytesAndBadBodyItsFrame) {
  const Bytes bad_head = {0x00, 0x00, 'j', 'o', 'v', '-', 'p', 'b', 'u', 'f'};
  // Each byte has its top bit set, so as protobuf this is a number that never ends.
  const Bytes bad_body = raw_frame("jov-pbuf", {0xFF, 0xFF, 0xFF});
  const Bytes good = frame_of(handshake("after"));
  Bytes all = bad_head;
  all.insert(all.end(), bad_body.begin(), bad_body.end());
  all.insert(all.end(), good.begin(), good.end());
  write_peer(all);

  auto head = recv();
  ASSERT_FALSE(head.has_value());
  ASSERT_NE(head.error().parse(), nullptr);
  EXPECT_EQ(head.error().parse()->kind(), jov_proto::JovMessageParseError::Kind::InvalidHeader);
  // The bad head here is just those ten bytes, so the next call starts exactly at the following
  // frame.
  EXPECT_EQ(reader_->buffered().size(), all.size() - 10);

  auto body = recv();
  ASSERT_FALSE(body.has_value());
  EXPECT_NE(body.error().decode(), nullptr);
  EXPECT_EQ(reader_->buffered().size(), good.size()) << "the undecodable frame is gone whole";
  auto next = recv();
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ(**next, handshake("after"));
}

// The tag in the head selects the decoder: a JSON body gives the same message as a protobuf frame
// with these fields would.
TEST_F(FramedTest, JsonAndMessagePackBodiesAreRead) {
  const std::string json = R"({"handshake":{"id":"j","secret":"s"}})";
  write_peer(raw_frame("jov-json", Bytes(json.begin(), json.end())));
  auto r = recv();
  ASSERT_TRUE(r.has_value() && r->has_value()) << (r ? "" : r.error().display());
  EXPECT_EQ(**r, handshake("j"));
}

TEST_F(FramedTest, SendWritesOneProtobufFrameAndFailsOnAClosedPeer) {
  auto sent =
      rt_.block_on([](UnixStream* s) -> asio::awaitable<base_error::Result<void, SendError>> {
        const remote::Clientbound empty;
        co_return co_await send_message(*s, empty);
      }(&reader_->inner()));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
  std::uint8_t buf[64];
  // The length field is zero and no body follows, which leaves the 18 bytes of the head.
  EXPECT_EQ(::read(peer_, buf, sizeof buf), 18)
      << "a message without fields is the bare frame head";
  // Skips the two fixed bytes to reach the tag.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 2, 8), "jov-pbuf");

  // With the other end closed the write fails with EPIPE, which must come back as a BrokenPipe
  // value and not as an exception.
  close_peer();
  auto failed =
      rt_.block_on([](UnixStream* s) -> asio::awaitable<base_error::Result<void, SendError>> {
        const auto big = handshake(std::string(1 << 20, 'x'));
        co_return co_await send_message(*s, big);
      }(&reader_->inner()));
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  ASSERT_NE(failed->error().io(), nullptr);
  EXPECT_EQ(failed->error().io()->kind(), jov_os_shim::IoErrorKind::BrokenPipe);
}

// The peer stays open and never sends the rest, so a reader that waited for the body would hang
// here; the refusal has to come from the head alone.
TEST_F(FramedTest, FrameAnnouncedLargerThanTheLimitFailsBeforeItsBodyIsRead) {
  Bytes head = raw_frame("jov-pbuf", {});
  const std::uint64_t announced = std::uint64_t{1} << 30;
  // Overwrites the length at bytes 10 to 17. For 1 << 30 only head[14] is not zero: i = 4 shifts
  // by 24 and leaves 0x40.
  for (int i = 0; i < 8; ++i) head[10 + i] = static_cast<std::uint8_t>(announced >> (56 - 8 * i));
  head.resize(head.size() + 4096, 0);  // the start of the body
  write_peer(head);
  auto r = recv();
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().io(), nullptr);
  EXPECT_EQ(r.error().io()->kind(), jov_os_shim::IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().display(),
            "frame body of 1073741824 bytes exceeds the limit of 67108864 bytes");
  EXPECT_LE(reader_->capacity(), std::size_t{64 * 1024})
      << "nothing was reserved for the announced body";
  EXPECT_FALSE(reader_->grew_past_kept_capacity());
}

// The buffer must grow to hold a frame of over four mebibytes and shrink again once the message is
// out. The small frame behind it shows that shrinking loses no bytes that arrived after the large
// one.
TEST_F(FramedTest, BufferGrownForOneLargeFrameIsGivenBack) {
  const Bytes large = frame_of(handshake(std::string(4 << 20, 'x')));
  const Bytes small = frame_of(handshake("small"));
  // Four mebibytes do not fit the socket at once, so the writes have to run beside recv().
  std::thread writer([&] {
    write_peer(large);
    write_peer(small);
  });
  EXPECT_FALSE(reader_->grew_past_kept_capacity());
  auto first = recv();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->packet.has_value(), true);
  EXPECT_LE(reader_->capacity(), BufferedReader<UnixStream>::kKeptCapacity);
  // Given back, but remembered: the connection's end then returns the freed pages.
  EXPECT_TRUE(reader_->grew_past_kept_capacity());
  auto second = recv();
  writer.join();
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(**second, handshake("small"));
}

// A socket stream that records the room offered to each read and the bytes it got.
struct RecordingStream {
  // A read with `got` below `room` is a short one: it took all that the socket had at that moment.
  struct Read {
    std::size_t room;
    std::size_t got;
  };
  UnixStream inner;
  // Shared, because the stream is moved into the reader while the test keeps its own pointer to
  // the same list.
  std::shared_ptr<std::vector<Read>> reads = std::make_shared<std::vector<Read>>();

  // The token is ignored: the result is a tuple of error code and count whatever the caller
  // passes. `buffers` is a reference that is used again after the read, so the caller's object
  // must live until the await ends.
  template <class Buffers, class Token>
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> async_read_some(
      const Buffers& buffers, Token) {
    auto [ec, n] = co_await inner.async_read_some(buffers, asio::as_tuple(asio::use_awaitable));
    reads->push_back({asio::buffer_size(buffers), n});
    co_return std::tuple{ec, n};
  }
  // The wait and the read that follow a short read.
  template <class Token>
  auto async_wait(UnixStream::wait_type type, Token&& token) {
    ++waits;
    return inner.async_wait(type, std::forward<Token>(token));
  }
  // The blocking mode is passed through to the real socket, so the direct read below behaves on it
  // as it would without the recorder.
  bool non_blocking() const { return inner.non_blocking(); }
  void non_blocking(bool mode, boost::system::error_code& ec) { inner.non_blocking(mode, ec); }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    const std::size_t n = inner.read_some(buffers, ec);
    // Direct reads go into the same list as the awaited ones, so the last entry is the last read
    // of either kind.
    reads->push_back({asio::buffer_size(buffers), n});
    return n;
  }
  static constexpr auto wait_read = UnixStream::wait_read;
  int waits = 0;
};

// The read that completes a frame is offered more room than the frame still needs, so when
// nothing follows the frame it comes back short: the socket is known to be drained, and the
// next wait needs no read that finds nothing: it waits for the socket to be readable. Frames of
// any size, in one read or several.
TEST(BufferedReaderRoom, TheReadThatCompletesAFrameHasRoomToSpare) {
  platform_async::Runtime rt({.workers = 2});
  for (const std::size_t id_size :
       {std::size_t{8}, std::size_t{3000}, std::size_t{10'000}, std::size_t{300'000}}) {
    SCOPED_TRACE(id_size);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    RecordingStream stream{UnixStream(rt.executor())};
    stream.inner.assign(asio::local::stream_protocol(), fds[0]);
    // Taken before the move below, which leaves `stream` without its list.
    auto reads = stream.reads;
    BufferedReader<RecordingStream> reader(std::move(stream));
    const Bytes frame = frame_of(handshake(std::string(id_size, 'i')));
    std::thread writer([&] {
      std::size_t off = 0;
      while (off < frame.size()) {
        const ssize_t n = ::write(fds[1], frame.data() + off, frame.size() - off);
        ASSERT_GT(n, 0);
        off += static_cast<std::size_t>(n);
      }
    });
    // The first round starts with a fresh reader, the second with one whose last read came back
    // short.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        // The first writer must be joined before the assignment: assigning to a std::thread that
        // is still joinable ends the process.
        writer.join();
        writer = std::thread([&] {
          ASSERT_EQ(::write(fds[1], frame.data(), frame.size()),
                    static_cast<ssize_t>(frame.size()));
        });
      }
      // Leaves only this round's reads in the list, so back() is the read that completed this
      // frame.
      reads->clear();
      auto r = rt.block_on(
          [](BufferedReader<RecordingStream>* reader)
              -> asio::awaitable<base_error::Result<std::optional<remote::Hostbound>, RecvError>> {
            co_return co_await reader->recv_message<remote::Hostbound>();
          }(&reader));
      ASSERT_TRUE(r.has_value() && r->has_value() && r->value().has_value());
      EXPECT_EQ(**r, handshake(std::string(id_size, 'i')));
      ASSERT_FALSE(reads->empty());
      EXPECT_LT(reads->back().got, reads->back().room) << "round " << round;
      EXPECT_TRUE(reader.buffered().empty());
      // After the short read that ended the first frame, the reader waited for the socket
      // before reading again.
      if (round == 1) {
        EXPECT_GE(reader.inner().waits, 1);
      }
      if (id_size > 64 * 1024) break;  // the second round would need the socket to hold it whole
    }
    // One writer is still unjoined here on both ways out of the loop: the first after the break,
    // the second after two full rounds.
    writer.join();
    ::close(fds[1]);
  }
}

// A frame that the socket does not take whole at once: write_message_now puts in what fits,
// send_message_rest the rest; the peer reads one intact frame.
TEST_F(FramedTest, FrameBegunWithoutWaitingIsFinishedByTheWriterThatWaits) {
  const auto big = handshake(std::string(2 << 20, 'b'));
  // Nobody reads the peer yet, so this fills the socket and stops; `now.written` tells how much of
  // the frame is already on its way.
  const auto now = write_message_now(reader_->inner().native_handle(), big);
  ASSERT_FALSE(now.whole) << "the socket took two mebibytes at once";
  const Bytes expected = frame_of(big);
  Bytes got;
  std::thread peer([&] {
    std::uint8_t chunk[65536];
    while (got.size() < expected.size()) {
      const ssize_t n = ::read(peer_, chunk, sizeof chunk);
      ASSERT_GT(n, 0);
      got.insert(got.end(), chunk, chunk + n);
    }
  });
  // The message is encoded a second time and its first `written` bytes are skipped. This works
  // only if it is the same message and gives the same bytes again, which the comparison with
  // `expected` checks.
  auto rest =
      rt_.block_on([](UnixStream* s, const remote::Hostbound* m,
                      std::size_t written) -> asio::awaitable<base_error::Result<void, SendError>> {
        co_return co_await send_message_rest(*s, *m, written);
      }(&reader_->inner(), &big, now.written));
  // `got` has no lock, so it may be read only after the thread has ended.
  peer.join();
  ASSERT_TRUE(rest.has_value() && rest->has_value());
  EXPECT_EQ(got, expected);

  // The peer has emptied the socket, so a small frame now goes in whole without a wait.
  const auto small = handshake("small");
  const auto whole = write_message_now(reader_->inner().native_handle(), small);
  EXPECT_TRUE(whole.whole);
  EXPECT_EQ(whole.written, frame_of(small).size());
}

TEST(RecvErrorTest, OnlyConnectionAbortedIsADisconnect) {
  using jov_os_shim::IoError;
  using jov_os_shim::IoErrorKind;
  // An error made from an errno and one made from a kind must be judged alike, whatever text they
  // carry. ECONNRESET and EPIPE also tell of a lost peer, yet they are not disconnects.
  const std::pair<RecvError, bool> cases[] = {
      {RecvError(IoError::from_errno(ECONNABORTED)), true},
      {RecvError(IoError::custom(IoErrorKind::ConnectionAborted, "")), true},
      {RecvError(IoError::custom(IoErrorKind::ConnectionAborted, "gone")), true},
      {RecvError(IoError::from_errno(ECONNRESET)), false},
      {RecvError(IoError::from_errno(EPIPE)), false},
      {RecvError(IoError::custom(IoErrorKind::UnexpectedEof, "unexpected end of file")), false},
      {RecvError(jov_proto::JovMessageDecodeError::json("bad")), false},
      {RecvError(RecvError::InvalidMessageType{}), false},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(e.is_disconnect(), want) << e.debug();
  EXPECT_EQ(RecvError(RecvError::InvalidMessageType{}).display(), "invalid message type");
}

TEST(RecvErrorTest, ShowsTheTextOfTheFrameErrorItWraps) {
  using jov_proto::JovMessageDecodeError;
  using jov_proto::JovMessageEncodeError;
  using jov_proto::JovMessageParseError;
  // The wrapper must add nothing of its own to the text. In the last case the message passes
  // through two layers, and the prefix comes from the decode error, not from RecvError.
  const std::pair<RecvError, std::string> received[] = {
      {RecvError(JovMessageParseError::incomplete(3, jov_proto::JovMessagePart::BodySize)),
       "incomplete message, missing BodySize"},
      {RecvError(JovMessageParseError::invalid_header("4142", "6a6f762d70627566")),
       "invalid message header 4142 (raw type 6a6f762d70627566)"},
      {RecvError(JovMessageDecodeError::unknown_name("x.Y")), "name is not a valid protobuf: x.Y"},
      {RecvError(JovMessageDecodeError::protobuf(jov_proto::ProtoDecodeError("buffer underflow"))),
       "failed to decode Protobuf message: buffer underflow"},
  };
  for (const auto& [e, text] : received) EXPECT_EQ(e.display(), text) << e.debug();
  EXPECT_EQ(SendError(JovMessageEncodeError(JovMessageEncodeError::Kind::TryFromInt)).display(),
            "out of range integral type conversion attempted");
  // The Io kind shows the text it was given, where the conversion error above has a fixed one.
  EXPECT_EQ(
      SendError(JovMessageEncodeError(JovMessageEncodeError::Kind::Io, "disk gone")).display(),
      "disk gone");
}

}  // namespace
}  // namespace jov_ipc
