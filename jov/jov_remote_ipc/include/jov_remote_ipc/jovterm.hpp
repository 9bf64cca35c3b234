// The registry of the terminal sessions connected to the remote hook socket.
//
// One lock guards the whole registry. Every operation takes it itself; the callbacks given to
// `with`, `with_update` and `with_most_recent` run under it and must not call the registry
// again (the lock is not reentrant), and nothing waits for I/O or for another task while
// holding it: the channels a session holds are unbounded, so sending never waits.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "jov_proto/proto/jov_common.hpp"
#include "jov_proto/proto/jovterm.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_proto/proto/remote.hpp"
#include "platform_async/close_signal.hpp"
#include "platform_async/mpsc.hpp"
#include "platform_async/oneshot.hpp"

namespace jov_remote_ipc {

// A session's key: a random version-4 UUID drawn for each connection.
using SessionId = std::array<std::uint8_t, 16>;

struct SessionIdHash {
  std::size_t operator()(const SessionId& id) const noexcept;
};

SessionId new_session_id();
// 36-character lower-case hyphenated form.
std::string session_id_text(const SessionId& id);

using Clientbound = jov_proto::proto::remote::Clientbound;
// What a terminal wrapper answers to a request with a nonce.
using ResponseValue = jov_proto::proto::remote::hostbound::response::Response;

struct EditBuffer {
  std::string text;
  std::int64_t cursor = 0;
  bool operator==(const EditBuffer&) const = default;
};
// EditBuffer { text: "...", cursor: N }
std::string debug_string(const EditBuffer& buffer);

enum class InterceptMode { Locked, Unlocked };
std::string_view to_string(InterceptMode mode);

// A date-time with its UTC offset, as the metrics keep it.
struct OffsetDateTime {
  std::int32_t year = 1970;
  std::uint16_t ordinal = 1;  // day of the year
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int8_t offset_hours = 0, offset_minutes = 0, offset_seconds = 0;
};

// The local time now (UTC when the local offset cannot be determined).
OffsetDateTime local_now();

struct SessionMetrics {
  OffsetDateTime start_time;
  OffsetDateTime end_time;
  std::int64_t num_insertions = 0;
  std::int64_t num_popups = 0;
};

// One command to a terminal session; its command task turns it into one request.
struct JovtermCommand {
  struct SetIntercepts {
    bool intercept_bound_keystrokes = false;
    bool intercept_global_keystrokes = false;
    std::vector<jov_proto::proto::jovterm::Action> actions;
    bool override_actions = false;
  };
  struct SetVisible {
    bool visible = false;
  };
  struct InsertText {
    jov_proto::proto::jovterm::InsertTextRequest request;
  };
  struct SetBuffer {
    jov_proto::proto::jovterm::SetBufferRequest request;
  };
  struct RunProcess {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<std::string> working_directory;
    std::vector<jov_proto::proto::jov_common::EnvironmentVariable> env;
    std::optional<jov_proto::proto::jov_common::Duration> timeout;
    platform_async::OneshotSender<ResponseValue> reply;
  };
  using Variant = std::variant<SetIntercepts, SetVisible, InsertText, SetBuffer, RunProcess>;

  Variant value;

  // The run-process command and the receiving end of its reply. The receiver learns at once
  // when the reply can no longer come (its session went away).
  static std::pair<JovtermCommand, platform_async::OneshotReceiver<ResponseValue>> run_process(
      std::string executable, std::vector<std::string> arguments,
      std::optional<std::string> working_directory,
      std::vector<jov_proto::proto::jov_common::EnvironmentVariable> env,
      std::optional<jov_proto::proto::jov_common::Duration> timeout);

  // The request this command becomes, without nonce.
  jov_proto::proto::remote::clientbound::Request to_request() const;
};

struct JovtermSession {
  SessionId id;
  std::string secret;
  platform_async::Sender<JovtermCommand> sender;
  std::optional<platform_async::Sender<Clientbound>> writer;
  std::optional<std::chrono::steady_clock::time_point> dead_since;
  EditBuffer edit_buffer;
  std::chrono::steady_clock::time_point last_receive;
  std::optional<jov_proto::proto::jov_common::ShellContext> context;
  std::optional<jov_proto::proto::local::TerminalCursorCoordinates> terminal_cursor_coordinates;
  std::optional<SessionMetrics> current_session_metrics;
  std::unordered_map<std::uint64_t, platform_async::OneshotSender<ResponseValue>> response_map;
  std::shared_ptr<std::atomic<std::uint64_t>> nonce_counter;
  platform_async::CloseSender on_close_tx;
  InterceptMode intercept = InterceptMode::Unlocked;
  InterceptMode intercept_global = InterceptMode::Unlocked;

