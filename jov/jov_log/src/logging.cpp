#include "jov_log/logging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base_error/result.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "debug_render/debug_render.hpp"
#include "internal.hpp"
#include "jov_os_shim/unique_fd.hpp"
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

Writer::Writer(int fd, bool close_fd, Options options)
    : fd_(fd), close_fd_(close_fd), options_(options) {
  // A write to a pipe or socket of at most PIPE_BUF bytes fits once poll reports room; a
  // regular file or terminal takes any size.
  struct stat st {};
  const bool streamed = ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  chunk_ = streamed ? PIPE_BUF : (std::size_t{1} << 20);
  thread_ = std::thread([this] { run(); });
}

Writer::~Writer() { stop(); }

void Writer::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (output_gone_.load(std::memory_order_relaxed) ||
        pending_bytes_ + line.size() > options_.max_pending_bytes) {
      ++dropped_;
      return;
    }
    pending_bytes_ += line.size();
    pending_.push_back(std::move(line));
  }
  wake_.notify_one();
}

std::uint64_t Writer::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void Writer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    give_up_at_ = std::chrono::steady_clock::now() + options_.stop_grace;
  }
  stop_requested_.store(true);
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (close_fd_) ::close(fd_);
}

bool Writer::write_ready(std::string_view bytes) {
  while (!bytes.empty()) {
    if (output_gone_.load(std::memory_order_relaxed)) return false;
    pollfd ready{fd_, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) {
      output_gone_ = true;
      return false;
    }
    if (polled <= 0) {
      if (stop_requested_.load()) {
        std::lock_guard lock(mutex_);
        if (std::chrono::steady_clock::now() >= give_up_at_) return false;
      }
      continue;
    }
    const ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), chunk_));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A closed reader (EPIPE), a full disk or a broken device: lines are lost from here
      // on, never the process.
      output_gone_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Writer::start_afresh_if_too_large() {
  if (options_.truncate_past == 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= options_.truncate_past)
    return;
  // Appending writes go to the new end, so the file simply starts again at offset 0.
  (void)::ftruncate(fd_, 0);
}

