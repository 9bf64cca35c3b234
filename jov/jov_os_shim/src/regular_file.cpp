#include "jov_os_shim/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base_error/result.hpp>
#include <cerrno>

#include "jov_os_shim/utf8.hpp"

namespace jov_os_shim::regular_file {

namespace {

std::string shown(const std::filesystem::path& path) {
  return utf8::from_utf8_lossy(path.native());
}

}  // namespace

IoError too_large(const std::filesystem::path& path, std::size_t max_bytes) {
  return IoError::custom(IoErrorKind::InvalidData,
                         fmt::format("{} is larger than {} bytes", shown(path), max_bytes));
}

base_error::Result<UniqueFd, IoError> open_regular(const std::filesystem::path& path,
                                                   int extra_flags) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput,
                                           fmt::format("{} is not a regular file", shown(path))));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

base_error::Result<std::string, IoError> read_bounded(int fd, const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) > max_bytes) {
    return std::unexpected(too_large(path, max_bytes));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    // No more than the limit is read, then one read more to learn whether the file goes on: a
    // file whose size the system does not report (/proc) is refused after what the limit
    // allows. (Some such files take only whole records, so that read is a full buffer.)
    const std::size_t remaining = max_bytes - text.size();
    const std::size_t want = remaining == 0 ? sizeof buffer : std::min(sizeof buffer, remaining);
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes)
      return std::unexpected(too_large(path, max_bytes));
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

base_error::Result<std::string, IoError> read_regular(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_bounded(fd->get(), path, max_bytes);
}

}  // namespace jov_os_shim::regular_file