  // A session with the start values: empty edit buffer, nothing known yet, nonces from 0.
  static JovtermSession create(SessionId id, std::string secret,
                               platform_async::Sender<JovtermCommand> sender,
                               std::optional<platform_async::Sender<Clientbound>> writer,
                               platform_async::CloseSender on_close_tx);
};

struct InnerJovtermState {
  std::unordered_map<SessionId, JovtermSession, SessionIdHash> linked_sessions;
  std::optional<SessionId> most_recent;
};

class JovtermState;

// The most recent session, with the registry locked until the view is destroyed.
class SessionView {
 public:
  SessionView(std::unique_lock<std::mutex> lock, JovtermSession& session)
      : lock_(std::move(lock)), s_(&session) {}
  JovtermSession& operator*() const { return *s_; }
  JovtermSession* operator->() const { return s_; }

 private:
  std::unique_lock<std::mutex> lock_;
  JovtermSession* s_;
};

class JovtermState {
  // A callback's result, with void results as std::monostate.
  template <class F>
  using result_t = std::invoke_result_t<F&, JovtermSession&>;
  template <class F>
  using wrap_t = std::conditional_t<std::is_void_v<result_t<F>>, std::monostate, result_t<F>>;

  template <class F>
  static wrap_t<F> call(F& f, JovtermSession& s) {
    if constexpr (std::is_void_v<result_t<F>>) {
      f(s);
      return std::monostate{};
    } else {
      return f(s);
    }
  }

 public:
  // Registers the session under its id and makes it the most recent; a session already
  // held under that id is replaced and dropped (its pending repliers learn at once).
  void insert(JovtermSession session);
  std::optional<JovtermSession> remove_id(const SessionId& id);
  std::optional<SessionView> most_recent();

  template <class F>
  auto with(const SessionId& id, F&& f) -> std::optional<wrap_t<F>> {
    std::lock_guard lock(mutex_);
    auto it = inner_.linked_sessions.find(id);
    if (it == inner_.linked_sessions.end()) return std::nullopt;
    return call(f, it->second);
  }

  // As `with`, for a live session only, and makes it the most recent.
  template <class F>
  auto with_update(const SessionId& id, F&& f) -> std::optional<wrap_t<F>> {
    std::lock_guard lock(mutex_);
    auto it = inner_.linked_sessions.find(id);
    if (it == inner_.linked_sessions.end() || it->second.dead_since) return std::nullopt;
    auto r = call(f, it->second);
    inner_.most_recent = id;
    return r;
  }

  template <class F>
  auto with_most_recent(F&& f) -> std::optional<wrap_t<F>> {
    std::lock_guard lock(mutex_);
    if (!inner_.most_recent) return std::nullopt;
    auto it = inner_.linked_sessions.find(*inner_.most_recent);
    if (it == inner_.linked_sessions.end() || it->second.dead_since) return std::nullopt;
    return call(f, it->second);
  }

  // Direct use of the lock, for walks over every session.
  template <class F>
  auto locked(F&& f) {
    std::lock_guard lock(mutex_);
    return f(inner_);
  }

  // The registry's JSON form, written with two spaces of indentation.
  std::string to_json() const;

  // Session steps of the hook server and the command task.
  // touch: last_receive := now.
  bool touch(const SessionId& id);
  // register a reply: the session's next nonce, under which `reply` now waits.
  std::optional<std::uint64_t> register_reply(const SessionId& id,
                                              platform_async::OneshotSender<ResponseValue> reply);
  // take a reply: the sender waiting under `nonce`, if any (nothing when the session is gone).
  std::optional<platform_async::OneshotSender<ResponseValue>> take_reply(const SessionId& id,
                                                                         std::uint64_t nonce);
  // send a request: offers `packet` to the session's writer without waiting; false when the
  // session is gone. A refused offer or an absent writer drops the packet. An insertion sent
  // counts in the session's metrics and ends their window now.
  bool send_request(const SessionId& id, Clientbound packet, bool is_insert_text);

 private:
  mutable std::mutex mutex_;
  InnerJovtermState inner_;
};

// The process-wide registry, set once by the desktop start-up.
class JovtermStateCell {
 public:
  // Sets the cell; a second setting is a broken start-up invariant and stops the process.
  void set(std::shared_ptr<JovtermState> state);
  // The handle, or null before start-up set it.
  std::shared_ptr<JovtermState> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<JovtermState> state_;
};

extern JovtermStateCell JOVTERM_STATE;

}  // namespace jov_remote_ipc