void Writer::run() {
  std::vector<std::string> batch;
  for (;;) {
    bool last;
    std::uint64_t dropped_now = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      batch.swap(pending_);
      pending_bytes_ = 0;
      last = stopping_;
      dropped_now = dropped_ - dropped_reported_;
      dropped_reported_ = dropped_;
    }
    std::string joined;
    if (dropped_now > 0) {
      Event notice;
      notice.level = Level::Warn;
      notice.target = "jov_log";
      notice.message = "Dropped log lines: the output did not keep up";
      notice.fields.push_back(field("count", dropped_now));
      notice.time = std::chrono::system_clock::now();
      joined = format_line(notice) + "\n";
    }
    for (auto& line : batch) joined += line;
    batch.clear();
    // Past the limit the file starts afresh before the next lines, so that the newest
    // lines are never the ones cut; only when there are lines to write, so that a round
    // with nothing (the stop's, typically) never empties the file of the last ones.
    if (!joined.empty()) start_afresh_if_too_large();
    if (!write_ready(joined) && last) return;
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

void stop_outputs() { detail::stop_installed_writers(); }

// ---- level control ----

constinit Guarded<std::string> YELM_LOG_LEVEL_GLOBAL;
constinit Guarded<LevelFilter> MAX_LEVEL;
constinit Guarded<ReloadHandle> ENV_FILTER_RELOADABLE_HANDLE;

base_error::Result<void, Error> ReloadHandle::reload(Filter filter) const {
  auto installed = slot.lock();
  if (!installed) {
    return std::unexpected(Error::tracing_reload(Error::ReloadFailure::SubscriberGone));
  }
  detail::filter_changed(filter);
  installed->filter.store(std::make_shared<const Filter>(std::move(filter)));
  return {};
}

namespace {

std::optional<std::string> level_text() {
  auto global = YELM_LOG_LEVEL_GLOBAL.lock();
  if (*global) return *global;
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
      case spdlog::level::trace:
        level = Level::Trace;
        break;
      case spdlog::level::debug:
        level = Level::Debug;
        break;
      case spdlog::level::info:
        level = Level::Info;
        break;
      case spdlog::level::warn:
        level = Level::Warn;
        break;
      case spdlog::level::off:
        return;
      default:
        level = Level::Error;
        break;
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

std::optional<LevelFilter> max_level() { return *MAX_LEVEL.lock(); }

base_error::Result<std::string, Error> set_log_level(const std::string& level) {
  info("jov_log", "Setting log level to " + jov_os_shim::debug_quoted(level));
  std::string previous = get_log_level();
  *YELM_LOG_LEVEL_GLOBAL.lock() = level;
  Filter filter = create_filter_layer();
  *MAX_LEVEL.lock() = filter.max_level();
  auto handle = ENV_FILTER_RELOADABLE_HANDLE.lock();
  if (!*handle) fatal("set_log_level must not be called before logging is initialized");
  auto reloaded = (*handle)->reload(std::move(filter));
  if (!reloaded) return std::unexpected(reloaded.error());
  return previous;
}

// ---- start ----

namespace {

IoError refusal(const std::filesystem::path& path, std::string_view reason) {
  return IoError::custom(
      jov_os_shim::IoErrorKind::PermissionDenied,
      fmt::format("refusing {}: {}", jov_os_shim::debug_quoted(path.native()), reason));
}

using Fd = jov_os_shim::UniqueFd;

}  // namespace

base_error::Result<OpenedLogFile, Error> open_log_file(const std::filesystem::path& log_file) {
  // The folder: missing parents are made as usual, the folder itself private from the
  // start. It is then opened without following a link and must be ours and writable by us
  // alone, since whoever may write it can swap the file for a link or a FIFO.
  Fd folder;
  int folder_fd = AT_FDCWD;
  const std::filesystem::path folder_path = log_file.parent_path();
  if (!folder_path.empty()) {
    if (folder_path.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(folder_path.parent_path(), ec);
      if (ec) return std::unexpected(Error::io(IoError::from_error_code(ec)));
    }
    if (::mkdir(folder_path.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(Error::io(IoError::last_os_error()));
    }
    folder = Fd(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    folder_fd = folder.get();
    if (folder_fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        return OpenedLogFile{
            .fd = -1, .refused = refusal(folder_path, "the log folder is not a real folder")};
      }
      return std::unexpected(Error::io(IoError::last_os_error()));
    }
    struct stat st {};
    if (::fstat(folder_fd, &st) != 0) return std::unexpected(Error::io(IoError::last_os_error()));
    if (st.st_uid != ::geteuid()) {
      return OpenedLogFile{
          .fd = -1, .refused = refusal(folder_path, "the log folder belongs to another user")};
    }
    if ((st.st_mode & 022) != 0) {
      return OpenedLogFile{.fd = -1,
                           .refused = refusal(folder_path, "the log folder is writable by others")};
    }
  }

  // Created 0600 from the start: the log must never be readable by others, not even for the
  // moment between creating the file and narrowing its mode. Never through a link, and
  // never waiting for the reader of a FIFO.
  const std::string name = folder_path.empty() ? log_file.native() : log_file.filename().native();
  Fd file(::openat(folder_fd, name.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    if (errno == ELOOP)
      return OpenedLogFile{.fd = -1, .refused = refusal(log_file, "the log file is a link")};
    if (errno == ENXIO) {
      return OpenedLogFile{.fd = -1,
                           .refused = refusal(log_file, "the log file is not a regular file")};
    }
    return std::unexpected(Error::io(IoError::last_os_error()));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(Error::io(IoError::last_os_error()));
  if (!S_ISREG(st.st_mode)) {
    return OpenedLogFile{.fd = -1,
                         .refused = refusal(log_file, "the log file is not a regular file")};
  }
  if (st.st_uid != ::geteuid()) {
    return OpenedLogFile{.fd = -1,
                         .refused = refusal(log_file, "the log file belongs to another user")};
  }
  (void)::fcntl(file.get(), F_SETFL,
                O_APPEND);  // blocking again; the writer waits for nothing else

  // An oversized file starts afresh.
  if (static_cast<uint64_t>(st.st_size) > kMaxLogFileSize && ::ftruncate(file.get(), 0) != 0) {
    return std::unexpected(Error::io(IoError::last_os_error()));
  }
  // An existing file may be wider; narrowing it is best effort.
  (void)::fchmod(file.get(), 0600);
  return OpenedLogFile{.fd = file.release(), .refused = std::nullopt};
}

base_error::Result<LogGuard, Error> start_logging(const std::filesystem::path& log_file) {
  auto opened = open_log_file(log_file);
  if (!opened) return std::unexpected(opened.error());

  int out = ::dup(STDOUT_FILENO);
  LogGuard guard;
  if (!opened->refused) {
    guard.file_ = std::make_shared<Writer>(opened->fd, true,
                                           Writer::Options{.truncate_past = kMaxLogFileSize});
  }
  if (out >= 0) {
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    guard.stdout_ = std::make_shared<Writer>(out, true);
  }

  auto slot = std::make_shared<FilterSlot>();
  slot->filter.store(std::make_shared<const Filter>(create_filter_layer()));
  *ENV_FILTER_RELOADABLE_HANDLE.lock() = ReloadHandle{slot};
  std::vector<std::weak_ptr<Writer>> writers;
  if (guard.file_) writers.push_back(guard.file_);
  if (guard.stdout_) writers.push_back(guard.stdout_);
  if (!detail::install_outputs(std::move(slot), std::move(writers))) {
    fatal("a global log subscriber has already been installed");
  }
  route_spdlog();
  if (opened->refused) {
    error("jov_log", "Not writing the log file; logging to standard output only",
          field("err", *opened->refused));
  }
  return guard;
}

// ---- line format ----

namespace {

// Texts in a line may come from outside (a peer's id, a file's name, a library's message)
// and hold line breaks, NUL bytes, invisible characters or bytes that are not UTF-8;
// written raw they could forge or hide log lines. Such a text is written as the debug
// renderings write text, quoted and escaped. Any other text is written as is, so the
// quotes and backslashes of a value that is already a debug rendering stay single.
std::optional<std::string> escaped_if_unsafe(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
    return std::nullopt;
  std::string rendered = debug_render::to_debug(text);
  std::string quoted_only = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted_only += '\\';
    quoted_only += c;
  }
  quoted_only += '"';
  if (rendered == quoted_only) return std::nullopt;
  return rendered;
}

void append_value(std::string& line, std::string_view value) {
  if (auto escaped = escaped_if_unsafe(value)) {
    line += *escaped;
  } else {
    line += value;
  }
}

}  // namespace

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
        line += span.fields[i].name;
        line += '=';
        append_value(line, span.fields[i].value);
      }
      line += '}';
    }
    line += ": ";
  }
  line += event.target;
  line += ": ";
  // The message is not quoted in a line: an unsafe one keeps the escapes only.
  if (auto escaped = escaped_if_unsafe(event.message)) {
    line.append(*escaped, 1, escaped->size() - 2);
  } else {
    line += event.message;
  }
  for (const auto& f : event.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    append_value(line, f.value);
  }
  return line;
}

}  // namespace jov_log
