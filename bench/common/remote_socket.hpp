// The terminal wrapper's end of remote.sock for the benchmarks that drive the hook server
// over a real Unix socket: blocking whole-frame writes and reads with time-outs, and the
// plain socket steps (address, time-outs, exact reads and writes) their baselines share;
// and, for the server's end, a hook handler whose hooks other than edit-buffer answer
// nothing at once.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "jov_proto/frame.hpp"
#include "jov_proto/proto/remote.hpp"
#include "jov_remote_ipc/remote.hpp"

namespace bench_common {

// No blocking step of a benchmark waits longer than this: a stuck server fails the run
// instead of hanging it.
inline constexpr std::chrono::seconds kSocketTimeout{5};

inline void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kSocketTimeout.count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

inline bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool read_exact(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A packet's frame; the benchmarks' packets always encode.
inline jov_proto::SharedBytes frame_of(const jov_proto::proto::remote::Hostbound& packet) {
  auto frame = jov_proto::encode_jov_protobuf(packet);
  if (!frame) std::abort();
  return std::move(*frame);
}

// Answers every hook but edit-buffer with nothing, at once; the benchmark's handler says
// what edit-buffer does (and how it clones).
class EditBufferOnlyHandler : public jov_remote_ipc::RemoteHookHandler {
 public:
  using Answer = boost::asio::awaitable<jov_remote_ipc::HookResult>;
  using State = std::shared_ptr<jov_remote_ipc::JovtermState>;

  Answer prompt(const jov_remote_ipc::SessionId&, State,
                const jov_proto::proto::local::PromptHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
  Answer pre_exec(const jov_remote_ipc::SessionId&, State,
                  const jov_proto::proto::local::PreExecHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
  Answer post_exec(const jov_remote_ipc::SessionId&, State,
                   const jov_proto::proto::local::PostExecHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
  Answer intercepted_key(const jov_remote_ipc::SessionId&, State,
                         const jov_proto::proto::local::InterceptedKeyHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
};

// The terminal wrapper's end: a blocking socket with time-outs, whole frames in and out.
class RemoteClient {
 public:
  using Clientbound = jov_remote_ipc::Clientbound;
  using Hostbound = jov_proto::proto::remote::Hostbound;

  explicit RemoteClient(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + kSocketTimeout;
    const sockaddr_un addr = address_of(path);
    for (;;) {  // the server binds in a task of its own: retry until it listens
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
      ::close(fd_);
      fd_ = -1;
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    set_timeouts(fd_);
  }
  ~RemoteClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool write(const jov_proto::SharedBytes& frame) const {
    return write_all(fd_, frame.data(), frame.size());
  }
  bool write(const Hostbound& packet) const {
    auto frame = jov_proto::encode_jov_protobuf(packet);
    return frame && write(*frame);
  }

  // The next packet; nothing on a time-out, a closed stream or a bad frame.
  std::optional<Clientbound> read() {
    for (;;) {
      jov_proto::FrameCursor cursor{std::span<const std::uint8_t>(buf_.data(), len_)};
      auto parsed = jov_proto::JovMessage::parse(cursor);
      if (parsed) {
        const std::size_t used = parsed->first;
        auto decoded = std::move(parsed->second).decode<Clientbound>();
        std::memmove(buf_.data(), buf_.data() + used, len_ - used);
        len_ -= used;
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
      }
      if (parsed.error().kind() != jov_proto::JovMessageParseError::Kind::Incomplete)
        return std::nullopt;
      if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
      const ssize_t n = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      len_ += static_cast<std::size_t>(n);
    }
  }

  // The next packet that is not a ping.
  std::optional<Clientbound> read_skipping_pings() {
    for (;;) {
      auto packet = read();
      if (!packet || !packet->packet) return packet;
      if (!std::holds_alternative<jov_proto::proto::remote::clientbound::Packet::Ping>(
              packet->packet->value)) {
        return packet;
      }
    }
  }

  // Registers the connection as a terminal session; true when the server accepted it.
  bool handshake(std::string id) {
    Hostbound hello;
    hello.packet = jov_proto::proto::remote::hostbound::Packet::Handshake{
        {.id = std::move(id), .secret = "bench-secret", .parent_id = std::nullopt}};
    if (!write(hello)) return false;
    auto answer = read_skipping_pings();
    if (!answer || !answer->packet) return false;
    auto* r = std::get_if<jov_proto::proto::remote::clientbound::Packet::HandshakeResponse>(
        &answer->packet->value);
    return r && r->value.success;
  }

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(4096);
  std::size_t len_ = 0;
};

}  // namespace bench_common
