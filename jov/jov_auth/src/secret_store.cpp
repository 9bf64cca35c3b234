/*
 * Stores secrets under string keys behind one asynchronous interface of get, set and remove, with
 * three backends: files in a private folder, the macOS keychain tool, and a map in memory. Callers
 * obtain one from the factory functions at the end. The file backend maps a key to a file name
 * with file_name_of and works relative to a folder descriptor it has just checked. Blocking jobs
 * go through off_worker to a thread pool, while file reads and the memory backend run on the
 * calling coroutine. Reading an absent item succeeds with an empty optional, but removing one is
 * an error.
 */
#include "jov_auth/secret_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "base_encoding/hex.hpp"
#include "debug_render/debug_render.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_process/process.hpp"
#include "utf8.hpp"

namespace jov_auth::secret_store {

namespace {

using base_error::IoError;
using base_error::IoErrorKind;

// Used by the file and memory backends when the item to remove is absent. It contains the phrase
// that ToolBackend::get looks for in the tool's output.
constexpr std::string_view kNotFound = "The specified item could not be found in the keychain.";

// Takes the error code as an argument because clean-up calls such as close or unlinkat may
// overwrite errno before the error is built.
std::unexpected<error::Error> io_failure(std::string what, int code) {
  return std::unexpected(error::Error::io(
      IoError::custom(base_error::io_error_kind_from_errno(code),
                      std::move(what) + ": " + IoError::from_errno(code).display())));
}

// A descriptor closed on scope exit.
struct Fd {
  // A negative value means that nothing is held, so the result of a failed open can be wrapped and
  // then tested. Copies are forbidden because two owners would close the same descriptor twice.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs a blocking file-system job off the async workers.
template <class F>
auto off_worker(F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  // The job is moved to the pool and this coroutine waits for it without blocking its thread. A
  // job that never ran is reported as an I/O error, in the same result type the job itself
  // returns.
  auto handle = platform_async::spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) co_return io_failure("keychain job did not run", EINTR);
  co_return std::move(*joined);
}

// Keeps one file per key, holding just the bytes of the value. The folder is opened and checked
// again on each operation, so nothing is cached between calls.
class FileBackend final : public Backend {
 public:
  explicit FileBackend(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // A read runs on the asking task: an item is a small regular file of ours, opened without
  // waiting and refused when it is anything else, so the read never waits on another
  // process (the token is read before every service call). Writes and removals sync to the
  // disk and run on the blocking pool.
  boost::asio::awaitable<Result<std::optional<Secret>>> get(std::string key) override {
    co_return read(key);
  }
  boost::asio::awaitable<Result<void>> set(std::string key, std::string value) override {
    // The job owns its copies of the strings, but it holds `this` as a bare pointer, so the
    // backend must outlive the operation.
    return off_worker(
        [this, key = std::move(key), value = std::move(value)] { return write(key, value); });
  }
  boost::asio::awaitable<Result<void>> remove(std::string key) override {
    return off_worker([this, key = std::move(key)] { return erase(key); });
  }

 private:
  // The folder, opened without following a link, once it is known to be ours alone. With
  // `create` a missing folder is made first; without, a missing folder gives -1.
  Result<int> open_folder(bool create = true) const {
    const std::string path = folder_.string();
    // A folder that exists already is fine here, as its owner and mode are checked below. Mode
    // 0700 is what lets a new folder pass that check.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      // ENOENT means that a parent is missing. The parents are created with default permissions,
      // since only the last folder has to be private, and then the call starts over and finds the
      // folder in place.
      if (errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(folder_.parent_path(), ec);
        if (!ec && ::mkdir(path.c_str(), 0700) == 0) return open_folder();
        errno = ENOENT;
      }
      return io_failure("cannot create the keychain folder " + path, errno);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && !create && errno == ENOENT) return -1;
    if (fd < 0) return io_failure("cannot open the keychain folder " + path, errno);
    struct stat st {};
    // Inspects the open descriptor and not the path, so the folder that is checked is the very one
    // used afterwards, even if the path is changed in between.
    if (::fstat(fd, &st) != 0) {
      int code = errno;
      ::close(fd);
      return io_failure("cannot inspect the keychain folder " + path, code);
    }
    // The mask 077 covers all rights of group and others: 0700 passes, while 0750 leaves 050 and
    // is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      ::close(fd);
      return std::unexpected(error::Error::io(
          IoError::custom(IoErrorKind::PermissionDenied,
                          "the keychain folder " + path +
                              " is refused: it must be a folder of this user closed to others")));
    }
    // The caller now owns the descriptor and wraps it in an Fd.
    return fd;
  }

