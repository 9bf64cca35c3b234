#include "jov_telemetry/dispatch.hpp"

#include <mutex>

#include "jov_ipc/send_message.hpp"
#include "jov_ipc/unix_socket.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/env.hpp"
#include "jov_proto/proto/jovterm.hpp"
#include "jov_telemetry_core/json.hpp"
#include "jov_util/directories.hpp"

namespace jov_telemetry::dispatch {

namespace {

constexpr std::string_view kDispatchTarget = "jov_telemetry::dispatch";

struct Mode {
  std::mutex mutex;
  DispatchMode mode = DispatchMode::Off;
};

Mode& DISPATCH_MODE() {
  static Mode mode;
  return mode;
}

}  // namespace

DispatchMode dispatch_mode() {
  auto& m = DISPATCH_MODE();
  std::lock_guard lock(m.mutex);
  return m.mode;
}

void testing::set_dispatch_mode(DispatchMode mode) {
  auto& m = DISPATCH_MODE();
  std::lock_guard lock(m.mutex);
  m.mode = mode;
}

const std::optional<std::string>& yelm_term_session_id() {
  static const std::optional<std::string> SESSION_ID = []() -> std::optional<std::string> {
    auto value = jov_os_shim::env::Env::real().get("VUDEVUDI_SESSION_ID");
    if (!value) return std::nullopt;
    return std::move(*value);
  }();
  return SESSION_ID;
}

boost::asio::awaitable<bool> dispatch(const event::AppTelemetryEvent& event) {
  if (dispatch_mode() == DispatchMode::Off) co_return false;
  const auto& session_id = yelm_term_session_id();
  if (!session_id) co_return false;
  std::string blob;
  if (auto written = jov_telemetry_core::write_json(event.event(), blob); !written) {
    JOV_LOG_ERROR(kDispatchTarget, "Failed to serialize event",
                  jov_log::field("err", written.error()));
    co_return false;
  }
  auto path = jov_util::directories::jovterm_socket_path(*session_id);
  if (!path) {
    JOV_LOG_ERROR(kDispatchTarget, "Failed to get jovterm socket path",
                  jov_log::field("err", path.error()));
    co_return false;
  }
  auto connecting = jov_ipc::socket_connect(*path);
  auto stream = co_await std::move(connecting);
  if (!stream) {
    JOV_LOG_ERROR(kDispatchTarget, "Failed to connect to jovterm socket",
                  jov_log::field("err", stream.error()));
    co_return false;
  }
  namespace jovterm = jov_proto::proto::jovterm;
  jovterm::JovtermRequestMessage message;
  message.request =
      jovterm::jovterm_request_message::Request::Telemtety{{.event_blob = std::move(blob)}};
  auto sending = jov_ipc::send_message(*stream, message);
  auto sent = co_await std::move(sending);
  boost::system::error_code ignored;
  stream->close(ignored);
  if (!sent) {
    JOV_LOG_ERROR(kDispatchTarget, "Failed to send telemetry event",
                  jov_log::field("err", sent.error()));
    co_return false;
  }
  co_return true;
}

}  // namespace jov_telemetry::dispatch
