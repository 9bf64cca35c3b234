// Puts a file in the place of the process's standard input for a test and restores the
// original one on scope exit (for tests of children that read the parent's input).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace test_support {

class ScopedStdin {
 public:
  // The file is opened for reading; `ok()` says whether it took its place.
  explicit ScopedStdin(const std::filesystem::path& file)
      : saved_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ok_ = ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;
    ::close(fd);
  }
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;
  ~ScopedStdin() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    } else {
      ::close(STDIN_FILENO);
    }
  }
  bool ok() const { return ok_; }

 private:
  int saved_;
  bool ok_ = false;
};

}  // namespace test_support
