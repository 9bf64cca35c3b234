#include "user_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "jov_os_shim/utf8.hpp"

namespace jov_integrations::detail {

namespace fs = std::filesystem;
using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;

namespace {

fs::path resolved(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(target, ec);
  return ec ? target : p;
}

std::string random_suffix() {
  unsigned char bytes[6];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (unsigned char b : bytes) out += kDigits[b % 36];
  return out;
}

}  // namespace

std::expected<void, IoError> replace_file(const fs::path& target_path, std::string_view bytes, mode_t create_mode) {
  const fs::path target = resolved(target_path);
  std::optional<mode_t> keep_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) keep_mode = st.st_mode & 07777;

  int fd = -1;
  fs::path temp;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = target.parent_path() / ("." + target.filename().native() + ".tmp-" + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return std::unexpected(IoError::last_os_error());
  }
  auto fail = [&](IoError e) -> std::expected<void, IoError> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(IoError::last_os_error());
    if (n == 0) return fail(IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (keep_mode && ::fchmod(fd, *keep_mode) != 0) return fail(IoError::last_os_error());
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  if (::close(fd) != 0) {
    IoError e = IoError::last_os_error();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    IoError e = IoError::last_os_error();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  }
  return {};
}

std::expected<std::string, IoError> read_text(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      IoError e = IoError::last_os_error();
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!jov_os_shim::utf8::is_valid(out)) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return out;
}

bool exists(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace jov_integrations::detail