  Result<std::optional<Secret>> read(const std::string& key) const {
    auto dir = open_folder(false);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (*dir < 0) return std::optional<Secret>{};  // no folder holds no item
    Fd folder(*dir);
    const std::string name = file_name_of(key);
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test below
    // then refuses. O_NOFOLLOW makes a symbolic link in the item's place fail.
    Fd file(::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
      if (errno == ENOENT) return std::optional<Secret>{};
      return io_failure("cannot open the keychain item " + name, errno);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
      return io_failure("cannot inspect the keychain item " + name, errno);
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(error::Error::io(IoError::custom(
          IoErrorKind::InvalidInput, "the keychain item " + name + " is not a regular file")));
    }
    std::string value;
    char buffer[4096];
    // Reads until the end of the file, as one call may return only part of it. An interrupted call
    // is repeated. An empty file ends at once and gives a secret with an empty value, not an
    // absent one.
    for (;;) {
      ssize_t n = ::read(file.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_failure("cannot read the keychain item " + name, errno);
      if (n == 0) break;
      value.append(buffer, static_cast<std::size_t>(n));
    }
    if (auto bad = utf8_error(value)) return std::unexpected(std::move(*bad));
    return std::optional<Secret>{Secret{std::move(value)}};
  }

  Result<void> write(const std::string& key, const std::string& value) const {
    auto dir = open_folder();
    if (!dir) return std::unexpected(std::move(dir.error()));
    Fd folder(*dir);
    const std::string name = file_name_of(key);
    // A name no key encodes to (keys never start with "."), unique to this write.
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL makes the call fail if the name is taken, so an existing file is never written into.
    // Mode 0600 keeps the item to its owner from the start.
    Fd file(::openat(folder.fd, temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) return io_failure("cannot create the keychain item " + name, errno);
    // Saves errno first, because removing the temporary file may change it.
    auto fail = [&](std::string what) {
      int code = errno;
      ::unlinkat(folder.fd, temporary.c_str(), 0);
      return io_failure(std::move(what) + name, code);
    };
    std::size_t done = 0;
    while (done < value.size()) {
      // A call may write fewer bytes than asked, so the next one goes on from `done`.
      ssize_t n = ::write(file.fd, value.data() + done, value.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("cannot write the keychain item ");
      done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the item's
    // name on a file with incomplete contents.
    if (::fsync(file.fd) != 0) return fail("cannot sync the keychain item ");
    // The rename replaces an older item in one step, so a reader sees the old value or the new
    // one, never a mixture.
    if (::renameat(folder.fd, temporary.c_str(), folder.fd, name.c_str()) != 0) {
      return fail("cannot replace the keychain item ");
    }
    (void)::fsync(folder.fd);
    return {};
  }

  Result<void> erase(const std::string& key) const {
    // Creates the folder if it is missing, so removing from a store never used before ends in the
    // not-found error below.
    auto dir = open_folder();
    if (!dir) return std::unexpected(std::move(dir.error()));
    Fd folder(*dir);
    const std::string name = file_name_of(key);
    if (::unlinkat(folder.fd, name.c_str(), 0) != 0) {
      if (errno == ENOENT) return std::unexpected(error::Error::security(std::string(kNotFound)));
      return io_failure("cannot remove the keychain item " + name, errno);
    }
    (void)::fsync(folder.fd);
    return {};
  }

  std::filesystem::path folder_;
};

// The macOS keychain through its command-line tool: one run per operation, the item a generic
// password whose service is the key and whose account is empty. The value of a write goes to
// the tool's standard input (its prompt for the password data), never into its arguments.
class ToolBackend final : public Backend {
 public:
  explicit ToolBackend(std::filesystem::path program) : program_(std::move(program)) {}

  boost::asio::awaitable<Result<std::optional<Secret>>> get(std::string key) override {
    return off_worker([this, key = std::move(key)]() -> Result<std::optional<Secret>> {
      auto ran = run({"find-generic-password", "-s", key, "-a", "", "-w"});
      if (!ran) return std::unexpected(std::move(ran.error()));
      if (ran->success()) {
        if (auto bad = utf8_error(ran->stdout_data)) return std::unexpected(std::move(*bad));
        std::string value = std::move(ran->stdout_data);
        // Drops the one line break that the tool prints after the value. Nothing of the value is
        // lost, since `set` refuses values with line breaks.
        if (value.ends_with('\n')) value.pop_back();
        return std::optional<Secret>{Secret{std::move(value)}};
      }
      if (auto bad = utf8_error(ran->stderr_data)) return std::unexpected(std::move(*bad));
      // An absent item is told from other failures by the tool's message alone; any other text
      // becomes an error.
      if (ran->stderr_data.find("could not be found") != std::string::npos)
        return std::optional<Secret>{};
      return std::unexpected(error::Error::security(std::move(ran->stderr_data)));
    });
  }

  boost::asio::awaitable<Result<void>> set(std::string key, std::string value) override {
    return off_worker([this, key = std::move(key), value = std::move(value)]() -> Result<void> {
      // The tool reads the password data up to the end of a line: a value that holds a line
      // break would be stored cut short.
      if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
        return std::unexpected(
            error::Error::security("a keychain value cannot hold a line break or a NUL"));
      }
      if (auto bad = utf8_error(value)) return std::unexpected(std::move(*bad));
      // "-U" updates the item when one exists; "-w" last asks for the password data, twice.
      auto ran = run({"add-generic-password", "-U", "-s", key, "-a", "", "-w"},
                     value + "\n" + value + "\n");
      if (!ran) return std::unexpected(std::move(ran.error()));
      if (ran->success()) return {};
      if (auto bad = utf8_error(ran->stderr_data)) return std::unexpected(std::move(*bad));
      return std::unexpected(error::Error::security(std::move(ran->stderr_data)));
    });
  }

  boost::asio::awaitable<Result<void>> remove(std::string key) override {
    return off_worker([this, key = std::move(key)]() -> Result<void> {
      auto ran = run({"delete-generic-password", "-s", key, "-a", ""});
      if (!ran) return std::unexpected(std::move(ran.error()));
      if (ran->success()) return {};
      if (auto bad = utf8_error(ran->stderr_data)) return std::unexpected(std::move(*bad));
      // An absent item ends here too, with the tool's own message, so removal does not treat it as
      // success.
      return std::unexpected(error::Error::security(std::move(ran->stderr_data)));
    });
  }

 private:
  // Fails only when the tool could not be run. A run that ends in failure is still returned, so
  // callers must test success() themselves.
  Result<platform_process::Output> run(std::vector<std::string> args,
                                       std::string input = {}) const {
    platform_process::Command command;
    command.program = program_.string();
    command.args = std::move(args);
    command.stdin_data = std::move(input);
    auto ran = platform_process::output(command);
    if (!ran) return std::unexpected(error::Error::io(ran.error().io_error()));
    return std::move(*ran);
  }

  std::filesystem::path program_;
};

// Keeps values for the life of the object only. No method suspends while it holds the lock, so the
// mutex is released on the thread that took it.
class MemoryBackend final : public Backend {
 public:
  boost::asio::awaitable<Result<std::optional<Secret>>> get(std::string key) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) co_return std::optional<Secret>{};
    co_return std::optional<Secret>{Secret{it->second}};
  }
  boost::asio::awaitable<Result<void>> set(std::string key, std::string value) override {
    std::lock_guard lock(mutex_);
    values_[std::move(key)] = std::move(value);
    co_return Result<void>{};
  }
  boost::asio::awaitable<Result<void>> remove(std::string key) override {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) == 0)
      co_return std::unexpected(error::Error::security(std::string(kNotFound)));
    co_return Result<void>{};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace

// Leaves the secret parameter unnamed and writes a fixed word, so the value cannot reach debug
// output.
bool debug_fmt(debug_render::Formatter& f, const Secret&) { return f.write("Secret"); }

// Keeps letters, digits and a few marks and writes other bytes as "%" and two hex digits: "a/b"
// becomes "a%2Fb". "%" is itself encoded, so two different keys never share a name.
std::string file_name_of(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // A leading dot is encoded, so ".x" becomes "%2Ex". This rules out the names "." and ".." and
    // leaves names that start with a dot to the temporary files of FileBackend::write.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == ':' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      base_encoding::hex::append_byte(out, c, base_encoding::hex::Case::Upper);
    }
  }
  // A lone "%" cannot clash with another key, because an encoded byte has hex digits after it.
  if (out.empty()) out = "%";  // the empty key
  return out;
}

// Does not touch the disk: a folder that is missing or refused shows up only at the first
// operation.
std::shared_ptr<Backend> file_backend(std::filesystem::path folder) {
  return std::make_shared<FileBackend>(std::move(folder));
}

std::shared_ptr<Backend> tool_backend(std::filesystem::path program) {
  return std::make_shared<ToolBackend>(std::move(program));
}

std::shared_ptr<Backend> memory_backend() { return std::make_shared<MemoryBackend>(); }

}  // namespace jov_auth::secret_store
