#include "jov_remote_ipc/jovterm.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base_json/nlohmann.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/shell_context.hpp"

namespace jov_remote_ipc {

namespace proto = jov_proto::proto;

JovtermStateCell JOVTERM_STATE;

std::size_t SessionIdHash::operator()(const SessionId& id) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, id.data(), 8);
  std::memcpy(&b, id.data() + 8, 8);
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL));
}

SessionId new_session_id() {
  SessionId id{};
  std::size_t got = 0;
  while (got < id.size()) {
    const ssize_t n = ::getrandom(id.data() + got, id.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string session_id_text(const SessionId& id) { return jov_proto::format_uuid(id); }

std::string debug_string(const EditBuffer& buffer) {
  return "EditBuffer { text: " + jov_os_shim::debug_quoted(buffer.text) +
         ", cursor: " + std::to_string(buffer.cursor) + " }";
}

std::string_view to_string(InterceptMode mode) {
  return mode == InterceptMode::Locked ? "Locked" : "Unlocked";
}

std::pair<JovtermCommand, platform_async::OneshotReceiver<ResponseValue>>
JovtermCommand::run_process(std::string executable, std::vector<std::string> arguments,
                            std::optional<std::string> working_directory,
                            std::vector<proto::jov_common::EnvironmentVariable> env,
                            std::optional<proto::jov_common::Duration> timeout) {
  auto [tx, rx] = platform_async::oneshot<ResponseValue>();
  JovtermCommand command{RunProcess{std::move(executable), std::move(arguments),
                                    std::move(working_directory), std::move(env),
                                    std::move(timeout), std::move(tx)}};
  return {std::move(command), std::move(rx)};
}

proto::remote::clientbound::Request JovtermCommand::to_request() const {
  using R = proto::remote::clientbound::request::Request;
  using Intercept = proto::jovterm::intercept_request::InterceptCommand;
  proto::remote::clientbound::Request request;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetIntercepts>) {
          proto::jovterm::InterceptRequest i;
          i.intercept_command = Intercept::SetJovjsIntercepts{
              {.intercept_bound_keystrokes = c.intercept_bound_keystrokes,
               .intercept_global_keystrokes = c.intercept_global_keystrokes,
               .actions = c.actions,
               .override_actions = c.override_actions}};
          request.request = R::Intercept{std::move(i)};
        } else if constexpr (std::is_same_v<C, SetVisible>) {
          proto::jovterm::InterceptRequest i;
          i.intercept_command = Intercept::SetJovjsVisible{{.visible = c.visible}};
          request.request = R::Intercept{std::move(i)};
        } else if constexpr (std::is_same_v<C, InsertText>) {
          request.request = R::InsertText{c.request};
        } else if constexpr (std::is_same_v<C, SetBuffer>) {
          request.request = R::SetBuffer{c.request};
        } else {
          proto::remote::RunProcessRequest run;
          run.executable = c.executable;
          run.arguments = c.arguments;
          run.working_directory = c.working_directory;
          run.env = c.env;
          run.timeout = c.timeout;
          request.request = R::RunProcess{std::move(run)};
        }
      },
      value);
  return request;
}

JovtermSession JovtermSession::create(SessionId id, std::string secret,
                                      platform_async::Sender<JovtermCommand> sender,
                                      std::optional<platform_async::Sender<Clientbound>> writer,
                                      platform_async::CloseSender on_close_tx) {
  return JovtermSession{
      .id = id,
      .secret = std::move(secret),
      .sender = std::move(sender),
      .writer = std::move(writer),
      .dead_since = std::nullopt,
      .edit_buffer = {},
      .last_receive = std::chrono::steady_clock::now(),
      .context = std::nullopt,
      .terminal_cursor_coordinates = std::nullopt,
      .current_session_metrics = std::nullopt,
      .response_map = {},
      .nonce_counter = std::make_shared<std::atomic<std::uint64_t>>(0),
      .on_close_tx = std::move(on_close_tx),
      .intercept = InterceptMode::Unlocked,
      .intercept_global = InterceptMode::Unlocked,
  };
}

void JovtermState::insert(JovtermSession session) {
  std::lock_guard lock(mutex_);
  const SessionId id = session.id;
  inner_.most_recent = id;
  auto it = inner_.linked_sessions.find(id);
  if (it != inner_.linked_sessions.end()) {
    it->second = std::move(session);  // the replaced session is dropped here, under the lock
  } else {
    inner_.linked_sessions.emplace(id, std::move(session));
  }
}

