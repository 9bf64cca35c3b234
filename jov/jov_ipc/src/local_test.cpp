/*
 * Checks the command senders from end to end against a desktop socket made by the fixture, and the
 * texts of the wrapped errors. The fixture points XDG_RUNTIME_DIR at a temporary folder and
 * listens there. A test runs a sender to its end, then accepts the queued connection, reads its
 * bytes and decodes them as one frame. This works on one test thread because the kernel holds the
 * connection and its data until they are read.
 */
#include "jov_ipc/local.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "jov_ipc/error.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_ipc {
namespace {

namespace fs = std::filesystem;
namespace local = jov_proto::proto::local;
using Bytes = std::vector<std::uint8_t>;

// A desktop socket in a temporary runtime folder that accepts one connection and keeps
// every byte it is sent.
class DesktopSocketTest : public ::testing::Test {
 protected:
  // Runs before each test and sets the variable again, which matters because the error test unsets
  // it.
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    // Mode 0700 on this folder lets the client's check pass, whatever mode bind gives the socket
    // file.
    fs::create_directory(root_ / "wevorun");
    ::chmod((root_ / "wevorun").c_str(), 0700);
    const fs::path sock = root_ / "wevorun" / "desktop.sock";
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The queue lets a client connect, send and close before the test calls accept.
    ASSERT_EQ(::listen(listen_fd_, 4), 0);
  }
  void TearDown() override { ::close(listen_fd_); }

  // Everything the first client sent, up to its close.
  Bytes received() {
    int c = ::accept(listen_fd_, nullptr, nullptr);
    Bytes all;
    std::uint8_t buf[256];
    // Read gives 0 once the client has closed; a sender that kept its connection open would block
    // the test here.
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) all.insert(all.end(), buf, buf + n);
    ::close(c);
    return all;
  }

  // Parses the bytes as a frame, decodes the message in it and takes out the command. A wrong
  // message type fails the test and yields an empty command, so the caller has something to
  // compare.
  static local::Command command_of(const Bytes& frame) {
    jov_proto::FrameCursor cursor{frame};
    auto parsed = jov_proto::JovMessage::parse(cursor);
    EXPECT_TRUE(parsed.has_value());
    // The first part is the number of bytes the frame took; equality rules out a second frame or
    // stray bytes behind it.
    EXPECT_EQ(parsed->first, frame.size()) << "exactly one frame";
    auto message = std::move(parsed->second).decode<local::LocalMessage>();
    EXPECT_TRUE(message.has_value());
    auto* c = std::get_if<local::local_message::Type::Command>(&message->type->value);
    EXPECT_NE(c, nullptr);
    return c ? c->value : local::Command{};
  }

  test_support::TempDir dir_{"jov_ipc_local"};
  // Initialised from dir_, so it has to be declared after it.
  fs::path root_ = dir_.path();
  int listen_fd_ = -1;
  platform_async::Runtime rt_{{.workers = 2}};
};

TEST_F(DesktopSocketTest, OpenUiElementSendsOneCommandThatWantsNoAnswer) {
  auto r = rt_.block_on(open_ui_element(local::UI_ELEMENT_MISSION_CONTROL, std::nullopt));
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value()) << r->error().display();
  const auto c = command_of(received());
  EXPECT_EQ(c.id, std::nullopt);
  EXPECT_EQ(c.no_response, std::optional<bool>(true));
  ASSERT_TRUE(c.command.has_value());
  auto* open = std::get_if<LocalCommand::OpenUiElement>(&c.command->value);
  ASSERT_NE(open, nullptr);
  // Compared as a bare number, so that renumbering the enum would be noticed.
  EXPECT_EQ(open->value.element, 2);
  EXPECT_EQ(open->value.route, std::nullopt);
}

TEST_F(DesktopSocketTest, WantsResponseIsWrittenAsNoResponseFalse) {
  const auto m = local_command_message(
      LocalCommand::OpenUiElement{{.element = 1, .route = "/settings"}}, true);
  auto* c = std::get_if<local::local_message::Type::Command>(&m.type->value);
  ASSERT_NE(c, nullptr);
  // Set to false and not left unset, which an optional can tell apart.
  EXPECT_EQ(c->value.no_response, std::optional<bool>(false));
  EXPECT_EQ(c->value.id, std::nullopt);
}

TEST_F(DesktopSocketTest, ErrorsOfTheWholePath) {
  ::chmod((root_ / "wevorun" / "desktop.sock").c_str(), 0666);
  ::chmod((root_ / "wevorun").c_str(), 0755);
  // The socket at 0666 and the folder at 0755 are both needed for this refusal: a socket at 0600
  // or a folder at 0700 would be accepted.
  auto refused = rt_.block_on(open_ui_element(local::UI_ELEMENT_SETTINGS, std::nullopt));
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->has_value());
  EXPECT_EQ(refused->error().display(), "invalid permissions on socket dir");

  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("TMPDIR");
  // With the variables gone the path cannot be worked out, so the error comes from the directory
  // lookup and no connect is tried.
  auto no_dir = rt_.block_on(open_ui_element(local::UI_ELEMENT_SETTINGS, std::nullopt));
  ASSERT_TRUE(no_dir.has_value());
  ASSERT_FALSE(no_dir->has_value());
  EXPECT_TRUE(
      std::holds_alternative<jov_util::directories::DirectoryError>(no_dir->error().variant()));
  EXPECT_EQ(no_dir->error().display(),
            jov_util::directories::DirectoryError::no_runtime_directory().display());
}

TEST(IpcError, DisplaysTheWrappedTextWithoutPrefix) {
  using jov_os_shim::IoError;
  // Wraps errors from connecting, sending and receiving beside Error's own kinds; each must show
  // its inner text with nothing added.
  const std::pair<Error, std::string> cases[] = {
      {Error(ConnectError(ConnectError::Timeout{})), "timeout connecting to socket"},
      {Error(ConnectError(ConnectError::InvalidPermissions{})),
       "invalid permissions on socket dir"},
      {Error(ConnectError(IoError::from_errno(ENOENT))), IoError::from_errno(ENOENT).display()},
      {Error(SendError(IoError::from_errno(EPIPE))), IoError::from_errno(EPIPE).display()},
      {Error(RecvError(RecvError::InvalidMessageType{})), "invalid message type"},
      {Error(Error::Timeout{}), "timeout"},
      {Error(Error::Errno{ENOENT}), "ENOENT: No such file or directory"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text) << e.debug();
}

}  // namespace
}  // namespace jov_ipc
