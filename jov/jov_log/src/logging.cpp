#include "jov_log/logging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "internal.hpp"
#include "jov_os_shim/utf8.hpp"

namespace jov_log {

using jov_os_shim::IoError;

// ---- Error ----

Error Error::io(IoError error) {
  Error e(Kind::Io);
  e.io_ = std::make_shared<IoError>(std::move(error));
  return e;
}

Error Error::tracing_reload(ReloadFailure reason) {
  Error e(Kind::TracingReload);
  e.reason_ = reason;
  return e;
}

std::string Error::display() const {
  if (kind_ == Kind::Io) return io_->display();
  return reason_ == ReloadFailure::SubscriberGone ? "subscriber no longer exists" : "lock poisoned";
}

std::string Error::debug() const {
  if (kind_ == Kind::Io) return "Io(" + io_->debug() + ")";
  return reason_ == ReloadFailure::SubscriberGone ? "TracingReload(SubscriberGone)"
                                                  : "TracingReload(Poisoned)";
}

// ---- Writer ----

Writer::Writer(int fd, bool close_fd) : fd_(fd), close_fd_(close_fd) {
  thread_ = std::thread([this] { run(); });
}

Writer::~Writer() { stop(); }

void Writer::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    pending_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void Writer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (close_fd_) ::close(fd_);
}

static void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk or closed output loses lines, never the process
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Writer::run() {
  std::vector<std::string> batch;
  for (;;) {
    bool last;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      batch.swap(pending_);
      last = stopping_;
    }
    std::string joined;
    for (auto& line : batch) joined += line;
    batch.clear();
    write_all(fd_, joined);
    if (last) {
      // Lines pushed between the swap and the stop flag were refused, so the queue is empty.
      return;
    }
  }
}

// ---- LogGuard ----

LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    if (file_) file_->stop();
    if (stdout_) stdout_->stop();
    file_ = std::move(other.file_);
    stdout_ = std::move(other.stdout_);
  }
  return *this;
}
LogGuard::~LogGuard() {
  if (file_) file_->stop();
  if (stdout_) stdout_->stop();
}

// ---- level control ----