std::optional<JovtermSession> JovtermState::remove_id(const SessionId& id) {
  std::lock_guard lock(mutex_);
  if (inner_.most_recent == id) inner_.most_recent.reset();
  auto node = inner_.linked_sessions.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::optional<SessionView> JovtermState::most_recent() {
  std::unique_lock lock(mutex_);
  if (!inner_.most_recent) return std::nullopt;
  auto it = inner_.linked_sessions.find(*inner_.most_recent);
  if (it == inner_.linked_sessions.end()) return std::nullopt;
  return SessionView(std::move(lock), it->second);
}

bool JovtermState::touch(const SessionId& id) {
  return with(id, [](JovtermSession& s) { s.last_receive = std::chrono::steady_clock::now(); })
      .has_value();
}

std::optional<std::uint64_t> JovtermState::register_reply(
    const SessionId& id, platform_async::OneshotSender<ResponseValue> reply) {
  return with(id, [&](JovtermSession& s) {
    const std::uint64_t nonce = s.nonce_counter->fetch_add(1);
    s.response_map.insert_or_assign(nonce, std::move(reply));
    return nonce;
  });
}

std::optional<platform_async::OneshotSender<ResponseValue>> JovtermState::take_reply(
    const SessionId& id, std::uint64_t nonce) {
  auto taken = with(
      id, [&](JovtermSession& s) -> std::optional<platform_async::OneshotSender<ResponseValue>> {
        auto node = s.response_map.extract(nonce);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
      });
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

OffsetDateTime local_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  long offset = 0;
  if (::localtime_r(&ts.tv_sec, &tm) != nullptr) {
    offset = tm.tm_gmtoff;
  } else {
    ::gmtime_r(&ts.tv_sec, &tm);
  }
  OffsetDateTime t;
  t.year = tm.tm_year + 1900;
  t.ordinal = static_cast<std::uint16_t>(tm.tm_yday + 1);
  t.hour = static_cast<std::uint8_t>(tm.tm_hour);
  t.minute = static_cast<std::uint8_t>(tm.tm_min);
  t.second = static_cast<std::uint8_t>(std::min(tm.tm_sec, 59));
  t.nanosecond = static_cast<std::uint32_t>(ts.tv_nsec);
  t.offset_hours = static_cast<std::int8_t>(offset / 3600);
  t.offset_minutes = static_cast<std::int8_t>((offset % 3600) / 60);
  t.offset_seconds = static_cast<std::int8_t>(offset % 60);
  return t;
}

bool JovtermState::send_request(const SessionId& id, Clientbound packet, bool is_insert_text) {
  return with(id,
              [&](JovtermSession& s) {
                if (!s.writer) return;
                if (!s.writer->send(std::move(packet))) return;
                s.last_receive = std::chrono::steady_clock::now();
                if (is_insert_text && s.current_session_metrics) {
                  s.current_session_metrics->num_insertions += 1;
                  s.current_session_metrics->end_time = local_now();
                }
              })
      .has_value();
}

namespace {

nlohmann::ordered_json date_time_json(const OffsetDateTime& t) {
  return nlohmann::ordered_json::array({t.year, t.ordinal, t.hour, t.minute, t.second, t.nanosecond,
                                        t.offset_hours, t.offset_minutes, t.offset_seconds});
}

}  // namespace

std::string JovtermState::to_json() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json sessions = nlohmann::ordered_json::object();
  for (const auto& [id, s] : inner_.linked_sessions) {
    nlohmann::ordered_json session = nlohmann::ordered_json::object();
    session["id"] = session_id_text(id);
    session["context"] = jov_proto::shell_context_json(s.context);
    if (s.current_session_metrics) {
      const auto& m = *s.current_session_metrics;
      session["current_session_metrics"] =
          nlohmann::ordered_json{{"start_time", date_time_json(m.start_time)},
                                 {"end_time", date_time_json(m.end_time)},
                                 {"num_insertions", m.num_insertions},
                                 {"num_popups", m.num_popups}};
    } else {
      session["current_session_metrics"] = nullptr;
    }
    session["intercept"] = to_string(s.intercept);
    session["intercept_global"] = to_string(s.intercept_global);
    sessions[session_id_text(id)] = std::move(session);
  }
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["linked_sessions"] = std::move(sessions);
  root["most_recent"] =
      inner_.most_recent ? nlohmann::ordered_json(session_id_text(*inner_.most_recent)) : nullptr;
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JovtermStateCell::set(std::shared_ptr<JovtermState> state) {
  std::lock_guard lock(mutex_);
  if (state_) {
    JOV_LOG_ERROR("jov_remote_ipc::jovterm", "JOVTERM_STATE was set twice");
    std::abort();
  }
  state_ = std::move(state);
}

std::shared_ptr<JovtermState> JovtermStateCell::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace jov_remote_ipc