namespace {

struct LevelState {
  std::mutex mutex;
  std::optional<std::string> value;
};
LevelState& yelm_log_level_global() {
  static auto* state = new LevelState();
  return *state;
}

struct MaxLevelState {
  std::mutex mutex;
  std::optional<LevelFilter> value;
};
MaxLevelState& max_level_state() {
  static auto* state = new MaxLevelState();
  return *state;
}

// Replaces the filter of the installed outputs while they exist.
struct ReloadHandle {
  std::weak_ptr<FilterSlot> slot;
};
struct HandleState {
  std::mutex mutex;
  std::optional<ReloadHandle> value;
};
HandleState& env_filter_reloadable_handle() {
  static auto* state = new HandleState();
  return *state;
}

std::optional<std::string> level_text() {
  auto& global = yelm_log_level_global();
  std::lock_guard lock(global.mutex);
  if (global.value) return global.value;
  const char* env = std::getenv("YELM_LOG_LEVEL");
  if (env != nullptr && jov_os_shim::utf8::is_valid(env)) return std::string(env);
  return std::nullopt;
}

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Records of spdlog loggers, which some libraries use, join the product's events under the
// logger's name as target.
class ForwardingSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level;
    switch (msg.level) {
      case spdlog::level::trace: level = Level::Trace; break;
      case spdlog::level::debug: level = Level::Debug; break;
      case spdlog::level::info: level = Level::Info; break;
      case spdlog::level::warn: level = Level::Warn; break;
      case spdlog::level::off: return;
      default: level = Level::Error; break;
    }
    std::string target(msg.logger_name.begin(), msg.logger_name.end());
    if (target.empty()) target = "spdlog";
    if (!jov_log::enabled(level, target)) return;
    jov_log::log(level, target, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

void route_spdlog() {
  auto logger = std::make_shared<spdlog::logger>("", std::make_shared<ForwardingSink>());
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace

std::string get_log_level() { return level_text().value_or("error"); }

Filter create_filter_layer() {
  auto text = level_text();
  if (!text) return Filter::from_level(LevelFilter::Error);
  return Filter::parse(*text, LevelFilter::Error);
}

std::optional<LevelFilter> max_level() {
  auto& state = max_level_state();
  std::lock_guard lock(state.mutex);
  return state.value;
}

std::expected<std::string, Error> set_log_level(const std::string& level) {
  info("jov_log", "Setting log level to " + jov_os_shim::debug_quoted(level));
  std::string previous = get_log_level();
  {
    auto& global = yelm_log_level_global();
    std::lock_guard lock(global.mutex);
    global.value = level;
  }
  Filter filter = create_filter_layer();
  {
    auto& state = max_level_state();
    std::lock_guard lock(state.mutex);
    state.value = filter.max_level();
  }
  auto& handle = env_filter_reloadable_handle();
  std::lock_guard lock(handle.mutex);
  if (!handle.value) fatal("set_log_level must not be called before logging is initialized");
  auto slot = handle.value->slot.lock();
  if (!slot) return std::unexpected(Error::tracing_reload(Error::ReloadFailure::SubscriberGone));
  detail::filter_changed(filter);
  slot->filter.store(std::make_shared<const Filter>(std::move(filter)));
  return previous;
}

// ---- start ----

std::expected<int, Error> open_log_file(const std::filesystem::path& log_file) {
  if (log_file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(log_file.parent_path(), ec);
    if (ec) return std::unexpected(Error::io(IoError::from_error_code(ec)));
  }

  struct stat st;
  if (::stat(log_file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxLogFileSize) {
    if (::unlink(log_file.c_str()) != 0) return std::unexpected(Error::io(IoError::last_os_error()));
  }

  // Created 0600 from the start: the log must never be readable by others, not even for the
  // moment between creating the file and narrowing its mode.
  int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::io(IoError::last_os_error()));
  // An existing file may be wider; narrowing it is best effort.
  (void)::fchmod(fd, 0600);
  return fd;
}

std::expected<LogGuard, Error> start_logging(const std::filesystem::path& log_file) {
  auto opened = open_log_file(log_file);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;

  int out = ::dup(STDOUT_FILENO);
  LogGuard guard;
  guard.file_ = std::make_shared<Writer>(fd, true);
  if (out >= 0) {
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    guard.stdout_ = std::make_shared<Writer>(out, true);
  }

  auto slot = std::make_shared<FilterSlot>();
  slot->filter.store(std::make_shared<const Filter>(create_filter_layer()));
  {
    auto& handle = env_filter_reloadable_handle();
    std::lock_guard lock(handle.mutex);
    handle.value = ReloadHandle{slot};
  }
  std::vector<std::weak_ptr<Writer>> writers{guard.file_};
  if (guard.stdout_) writers.push_back(guard.stdout_);
  if (!detail::install_outputs(std::move(slot), std::move(writers))) {
    fatal("a global log subscriber has already been installed");
  }
  route_spdlog();
  return guard;
}

// ---- line format ----

std::string format_line(const Event& event) {
  auto since_epoch = event.time.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds);
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} ",
                                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                 tm.tm_min, tm.tm_sec, micros.count(), level_name(event.level));
  for (const auto& span : event.spans) {
    line += span.name;
    if (!span.fields.empty()) {
      line += '{';
      for (size_t i = 0; i < span.fields.size(); ++i) {
        if (i > 0) line += ' ';
        line += span.fields[i].name + "=" + span.fields[i].value;
      }
      line += '}';
    }
    line += ": ";
  }
  line += event.target;
  line += ": ";
  line += event.message;
  for (const auto& f : event.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  return line;
}

}  // namespace jov_log
